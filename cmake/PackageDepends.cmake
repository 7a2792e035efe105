# Run by cpack (CPACK_PROJECT_CONFIG_FILE) before it builds the Debian package: the packages the
# binaries' shared libraries come from, as dpkg-shlibdeps finds them, go before the dependencies
# declared in cmake/Packaging.cmake. Needs CORVANE_PACKAGE_BINARIES (the build's binaries).
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_PACKAGE_DIRECTORY)
    set(CPACK_PACKAGE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  # dpkg-shlibdeps reads the package's architecture from a control file.
  file(WRITE "${work}/debian/control"
       "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O ${CORVANE_PACKAGE_BINARIES}
                  WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE found ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${problems}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  file(REMOVE_RECURSE "${work}")
endif()
