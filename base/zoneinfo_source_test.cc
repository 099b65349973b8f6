// The time-zone sources and the critical zone table, and the statistics
// stubs.

#include "base/zoneinfo_source.h"

#include <openssl/md5.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/stats_census.h"
#include "base/zoneinfo_tables.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::third_party_tz::CustomFactory;
using ::third_party_tz::ZoneInfoSource;

// A fallback that records the names it is asked for and has nothing.
class RecordingFallback {
 public:
  // The lambda captures this, so the RecordingFallback must outlive every CustomFactory call that
  // uses the function it returns.
  third_party_tz::ZoneInfoSourceFallback Function() {
    return [this](const std::string& name) -> std::unique_ptr<ZoneInfoSource> {
      names_.push_back(name);
      // Only the exact served name gets a source. Four bytes are not a whole zone, but they are
      // enough for a non-null result.
      if (name == served_) {
        return std::make_unique<third_party_tz::MemZoneInfoSource>(
            reinterpret_cast<const unsigned char*>("TZif"), 4);
      }
      return nullptr;
    };
  }
  void Serve(const std::string& name) { served_ = name; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::string served_;
};

TEST(CriticalZoneTableTest, HoldsLosAngelesAsCompiledData) {
  // The critical table has one entry of 2852 bytes, beginning with the "TZif2" magic and version.
  ASSERT_EQ(third_party_tz::zoneinfo_critical_size(), 1u);
  const third_party_tz::CriticalZoneInfoEntry& entry =
      *third_party_tz::zoneinfo_critical_create();
  EXPECT_STREQ(entry.name, "America/Los_Angeles");
  ASSERT_EQ(entry.size, 2852u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), 5), "TZif2");
  const std::string data(reinterpret_cast<const char*>(entry.data), entry.size);
  EXPECT_THAT(data, testing::EndsWith("\nPST8PDT,M3.2.0,M11.1.0\n"));
  unsigned char digest[MD5_DIGEST_LENGTH];
  // A data file changed without a new stored digest makes this comparison fail.
  MD5(entry.data, entry.size, digest);
  EXPECT_EQ(std::memcmp(digest, entry.md5, sizeof(digest)), 0);
  // No embedded table in this program.
  EXPECT_EQ(third_party_tz::zoneinfo_embedded_create(), nullptr);
  EXPECT_EQ(third_party_tz::zoneinfo_embedded_size(), 0u);
  EXPECT_EQ(third_party_tz::zoneinfo_embedded_version(), nullptr);
}

TEST(CustomFactoryTest, SystemSourceFirstThenTheCriticalTable) {
  RecordingFallback fallback;
  fallback.Serve("Europe/Paris");
  // The fallback serves Paris, so the critical table is never consulted for it.
  EXPECT_NE(CustomFactory("Europe/Paris", fallback.Function()), nullptr);

  // Stderr is captured because the raw warnings are checked by their text and count.
  testing::internal::CaptureStderr();
  const std::unique_ptr<ZoneInfoSource> critical =
      CustomFactory("America/Los_Angeles", fallback.Function());
  const std::unique_ptr<ZoneInfoSource> prefixed =
      CustomFactory("crit:America/Los_Angeles", fallback.Function());
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_NE(critical, nullptr);
  ASSERT_NE(prefixed, nullptr);
  EXPECT_NE(
      dynamic_cast<third_party_tz::CriticalZoneInfoSource*>(critical.get()),
      nullptr);
  // One raw warning per load that used the table.
  EXPECT_THAT(warnings,
              testing::MatchesRegex(
                  "([^\n]*RAW: Falling back to critical America/Los_Angeles "
                  "zoneinfo data\n){2}"));

  // Without an embedded table "mem:" is the system source's business; the
  // critical table knows only "crit:".
  EXPECT_EQ(CustomFactory("mem:America/Los_Angeles", fallback.Function()),
            nullptr);
  // The name is in neither the fallback nor the critical table, so there is no source.
  EXPECT_EQ(CustomFactory("Asia/Tokyo", fallback.Function()), nullptr);
  // The fallback was asked once per call, always with the name unchanged, prefixes included.
  EXPECT_THAT(fallback.names(),
              testing::ElementsAre("Europe/Paris", "America/Los_Angeles",
                                   "crit:America/Los_Angeles",
                                   "mem:America/Los_Angeles", "Asia/Tokyo"));
}

TEST(CustomFactoryTest, UnknownIsLoadedAsGmt) {
  RecordingFallback fallback;
  fallback.Serve("Etc/GMT");
  EXPECT_NE(CustomFactory("Etc/Unknown", fallback.Function()), nullptr);
  // The fallback never sees "Etc/Unknown", only the name it is aliased to.
  EXPECT_THAT(fallback.names(), testing::ElementsAre("Etc/GMT"));
}

TEST(MemZoneInfoSourceTest, ReadsAndSkipsWithinItsBytes) {
  RecordingFallback nothing;
  testing::internal::CaptureStderr();
  std::unique_ptr<ZoneInfoSource> source =
      CustomFactory("America/Los_Angeles", nothing.Function());
  // The warning is captured only to keep it out of the test log.
  testing::internal::GetCapturedStderr();
  ASSERT_NE(source, nullptr);
  // Version reads the embedded table's version even for a critical source. There is none here, so
  // the result is "".
  EXPECT_EQ(source->Version(), "");
  char chunk[100];
  size_t total = 0;
  // 100-byte chunks: 28 full reads and one of 52 make up 2852.
  for (size_t n; (n = source->Read(chunk, sizeof(chunk))) > 0;) total += n;
  EXPECT_EQ(total, 2852u);
  EXPECT_EQ(source->Read(chunk, sizeof(chunk)), 0u);

  // A new source starts again at the first byte.
  source = CustomFactory("America/Los_Angeles", nothing.Function());
  EXPECT_EQ(source->Skip(2850), 0);
  EXPECT_EQ(source->Read(chunk, sizeof(chunk)), 2u);
  // A skip past the end still returns 0 and leaves the cursor at the end.
  EXPECT_EQ(source->Skip(10), 0);  // Past the end: stays at the end.
  EXPECT_EQ(source->Read(chunk, sizeof(chunk)), 0u);
}

// The C-style functions and their stats_census::weak counterparts both report nothing: null
// identifiers and info, and handle 0.
TEST(StatsCensusTest, DefaultsReportNothing) {
  int info = 0;
  EXPECT_EQ(stats_census_get_root_identifier(42), nullptr);
  EXPECT_EQ(
      stats_census_experimental_export_root_scoped_data_signal_safe(&info),
      nullptr);
  EXPECT_EQ(stats_census_get_census_handle_for_memory_stats(), 0u);
  EXPECT_EQ(stats_census::weak::GetRootIdentifierSignalSafe(42), nullptr);
  EXPECT_EQ(stats_census::weak::GetRootInfoSignalSafe(&info), nullptr);
  EXPECT_EQ(stats_census::weak::GetCensusHandleForMemoryStats(), 0u);
}

}  // namespace
