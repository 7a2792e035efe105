# add_project_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [QT] [ENV <VAR=value...>])
# A GoogleTest executable (discovered test by test), or with QT a Qt Test executable
# registered as one test. Each test runs in its own scratch directory under the build tree.
function(add_project_test)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(${T_NAME} test-fixtures)
  set(labels ${T_LABELS})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "qt;${labels}" TIMEOUT 300)
    if(T_ENV)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gmock GTest::gtest_main)
    # Empty values would shift the property/value pairs, so only the given ones are passed.
    set(props TIMEOUT 300)
    if(labels)
      list(APPEND props LABELS "${labels}")
    endif()
    if(T_ENV)
      list(APPEND props ENVIRONMENT "${T_ENV}")
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
