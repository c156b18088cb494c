# sendalon_area(NAME PATH DIR [USES AREA ...]): declares the area whose sources live in src/DIR
# and the areas below it that it may use. Called at the top of the area's CMakeLists.txt, after
# the areas it uses. The area's include root is a folder of the build tree that holds links to
# src/DIR and to the folders of the areas it may use (and of those they may use), and nothing
# else: an include that climbs the wrong way names a header the compiler cannot find.
function(sendalon_area name)
  cmake_parse_arguments(ARG "" "PATH" "USES" ${ARGN})
  if(NOT ARG_PATH)
    message(FATAL_ERROR "Area ${name} does not say where its sources live (PATH)")
  endif()
  set(paths ${ARG_PATH})
  foreach(used IN LISTS ARG_USES)
    get_property(declared GLOBAL PROPERTY SENDALON_AREA_PATHS_${used} SET)
    if(NOT declared)
      message(FATAL_ERROR "Area ${name} uses ${used}, which is not declared before it")
    endif()
    get_property(used_paths GLOBAL PROPERTY SENDALON_AREA_PATHS_${used})
    list(APPEND paths ${used_paths})
  endforeach()
  list(REMOVE_DUPLICATES paths)
  set_property(GLOBAL PROPERTY SENDALON_AREA_PATHS_${name} ${paths})
  set_property(GLOBAL APPEND PROPERTY SENDALON_AREAS ${name})
  set_property(GLOBAL PROPERTY SENDALON_AREA_DIR_${name} ${ARG_PATH})

  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(REMOVE_RECURSE ${root})
  foreach(path IN LISTS paths)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${path})
      message(FATAL_ERROR "Area folder src/${path} does not exist")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  set(SENDALON_AREA ${name} PARENT_SCOPE)
endfunction()

