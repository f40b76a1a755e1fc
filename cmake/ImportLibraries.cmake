# Import libraries for the Microsoft-ABI build, made with llvm-dlltool at configure time.
# mingw-w64's own import libraries are GNU dlltool's, which lld-link refuses under /safeseh;
# the names come from them, so every function mingw-w64 declares can be imported.
#   pagebridge_system_import_library(kernel32)   -> the target import::kernel32
#   pagebridge_def_import_library(msvcrt DEF)    -> the target import::msvcrt, from a .def of ours

function(_pagebridge_make_import_library name def)
    set(lib ${CMAKE_BINARY_DIR}/import/${name}.lib)
    execute_process(COMMAND ${PAGEBRIDGE_DLLTOOL} -m i386 -k -d ${def} -l ${lib}
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "llvm-dlltool failed on ${def}: ${errors}")
    endif()
    add_library(import::${name} INTERFACE IMPORTED GLOBAL)
    set_target_properties(import::${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${lib})
endfunction()

function(pagebridge_system_import_library name)
    set(def ${CMAKE_BINARY_DIR}/import/${name}.def)
    execute_process(COMMAND ${PAGEBRIDGE_NM} ${PAGEBRIDGE_MINGW_ROOT}/lib/lib${name}.a
        OUTPUT_VARIABLE symbols ERROR_QUIET)
    string(REGEX MATCHALL "I __imp__[^\n]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp__" "")
    list(REMOVE_DUPLICATES imports)
    if(NOT imports)
        message(FATAL_ERROR "no imports found in ${PAGEBRIDGE_MINGW_ROOT}/lib/lib${name}.a")
    endif()
    list(JOIN imports "\n" lines)
    file(WRITE ${def} "LIBRARY ${name}.dll\nEXPORTS\n${lines}\n")
    _pagebridge_make_import_library(${name} ${def})
endfunction()

function(pagebridge_def_import_library name def)
    _pagebridge_make_import_library(${name} ${def})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
endfunction()
