# Configures a copy of the source tree that breaks one layout rule and expects the configure to
# fail with the message that names the fault (the tests of tests/build). Run as
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -DCASE=<case> -P configure_fails.cmake
# The copy is a tree of links: only the folders on the way to the changed file are real, so a
# case costs one configure and no copying of the sources. A failed configure generates nothing.

foreach(var SOURCE WORK CASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "configure_fails.cmake needs -D${var}=...")
  endif()
endforeach()

# Makes ${destination} a folder whose entries link to those of ${source}, except the first
# element of ${relative} (a path below both), which is made the same way one level down. The
# last element is left out, for the caller to remove or create.
function(mirror_except source destination relative)
  file(MAKE_DIRECTORY ${destination})
  string(FIND "${relative}" "/" slash)
  if(slash EQUAL -1)
    set(head ${relative})
    set(rest "")
  else()
    string(SUBSTRING "${relative}" 0 ${slash} head)
    math(EXPR after "${slash} + 1")
    string(SUBSTRING "${relative}" ${after} -1 rest)
  endif()
  file(GLOB entries RELATIVE ${source} ${source}/*)
  foreach(entry IN LISTS entries)
    # The tree's own build folders and hidden entries stay out of the copy.
    if(entry STREQUAL head OR "${source}/${entry}" STREQUAL "${SOURCE}/build" OR entry MATCHES "^\\.")
      continue()
    endif()
    file(CREATE_LINK ${source}/${entry} ${destination}/${entry} SYMBOLIC)
  endforeach()
  if(NOT rest STREQUAL "")
    mirror_except(${source}/${head} ${destination}/${head} "${rest}")
  endif()
endfunction()

set(tree ${WORK}/${CASE}/source)
set(binary ${WORK}/${CASE}/build)
file(REMOVE_RECURSE ${WORK}/${CASE})

if(CASE STREQUAL "missing_test_group")
  # A test group file that an index lost: its include must stop the configure.
  set(changed tests/app/ini.cmake)
  mirror_except(${SOURCE} ${tree} ${changed})
  set(expected "tests/app/CMakeLists.txt:[0-9]+ \\(include\\): include could not find requested file: ini.cmake")
elseif(CASE STREQUAL "unincluded_test_group")
  # The group file is there, but the line that includes it got lost.
  set(changed tests/app/CMakeLists.txt)
  mirror_except(${SOURCE} ${tree} ${changed})
  file(READ ${SOURCE}/${changed} text)
  string(REPLACE "include(ini.cmake)\n" "" edited "${text}")
  if(edited STREQUAL text)
    message(FATAL_ERROR "${changed} no longer includes ini.cmake: choose another group for this case")
  endif()
  file(WRITE ${tree}/${changed} "${edited}")
  set(expected "tests/app/ini.cmake is not included by tests/app/CMakeLists.txt")
elseif(CASE STREQUAL "missing_bench_group")
  set(changed bench/json.cmake)
  mirror_except(${SOURCE} ${tree} ${changed})
  set(expected "bench/CMakeLists.txt:[0-9]+ \\(include\\): include could not find requested file: json.cmake")
elseif(CASE STREQUAL "duplicate_header")
  # The script engine's folder gets a header named like one of the audio engine's.
  set(changed src/script/engine/mixer.h)
  mirror_except(${SOURCE} ${tree} ${changed})
  file(WRITE ${tree}/${changed} "#pragma once\n")
  set(expected "Header name mixer.h is used in two folders: src/platform/audio/engine/mixer.h \\(audio\\) and src/script/engine/mixer.h \\(script\\)")
else()
  message(FATAL_ERROR "Unknown case ${CASE}")
endif()

# With SEED (a configured build folder of the tree, the one the tests run from) the copy starts
# from its cache and compiler detection: what the compiler is and where each package lies, found
# there already, is no part of what a case shows, and finding it again was most of a case's time
# (the compiler checks, and FindPython and pkg-config starting their programs some twenty times,
# nearly a minute of a busy two-core machine per case). The layout checks themselves are CMake
# code that runs on every configure, cache or not. Only the cache's own folders are moved over.
if(DEFINED SEED AND EXISTS ${SEED}/CMakeCache.txt)
  file(READ ${SEED}/CMakeCache.txt cache)
  string(REPLACE "${SEED}" "${binary}" cache "${cache}")
  string(REGEX REPLACE "\n(CMAKE_HOME_DIRECTORY:INTERNAL|Sendalon_SOURCE_DIR:STATIC)=[^\n]*"
                       "\n\\1=${tree}" cache "${cache}")
  file(WRITE ${binary}/CMakeCache.txt "${cache}")
  if(IS_DIRECTORY ${SEED}/CMakeFiles/${CMAKE_VERSION})
    file(COPY ${SEED}/CMakeFiles/${CMAKE_VERSION} DESTINATION ${binary}/CMakeFiles)
  endif()
endif()

# Only the part of the tree up to the fault is configured.
set(options -S ${tree} -B ${binary} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(NOT CASE MATCHES "bench")
  list(APPEND options -DSENDALON_BUILD_BENCH=OFF)
endif()
if(NOT CASE MATCHES "test")
  list(APPEND options -DSENDALON_BUILD_TESTS=OFF)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${options} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
# CMake wraps long messages: compare with the line breaks and indents taken out.
string(REGEX REPLACE "[ \t\n]+" " " flat "${errors}")

if(result EQUAL 0)
  message(FATAL_ERROR "Configure succeeded although ${changed} breaks the layout")
endif()
if(NOT flat MATCHES "${expected}")
  message(FATAL_ERROR "Configure failed, but not with \"${expected}\":\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK}/${CASE})
message(STATUS "${CASE}: as expected")
