# Run after JUCE's juce_lv2_helper has written the LV2 bundle's Turtle files (cmake -P, with
# BUNDLE set to the bundle folder). JUCE 7.0.5 writes a few statements that the LV2
# specifications' own validator (lv2_validate) rejects; this puts them right and changes
# nothing else. Each edit must find the text it expects, so a JUCE that writes the files
# differently stops the build here instead of shipping unchecked metadata.

function(korvane_edit_turtle file old new)
    file(READ "${BUNDLE}/${file}" text)
    string(FIND "${text}" "${old}" position)

    if(position EQUAL -1)
        message(FATAL_ERROR "${BUNDLE}/${file}: JUCE no longer writes\n${old}\nCheck cmake/Lv2Turtle.cmake.")
    endif()

    string(REPLACE "${old}" "${new}" text "${text}")
    file(WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

# Filed under dynamics, as the VST3 build is ("Fx|Dynamics").
korvane_edit_turtle(dsp.ttl "\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:DynamicsPlugin ;\n")

# doap:maintainer and doap:release describe a doap:Project, so they move to the plug-in's
# project, where hosts look for the maker when the plug-in names none. (Typing the plug-in
# itself as a project would make hosts file it under "Project".)
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(FIND "${dsp}" "\tdoap:maintainer [" authorship_start)
string(FIND "${dsp}" "\tlv2:optionalFeature" authorship_end)
string(REGEX MATCH "\tdoap:name \"[^\"]*\" ;\n" plugin_name "${dsp}")

if(authorship_start EQUAL -1 OR authorship_end LESS authorship_start OR NOT plugin_name)
    message(FATAL_ERROR "${BUNDLE}/dsp.ttl: JUCE no longer writes maintainer, release and features in this order. Check cmake/Lv2Turtle.cmake.")
endif()

math(EXPR authorship_length "${authorship_end} - ${authorship_start}")
string(SUBSTRING "${dsp}" ${authorship_start} ${authorship_length} authorship)
korvane_edit_turtle(dsp.ttl "${authorship}" "\tlv2:project plug:project ;\n")
string(REGEX REPLACE " ;\n$" " .\n" authorship "${authorship}")
file(APPEND "${BUNDLE}/dsp.ttl" "\nplug:project\n\ta doap:Project ;\n${plugin_name}${authorship}")

# The maker's address is a mailbox, not a file beside the Turtle.
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REGEX MATCH "foaf:mbox <([^:>]+)>" mailbox "${dsp}")

if(NOT mailbox)
    message(FATAL_ERROR "${BUNDLE}/dsp.ttl: JUCE no longer writes the mailbox as a plain address. Check cmake/Lv2Turtle.cmake.")
endif()

korvane_edit_turtle(dsp.ttl "${mailbox}" "foaf:mbox <mailto:${CMAKE_MATCH_1}>")

# lv2:portProperty belongs to ports; the switches are parameters. Their Off and On scale
# points stay.
korvane_edit_turtle(dsp.ttl "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "")

# ui:noUserResize is a feature and the options interface is extension data; JUCE lists each in
# both places.
korvane_edit_turtle(ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n"
                    "\t\topts:interface ,\n\t\tui:resize ;\n")
korvane_edit_turtle(ui.ttl "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;\n"
                    "\t\tui:noUserResize ,\n\t\topts:options ;\n")

# The program preset stores the program number under a property of the plug-in's that JUCE
# never declares.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX MATCH "<([^>]+):Program>" program_property "${manifest}")

if(NOT program_property)
    message(FATAL_ERROR "${BUNDLE}/manifest.ttl: no program property found. Check cmake/Lv2Turtle.cmake.")
endif()

file(APPEND "${BUNDLE}/manifest.ttl" "${program_property}
	a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
	rdfs:label \"Program\" ;
	rdfs:range xsd:int .
")
