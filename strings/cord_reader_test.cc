/*
 * Tests CordReader over cords of several shapes built from one known byte pattern, so each read
 * can be checked against a substring and each shared result detected by its chunk pointers lying
 * inside the original string. The tests cover chunk walking, random skips and reads, fixed-width
 * reads, when ReadCord and CopyTo share rather than copy, what they log when asked for too much,
 * Reset, debug-only overrun checks, and CordByteSink's own behaviour.
 */
#include "strings/cord_reader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/random/random.h"
#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "gtest/gtest.h"
#include "strings/byte_sink.h"
#include "strings/cord_byte_sink.h"
#include "testing/log_capture.h"

namespace {

// Bytes 0, 1, 2, ... as a string.
std::string Counting(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// A cord whose chunks are `piece`-byte parts of `bytes`, each an external node
// over `bytes`' own memory, so that a shared node shows as a chunk pointer into
// `bytes`. Cords copy appended parts of up to 511 bytes, so only longer parts
// stay external.
absl::Cord ExternalCord(const std::string& bytes, size_t piece) {
  absl::Cord cord;
  // substr clamps, so the last part may be shorter than piece.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    cord.Append(absl::MakeCordFromExternal(
        absl::string_view(bytes).substr(at, piece), [] {}));
  }
  return cord;
}

// Whether every chunk of `cord` lies inside `bytes`: shared, not copied.
bool SharesMemoryOf(const absl::Cord& cord, const std::string& bytes) {
  for (absl::string_view chunk : cord.Chunks()) {
    if (chunk.data() < bytes.data() ||
        chunk.data() + chunk.size() > bytes.data() + bytes.size())
      return false;
  }
  // An empty cord has no chunks, so it is reported as not shared.
  return !cord.empty();
}

// Cords of the same bytes in several shapes: flat, fragmented, externals in a
// tree.
std::vector<absl::Cord> Shapes(const std::string& bytes) {
  std::vector<absl::Cord> shapes;
  shapes.emplace_back(bytes);
  std::vector<std::string> pieces;
  // Part sizes cycle 1, 2, ..., 13, 1, ..., giving many chunk boundaries at varying offsets.
  for (size_t at = 0, n = 1; at < bytes.size(); at += n, n = n % 13 + 1)
    pieces.push_back(bytes.substr(at, n));
  shapes.push_back(absl::MakeFragmentedCord(pieces));
  // 700-byte parts are above the copy limit, so they stay external nodes.
  shapes.push_back(ExternalCord(bytes, 700));
  return shapes;
}

TEST(CordReaderTest, WalksEveryShapeChunkByChunk) {
  const std::string bytes = Counting(3000);
  for (const absl::Cord& cord : Shapes(bytes)) {
    CordReader reader(cord);
    std::string read;
    absl::string_view fragment;
    while (reader.ReadFragment(&fragment)) {
      EXPECT_FALSE(fragment.empty());
      read.append(fragment.data(), fragment.size());
      EXPECT_EQ(reader.Available(), bytes.size() - read.size());
    }
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(reader.Peek().empty());
  }
  absl::Cord empty;
  CordReader reader(empty);
  EXPECT_EQ(reader.Available(), 0u);
  absl::string_view fragment;
  EXPECT_FALSE(reader.ReadFragment(&fragment));
}

TEST(CordReaderTest, SkipAndReadLandOnTheRightBytes) {
  absl::BitGen gen;
  const std::string bytes = Counting(5000);
  for (const absl::Cord& cord : Shapes(bytes)) {
    for (int round = 0; round < 50; ++round) {
      CordReader reader(cord);
      size_t at = 0;
      while (at < bytes.size()) {
        // absl::Uniform with two bounds draws from [lo, hi), so a skip is at most min(699, bytes
        // left) and never passes the end.
        const size_t skip = absl::Uniform<size_t>(
            gen, 0, std::min<size_t>(700, bytes.size() - at + 1));
        reader.Skip(skip);
        at += skip;
        ASSERT_EQ(reader.Available(), bytes.size() - at);
        if (at == bytes.size()) break;
        ASSERT_EQ(reader.Peek()[0], bytes[at]);
        const size_t n = absl::Uniform<size_t>(
            gen, 0, std::min<size_t>(300, bytes.size() - at + 1));
        std::string out(n, '\0');
        reader.ReadN(n, out.data());
        ASSERT_EQ(out, bytes.substr(at, n));
        at += n;
      }
    }
  }
}

