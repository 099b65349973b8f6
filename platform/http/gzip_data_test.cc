/*
 * Checks that gzip output carries the gzip header and round-trips, that concatenated members
 * decode as one, and that garbage, truncated and empty input fail with a gzip-domain error.
 */
#include "platform/http/gzip_data.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(GzipDataTest, RoundTripsInTheGzipFormat) {
  for (const std::string& input :
       {std::string(), std::string("hello"), std::string(100000, 'x'),
        std::string("\0\1\2", 3)}) {
    ErrorPtr error;
    std::optional<std::string> zipped = GzippedData(input, &error);
    ASSERT_TRUE(zipped.has_value());
    EXPECT_EQ(error, nullptr);
    // The gzip magic and the deflate method, not zlib's own wrapper.
    ASSERT_GE(zipped->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*zipped)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*zipped)[1]), 0x8b);
    EXPECT_EQ((*zipped)[2], 8);
    EXPECT_EQ(GunzippedData(*zipped), input);
  }
}

TEST(GzipDataTest, ReadsConcatenatedMembersAndRefusesDamage) {
  std::string two = *GzippedData("ab") + *GzippedData("cd");
  EXPECT_EQ(GunzippedData(two), "abcd");
  std::string whole = *GzippedData(std::string(1000, 'q'));
  // Cutting 5 bytes removes part of the trailer, so the stream never ends.
  for (const std::string& bad :
       {std::string("not gzip"), whole.substr(0, whole.size() - 5),
        std::string()}) {
    ErrorPtr error;
    EXPECT_EQ(GunzippedData(bad, &error), std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kGzipErrorDomain);
  }
}

}  // namespace
}  // namespace platform
