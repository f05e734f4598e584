# korvane-render's reading and writing of audio files through libsndfile, which the fuzz target on
# it compiles too.
set(korvane_render_input_sources
    "${CMAKE_CURRENT_LIST_DIR}/Inspection.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/MetadataChecks.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Metadata.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Decoding.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Encoding.cpp")