TEST(CordReaderTest, FixedWidthReadsAreLittleEndianAndAllOrNothing) {
  // Chunks of 2, 1, 6 and 2 bytes. The first Read32 has only 2 bytes in its chunk and takes the
  // slow path; the second finds 5 in its chunk and reads directly.
  const absl::Cord cord = absl::MakeFragmentedCord(
      {"\x01\x02", "\x03", "\x04\x05\x06\x07\x08\x09", "\x0a\x0b"});
  CordReader reader(cord);
  uint32_t value32 = 0;
  ASSERT_TRUE(reader.Read32(&value32));
  EXPECT_EQ(value32, 0x04030201u);
  uint64_t value64 = 0;
  EXPECT_FALSE(reader.Read64(&value64));  // 7 bytes left.
  EXPECT_EQ(reader.Available(), 7u);
  ASSERT_TRUE(reader.Read32(&value32));
  EXPECT_EQ(value32, 0x08070605u);
  EXPECT_FALSE(reader.Read32(&value32));  // 3 bytes left.
  EXPECT_EQ(reader.Available(), 3u);
  EXPECT_EQ(reader.Peek()[0], '\x09');
  CordReader again(cord);
  ASSERT_TRUE(again.Read64(&value64));
  EXPECT_EQ(value64, 0x0807060504030201u);
}

TEST(CordReaderTest, ReadCordSharesAboveFifteenBytes) {
  const std::string bytes = Counting(2400);
  // Four 600-byte external chunks, so a chunk boundary falls at offset 600.
  const absl::Cord cord = ExternalCord(bytes, 600);
  {
    CordReader reader(cord);
    const absl::Cord whole = reader.ReadCord(bytes.size());
    EXPECT_TRUE(SharesMemoryOf(whole, bytes));
    EXPECT_EQ(std::string(whole), bytes);
    EXPECT_EQ(reader.Available(), 0u);
  }
  const struct {
    size_t skip;
    size_t n;
    bool shared;
  } kCases[] = {
      {100, 16, true},   // Within one chunk.
      {590, 16, true},   // Across two chunks.
      {100, 15, false},  // Short: copied into the cord itself.
      {0, 2399, true},  {700, 1300, true},
  };
  for (const auto& c : kCases) {
    CordReader reader(cord);
    reader.Skip(c.skip);
    const absl::Cord read = reader.ReadCord(c.n);
    EXPECT_EQ(std::string(read), bytes.substr(c.skip, c.n))
        << c.skip << "+" << c.n;
    EXPECT_EQ(SharesMemoryOf(read, bytes), c.shared) << c.skip << "+" << c.n;
    EXPECT_EQ(reader.Available(), bytes.size() - c.skip - c.n);
  }
  // One node: a substring of it.
  const absl::Cord single = absl::MakeCordFromExternal(bytes, [] {});
  CordReader reader(single);
  reader.Skip(10);
  const absl::Cord read = reader.ReadCord(100);
  // The test expects the result to point 10 bytes into the original memory rather than at a copy.
  EXPECT_EQ(read.TryFlat().value().data(), bytes.data() + 10);
}

TEST(CordReaderTest, ReadCordPastTheEndLogsAndReadsWhatIsLeft) {
  vt_testing::ScopedLogCapture logs;
  const absl::Cord cord("0123456789");
  CordReader reader(cord);
  reader.Skip(4);
  // ReadCord(0) returns before the overrun check, so it logs nothing; ReadCord(20) with 6 bytes
  // left logs once and returns those 6.
  EXPECT_EQ(std::string(reader.ReadCord(0)), "");
  EXPECT_EQ(std::string(reader.ReadCord(20)), "456789");
  EXPECT_EQ(reader.Available(), 0u);
  EXPECT_EQ(logs.Count("CordReader::ReadCord() overran input."), 1);
  // Still one line: a zero-length read at the end does not log.
  EXPECT_EQ(std::string(reader.ReadCord(0)), "");
  EXPECT_EQ(logs.Count("overran input"), 1);
}

