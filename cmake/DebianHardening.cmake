# The hardening flags of Debian's own packages, as dpkg-buildflags gives them (all features): stack
# protector, fortified functions, format checks, control-flow protection, read-only relocations
# bound at start. Carried by project_options, so every target of ours gets them; the compiler's own
# default already makes position-independent executables. Nothing where dpkg-buildflags is absent.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT WIN32)
    set(hardening_pattern "^(-D_FORTIFY_SOURCE|-fstack-protector|-fstack-clash|-fcf-protection|-Wformat|-Werror=format|-Wl,-z,)")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${DPKG_BUILDFLAGS} --get ${kind}
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags INCLUDE REGEX "${hardening_pattern}")
        if(kind STREQUAL LDFLAGS)
            target_link_options(project_options INTERFACE ${flags})
        else()
            target_compile_options(project_options INTERFACE ${flags})
        endif()
    endforeach()
endif()
