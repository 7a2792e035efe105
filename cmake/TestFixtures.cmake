# The test input from other dBase software, assembled in <build>/fixtures, read-only (the tests
# open some of these files in place and must find them unwritable, as files of another program):
#   fixtures/tdbf/      made at build time by our generators over Debian's Free Pascal TDbf
#                       (tests/data/tdbf/maketables.pas) and python3-dbf (makeplain.py), with
#                       the record orders and decoded values those libraries read back
#   fixtures/external/  the few files other software made, copied from tests/data/external
# Test code reaches the folder through CORVANE_FIXTURE_DIR (testsupport::fixturesDir()).
find_program(CORVANE_FPC fpc REQUIRED)
find_program(CORVANE_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(CORVANE_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures)
set(fixtureSources ${PROJECT_SOURCE_DIR}/tests/data)
set(generator ${PROJECT_BINARY_DIR}/fixture-generator)
file(GLOB_RECURSE externalFiles CONFIGURE_DEPENDS ${fixtureSources}/external/*)

add_custom_command(
  OUTPUT ${CORVANE_FIXTURE_DIR}/stamp
  # A rebuild starts from nothing: the old files are made writable again and removed.
  COMMAND sh -c "[ ! -d \"$1\" ] || chmod -R u+w \"$1\"" sh ${CORVANE_FIXTURE_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVANE_FIXTURE_DIR} ${generator}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${generator} ${CORVANE_FIXTURE_DIR}
  COMMAND sh -c "\"$1\" -O1 -v0e -FE\"$2\" -FU\"$2\" \"$3\" >\"$2/fpc.log\" 2>&1 || { cat \"$2/fpc.log\"; exit 1; }"
          sh ${CORVANE_FPC} ${generator} ${fixtureSources}/tdbf/maketables.pas
  COMMAND ${generator}/maketables ${CORVANE_FIXTURE_DIR}/tdbf
  COMMAND ${CORVANE_DEBIAN_PYTHON3} ${fixtureSources}/tdbf/makeplain.py ${CORVANE_FIXTURE_DIR}/tdbf
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${fixtureSources}/external ${CORVANE_FIXTURE_DIR}/external
  COMMAND chmod -R a-w ${CORVANE_FIXTURE_DIR}/tdbf ${CORVANE_FIXTURE_DIR}/external
  COMMAND ${CMAKE_COMMAND} -E touch ${CORVANE_FIXTURE_DIR}/stamp
  DEPENDS ${fixtureSources}/tdbf/maketables.pas ${fixtureSources}/tdbf/slowfree.pas
          ${fixtureSources}/tdbf/makeplain.py ${externalFiles}
  COMMENT "Making the test tables with Free Pascal's TDbf and python3-dbf"
  VERBATIM)
add_custom_target(test-fixtures ALL DEPENDS ${CORVANE_FIXTURE_DIR}/stamp)