TEST(CordReaderTest, CopyToCordSinkSharesFrom512Bytes) {
  const std::string bytes = Counting(3000);
  const absl::Cord cord = ExternalCord(bytes, 1000);
  const struct {
    size_t n;
    bool shared;
  } kCases[] = {{511, false}, {512, true}, {2500, true}};
  for (const auto& c : kCases) {
    CordReader reader(cord);
    // Starting 300 bytes into a 1000-byte chunk; 511 bytes take ByteSource's copy, while 512 and
    // more go through CopyToCord.
    reader.Skip(300);
    absl::Cord out("prefix");
    CordByteSink sink(&out);
    reader.CopyTo(&sink, c.n);
    EXPECT_EQ(std::string(out), "prefix" + bytes.substr(300, c.n));
    // Subcord(6, ...) skips "prefix" so that only the copied range is checked.
    EXPECT_EQ(SharesMemoryOf(out.Subcord(6, c.n), bytes), c.shared) << c.n;
  }
}

TEST(CordReaderTest, CopyToStringSinkCopies) {
  const std::string bytes = Counting(3000);
  const absl::Cord cord = ExternalCord(bytes, 1000);
  CordReader reader(cord);
  reader.Skip(100);
  std::string out;
  strings::StringByteSink sink(&out);
  // 2000 bytes span three chunks; whichever route the string sink takes, the bytes must arrive in
  // order and 900 must remain.
  reader.CopyTo(&sink, 2000);
  EXPECT_EQ(out, bytes.substr(100, 2000));
  EXPECT_EQ(reader.Available(), 900u);
}

// Records what it is handed and releases only when told.
class RecordingSink : public strings::ByteSink {
 public:
  struct External {
    absl::string_view piece;
    void* arg;
    void (*release)(void*);
  };

  void Append(const char* bytes, size_t n) override { copied.append(bytes, n); }
  void AppendExternalMemory(absl::string_view piece, void* arg,
                            void (*release)(void*)) override {
    externals.push_back({piece, arg, release});
  }
  // A lower threshold than CordByteSink's, so the test can see pieces below and above it inside
  // one copy.
  size_t MinAppendExternalMemoryLength() const override { return 200; }

  void ReleaseAll() {
    for (const External& e : externals) e.release(e.arg);
    externals.clear();
  }

  std::string copied;
  std::vector<External> externals;
};

TEST(CordReaderTest, CopyToWithSharingHandsOverChunksThatOutliveTheCord) {
  const std::string bytes = Counting(2000);
  int released = 0;
  RecordingSink sink;
  {
    absl::Cord cord;
    for (size_t at : {0, 150, 1000}) {  // Chunks of 150, 850 and 1000 bytes.
      // Each node's releaser counts in released, so the test can tell when a node is freed.
      const size_t n = at == 0 ? 150 : (at == 150 ? 850 : 1000);
      cord.Append(absl::MakeCordFromExternal(
          absl::string_view(bytes).substr(at, n), [&released] { ++released; }));
    }
    CordReader reader(cord);
    reader.Skip(10);
    reader.CopyTo(&sink, 1500);
  }
  // The 140 bytes left of the first chunk are below 200: copied. Then 850 bytes
  // and the first 510 of the last chunk, both shared, pointing into the
  // original memory.
  EXPECT_EQ(sink.copied, bytes.substr(10, 140));
  ASSERT_EQ(sink.externals.size(), 2u);
  EXPECT_EQ(sink.externals[0].piece.data(), bytes.data() + 150);
  EXPECT_EQ(sink.externals[0].piece.size(), 850u);
  EXPECT_EQ(sink.externals[1].piece.data(), bytes.data() + 1000);
  EXPECT_EQ(sink.externals[1].piece.size(), 510u);
  // The cord is gone, but the sink's references keep the two shared nodes
  // alive.
  EXPECT_EQ(released, 1);
  sink.ReleaseAll();
  EXPECT_EQ(released, 3);
}

