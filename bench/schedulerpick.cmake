# A smart pick from a folder of 50,000 items with soft filters, separations and a history of
# 10,000 plays, against the same choice as one SQL statement per pick, on PostgreSQL.
if(TARGET scheduler_pick)
  sendalon_bench(bench_scheduler_pick
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_scheduler_pick.cpp
    LINK scheduler_pick tools_expand scheduler_history scheduler_settings dbclient_access dbclient_library processing_encoder
      analysis_peaks analysis_metadata analysis_tags audiomodel_wav audiomodel_core db_types db_permissions db_schema db_backend
      app_auth sendalon_playlistio sendalon_sql sendalon_classes sendalon_playlist sendalon_app sendalon_audio
    QT_MAIN
  )
endif()
