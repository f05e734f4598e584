# FFmpeg's libraries (Debian's libavformat, libavcodec, libswresample and libavutil), for the
# stages that read or make lossy audio. Included by each of them, and by the fuzz build.
if(NOT TARGET korvane_render_ffmpeg)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)
    add_library(korvane_render_ffmpeg STATIC "${CMAKE_CURRENT_LIST_DIR}/FFmpeg.cpp")
    target_link_libraries(korvane_render_ffmpeg PUBLIC PkgConfig::LIBAV)
    set_target_properties(korvane_render_ffmpeg PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
