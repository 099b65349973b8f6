# Compiler set-up shared by every target.

# The compiler cache, with its settings given here so that any build of the tree uses them: paths below the checkout
# are hashed relative to it, and a precompiled header is hashed by its bytes, built without time stamps
# (PrecompiledHeaders.cmake), instead of making its users uncacheable. Those bytes name the header's build folder, so
# a clone at another path misses for every source that takes one.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(vt_launcher env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${vt_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${vt_launcher})
endif()

# Paths in __FILE__ and debug info are relative to the checkout, so a clone elsewhere hits the same cache.
# With CCACHE_BASEDIR (setup.sh) ccache hands the compiler source paths relative to the build tree,
# so that prefix is mapped away too; ccache leaves these options out of its hash.
file(RELATIVE_PATH VT_SOURCE_FROM_BUILD "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" VT_SOURCE_FROM_BUILD "${VT_SOURCE_FROM_BUILD}")
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${VT_SOURCE_FROM_BUILD}/="
  -Wall
  -Wextra
  -Wno-unused-parameter
  -Wno-missing-field-initializers
)

# clang checks the lock annotations (ABSL_GUARDED_BY, ...) in the same compile, so the presets, which build with
# clang, fail on a lock finding like on any other warning; .ci/thread-safety checks that every source had the flag.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wthread-safety)
endif()

# Debug info is compressed in objects and programs; with the presets' line-tables-only optimised build, a full build
# tree is several times smaller (CI machines can be short of disk) while backtraces keep their files and lines.
add_compile_options(-gz)
add_link_options(-gz)

# Warnings fail the build where the presets ask for it (all three do, and so CI); a configure outside the presets,
# with another compiler say, only reports them. Generated code opts out where it is built (Helpers.cmake).
option(VT_WERROR "Treat the project's compiler warnings as errors" OFF)
if(VT_WERROR)
  add_compile_options(-Werror)
endif()

set(VT_SANITIZE "" CACHE STRING "Sanitizer set: empty, address or thread")
if(VT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VT_SANITIZE must be empty, address or thread")
endif()
