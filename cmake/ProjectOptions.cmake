# project_options: the one INTERFACE target for the language standard and the warnings, included
# by the host project and by each cross-built Win32 sub-project (add_win32_project), so that every
# program of the tree is compiled alike. Nothing is set globally.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_17)
target_compile_options(project_options INTERFACE -Wall -Wextra)
if(WIN32)
    # The static runtime spares Wine and the exam PC from looking for mingw's DLLs.
    target_link_options(project_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
