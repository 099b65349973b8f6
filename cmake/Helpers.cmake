# Small functions that every folder's CMakeLists.txt uses.

set(VT_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${VT_GEN_DIR})

# vt_folder_target(<var>): the target name of the current folder, its path with "/" turned into "_".
function(vt_folder_target var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(${var} ${name} PARENT_SCOPE)
endfunction()

# vt_proto_library(<target> [OBJECT] PROTOS a.proto ... [DEPS other_proto_targets...])
# Generates C++ for the schemas, import paths relative to the checkout root, into a shared library, so that every
# descriptor registers at start-up (a static archive could drop unreferenced schemas). Generated code is not
# ours to fix: it builds without -Werror, and deprecated fields do not warn. With OBJECT it is an object library
# instead, for a shared library that carries its schemas itself: link it PRIVATE there only, since a second copy in a
# process fails to register.
function(vt_proto_library target)
  cmake_parse_arguments(ARG "OBJECT" "" "PROTOS;DEPS" ${ARGN})
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(cc ${VT_GEN_DIR}/${stem}.pb.cc)
    set(h ${VT_GEN_DIR}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND protobuf::protoc --cpp_out=${VT_GEN_DIR} -I${PROJECT_SOURCE_DIR} -I${Protobuf_INCLUDE_DIRS} ${rel}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND sources ${cc} ${h})
  endforeach()
  if(ARG_OBJECT)
    add_library(${target} OBJECT ${sources})
  else()
    add_library(${target} SHARED ${sources})
  endif()
  target_include_directories(${target} PUBLIC ${VT_GEN_DIR})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  target_compile_options(${target} PRIVATE -Wno-deprecated-declarations -Wno-error)
endfunction()

# Without the test programs a build is the libraries and programs only (the gcc-programs preset, which CI builds):
# each test program is still defined, so a folder's settings for it (libraries, definitions, dependencies) still
# apply, but it is left out of the default build and ctest knows no test of it.
option(VT_BUILD_TESTS "Build the test programs and register their tests with ctest" ON)

# vt_test(<name> SOURCES ... [DEPS ...] LABELS label...)
# A GoogleTest program with the project's test main; each test case becomes a ctest test with the labels.
function(vt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "vt_test(${name}): every test needs a LABELS subsystem label")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testing_main GTest::gmock)
  vt_use_test_precompiled_headers(${name})
  if(NOT VT_BUILD_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # The labels are set by a file of our own that ctest reads after the discovered tests: GoogleTest's module
  # would split a list of labels into separate properties.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  # tests_<label> builds the test programs of a label, and what they run (.ci/tsan builds a few labels only).
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
endfunction()

# vt_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark program under bench/ (built, not run by ctest).
function(vt_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vt_tsan_support(<target>): in a ThreadSanitizer build, links the shim that makes the distribution's prebuilt abseil
# synchronization visible to the sanitizer (testing/tsan_absl_synchronization.cc) into a program the tests run, so
# its reports are real races only (test programs get it through the test main). Nothing in other builds.
function(vt_tsan_support target)
  if(VT_SANITIZE STREQUAL "thread")
    target_link_libraries(${target} PRIVATE testing_tsan_support)
  endif()
endfunction()
