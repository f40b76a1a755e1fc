# One ctest entry per test executable: every Wine start costs seconds.
set(PAGEBRIDGE_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
set(PAGEBRIDGE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix of the test runs")

function(pagebridge_add_wine_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE pagebridge_impl gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=0 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "WINEPREFIX=${PAGEBRIDGE_WINEPREFIX};WINEDLLOVERRIDES=mscoree=\\;mshtml="
        TIMEOUT 600)
endfunction()
