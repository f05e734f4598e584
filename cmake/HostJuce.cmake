# JUCE with VST3 and LV2 hosting, compiled once into korvane_host_juce for the programs that load
# the built bundles the way a host does: the host-level tests and the tools. It follows JUCE's
# own recipe for a static library of modules: the modules are linked privately, so that their
# sources are compiled here only, and the library hands their include folders and settings on.

add_library(korvane_host_juce STATIC)
target_link_libraries(korvane_host_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_definitions(korvane_host_juce PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_include_directories(korvane_host_juce INTERFACE $<TARGET_PROPERTY:korvane_host_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(korvane_host_juce INTERFACE $<TARGET_PROPERTY:korvane_host_juce,COMPILE_DEFINITIONS>)
set_target_properties(korvane_host_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

# FLAC files are read and written through JUCE's FLAC format, on Debian's libFLAC.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
find_package(ZLIB REQUIRED)
target_link_libraries(korvane_host_juce PUBLIC PkgConfig::FLAC juce::pkgconfig_JUCE_IMG_LINUX_DEPS ZLIB::ZLIB)

# JUCE's FLAC reader shifts negative samples left, which C++17 leaves undefined and the compilers
# define as C++20 does: under the undefined-behaviour sanitizer every FLAC file would stop there.
if(KORVANE_SANITIZER MATCHES "undefined")
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
                                PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
endif()
