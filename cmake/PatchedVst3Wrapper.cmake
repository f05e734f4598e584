# The bundle's VST3 wrapper is a patched copy of JUCE's, made in the build folder: the patch
# (compat/juce_VST3_Wrapper.patch, whose head says what it changes) checks the sizes inside the
# states hosts hand over. It is made for JUCE 7.0.5; another version fails here, at build time.
find_program(KORVANE_PATCH patch REQUIRED)

set(korvane_client_module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(korvane_patched_client "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_plugin_client")
set(korvane_patched_wrapper "${korvane_patched_client}/VST3/juce_VST3_Wrapper.cpp")
set(korvane_wrapper_patch "${PROJECT_SOURCE_DIR}/compat/juce_VST3_Wrapper.patch")

add_custom_command(OUTPUT "${korvane_patched_wrapper}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${korvane_patched_client}/VST3"
    COMMAND "${KORVANE_PATCH}" --quiet --reject-file=- --output "${korvane_patched_wrapper}"
            "${korvane_client_module}/VST3/juce_VST3_Wrapper.cpp" "${korvane_wrapper_patch}"
    DEPENDS "${korvane_client_module}/VST3/juce_VST3_Wrapper.cpp" "${korvane_wrapper_patch}"
    COMMENT "Patching JUCE's VST3 wrapper"
    VERBATIM)

# Its includes relative to its own folder ("../utility/...") still find the framework's files.
set_source_files_properties("${korvane_patched_wrapper}" PROPERTIES
    INCLUDE_DIRECTORIES "${korvane_client_module}/VST3")

# The wrapper target compiles the patched copy in place of the framework's file.
get_target_property(korvane_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND korvane_client_sources "${korvane_client_module}/juce_audio_plugin_client_VST3.cpp" korvane_index)
if(korvane_index EQUAL -1)
    message(FATAL_ERROR "JUCE's VST3 wrapper source is not where this JUCE version was expected to keep it")
endif()
list(REMOVE_AT korvane_client_sources ${korvane_index})
list(APPEND korvane_client_sources "${korvane_patched_wrapper}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${korvane_client_sources}")