TEST(CordReaderTest, CopyToPastTheEndLogsAndStops) {
  const std::string bytes = Counting(1000);
  const absl::Cord cord = ExternalCord(bytes, 300);
  // The first case asks for 200 bytes with 100 left, below 512, so ByteSource's own copy logs; the
  // second runs through CopyToWithSharing for a string sink, and the third through ReadCord for a
  // cord sink. Each case ends with everything read and exactly one overrun line.
  const struct {
    size_t skip;
    size_t n;
    bool to_cord;
    const char* line;
  } kCases[] = {
      {900, 200, false,
       "ByteSource::CopyTo() overran input."},  // Below 512: the plain copy.
      {100, 1000, false, "CordReader::CopyTo() overran input."},
      {100, 1000, true, "CordReader::ReadCord() overran input."},
  };
  for (const auto& c : kCases) {
    vt_testing::ScopedLogCapture logs;
    CordReader reader(cord);
    reader.Skip(c.skip);
    std::string out;
    absl::Cord cord_out;
    strings::StringByteSink string_sink(&out);
    CordByteSink cord_sink(&cord_out);
    // Casting one operand to ByteSink* gives the conditional operator a common type.
    reader.CopyTo(
        c.to_cord ? static_cast<strings::ByteSink*>(&cord_sink) : &string_sink,
        c.n);
    EXPECT_EQ(c.to_cord ? std::string(cord_out) : out, bytes.substr(c.skip))
        << c.line;
    EXPECT_EQ(reader.Available(), 0u);
    EXPECT_EQ(logs.Count(c.line), 1) << c.line;
  }
}

TEST(CordReaderTest, ResetStartsOverOnAnotherCord) {
  const absl::Cord first("first cord");
  const absl::Cord second = absl::MakeFragmentedCord({"sec", "ond"});
  CordReader reader(first);
  reader.Skip(6);
  reader.Reset(second);
  EXPECT_EQ(reader.Available(), 6u);
  std::string out(6, '\0');
  reader.ReadN(6, out.data());
  EXPECT_EQ(out, "second");
}

TEST(CordReaderDeathTest, ReadingPastTheEndIsACallerError) {
  const absl::Cord cord = absl::MakeFragmentedCord({"ab", "cd"});
  CordReader reader(cord);
  char out[8] = {};
  // Debug builds stop; others read what is left and never past it.
  EXPECT_DEBUG_DEATH(reader.ReadNSlowPath(5, out), "Check failed");
  CordReader skipper(cord);
  EXPECT_DEBUG_DEATH(skipper.Skip(5), "Check failed");
#ifdef NDEBUG
  // Without debug checks, both readers clamp to the 4 bytes there are.
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(reader.Available(), 0u);
  EXPECT_EQ(skipper.Available(), 0u);
#endif
}

TEST(CordByteSinkTest, AppendsCopiesAndExternalMemory) {
  absl::Cord cord;
  CordByteSink sink(&cord);
  EXPECT_EQ(sink.MinAppendExternalMemoryLength(), 512u);
  EXPECT_EQ(sink.GetTypeId(), CordByteSink::TypeId());
  EXPECT_NE(sink.GetTypeId(), nullptr);
  sink.Append("copy:", 5);
  int released = 0;
  const auto release = [](void* count) { ++*static_cast<int*>(count); };
  // An empty piece is released at once; nothing is appended.
  sink.AppendExternalMemory("", &released, release);
  EXPECT_EQ(released, 1);  // Empty: released at once.
  const std::string big(600, 'x');
  sink.AppendExternalMemory(big, &released, release);
  // 600 bytes is at least 512, so the cord keeps a node over big's memory and holds off the
  // release.
  EXPECT_EQ(released, 1);  // Held by the cord.
  EXPECT_EQ(std::string(cord), "copy:" + big);
  EXPECT_TRUE(SharesMemoryOf(cord.Subcord(5, 600), big));
  // Clearing drops the cord's last reference to the node, which runs the release.
  cord.Clear();
  EXPECT_EQ(released, 2);
}

}  // namespace
