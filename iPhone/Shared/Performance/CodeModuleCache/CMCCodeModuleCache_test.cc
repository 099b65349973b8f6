// The shared cache over the running test binary's own images.

#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCache.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "absl/strings/ascii.h"
#include "compat/breakpad/build_id_test_util.h"
#include "gtest/gtest.h"

namespace {

// Turns a pointer into the signed 64-bit address that codeModuleForAddress takes, going through
// uintptr_t so the bits are unchanged.
int64_t AddressOf(const void* p) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// A function compiled into the test binary, so its address must fall inside the executable's own
// module.
const void* FunctionAddress() {
  return reinterpret_cast<const void*>(&AddressOf);
}

using breakpad_testing::BuildIdFromReadelf;
using breakpad_testing::SelfPath;

// A function and a static literal of the binary resolve to one module whose path is the binary's.
// Text in a heap buffer resolves to no module and is not a compile-time constant.
TEST(CMCCodeModuleCacheTest, FindsCodeAndLiteralsOfTheTestBinaryButNotTheHeap) {
  CMCCodeModuleCache& cache = CMCCodeModuleCache::sharedInstance();
  // The lookups below answer from loaded modules, so the test waits for the shared load first.
  CMCCodeModuleCache::waitForLoadSharedInstanceState();
  ASSERT_TRUE(cache.state()->initialLoadComplete());

  std::shared_ptr<const CMCCodeModule> module =
      cache.codeModuleForAddress(AddressOf(FunctionAddress()));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->filePath(), SelfPath());
  static const char kLiteral[] = "a literal of the test binary";
  // The literal is in read-only data, which the image scan joins to the code's span.
  EXPECT_EQ(cache.codeModuleForAddress(AddressOf(kLiteral)), module);
  EXPECT_TRUE(cache.isCompileTimeConstantString(kLiteral));
  EXPECT_TRUE(cache.isCompileTimeConstantString(std::string_view("view")));

  // The text is longer than any small-string buffer, so data() points into the heap rather than
  // into the string object.
  const auto heap = std::make_unique<std::string>(
      "heap text long enough to leave the string's own buffer");
  EXPECT_EQ(cache.codeModuleForAddress(AddressOf(heap->data())), nullptr);
  EXPECT_FALSE(cache.isCompileTimeConstantString(heap->c_str()));
  EXPECT_FALSE(cache.isCompileTimeConstantString(*heap));
  EXPECT_FALSE(cache.isCompileTimeConstantString(nullptr));
  // An empty literal still has an address inside the binary, so it counts as constant; null has no
  // address to look up.
  EXPECT_TRUE(cache.isCompileTimeConstantString(""));

  // The executable's folder is the main bundle.
  bool listed = false;
  // Modules are compared as shared_ptr values, so the bundle list must hold the same object the
  // lookup returned.
  for (const auto& in_bundle : cache.codeModulesInAppBundle())
    listed |= in_bundle == module;
  EXPECT_TRUE(listed);
}

// For base 0x1000 and size 0x200, addresses 0x1000 and 0x11ff map to the module and 0x1200 does
// not.
TEST(CMCCodeModuleCacheTest, SpansAreHalfOpen) {
  CMCCodeModuleCache& cache = CMCCodeModuleCache::sharedInstance();
  std::shared_ptr<const CMCCodeModule> module =
      cache.codeModuleForAddress(AddressOf(FunctionAddress()));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(cache.codeModuleForAddress(module->baseAddress()), module);
  EXPECT_EQ(
      cache.codeModuleForAddress(module->baseAddress() +
                                 static_cast<int64_t>(module->size()) - 1),
      module);
  // Compared with the module rather than with null, because another image may begin exactly at the
  // end.
  EXPECT_NE(cache.codeModuleForAddress(module->baseAddress() +
                                       static_cast<int64_t>(module->size())),
            module);
}

// The identifier is the first 32 hex digits of the build id as readelf prints it, in upper case,
// followed by "0".
TEST(CMCCodeModuleCacheTest, IdentifierIsTheBuildIdInUpperCaseWithAge) {
  const std::string build_id = BuildIdFromReadelf();
  // Output shorter than 32 characters means readelf gave no usable build-id.
  ASSERT_GE(build_id.size(), 32u) << "readelf printed no build-id";
  std::shared_ptr<const CMCCodeModule> module =
      CMCCodeModuleCache::sharedInstance().codeModuleForAddress(
          AddressOf(FunctionAddress()));
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(module->identifier().has_value());
  EXPECT_EQ(*module->identifier(),
            absl::AsciiStrToUpper(build_id.substr(0, 32)) + "0");
}

// A cache with its own state, which never loads, falls back to the memory map, so readable and
// non-writable mappings count as constant.
TEST(CMCCodeModuleCacheTest, BeforeTheLoadAsksTheMemoryMap) {
  // A state of its own that nothing loads answers from the mappings.
  CMCCodeModuleCache cache(std::make_shared<CMCCodeModuleCacheState>("/"));
  static const char kLiteral[] = "read-only literal";
  EXPECT_TRUE(cache.isCompileTimeConstantString(kLiteral));
  // The function's page is readable and not writable, so one byte at its address counts.
  EXPECT_TRUE(cache.isCompileTimeConstantMemoryAddress(FunctionAddress(), 1));
  const auto heap = std::make_unique<char[]>(64);
  std::strcpy(heap.get(), "heap");
  EXPECT_FALSE(cache.isCompileTimeConstantString(heap.get()));
  char stack[] = "stack";
  // A stack array lives in a writable mapping.
  EXPECT_FALSE(cache.isCompileTimeConstantString(stack));
  EXPECT_FALSE(cache.isCompileTimeConstantMemoryAddress(nullptr, 1));
  EXPECT_FALSE(cache.state()->initialLoadComplete());
}

// Loading and unloading a plugin checks that the cache follows the loader: its code resolves while
// it is loaded, and after dlclose the address resolves to nothing and the module list no longer
// names it.
TEST(CMCCodeModuleCacheTest, FollowsLibrariesLoadedAndUnloaded) {
  CMCCodeModuleCache& cache = CMCCodeModuleCache::sharedInstance();
  CMCCodeModuleCache::waitForLoadSharedInstanceState();
  void* handle = dlopen(CMC_TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using TextFunction = const char* (*)();
  auto text =
      reinterpret_cast<TextFunction>(dlsym(handle, "CMCTestPluginText"));
  ASSERT_NE(text, nullptr);
  const int64_t code = AddressOf(reinterpret_cast<const void*>(text));
  std::shared_ptr<const CMCCodeModule> module =
      cache.codeModuleForAddress(code);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->filePath(), CMC_TEST_PLUGIN_PATH);
  // The plugin returns one of its own literals, which lies in the same read-only span as its code.
  EXPECT_EQ(cache.codeModuleForAddress(AddressOf(text())), module);

  ASSERT_EQ(dlclose(handle), 0);
  EXPECT_EQ(cache.codeModuleForAddress(code), nullptr);
  bool gone = true;
  for (const auto& remaining : cache.state()->modules())
    gone &= remaining->filePath() != CMC_TEST_PLUGIN_PATH;
  EXPECT_TRUE(gone);
}

}  // namespace