# sendalon_check_header_names(): a header's file name is unique under src/, so that a name seen
# in an include, a log line or a backtrace points at one place, and an include root that links
# two areas or groups never offers two headers of one name. Runs once after every area is
# declared.
function(sendalon_check_header_names)
  get_property(areas GLOBAL PROPERTY SENDALON_AREAS)
  set(names)
  foreach(area IN LISTS areas)
    get_property(dir GLOBAL PROPERTY SENDALON_AREA_DIR_${area})
    file(GLOB_RECURSE headers FOLLOW_SYMLINKS RELATIVE ${PROJECT_SOURCE_DIR}/src
         ${PROJECT_SOURCE_DIR}/src/${dir}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(file_name ${header} NAME)
      string(MAKE_C_IDENTIFIER "${file_name}" key)
      get_property(seen GLOBAL PROPERTY SENDALON_HEADER_${key})
      if(seen)
        list(GET seen 0 seen_area)
        list(GET seen 1 seen_path)
        # An area folder inside another one lists the same file twice: that is no clash.
        if(NOT seen_path STREQUAL header)
          message(FATAL_ERROR "Header name ${file_name} is used in two folders: src/${seen_path} "
                              "(${seen_area}) and src/${header} (${area}); rename one of them")
        endif()
      else()
        set_property(GLOBAL PROPERTY SENDALON_HEADER_${key} ${area} ${header})
      endif()
    endforeach()
  endforeach()
endfunction()

# sendalon_check_group_files(FOLDER ...): every group file (*.cmake) beside a CMakeLists.txt in
# the folders below each FOLDER (tests, bench) is included by that CMakeLists.txt. A group whose
# include line got lost would otherwise never build or run, and nobody would notice.
function(sendalon_check_group_files)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE lists FOLLOW_SYMLINKS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    foreach(list IN LISTS lists)
      get_filename_component(dir ${list} DIRECTORY)
      file(READ ${list} text)
      string(REGEX REPLACE "#[^\n]*" "" text "${text}")
      file(GLOB groups RELATIVE ${dir} ${dir}/*.cmake)
      foreach(group IN LISTS groups)
        string(REPLACE "." "\\." pattern "${group}")
        if(NOT text MATCHES "include\\(([^)]*[/ ])?${pattern}[ )]")
          file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${dir})
          message(FATAL_ERROR "${shown}/${group} is not included by ${shown}/CMakeLists.txt: its "
                              "targets would never build or run; include it or remove it")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# sendalon_area_groups(AREA GROUP ...): includes each unit group's GROUP/GROUP.cmake from the
# current folder; a missing one is a configure error.
macro(sendalon_area_groups area)
  set(SENDALON_AREA_GROUP_TARGETS)
  foreach(group ${ARGN})
    include(${CMAKE_CURRENT_LIST_DIR}/${group}/${group}.cmake)
    if(NOT TARGET ${area}_${group})
      message(FATAL_ERROR "${group}/${group}.cmake does not define the unit group ${area}_${group}")
    endif()
    list(APPEND SENDALON_AREA_GROUP_TARGETS ${area}_${group})
  endforeach()
endmacro()

# Shared target settings: warnings, the include root of the target's area, generated headers.
# A target outside every area (tests, benchmarks) reaches headers through the groups it links.
function(sendalon_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(SENDALON_AREA)
    target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/include_roots/${SENDALON_AREA})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${target} PUBLIC QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

function(sendalon_use_pch target)
  if(NOT target STREQUAL "sendalon_pch")
    target_precompile_headers(${target} REUSE_FROM sendalon_pch)
  endif()
endfunction()

# sendalon_object_library(name SOURCES ... [DEPENDS ...])
# A unit group inside an area; the area's static library collects the groups.
#
# With SENDALON_UNITY_BUILD (the default) a group is compiled as one translation unit (a unity
# source that includes each of its files): much of a compile of one of our small files is the
# same in every file (loading the 130 MB precompiled header, about 2 CPU-seconds of page faults;
# the headers the group shares; the same inline Qt and standard templates compiled again), so one
# compile per group instead of one per file saves a good part of the build's compiler time. The
# group's files then share their anonymous namespaces: a clash is mended by a more specific name,
# or by naming the file in SENDALON_UNITY_EXCLUDED (cmake/unity.cmake), which compiles it alone.
function(sendalon_object_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  sendalon_target_defaults(${name})
  sendalon_use_pch(${name})
  target_link_libraries(${name} PUBLIC Qt6::Core Threads::Threads ${ARG_DEPENDS})
  sendalon_unity(${name} ${ARG_SOURCES})
endfunction()

# sendalon_unity(target SOURCES...): the unity build of one target (see sendalon_object_library).
function(sendalon_unity target)
  if(NOT SENDALON_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST SENDALON_UNITY_EXCLUDED)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# sendalon_test_targets(FOLDER OUT): every executable and object library defined in FOLDER and
# the folders below it, whether made with sendalon_test or with add_executable.
function(sendalon_test_targets folder out)
  set(dirs ${PROJECT_SOURCE_DIR}/${folder})
  set(found)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" OR type STREQUAL "OBJECT_LIBRARY")
        list(APPEND found ${target})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# sendalon_unity_tests(FOLDER): the unity build of every test executable and object library
# defined in FOLDER and the folders below it, one translation unit per target. Most test files
# are small next to what every compile loads first (the precompiled header, gtest, the headers
# the target's files share), and many executables compile a shared main or fixture of their own;
# one compile per target instead of one per file saves much of the tests' compiler time. The files
# of a target then share their anonymous namespaces: a clash is mended by a more specific name, or
# by naming the file in SENDALON_UNITY_EXCLUDED (cmake/unity.cmake). Called once after FOLDER is
# added, so that targets made with add_executable as well as with sendalon_test are covered.
function(sendalon_unity_tests folder)
  sendalon_test_targets(${folder} targets)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
      # $<TARGET_OBJECTS:...> of the shared test mains: objects, not sources of this target.
      if(NOT source MATCHES "^\\$<")
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        list(APPEND files ${source})
      endif()
    endforeach()
    sendalon_unity(${target} ${files})
    if(SENDALON_UNITY_BUILD)
      # A fixture in an anonymous namespace is the base of the class TEST_F makes; inside a
      # unity source GCC takes the included test file for a header and warns on every test.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

# sendalon_optimize_tests(FOLDER): the tests' own sources (executables, shared mains, fixtures)
# compiled with SENDALON_TEST_OPTIMIZATION instead of the build type's -O2; the libraries they
# test keep -O2, since the real-time tests need the code under test as fast as a station runs
# it. A test file is mostly calls, fixtures and gtest's macros, where -O2's optimizer spends much
# of the compile for nothing: at -Og a test unit takes some 20 to 35% less compiler time.
# The precompiled header, made at -O2, stays valid (-Og still defines __OPTIMIZE__; a mismatch
# would show as an invalid-pch warning). A Debug build keeps its own -O0.
set(SENDALON_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimization of the tests' own sources (empty: the build type's)")
function(sendalon_optimize_tests folder)
  if(SENDALON_TEST_OPTIMIZATION STREQUAL "")
    return()
  endif()
  sendalon_test_targets(${folder} targets)
  foreach(target IN LISTS targets)
    # After the build type's flags on the command line, so this one counts.
    target_compile_options(${target} PRIVATE
                           $<$<NOT:$<CONFIG:Debug>>:${SENDALON_TEST_OPTIMIZATION}>)
  endforeach()
endfunction()

# sendalon_area_library(name GROUPS ...): the one static library of an area.
function(sendalon_area_library name)
  cmake_parse_arguments(ARG "" "" "GROUPS" ${ARGN})
  add_library(${name} STATIC)
  sendalon_target_defaults(${name})
  foreach(group IN LISTS ARG_GROUPS)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${group}>)
    target_link_libraries(${name} PUBLIC $<TARGET_PROPERTY:${group},INTERFACE_LINK_LIBRARIES>)
    target_include_directories(${name} PUBLIC $<TARGET_PROPERTY:${group},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# sendalon_test(name SOURCES ... LINK ... [LABELS ...] [CONCURRENCY] [GUI] [SERIAL])
# One GoogleTest executable; CONCURRENCY also runs it in the ThreadSanitizer build. GUI gives
# it a QGuiApplication (tests/test_main_gui.cpp, offscreen platform) instead of a
# QCoreApplication, for code that needs Qt Gui (the clipboard). SERIAL runs it with no other
# test beside it: for tests that check audio arriving in real time, which the other tests'
# load on a two-core machine would break up.
function(sendalon_test name)
  cmake_parse_arguments(ARG "CONCURRENCY;GUI;SERIAL" "TIMEOUT" "SOURCES;LINK;LABELS;ENVIRONMENT" ${ARGN})
  if(SENDALON_TSAN AND NOT ARG_CONCURRENCY)
    return()
  endif()
  # The two mains are compiled once and linked into every test: compiled per test they cost a
  # compiler start and a precompiled-header load for each of some two hundred executables.
  if(ARG_GUI)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
    set(main sendalon_test_main_gui)
  else()
    set(main sendalon_test_main)
  endif()
  if(NOT TARGET ${main})
    if(ARG_GUI)
      add_library(${main} OBJECT ${PROJECT_SOURCE_DIR}/tests/test_main_gui.cpp)
      target_link_libraries(${main} PRIVATE Qt6::Gui)
    else()
      add_library(${main} OBJECT ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    endif()
    sendalon_target_defaults(${main})
    sendalon_use_pch(${main})
    target_link_libraries(${main} PRIVATE GTest::gtest Qt6::Core)
  endif()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:${main}>)
  sendalon_target_defaults(${name})
  sendalon_use_pch(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest Qt6::Core Threads::Threads)
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt6::Gui)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(ARG_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Under ThreadSanitizer a test runs several times slower, and the tests on the players' beds
  # start the whole program for every case.
  if(SENDALON_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # A test still running at four fifths of the limit prints its threads' stacks (tests/hang_report.h).
  math(EXPR hang_seconds "${ARG_TIMEOUT} * 4 / 5")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "SENDALON_TEST_HANG_SECONDS=${hang_seconds};QT_QPA_PLATFORM=offscreen;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp;ASAN_OPTIONS=detect_leaks=1 strict_string_checks=1 check_initialization_order=1 detect_stack_use_after_return=1;UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;${ARG_ENVIRONMENT}")
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(SENDALON_TSAN AND ARG_CONCURRENCY)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# sendalon_bench(name SOURCES ... LINK ... [QT_MAIN])
# QT_MAIN links the shared main (bench/bench_main.cpp) that runs the benchmarks inside a
# QCoreApplication; without it the sources bring their own main (BENCHMARK_MAIN() or custom).
function(sendalon_bench name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;LINK" ${ARGN})
  if(SENDALON_BENCH_COMPILE_ONLY)
    # The test run only checks that every benchmark still compiles against the code it measures:
    # unoptimized, without debug information and without linking. That saves their links and the
    # optimizer, not parsing the peers' headers, the larger part. scripts/bench builds and runs
    # the optimized executables. Unlinked, the shared main needs compiling only once, not once
    # for each benchmark that uses it.
    if(ARG_QT_MAIN AND NOT TARGET sendalon_bench_main)
      add_library(sendalon_bench_main OBJECT ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
      sendalon_target_defaults(sendalon_bench_main)
      target_compile_options(sendalon_bench_main PRIVATE -O0 -g0)
      target_link_libraries(sendalon_bench_main PRIVATE benchmark::benchmark Qt6::Core)
    endif()
    add_library(${name} OBJECT ${ARG_SOURCES})
    sendalon_target_defaults(${name})
    target_compile_options(${name} PRIVATE -O0 -g0)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark Qt6::Core Threads::Threads)
    return()
  endif()
  if(ARG_QT_MAIN)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  sendalon_target_defaults(${name})
  sendalon_use_pch(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark Qt6::Core Threads::Threads)
endfunction()

# sendalon_test_cost(NAME SECONDS [NAME SECONDS ...]): what each long test took in a full run,
# given to ctest as the test's COST. ctest starts the costliest tests first, by the times it
# recorded in earlier runs; a fresh machine (CI) has none, and the longest tests could start
# last and stretch the run's tail by their whole length. A measured time, once known, replaces
# the figure. Tests this tree does not define (a ThreadSanitizer tree holds only the concurrency
# tests) are passed over.
function(sendalon_test_cost)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
  endwhile()
endfunction()
