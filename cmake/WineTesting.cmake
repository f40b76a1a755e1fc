# One ctest entry per test executable: every Wine start costs seconds.
set(PAGEBRIDGE_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
set(PAGEBRIDGE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix of the test runs")

# pagebridge_add_wine_test(name [WINDOWS_VERSION version] sources...)
# WINDOWS_VERSION is a Wine version name (winxp, win7, win10, ...) the executable runs as.
function(pagebridge_add_wine_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WINDOWS_VERSION" "")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE pagebridge_impl gtest gtest_main)
    if(arg_WINDOWS_VERSION)
        add_test(NAME ${name}
            COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-run-as.sh ${arg_WINDOWS_VERSION}
                $<TARGET_FILE:${name}> --gtest_brief=0
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    else()
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=0 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "WINEPREFIX=${PAGEBRIDGE_WINEPREFIX};WINEDLLOVERRIDES=mscoree=\\;mshtml=\\;winedbg.exe=d"
        TIMEOUT 600)
endfunction()
