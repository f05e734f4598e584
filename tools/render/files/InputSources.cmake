# korvane-render's reading of audio files, which the fuzz target on it compiles too.
set(korvane_render_input_sources
    "${CMAKE_CURRENT_LIST_DIR}/InputFiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/InputChunks.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/InputMetadata.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/WavInput.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/AiffInput.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PcmReader.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FlacInput.cpp")
