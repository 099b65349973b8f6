// The table of a private state: ordering, overlap and empty-path rejection,
// removal, bundle membership; and module values.

#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCacheState.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModule.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCache.h"

namespace {

using ::testing::UnorderedElementsAre;

// Builds a module with no identifier for the tests.
std::shared_ptr<const CMCCodeModule> Module(std::string path, int64_t base,
                                            uint64_t size) {
  return std::make_shared<const CMCCodeModule>(std::move(path), base, size,
                                               std::nullopt);
}

// Reads back the recorded bases in table order, which is ascending.
std::vector<int64_t> Bases(const CMCCodeModuleCacheState& state) {
  std::vector<int64_t> bases;
  for (const auto& module : state.modules())
    bases.push_back(module->baseAddress());
  return bases;
}

TEST(CMCCodeModuleCacheStateTest, RejectsOverlapsAndEmptyPaths) {
  CMCCodeModuleCacheState state("/app/");
  state.addCodeModule(Module("/lib/b.so", 0x3000, 0x1000));
  // Added out of order, yet stored sorted, as the assertion below checks.
  state.addCodeModule(Module("/lib/a.so", 0x1000, 0x1000));
  ASSERT_EQ(Bases(state), (std::vector<int64_t>{0x1000, 0x3000}));

  struct Case {
    const char* what;
    int64_t base;
    uint64_t size;
    const char* path;
  };
  // Each case must leave the table unchanged. "same base" and "starts inside the previous" start
  // before 0x2000, the end of the module at 0x1000. "runs into the next" ends at 0x3001 and
  // "covers the next" at 0x5000, both past the start of 0x3000. The last case has an empty path.
  for (const Case& c : {
           Case{"same base", 0x1000, 0x10, "/lib/x.so"},
           Case{"starts inside the previous", 0x1fff, 0x10, "/lib/x.so"},
           Case{"runs into the next", 0x2800, 0x801, "/lib/x.so"},
           Case{"covers the next", 0x2000, 0x3000, "/lib/x.so"},
           Case{"empty path", 0x5000, 0x10, ""},
       }) {
    SCOPED_TRACE(c.what);
    state.addCodeModule(Module(c.path, c.base, c.size));
    EXPECT_EQ(Bases(state), (std::vector<int64_t>{0x1000, 0x3000}));
  }
  // Touching spans fit exactly.
  state.addCodeModule(Module("/lib/c.so", 0x2000, 0x1000));
  // 0x2000 plus 0x1000 ends exactly at 0x3000, and the overlap check uses strict less-than, so the
  // module fits.
  EXPECT_EQ(Bases(state), (std::vector<int64_t>{0x1000, 0x2000, 0x3000}));
}

TEST(CMCCodeModuleCacheStateTest, LooksUpHalfOpenSpansAndRemovesByBase) {
  auto state = std::make_shared<CMCCodeModuleCacheState>("/app/");
  state->removeCodeModuleWithBaseAddress(0x1000);  // empty: nothing happens
  state->addCodeModule(Module("/app/main", 0x1000, 0x1000));
  state->addCodeModule(Module("/lib/libc.so", 0x4000, 0x100));
  state->addCodeModule(Module("/app/plugin.so", 0x8000, 0x100));
  // A private state is queried as it is: its loads come from its owner.
  CMCCodeModuleCache cache(state);
  EXPECT_EQ(cache.codeModuleForAddress(0x1000)->filePath(), "/app/main");
  EXPECT_EQ(cache.codeModuleForAddress(0x1fff)->filePath(), "/app/main");
  // Spans are half-open, so the end address 0x2000 falls outside /app/main.
  EXPECT_EQ(cache.codeModuleForAddress(0x2000), nullptr);
  EXPECT_EQ(cache.codeModuleForAddress(0xfff), nullptr);
  EXPECT_EQ(cache.codeModuleForAddress(0x4000)->fileName(), "libc.so");

  std::vector<std::string> bundle;
  for (const auto& module : cache.codeModulesInAppBundle())
    bundle.push_back(module->filePath());
  // Both bundle paths begin with "/app/". /lib/libc.so does not, so it is left out.
  EXPECT_THAT(bundle, UnorderedElementsAre("/app/main", "/app/plugin.so"));

  state->removeCodeModuleWithBaseAddress(0x8001);  // not a base
  state->removeCodeModuleWithBaseAddress(0x8000);
  EXPECT_EQ(cache.codeModuleForAddress(0x8000), nullptr);
  // Removing the plugin also drops it from the bundle set, leaving only /app/main.
  ASSERT_EQ(cache.codeModulesInAppBundle().size(), 1u);
  EXPECT_EQ(Bases(*state), (std::vector<int64_t>{0x1000, 0x4000}));
}

TEST(CMCCodeModuleTest, EqualityAndHashCoverEveryField) {
  const CMCCodeModule a("/lib/a.so", 1, 2, "ID");
  EXPECT_EQ(a, CMCCodeModule("/lib/a.so", 1, 2, "ID"));
  EXPECT_EQ(a.hash(), CMCCodeModule("/lib/a.so", 1, 2, "ID").hash());
  EXPECT_FALSE(a == CMCCodeModule("/lib/b.so", 1, 2, "ID"));
  EXPECT_FALSE(a == CMCCodeModule("/lib/a.so", 9, 2, "ID"));
  EXPECT_FALSE(a == CMCCodeModule("/lib/a.so", 1, 9, "ID"));
  // A missing identifier differs from a present one.
  EXPECT_FALSE(a == CMCCodeModule("/lib/a.so", 1, 2, std::nullopt));
  EXPECT_EQ(CMCCodeModule("/lib/a.so", 1, 2, std::nullopt),
            CMCCodeModule("/lib/a.so", 1, 2, std::nullopt));
  // fileName is the part after the last slash.
  EXPECT_EQ(a.fileName(), "a.so");
}

TEST(CMCCodeModuleTest, IdentifierTextIsUpperCaseHexThenTheAge) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  // Byte i holds i, so each byte prints as two upper-case hex digits in order, then the age digit
  // 0.
  EXPECT_EQ(CMCModuleIdentifierString(bytes),
            "000102030405060708090A0B0C0D0E0F0");
  bytes.fill(0xab);
  // Hex letters come out upper case, while the trailing age stays "0".
  EXPECT_EQ(CMCModuleIdentifierString(bytes),
            "ABABABABABABABABABABABABABABABAB0");
}

}  // namespace
