# Builds the two probes of the log area's include view (tests/layers/layers.cmake): the climb
# must fail, and only because its header cannot be found; the allowed include must build.
#   cmake -DBUILD_DIR=... -DCLIMB=target -DCLIMB_HEADER=hub/x.h -DALLOWED=target
#         -DALLOWED_HEADER=system/y.h -DSOURCES=src -P check_climb.cmake
foreach(header IN ITEMS ${CLIMB_HEADER} ${ALLOWED_HEADER})
    # A header that is gone would fail the climb for the wrong reason.
    if(NOT EXISTS ${SOURCES}/${header})
        message(FATAL_ERROR "${SOURCES}/${header} does not exist: configure the build again")
    endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${CLIMB}
    RESULT_VARIABLE climbed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(climbed EQUAL 0)
    message(FATAL_ERROR "the log area's include of ${CLIMB_HEADER} compiled: its view lets it climb")
endif()
string(FIND "${output}" "${CLIMB_HEADER}" named)
if(named EQUAL -1 OR NOT output MATCHES "No such file or directory|file not found")
    message(FATAL_ERROR "the climb to ${CLIMB_HEADER} failed, but not for want of the header:\n${output}")
endif()
message(STATUS "refused: the log area's include of ${CLIMB_HEADER}")

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${ALLOWED}
    RESULT_VARIABLE allowed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT allowed EQUAL 0)
    message(FATAL_ERROR "the log area's include of ${ALLOWED_HEADER}, an area below it, failed:\n${output}")
endif()
message(STATUS "built: the log area's include of ${ALLOWED_HEADER}")
