# Lossy inputs (MP3, AAC, Opus, Vorbis), decoded through FFmpeg's libraries: part of the files
# stage, and compiled by the fuzz target on file reading too, which then links
# korvane_render_ffmpeg.
include("${CMAKE_CURRENT_LIST_DIR}/../ffmpeg/FFmpeg.cmake")
set(korvane_render_lossy_sources "${CMAKE_CURRENT_LIST_DIR}/LossyInput.cpp")
