# Ember+ with our consumer and provider engines over loopback TCP (walk, pushes), and our codec
# decoding a tree's bytes against openssl asn1parse on the same bytes.
if(TARGET emberplus_provider)
  sendalon_bench(bench_emberplus SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench_emberplus.cpp
    LINK emberplus_provider emberplus_consumer emberplus_tree emberplus_codec classes_system QT_MAIN)
endif()
