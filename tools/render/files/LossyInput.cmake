# Lossy inputs (MP3, AAC, Opus, Vorbis), decoded through FFmpeg's libraries. A program that
# compiles JUCE in its own settings (the fuzz target on file reading) compiles these sources and
# links korvane_render_ffmpeg; where JUCE's host library is built, they are korvane_render_lossy.
include("${CMAKE_CURRENT_LIST_DIR}/../ffmpeg/FFmpeg.cmake")
set(korvane_render_lossy_sources "${CMAKE_CURRENT_LIST_DIR}/LossyInput.cpp")

if(TARGET korvane_host_juce AND NOT TARGET korvane_render_lossy)
    add_library(korvane_render_lossy STATIC ${korvane_render_lossy_sources})
    target_link_libraries(korvane_render_lossy PUBLIC korvane_host_juce PRIVATE korvane_render_ffmpeg)
endif()
