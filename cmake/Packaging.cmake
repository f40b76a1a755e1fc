# The Windows SDK tree that `cmake --install` lays out, and the ZIP that CPack makes of it:
#   bin/pagebridge.dll, bin/pagebridge.pdb, lib/pagebridge.lib, include/pagebridge/*.h,
#   src/pagebridge/*.cpp (the Topic helper's sources), lib/cmake/pagebridge/ (config, version and
#   targets), cross/ (the toolchain file, the start-up runtime and the import libraries that build
#   hosts and modules on Linux), docs/, examples/, README.md, CHANGELOG.md and LICENSE.
include(CMakePackageConfigHelpers)

set(PAGEBRIDGE_CMAKE_DIR lib/cmake/pagebridge)

install(TARGETS pagebridge pagebridge_sdk pagebridge_topic EXPORT pagebridgeTargets
    RUNTIME DESTINATION bin
    ARCHIVE DESTINATION lib
    LIBRARY DESTINATION bin)
install(FILES $<TARGET_PDB_FILE:pagebridge> DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pagebridge DESTINATION include FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/include/pagebridge/version.h DESTINATION include/pagebridge)
# The Topic helper's sources, which pagebridge::topic compiles into each provider module.
install(FILES ${PAGEBRIDGE_TOPIC_SOURCE_FILES} DESTINATION src/pagebridge)
install(EXPORT pagebridgeTargets NAMESPACE pagebridge:: DESTINATION ${PAGEBRIDGE_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pagebridgeConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/pagebridgeConfig.cmake INSTALL_DESTINATION ${PAGEBRIDGE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/pagebridgeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/pagebridgeConfig.cmake
    ${CMAKE_BINARY_DIR}/package/pagebridgeConfigVersion.cmake DESTINATION ${PAGEBRIDGE_CMAKE_DIR})

# The documentation is installed as it is written; the package's README is a short index into it.
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-README.md.in ${CMAKE_BINARY_DIR}/package/README.md @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs)
# The sample host and the sample provider module, built against the installed tree as they are.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)

# The cross build from the package alone: the toolchain finds the runtime and import libraries
# in its own lib/, and its support headers beside it.
set(PAGEBRIDGE_CROSS_DIR cross)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-msvc.cmake DESTINATION ${PAGEBRIDGE_CROSS_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh DESTINATION ${PAGEBRIDGE_CROSS_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/msvc-abi/prelude.h DESTINATION ${PAGEBRIDGE_CROSS_DIR}/msvc-abi)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/msvc-abi/libcxx/__config_site
    DESTINATION ${PAGEBRIDGE_CROSS_DIR}/msvc-abi/libcxx)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/msvc-abi/mingw/_mingw.h DESTINATION ${PAGEBRIDGE_CROSS_DIR}/msvc-abi/mingw)
install(TARGETS pagebridge_runtime ARCHIVE DESTINATION ${PAGEBRIDGE_CROSS_DIR}/lib)
foreach(dll msvcrt kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 version)
    install(FILES ${CMAKE_BINARY_DIR}/import/${dll}.lib DESTINATION ${PAGEBRIDGE_CROSS_DIR}/lib)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pagebridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pagebridge-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
