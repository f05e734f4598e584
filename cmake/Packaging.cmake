# Installation and the Debian package. `cmake --install build` puts the plug-ins where Linux hosts
# look for them (lib/vst3, lib/lv2 under the prefix) beside korvane-render and its manual page;
# `cpack -G DEB` in the build folder makes korvane_<version>_amd64.deb with the same files under
# /usr, stripped, with the copyright and changelog that Debian policy asks for and run-time
# dependencies worked out by dpkg-shlibdeps.

set(korvane_debian_dir "${PROJECT_SOURCE_DIR}/packaging/debian")

# The changelog's newest entry must be this version, so that a version bump comes with an entry.
file(STRINGS "${korvane_debian_dir}/changelog" korvane_changelog_top LIMIT_COUNT 1)
if(NOT korvane_changelog_top MATCHES "^korvane \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog starts with \"${korvane_changelog_top}\"; "
                        "add an entry for version ${PROJECT_VERSION} at its top.")
endif()

# Debian wants documentation and manual pages compressed with gzip -9n (no name, no time stamp).
function(korvane_gzip source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND gzip -9 -n -c "${source}" > "${output}"
        DEPENDS "${source}"
        VERBATIM)
endfunction()

set(korvane_package_files "${CMAKE_CURRENT_BINARY_DIR}/package-files")
korvane_gzip("${PROJECT_SOURCE_DIR}/tools/render/korvane-render.1" "${korvane_package_files}/korvane-render.1.gz")
korvane_gzip("${korvane_debian_dir}/changelog" "${korvane_package_files}/changelog.gz")
add_custom_target(korvane_package_files ALL
    DEPENDS "${korvane_package_files}/korvane-render.1.gz" "${korvane_package_files}/changelog.gz")

# The plug-in libraries are installed as targets, so that the package's copies are stripped.
install(TARGETS Korvane_VST3 LIBRARY DESTINATION lib/vst3/Korvane.vst3/Contents/x86_64-linux)
install(TARGETS Korvane_LV2 LIBRARY DESTINATION lib/lv2/Korvane.lv2)
install(FILES
        "${KORVANE_LV2_BUNDLE}/manifest.ttl"
        "${KORVANE_LV2_BUNDLE}/dsp.ttl"
        "${KORVANE_LV2_BUNDLE}/ui.ttl"
    DESTINATION lib/lv2/Korvane.lv2)

if(TARGET korvane-render)
    install(TARGETS korvane-render RUNTIME DESTINATION bin)
    install(FILES "${korvane_package_files}/korvane-render.1.gz" DESTINATION share/man/man1)
endif()

install(FILES "${korvane_debian_dir}/copyright" "${korvane_package_files}/changelog.gz"
    DESTINATION share/doc/korvane)

# The package's file name, for the tests: what CPack's DEB-DEFAULT naming gives.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KORVANE_DEB_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KORVANE_DEB_FILE_NAME "korvane_${PROJECT_VERSION}_${KORVANE_DEB_ARCHITECTURE}.deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "VRELK-AUDIO")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look-ahead peak limiter for mastering, as VST3 and LV2 plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "\
Korvane raises the level of a mix by up to 18 dB and holds every sample at or
below full scale with a 30 ms look-ahead gain computer: a mastering limiter and
loudness maximizer with a softness control, Auto Softness Control, a true-peak
mode, an output trim and a monitor mode, in a window of its own.
This package holds the plug-in for VST3 hosts and for LV2 hosts, and
korvane-render, which masters audio files through it from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "${KORVANE_DEB_FILE_NAME}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${KORVANE_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VRELK-AUDIO <support@vrelk-audio.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVANE_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries of the plug-in's window at run time (dlopen), where
# dpkg-shlibdeps cannot see them; hosts with a window have them anyway.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
