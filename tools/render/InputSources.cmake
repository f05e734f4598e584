# korvane-render's reading (and writing) of audio files through libsndfile, which the fuzz target
# on it compiles too.
set(korvane_render_input_sources
    "${CMAKE_CURRENT_LIST_DIR}/files/Inspection.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/files/MetadataChecks.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/files/Metadata.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/files/Decoding.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/files/Encoding.cpp")
