# Installation and the Debian package.
#
#   bin/corvane-archive              -> ../lib/corvane-archive/corvane-archive (a relative link)
#   bin/corvane-archive-launch       starts the program in the reader's archive folder
#   bin/corvane-dbf                  the table tool
#   lib/corvane-archive/             the program and libcorvane-engine.so beside it: the table
#                                    layer loads the engine from the executable's own folder
#   share/corvane-archive/archive/   the four table files the program is supplied with
#   share/applications/, share/icons/hicolor/, share/man/man1/, share/doc/corvane-archive/
#                                    (copyright, changelog.gz)
#   share/metainfo/                  the AppStream description software centres list
#   share/bash-completion/completions/corvane-dbf
#   share/lintian/overrides/         lintian tags a given text forces, each with its reason
#
# Everything belongs to the component "runtime", the only one the package holds.
include(GNUInstallDirs)

set(CORVANE_PRIVATE_DIR lib/corvane-archive)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS corvane-dbf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Manual pages, compressed as Debian keeps them; the launcher's page points to the program's.
file(WRITE ${staged}/corvane-archive-launch.1 ".so man1/corvane-archive.1\n")
set(manPages)
foreach(page ${PROJECT_SOURCE_DIR}/tools/corvane-dbf.1 ${packaging}/corvane-archive.1
             ${staged}/corvane-archive-launch.1)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${staged}/${name}.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${page} ${staged}/${name}.gz
    DEPENDS ${page} VERBATIM)
  list(APPEND manPages ${staged}/${name}.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${manPages})
install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(FILES ${PROJECT_BINARY_DIR}/assets/RAZADADE.DBF ${PROJECT_BINARY_DIR}/assets/RAZADADE.MDX
              ${PROJECT_BINARY_DIR}/assets/Search.DBF ${PROJECT_BINARY_DIR}/assets/Search.MDX
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane-archive/archive COMPONENT runtime)
install(FILES ${packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# A native package's changelog, compressed as Debian keeps it.
add_custom_command(OUTPUT ${staged}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${packaging}/changelog ${staged}/changelog.gz
  DEPENDS ${packaging}/changelog VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${staged}/changelog.gz)
install(FILES ${staged}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${packaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME corvane-archive COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/tools/corvane-dbf.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvane-dbf
        COMPONENT runtime)

if(CORVANE_BUILD_GUI)
  install(TARGETS corvane-archive corvane-engine
          RUNTIME DESTINATION ${CORVANE_PRIVATE_DIR} COMPONENT runtime
          LIBRARY DESTINATION ${CORVANE_PRIVATE_DIR} COMPONENT runtime)
  file(CREATE_LINK ../${CORVANE_PRIVATE_DIR}/corvane-archive ${staged}/corvane-archive SYMBOLIC)
  install(FILES ${staged}/corvane-archive DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(PROGRAMS ${packaging}/corvane-archive-launch DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT runtime)
  install(FILES ${packaging}/corvane-archive.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
  install(FILES ${packaging}/com.example.corvane.archive.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/images/corvane-archive.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps COMPONENT runtime)
  foreach(size 16 22 24 48 64 128 256)
    install(FILES ${packaging}/icons/corvane-archive-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME corvane-archive.png COMPONENT runtime)
  endforeach()
endif()

# Debian's packages carry no .comment sections (the compilers' identification strings): they are
# removed from the installed binaries, after the stripping a package build asks for.
set(installedBinaries ${CMAKE_INSTALL_BINDIR}/corvane-dbf)
if(CORVANE_BUILD_GUI)
  list(APPEND installedBinaries ${CORVANE_PRIVATE_DIR}/corvane-archive
                                ${CORVANE_PRIVATE_DIR}/libcorvane-engine.so)
endif()
install(CODE "
  foreach(binary ${installedBinaries})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${path}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()" COMPONENT runtime)

# The package: cpack -G DEB --config <build>/CPackConfig.cmake. The shared libraries the
# executables link give most run-time dependencies (dpkg-shlibdeps); what they load or use
# otherwise is declared: the windows' fonts (Arial's metric twin; the serif fallback for
# Georgia), fontconfig, and xdg-open, through which issue documents open.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-archive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane Press")
set(CPACK_PACKAGE_CONTACT "Corvane Press <archive@corvane.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "article archive of the Corvane periodical")
set(CPACK_PACKAGE_DESCRIPTION
"Corvane Archive keeps the article archive of the Corvane periodical. A reader
browses every article (month, year, page, title, short title), searches the
titles for a word or phrase, opens the PDF of an article's issue on the
publisher's server, edits the list in place, prints the search window and
updates the list from the publisher's server.
.
The archive is a dBase IV table with its production index, read and written by
the program's own dBase engine. The package also holds corvane-dbf, the
command-line tool with which the publisher prepares the table files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvane.example.com/corvanet/")
# The run-time dependencies come from dpkg-shlibdeps over the binaries (cmake/PackageDepends.cmake,
# run by cpack): CPack's own dependency scan would also add ldconfig calls to the maintainer
# scripts, for a library that lies in the program's private folder where ldconfig never looks.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CORVANE_PACKAGE_BINARIES $<TARGET_FILE:corvane-dbf>)
if(CORVANE_BUILD_GUI)
  list(APPEND CORVANE_PACKAGE_BINARIES $<TARGET_FILE:corvane-archive> $<TARGET_FILE:corvane-engine>)
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"set(CORVANE_PACKAGE_BINARIES \"${CORVANE_PACKAGE_BINARIES}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fontconfig, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
