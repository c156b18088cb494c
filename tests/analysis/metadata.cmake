# The metadata handler on files made here with ffmpeg, lame, id3v2, eyeD3, vorbiscomment and
# metaflac, read back by ffprobe where we write; QMD side files; hostile tags; on the program's
# start-up instance and its file items.
sendalon_test(test_analysis_metadata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analysis_metadata.cpp
  LINK sendalon_program analysis_metadata analysis_tags audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio
    sendalon_classes
)
