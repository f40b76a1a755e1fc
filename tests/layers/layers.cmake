# The areas' include views (src/CMakeLists.txt): each area sees its own folder and the areas below
# it, and nothing else. Two kinds of probe, made in both builds:
# - built with everything else: one source per area, compiled as the area's own sources are,
#   that looks for one file of every folder of src/ and stops the build on a folder it sees and
#   should not, or should see and does not;
# - a ctest entry that builds a deliberate climb, the log area including a header of the hub,
#   which must fail for want of that header alone, and an allowed include, the log area including
#   a header of the system area, which must build: a view broken for every folder cannot pass.
# The probed files are taken from the folders as they are, so renamed files keep the probes true.
# This file is included by tests/CMakeLists.txt rather than added as a folder: the Microsoft-ABI
# build takes the GNU build's tests from that build's tests/ folder alone, without its sub-folders.
set(layers_build ${CMAKE_CURRENT_BINARY_DIR}/layers)
set(probed_areas ${PAGEBRIDGE_AREAS})
if(TARGET pagebridge_runtime)
    list(APPEND probed_areas runtime)
endif()

# probe_<area>: a file of the folder (its first header, or its first file where it has none).
set(layers_sources ${PROJECT_SOURCE_DIR}/src)
foreach(area IN LISTS probed_areas)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${layers_sources} ${layers_sources}/${area}/*.h)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${layers_sources} ${layers_sources}/${area}/*)
    list(SORT headers)
    list(SORT files)
    list(APPEND headers ${files})
    list(GET headers 0 probe_${area})
endforeach()

# A probe compiles with exactly the include folders of the area's sources: its own and those its
# users get.
function(pagebridge_view_probe target area source)
    add_library(${target} OBJECT ${source})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:pagebridge_${area},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE pagebridge_${area})
endfunction()

foreach(area IN LISTS probed_areas)
    get_target_property(sees pagebridge_${area} PAGEBRIDGE_SEES)
    set(text "// Made by tests/layers/layers.cmake: what the ${area} area's sources see of src/.\n")
    foreach(other IN LISTS probed_areas)
        if(other STREQUAL area)
            string(APPEND text "#if !__has_include(\"${probe_${other}}\")\n"
                "#error \"the ${area} area does not see its own folder\"\n#endif\n")
        elseif(other IN_LIST sees)
            string(APPEND text "#if !__has_include(\"${probe_${other}}\")\n"
                "#error \"the ${area} area does not see ${other}, which it stands on\"\n#endif\n")
        else()
            string(APPEND text "#if __has_include(\"${probe_${other}}\")\n"
                "#error \"the ${area} area sees ${other}, which is not below it\"\n#endif\n")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${layers_build}/sees_${area}.cpp CONTENT "${text}" @ONLY)
    pagebridge_view_probe(layers_sees_${area} ${area} ${layers_build}/sees_${area}.cpp)
endforeach()

# The deliberate climb and the allowed include, built only by the ctest entry.
file(GLOB climb_headers CONFIGURE_DEPENDS RELATIVE ${layers_sources} ${layers_sources}/hub/*.h)
file(GLOB allowed_headers CONFIGURE_DEPENDS RELATIVE ${layers_sources} ${layers_sources}/system/*.h)
list(SORT climb_headers)
list(SORT allowed_headers)
list(GET climb_headers 0 climb_header)
list(GET allowed_headers 0 allowed_header)
file(CONFIGURE OUTPUT ${layers_build}/log_climbs_to_hub.cpp
    CONTENT "#include \"${climb_header}\"\n" @ONLY)
file(CONFIGURE OUTPUT ${layers_build}/log_includes_system.cpp
    CONTENT "#include \"${allowed_header}\"\n" @ONLY)
pagebridge_view_probe(layers_log_climbs_to_hub log ${layers_build}/log_climbs_to_hub.cpp)
pagebridge_view_probe(layers_log_includes_system log ${layers_build}/log_includes_system.cpp)
set_target_properties(layers_log_climbs_to_hub layers_log_includes_system PROPERTIES EXCLUDE_FROM_ALL ON)

add_test(NAME layer_climb_refused_${PAGEBRIDGE_ABI}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DCLIMB=layers_log_climbs_to_hub -DCLIMB_HEADER=${climb_header}
        -DALLOWED=layers_log_includes_system -DALLOWED_HEADER=${allowed_header}
        -DSOURCES=${layers_sources}
        -P ${CMAKE_CURRENT_LIST_DIR}/check_climb.cmake)
set_tests_properties(layer_climb_refused_${PAGEBRIDGE_ABI} PROPERTIES TIMEOUT 300)
