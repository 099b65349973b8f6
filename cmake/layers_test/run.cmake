# The layer check's test: configures the fixture beside this file and checks what the check reports.
# Usage: cmake -DWORK_DIR=<scratch folder> -DGENERATOR=<generator> -P run.cmake
set(fixture ${CMAKE_CURRENT_LIST_DIR})
set(failures "")

function(configure case)
  file(REMOVE_RECURSE ${WORK_DIR}/${case})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${WORK_DIR}/${case} -G ${GENERATOR} -DFIXTURE_CASE=${case}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}" PARENT_SCOPE)
  set(rc ${rc} PARENT_SCOPE)
endfunction()

# Every upward link, however it is written, and nothing else.
configure(links)
if(rc EQUAL 0)
  string(APPEND failures "  a tree with upward links configures\n")
endif()
set(expected
  "low_up_private \\(layer low, low/\\) links high_lib \\(layer high, high/\\)"
  "low_up_conditional \\(layer low, low/\\) links high_lib \\(layer high, high/\\)"
  "low_uses_fake \\(layer low, low/\\) links high_fake \\(layer top, high/\\)"
  "low_base \\(layer low, low/\\) links top_testing \\(layer top, top/\\)"
  "low_deeper \\(layer low, low/deeper/\\) links high_lib \\(layer high, high/\\)")
foreach(line IN LISTS expected)
  if(NOT output MATCHES "${line}")
    string(APPEND failures "  not reported: ${line}\n")
  endif()
endforeach()
string(REGEX MATCHALL "\n +[a-z_]+ \\(layer [a-z]+, [a-z/]+\\) links " findings "${output}")
list(LENGTH findings count)
list(LENGTH expected expected_count)
if(NOT count EQUAL expected_count)
  string(APPEND failures "  ${expected_count} findings expected, ${count} reported\n")
endif()
if(NOT output MATCHES "\\(low < high < top\\)")
  string(APPEND failures "  the layers' order is not given\n")
endif()

# A target in a folder that no layer holds.
configure(unlisted)
if(rc EQUAL 0 OR NOT output MATCHES "unlisted_stray is in unlisted/, which no vt_layer\\(\\)")
  string(APPEND failures "  a target outside every layer is not refused by name\n")
endif()

if(failures)
  message(FATAL_ERROR "layer check test:\n${failures}")
endif()
message(STATUS "layer check test: passed")
