/*
 * Reading from an odd offset shows that unaligned loads work. Reading from offset 0 shows the
 * first byte lands lowest: 0xff, 0x01, 0x02, 0x03 gives 0x030201ff.
 */
#include "compat/absl_adapters/endian.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

TEST(EndianAdapterTest, LoadsLeastSignificantByteFirstAtAnyAlignment) {
  const unsigned char bytes[] = {0xff, 0x01, 0x02, 0x03, 0x04,
                                 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(absl_adapters::LoadLittleEndian32(bytes + 1), 0x04030201u);
  EXPECT_EQ(absl_adapters::LoadLittleEndian64(bytes + 1), 0x8807060504030201u);
  EXPECT_EQ(absl_adapters::LoadLittleEndian32(bytes), 0x030201ffu);
}

}  // namespace
