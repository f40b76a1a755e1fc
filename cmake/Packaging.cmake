# The Windows SDK tree that `cmake --install` lays out, and the ZIP that CPack makes of it:
#   bin/pagebridge.dll, bin/pagebridge.pdb, lib/pagebridge.lib, include/pagebridge/*.h,
#   src/pagebridge/*.cpp (the Topic helper's sources), examples/host/, examples/provider/, docs/,
#   lib/cmake/pagebridge/ (config, version and targets), README.md (using pagebridge from a
#   host) and CHANGELOG.md.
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
# The documents for module developers, as they are.
install(FILES ${PROJECT_SOURCE_DIR}/docs/object-model.md ${PROJECT_SOURCE_DIR}/docs/providers.md DESTINATION docs)
# The sample host and the sample provider module, built against the installed tree as they are.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/host ${PROJECT_SOURCE_DIR}/examples/provider DESTINATION examples)
install(EXPORT pagebridgeTargets NAMESPACE pagebridge:: DESTINATION ${PAGEBRIDGE_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pagebridgeConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/pagebridgeConfig.cmake INSTALL_DESTINATION ${PAGEBRIDGE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/pagebridgeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/pagebridgeConfig.cmake
    ${CMAKE_BINARY_DIR}/package/pagebridgeConfigVersion.cmake DESTINATION ${PAGEBRIDGE_CMAKE_DIR})

# The package's README is the project README's section for host developers.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Using pagebridge from a host" host_start)
if(host_start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"Using pagebridge from a host\"")
endif()
string(SUBSTRING "${readme}" ${host_start} -1 host_section)
string(FIND "${host_section}" "\n## " host_end)
if(NOT host_end EQUAL -1)
    string(SUBSTRING "${host_section}" 0 ${host_end} host_section)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/package/README.md "# pagebridge ${PROJECT_VERSION}\n\n${host_section}\n")
install(FILES ${CMAKE_BINARY_DIR}/package/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pagebridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pagebridge-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
