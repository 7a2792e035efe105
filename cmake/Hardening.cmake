# The hardening Debian builds its packages with, as dpkg-buildflags gives it for
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: fortified libc calls (_FORTIFY_SOURCE, which needs an
# optimised build, so only there and not under the sanitizers), the stack protector, format
# checks, read-only relocations bound at start (relro, bind-now), and position-independent
# executables. Optimisation, debug information and path mapping stay the presets' own.
find_program(CORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(CORVANE_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${CORVANE_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(hardening_${kind} ${flags})
  endforeach()

  foreach(flag IN LISTS hardening_CPPFLAGS hardening_CXXFLAGS)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      if(NOT CORVANE_SANITIZE)
        add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
      endif()
    elseif(flag MATCHES "^-O|^-g|^-f(file|debug|macro)-prefix-map=")
      # the preset's choice
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(${hardening_LDFLAGS})
endif()

include(CheckPIESupported)
check_pie_supported()
