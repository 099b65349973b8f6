# Precompiled headers: the standard library, abseil, protobuf and GoogleTest headers that most sources include are
# parsed once per kind of target instead of once per source (a test source spends most of its compile in them).
#
# A precompiled header must be compiled with the language options of the sources that use it, so there are two,
# each built by a small donor program that nothing runs: one for the test programs (position-independent
# executable code, with GoogleTest), and one for the libraries (position-independent library code, -fPIC). They hold
# headers of the Debian packages and the standard library only, never a project header, so an edit of the tree
# leaves them as they are and the compiler cache keeps hitting.
#
# clang only: the gcc preset builds without them (gcc's are several times larger and slower to load), which also
# keeps a missing include from hiding behind them there. A target opts out with
#   set_target_properties(<target> PROPERTIES VT_PRECOMPILED_HEADERS OFF)
# (a program that must link nothing but the system's runtimes, say), and a source with a language option of its own
# (an optimisation level, say) with the source property SKIP_PRECOMPILE_HEADERS.

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(vt_pch_default ON)
else()
  set(vt_pch_default OFF)
endif()
option(VT_PRECOMPILED_HEADERS "Precompile the common third-party headers (clang)" ${vt_pch_default})

set(VT_PCH_COMMON_HEADERS
  <algorithm> <atomic> <cstddef> <cstdint> <cstdlib> <cstring> <functional> <map> <memory> <optional> <string>
  <utility> <vector>
  <absl/base/thread_annotations.h> <absl/status/status.h> <absl/status/statusor.h> <absl/strings/match.h>
  <absl/strings/str_cat.h> <absl/strings/string_view.h> <absl/synchronization/mutex.h> <absl/time/time.h>
  <google/protobuf/message.h>)

# What the donors link for the headers' include folders and definitions.
set(VT_PCH_COMMON_LIBRARIES
  absl::status absl::statusor absl::strings absl::synchronization absl::time protobuf::libprotobuf)

if(VT_PRECOMPILED_HEADERS)
  file(WRITE ${PROJECT_BINARY_DIR}/vt_pch_donor.cc "int main() { return 0; }\n")

  add_executable(vt_pch_tests ${PROJECT_BINARY_DIR}/vt_pch_donor.cc)
  target_link_libraries(vt_pch_tests PRIVATE GTest::gmock ${VT_PCH_COMMON_LIBRARIES})
  # Without time stamps the header's bytes depend on its inputs alone, which the compiler cache needs.
  target_compile_options(vt_pch_tests PRIVATE -Xclang -fno-pch-timestamp)
  target_precompile_headers(vt_pch_tests PRIVATE ${VT_PCH_COMMON_HEADERS}
    <thread> <absl/strings/escaping.h> <gmock/gmock.h> <gtest/gtest.h>)

  # A program's sources are compiled -fPIE, a library's -fPIC: this donor is compiled as library code.
  add_executable(vt_pch_libraries ${PROJECT_BINARY_DIR}/vt_pch_donor.cc)
  set_target_properties(vt_pch_libraries PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(vt_pch_libraries PRIVATE -fPIC -Xclang -fno-pch-timestamp)
  target_link_libraries(vt_pch_libraries PRIVATE ${VT_PCH_COMMON_LIBRARIES})
  target_precompile_headers(vt_pch_libraries PRIVATE ${VT_PCH_COMMON_HEADERS})
endif()

# vt_use_test_precompiled_headers(<target>): a test program takes the tests' precompiled header.
function(vt_use_test_precompiled_headers target)
  if(VT_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM vt_pch_tests)
  endif()
endfunction()

# vt_use_library_precompiled_headers(): every library of the tree with C++ sources that has not opted out takes the
# libraries' precompiled header. Called once every folder is added.
function(vt_use_library_precompiled_headers)
  if(NOT VT_PRECOMPILED_HEADERS)
    return()
  endif()
  _vt_targets_below(targets "${PROJECT_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(opted ${target} VT_PRECOMPILED_HEADERS)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR opted STREQUAL "OFF")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    if(sources)
      target_precompile_headers(${target} REUSE_FROM vt_pch_libraries)
    endif()
  endforeach()
endfunction()
