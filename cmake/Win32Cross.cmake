# add_win32_project(<name> <source dir> [CMAKE_ARGS ...])
# Configures and builds <source dir> as a separate CMake project with the mingw-w64 toolchain.
# Its results are installed into ${CMAKE_BINARY_DIR}/win32/<name>; the target <name> builds it.
include(ExternalProject)

function(add_win32_project name source_dir)
    cmake_parse_arguments(ARG "" "" "CMAKE_ARGS" ${ARGN})
    set(install_dir "${CMAKE_BINARY_DIR}/win32/${name}")
    ExternalProject_Add(${name}
        SOURCE_DIR "${source_dir}"
        BINARY_DIR "${CMAKE_BINARY_DIR}/win32-build/${name}"
        INSTALL_DIR "${install_dir}"
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
            -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
            -DPROJECT_ROOT=${PROJECT_SOURCE_DIR}
            ${ARG_CMAKE_ARGS}
        BUILD_ALWAYS ON
        USES_TERMINAL_BUILD ON)
    set(${name}_INSTALL_DIR "${install_dir}" PARENT_SCOPE)
endfunction()
