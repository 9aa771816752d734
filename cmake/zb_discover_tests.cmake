# Lists the GoogleTest tests of one test program for ctest, after each build of the program (run by
# zb_add_test_program as `cmake -P`). Works as CMake's gtest_discover_tests and gives the same test
# names, except that the name before the first dot is the one of the test's source file: a program
# built of several test files registers each test under the name its own file has, so
# `ctest -R <file's name>` selects that file's tests whatever program they are linked into.
#
# Variables (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, NAMES_FILE (lines "<source path>\t<name>"),
# DEFAULT_NAME (for a test whose file is not listed), CTEST_FILE (written), TEST_DISCOVERY_TIMEOUT
# (seconds), TEST_PROPERTIES (list of property and value, for every test).
# Fails (and so fails the build) when the program cannot list its tests.
cmake_minimum_required(VERSION 3.25)

# _zb_name_of(<out> <key> <keys list> <names list>): the name standing in <names list> where <key>
# stands in <keys list>, or DEFAULT_NAME when <key> is not there.
function(_zb_name_of out key keys names)
  list(FIND ${keys} "${key}" _at)
  if(_at LESS 0)
    set(${out} "${DEFAULT_NAME}" PARENT_SCOPE)
  else()
    list(GET ${names} ${_at} _found)
    set(${out} "${_found}" PARENT_SCOPE)
  endif()
endfunction()

# The name of each source file.
file(STRINGS "${NAMES_FILE}" _lines)
set(_paths "")
set(_names "")
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "^([^\t]*)\t(.*)$" _ "${_line}")
  list(APPEND _paths "${CMAKE_MATCH_1}")
  list(APPEND _names "${CMAKE_MATCH_2}")
endforeach()

# One run gives the plain list (stdout: the test names as gtest_discover_tests reads them) and the
# JSON list (with the source file of each test).
set(_json_file "${CTEST_FILE}.json")
file(REMOVE "${_json_file}")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${_json_file}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _error
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT EXISTS "${_json_file}")
  message(FATAL_ERROR "Error listing the tests of ${TEST_EXECUTABLE} (result ${_result}):\n${_output}\n${_error}")
endif()

# "<suite>.<test>" (as --gtest_filter takes it) -> index of the test's name in _names.
file(READ "${_json_file}" _json)
file(REMOVE "${_json_file}")
set(_keys "")
set(_key_names "")
string(JSON _suites LENGTH "${_json}" testsuites)
if(_suites GREATER 0)
  math(EXPR _last_suite "${_suites} - 1")
  foreach(_i RANGE ${_last_suite})
    string(JSON _suite_json GET "${_json}" testsuites ${_i})
    string(JSON _suite GET "${_suite_json}" name)
    string(JSON _count LENGTH "${_suite_json}" testsuite)
    if(_count EQUAL 0)
      continue()
    endif()
    math(EXPR _last "${_count} - 1")
    foreach(_j RANGE ${_last})
      string(JSON _test GET "${_suite_json}" testsuite ${_j} name)
      string(JSON _file GET "${_suite_json}" testsuite ${_j} file)
      _zb_name_of(_name "${_file}" _paths _names)
      # Hashed: a parameter value may hold list separators or brackets.
      string(SHA1 _key "${_suite}.${_test}")
      list(APPEND _keys "${_key}")
      list(APPEND _key_names "${_name}")
    endforeach()
  endforeach()
endif()

# Bracket arguments that no test name closes early.
set(_eq "=")
while(_output MATCHES "]${_eq}]")
  string(APPEND _eq "=")
endwhile()
set(_open "[${_eq}[")
set(_close "]${_eq}]")

function(_zb_arg out value)
  if(value MATCHES "[^-./:a-zA-Z0-9_]")
    set(${out} "${_open}${value}${_close}" PARENT_SCOPE)
  else()
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

set(_props "")
foreach(_p IN LISTS TEST_PROPERTIES)
  _zb_arg(_q "${_p}")
  string(APPEND _props " ${_q}")
endforeach()
_zb_arg(_exe "${TEST_EXECUTABLE}")
_zb_arg(_wd "${TEST_WORKING_DIR}")

# The plain list split into lines; brackets and semicolons in parameter values are kept whole.
set(_osb "__osb")
while(_output MATCHES "${_osb}")
  string(APPEND _osb "_")
endwhile()
set(_csb "__csb")
while(_output MATCHES "${_csb}")
  string(APPEND _csb "_")
endwhile()
string(REPLACE "[" "${_osb}" _output "${_output}")
string(REPLACE "]" "${_csb}" _output "${_output}")
string(REPLACE [[;]] [[\;]] _output "${_output}")
string(REPLACE "\n" ";" _output "${_output}")

set(_script "")
set(_suite "")
foreach(_line ${_output})
  string(REPLACE "${_osb}" "[" _line "${_line}")
  string(REPLACE "${_csb}" "]" _line "${_line}")
  if(_line STREQUAL "" OR _line MATCHES "gtest_main\\.cc")
    continue()
  endif()
  if(NOT _line MATCHES "^  ")
    # A suite: "<suite>." or "<suite>.  # TypeParam = <type>".
    string(REGEX REPLACE "\\.( *#.*)?$" "" _suite "${_line}")
    if(_line MATCHES "#")
      string(REGEX REPLACE "/.*" "" _pretty_suite "${_line}")
      string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "\\1" _type "${_line}")
      set(_template "@_pretty_suite@.@_pretty_test@<@_type@>")
    else()
      set(_pretty_suite "${_suite}")
      set(_template "@_pretty_suite@.@_pretty_test@")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" _pretty_suite "${_pretty_suite}")
    continue()
  endif()
  # A test: "  <test>" or "  <test>/<n>  # GetParam() = <value>".
  string(STRIP "${_line}" _test)
  if(_test MATCHES "#")
    string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" _pretty_test "${_test}")
    # A test whose instantiation names its values ("<test>/<name>  # GetParam() = <bytes>") keeps
    # that name: the printed bytes of a value differ from one build to the next.
    string(REGEX REPLACE " +#.*" "" _pretty_test "${_pretty_test}")
  else()
    set(_pretty_test "${_test}")
  endif()
  string(REGEX REPLACE "^DISABLED_" "" _pretty_test "${_pretty_test}")
  string(REGEX REPLACE " +#.*" "" _test "${_test}")
  string(SHA1 _key "${_suite}.${_test}")
  _zb_name_of(_name "${_key}" _keys _key_names)
  string(CONFIGURE "${_template}" _pretty)
  set(_t "${_open}${_name}.${_pretty}${_close}")
  _zb_arg(_filter "--gtest_filter=${_suite}.${_test}")
  string(APPEND _script "add_test(${_t} ${_exe} ${_filter} --gtest_also_run_disabled_tests)\n")
  if(_suite MATCHES "^DISABLED_" OR _test MATCHES "^DISABLED_")
    string(APPEND _script "set_tests_properties(${_t} PROPERTIES DISABLED TRUE)\n")
  endif()
  string(APPEND _script "set_tests_properties(${_t} PROPERTIES WORKING_DIRECTORY ${_wd} "
                        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${_props})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${_script}")
