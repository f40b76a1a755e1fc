# One ctest entry per test executable: every Wine start costs seconds.
set(PAGEBRIDGE_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
set(PAGEBRIDGE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix of the test runs")

# pagebridge_add_wine_test(name [WINDOWS_VERSION version] sources...)
# WINDOWS_VERSION is a Wine version name (winxp, win7, win10, ...) the executable runs as.
# The executable gets the main of tests/test_watchdog_main.cpp (the pagebridge_test_main target,
# made before the first call): a test that runs past PAGEBRIDGE_TEST_TIMEOUT seconds is named and
# fails the run.
# Every entry runs through wine-gtest.sh, which fails an executable that ends before its summary
# even with status 0. WINEDLLOVERRIDES keeps Wine's debugger from starting on a crash: it would
# wait for a user and keep the test's output pipe open.
function(pagebridge_add_wine_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WINDOWS_VERSION" "")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE pagebridge_impl gtest pagebridge_test_main)
    set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    if(arg_WINDOWS_VERSION)
        set(runner bash ${scripts}/wine-run-as.sh ${arg_WINDOWS_VERSION})
    else()
        set(runner bash ${scripts}/wine-run.sh)
    endif()
    add_test(NAME ${name}
        COMMAND bash ${scripts}/wine-gtest.sh ${runner} $<TARGET_FILE:${name}> --gtest_brief=0
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "WINEPREFIX=${PAGEBRIDGE_WINEPREFIX};WINEDLLOVERRIDES=mscoree=\\;mshtml=\\;winedbg.exe=d"
        TIMEOUT 600)
endfunction()
