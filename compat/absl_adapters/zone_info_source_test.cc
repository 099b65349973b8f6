/*
 * Installs Factory as the time library's zone source. It serves "Adapters/Fixed" from a hand-built
 * TZif byte string through StringSource and passes any other name to the library's file reader.
 * The test loads both kinds of name and uses the recorded names to check that each load asked the
 * factory first.
 */
#include "compat/absl_adapters/zone_info_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

// A zone of TZif version 1 with no transitions: one local time type, 90 minutes
// east of UTC, named "ADT".
std::string FixedZoneBytes() {
  std::string bytes("TZif", 4);
  bytes.append(1, '\0');   // Version 1.
  bytes.append(15, '\0');  // Reserved.
  const unsigned char counts[6] = {
      0, 0, 0,
      0, 1, 4};  // UT/local, standard/wall, leap, transition, type, chars.
  for (unsigned char count : counts)
    bytes.append({'\0', '\0', '\0', static_cast<char>(count)});
  bytes.append({'\0', '\0', '\x15', '\x18', '\0',
                '\0'});  // +5400 s, not daylight time, name at 0.
  bytes.append("ADT", 4);
  return bytes;
}

class StringSource final : public absl_adapters::ZoneInfoSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Read(void* ptr, size_t size) override {
    // Clamped to the bytes left, so a read at the end returns 0.
    size = std::min(size, bytes_.size() - position_);
    std::memcpy(ptr, bytes_.data() + position_, size);
    position_ += size;
    return size;
  }
  int Skip(size_t offset) override {
    // Clamped to the end and always reported as success.
    position_ = std::min(position_ + offset, bytes_.size());
    return 0;
  }
  std::string Version() const override { return "test-1"; }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

std::vector<std::string>* asked = new std::vector<std::string>;

std::unique_ptr<absl_adapters::ZoneInfoSource> Factory(
    const std::string& name,
    const absl_adapters::ZoneInfoSourceFallback& fallback) {
  // Every requested name is recorded for the test to find.
  asked->push_back(name);
  if (name == "Adapters/Fixed")
    return std::make_unique<StringSource>(FixedZoneBytes());
  return fallback(name);
}

}  // namespace

// Expands to a definition in abseil's namespace, so it has to sit outside the anonymous one.
ABSL_ADAPTERS_DEFINE_ZONE_INFO_SOURCE_FACTORY(Factory);

namespace {

TEST(ZoneInfoSourceAdapterTest, ZonesLoadThroughTheInstalledFactory) {
  absl::TimeZone zone;
  ASSERT_TRUE(absl::LoadTimeZone("Adapters/Fixed", &zone));
  EXPECT_NE(std::find(asked->begin(), asked->end(), "Adapters/Fixed"),
            asked->end());
  const absl::TimeZone::CivilInfo info = zone.At(absl::FromUnixSeconds(0));
  EXPECT_EQ(info.offset, 5400);
  EXPECT_STREQ(info.zone_abbr, "ADT");
  // An offset of 5400 s is 1 h 30 min, so the epoch reads 01:30:00 local time.
  EXPECT_EQ(info.cs, absl::CivilSecond(1970, 1, 1, 1, 30, 0));

  absl::TimeZone missing;
  // The fallback finds no such zone file, so the load fails, yet the factory was still asked.
  EXPECT_FALSE(absl::LoadTimeZone("Adapters/Missing", &missing));
  EXPECT_NE(std::find(asked->begin(), asked->end(), "Adapters/Missing"),
            asked->end());
}

}  // namespace
