# Native tags of every family (TagLib, and our own readers for the broadcast headers it does
# not know) and the side files of other broadcast systems (libxml2 for their XML dialects).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::SENDALON_TAGS_TAGLIB)
  pkg_check_modules(SENDALON_TAGS_TAGLIB REQUIRED IMPORTED_TARGET GLOBAL taglib)
endif()
if(NOT TARGET PkgConfig::SENDALON_TAGS_LIBXML)
  pkg_check_modules(SENDALON_TAGS_LIBXML REQUIRED IMPORTED_TARGET GLOBAL libxml-2.0)
endif()
sendalon_object_library(analysis_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/native_tags.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_tags_apply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tag_bytes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/side_files.cpp
  DEPENDS sendalon_playlist sendalon_app sendalon_audio sendalon_classes
          PkgConfig::SENDALON_TAGS_TAGLIB PkgConfig::SENDALON_TAGS_LIBXML
)
if(TARGET classes_enums_generated)
  add_dependencies(analysis_tags classes_enums_generated)
endif()
