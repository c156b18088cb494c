# Unity builds of the unit groups and of the test executables (see sendalon_object_library and
# sendalon_unity_tests in SendalonHelpers.cmake).
option(SENDALON_UNITY_BUILD "Compile each unit group and each test executable as one translation unit" ON)

# Files compiled alone even in a unity build: each defines a name in its anonymous namespace that
# another file of its group or test executable defines too (kBassPart, kType, SQL ...), or opens a
# namespace with "using namespace" that makes a later file's names ambiguous. Paths from the top
# of the tree; test files go here too, though a test's clash was so far always mended by a name.
set(SENDALON_UNITY_EXCLUDED
  src/app/auth/user_admin.cpp
  src/audio/containers/multi_track_container_playlist_item.cpp
  src/audio/filesource/bass_file_audio_source.cpp
  src/audio/output/bass_playback_device.cpp
  src/audio/physical/bass_native_physical_playback_device.cpp
  src/audio/physical/bass_native_physical_record_device.cpp
  src/classes/configobj/config_object_list.cpp
  src/gui/caches/album_art_cache.cpp
  src/gui/cartwall/cartwall_form.cpp
  src/gui/itemprops/cue_editor.cpp
  src/gui/mixeditor/mix_editor.cpp
  src/playout/carts/cart_player_control.cpp
  src/playout/cartwall/cartwall_control.cpp
  src/streaming/scripting/encoder_script_plugins.cpp
)

# A file that was renamed or removed would leave a stale entry behind.
foreach(file IN LISTS SENDALON_UNITY_EXCLUDED)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
    message(FATAL_ERROR "cmake/unity.cmake names ${file}, which does not exist")
  endif()
endforeach()
