# Cross build for 32-bit Windows in the Microsoft C++ ABI: Debian's clang and lld 19 targeting
# i686-pc-windows-msvc, libc++'s headers, mingw-w64's C and Windows headers, and the system's
# msvcrt.dll at run time. Nothing of a compiler runtime is linked: src/runtime supplies the
# start-up code and the few helpers the compiler calls. The package carries this file in cross/,
# with that runtime and the import libraries in cross/lib/ and the headers' support beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PAGEBRIDGE_ABI microsoft CACHE INTERNAL "The C++ ABI of this build")
set(PAGEBRIDGE_TRIPLE i686-pc-windows-msvc)
set(PAGEBRIDGE_LLVM_SUFFIX -19)
set(CMAKE_C_COMPILER clang${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_CXX_COMPILER clang++${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_TARGET ${PAGEBRIDGE_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${PAGEBRIDGE_TRIPLE})
set(CMAKE_RC_COMPILER llvm-rc${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_AR llvm-ar${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_RANLIB llvm-ranlib${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_LINKER lld-link${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_MT llvm-mt${PAGEBRIDGE_LLVM_SUFFIX})
set(PAGEBRIDGE_DLLTOOL llvm-dlltool${PAGEBRIDGE_LLVM_SUFFIX})
set(PAGEBRIDGE_NM llvm-nm${PAGEBRIDGE_LLVM_SUFFIX})
set(PAGEBRIDGE_READOBJ llvm-readobj${PAGEBRIDGE_LLVM_SUFFIX})
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump)

set(PAGEBRIDGE_MINGW_ROOT /usr/i686-w64-mingw32)
set(PAGEBRIDGE_LIBCXX_INCLUDE /usr/lib/llvm${PAGEBRIDGE_LLVM_SUFFIX}/include/c++/v1)
set(PAGEBRIDGE_CLANG_INCLUDE /usr/lib/llvm${PAGEBRIDGE_LLVM_SUFFIX}/lib/clang/19/include)
set(PAGEBRIDGE_ABI_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/msvc-abi)

# msvcrt.dll is the C library of every module; no compiler runtime is named in the objects.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreaded)

# The compiler checks cannot link a program before the project has built its start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Our __config_site comes before libc++'s own; the compiler's headers before mingw-w64's, and our
# _mingw.h in front of theirs.
set(_pagebridge_includes
    "-nostdinc -isystem ${PAGEBRIDGE_ABI_SUPPORT}/libcxx -isystem ${PAGEBRIDGE_LIBCXX_INCLUDE}"
    "-isystem ${PAGEBRIDGE_CLANG_INCLUDE} -isystem ${PAGEBRIDGE_ABI_SUPPORT}/mingw"
    "-isystem ${PAGEBRIDGE_MINGW_ROOT}/include"
    "-include ${PAGEBRIDGE_ABI_SUPPORT}/prelude.h -D__GNUC__=4 -D__GNUC_MINOR__=9 -D__MINGW32__")
string(JOIN " " _pagebridge_includes ${_pagebridge_includes})
# What MSVC does by default: stack cookies, and function statics initialised thread-safely (the
# runtime supplies the guard functions and the epoch the compiler's code reads).
set(CMAKE_C_FLAGS_INIT "${_pagebridge_includes} -gcodeview")
set(CMAKE_CXX_FLAGS_INIT "${_pagebridge_includes} -gcodeview -fstack-protector-strong")
set(CMAKE_RC_FLAGS_INIT "-I ${PAGEBRIDGE_MINGW_ROOT}/include")

# lld-link through the driver; no default libraries, only what each target names.
set(_pagebridge_link "-Wno-unused-command-line-argument -fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/debug -Wl,/safeseh -Wl,/dynamicbase -Wl,/nxcompat")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_pagebridge_link} -Xlinker /subsystem:console,6.01")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_pagebridge_link} -Xlinker /subsystem:windows,6.01")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_pagebridge_link}")
# A flags variable given on the command line (-DCMAKE_CXX_FLAGS=-Wall) would replace these
# initial values, and without the include paths, the prelude or the linker's options nothing
# builds: what was given goes after the toolchain's own instead, on every configure that meets it.
foreach(_pagebridge_flags IN ITEMS C_FLAGS CXX_FLAGS EXE_LINKER_FLAGS SHARED_LINKER_FLAGS MODULE_LINKER_FLAGS)
    if(_pagebridge_flags MATCHES "LINKER")
        set(_pagebridge_marker "-fuse-ld=lld")
    else()
        set(_pagebridge_marker "msvc-abi/prelude.h")
    endif()
    if(DEFINED CACHE{CMAKE_${_pagebridge_flags}})
        string(FIND "$CACHE{CMAKE_${_pagebridge_flags}}" "${_pagebridge_marker}" _pagebridge_found)
        if(_pagebridge_found EQUAL -1)
            get_property(_pagebridge_help CACHE CMAKE_${_pagebridge_flags} PROPERTY HELPSTRING)
            set(CMAKE_${_pagebridge_flags} "${CMAKE_${_pagebridge_flags}_INIT} $CACHE{CMAKE_${_pagebridge_flags}}"
                CACHE STRING "${_pagebridge_help}" FORCE)
        endif()
    endif()
endforeach()
# Inside this project each target names the system DLLs it imports from. A project of its own
# built with this toolchain (a host against the installed SDK) has no compiler runtime to link
# by default: PAGEBRIDGE_RUNTIME_LIBRARIES names the start-up runtime and the import libraries,
# and every target links them, as MSVC's own runtime would be. Beside the package's copy of this
# file they are in lib/, and that is the default.
set(_pagebridge_default_runtime "")
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/lib/pagebridge_runtime.lib)
    file(GLOB _pagebridge_default_runtime ${CMAKE_CURRENT_LIST_DIR}/lib/*.lib)
    list(REMOVE_ITEM _pagebridge_default_runtime ${CMAKE_CURRENT_LIST_DIR}/lib/pagebridge_runtime.lib)
    list(SORT _pagebridge_default_runtime)
    list(PREPEND _pagebridge_default_runtime ${CMAKE_CURRENT_LIST_DIR}/lib/pagebridge_runtime.lib)
endif()
set(PAGEBRIDGE_RUNTIME_LIBRARIES "${_pagebridge_default_runtime}"
    CACHE STRING "Runtime and import libraries every target links")
# Forced: CMake keeps the first value of a cached variable, and the standard libraries follow
# PAGEBRIDGE_RUNTIME_LIBRARIES on every configure, a changed one included.
set(_pagebridge_runtime "")
foreach(library IN LISTS PAGEBRIDGE_RUNTIME_LIBRARIES)
    string(APPEND _pagebridge_runtime " \"${library}\"")
endforeach()
string(STRIP "${_pagebridge_runtime}" _pagebridge_runtime)
set(CMAKE_C_STANDARD_LIBRARIES "${_pagebridge_runtime}"
    CACHE STRING "Libraries every C target links: PAGEBRIDGE_RUNTIME_LIBRARIES" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_pagebridge_runtime}"
    CACHE STRING "Libraries every C++ target links: PAGEBRIDGE_RUNTIME_LIBRARIES" FORCE)

set(CMAKE_FIND_ROOT_PATH ${PAGEBRIDGE_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
