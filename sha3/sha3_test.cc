/*
 * Checks the Sha3 sponge and the Sum224 to Sum512 free functions against known answers and against
 * the sponge's own results. A parameterised suite feeds each digest case three ways: in one call,
 * byte by byte, and in pieces that straddle block boundaries. Other tests read SHAKE256 output in
 * split pieces and pin down how Write, Sum, Read, Reset and copying interact. They fix the call
 * order the sponge allows: Sum leaves the sponge open for more Writes, while a Write after a Read
 * is fatal unless Reset comes between them.
 */
#include "sha3/sha3.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace sha3 {
namespace {

// Copies the characters of a string as raw bytes so that literals such as "abc" can be passed to
// Write.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Lower-case hex of the bytes, two digits per byte, so the result compares directly with the
// expected strings below.
std::string Hex(const uint8_t* data, size_t len) {
  return absl::BytesToHexString(
      absl::string_view(reinterpret_cast<const char*>(data), len));
}
std::string Hex(const std::vector<uint8_t>& v) {
  return Hex(v.data(), v.size());
}
// Lets digests returned as fixed-size arrays be compared the same way as vectors.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return Hex(a.data(), a.size());
}

// A message long enough to cross several blocks of every rate, with no
// repeating structure.
std::vector<uint8_t> LongMessage() {
  // i * 7 + 3 wraps modulo 256 in the cast; for example m[40] = 283 - 256 = 27.
  std::vector<uint8_t> m(1000);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  return m;
}

// FIPS 202 answers (the 1000-byte message's were computed with an independent
// implementation).
struct DigestCase {
  // Used as the suffix of each instantiated test's name by the lambda at the end of
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Factory for a fresh sponge of the case's variant, so each test starts from an empty message.
  Sha3 (*make)();
  std::string message;
  const char* hex;
};

// Runs each test below once for every DigestCase listed in the Fips202 instantiation.
class DigestTest : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestTest, OneCallMatchesKnownAnswer) {
  const DigestCase& c = GetParam();
  Sha3 sponge = c.make();
  const std::vector<uint8_t> m = Bytes(c.message);
  sponge.Write(m);
  EXPECT_EQ(Hex(sponge.Sum()), c.hex);
}

// Writing one byte at a time drives the sponge's partial-block buffering, because no single Write
// ever fills a block.
TEST_P(DigestTest, ByteByByteMatchesKnownAnswer) {
  const DigestCase& c = GetParam();
  Sha3 sponge = c.make();
  for (char ch : c.message) {
    const uint8_t byte = static_cast<uint8_t>(ch);
    sponge.Write(&byte, 1);
  }
  EXPECT_EQ(Hex(sponge.Sum()), c.hex);
}

TEST_P(DigestTest, PiecesStraddlingBlocksMatchKnownAnswer) {
  const DigestCase& c = GetParam();
  const std::vector<uint8_t> m = Bytes(c.message);
  // Piece sizes chosen to land on, just before and just after block boundaries
  // of every rate.
  for (size_t piece : {1u, 7u, 71u, 73u, 103u, 135u, 137u, 145u, 300u}) {
    Sha3 sponge = c.make();
    // The last piece is cut short by std::min; with piece 300 on the 1000-byte message the Writes
    // are 300, 300, 300 and 100 bytes.
    for (size_t at = 0; at < m.size(); at += piece) {
      sponge.Write(m.data() + at, std::min(piece, m.size() - at));
    }
    EXPECT_EQ(Hex(sponge.Sum()), c.hex) << "piece " << piece;
  }
}

// DigestCase holds its message as a std::string, so the bytes are copied into one; it is called
// once per long case.
std::string LongMessageString() {
  const std::vector<uint8_t> m = LongMessage();
  return std::string(m.begin(), m.end());
}

INSTANTIATE_TEST_SUITE_P(
    Fips202, DigestTest,
    testing::Values(
        DigestCase{"sha3_224_empty", NewSha3_224, "",
                   "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
        DigestCase{
            "sha3_256_empty", NewSha3_256, "",
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        DigestCase{"sha3_384_empty", NewSha3_384, "",
                   "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee9"
                   "83a2ac3713831264adb47fb6bd1e058d5f004"},
        DigestCase{"sha3_512_empty", NewSha3_512, "",
                   "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475"
                   "c80a615b2123af1f5f94c11e3e9402c3ac558f500"
                   "199d95b6d3e301758586281dcd26"},
        DigestCase{"sha3_224_abc", NewSha3_224, "abc",
                   "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
        DigestCase{
            "sha3_256_abc", NewSha3_256, "abc",
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        DigestCase{"sha3_384_abc", NewSha3_384, "abc",
                   "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49"
                   "be4b298d88cea927ac7f539f1edf228376d25"},
        DigestCase{"sha3_512_abc", NewSha3_512, "abc",
                   "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d"
                   "2712e10e116e9192af3c91a7ec57647e39340573"
                   "40b4cf408d5a56592f8274eec53f0"},
        DigestCase{"sha3_224_long", NewSha3_224, LongMessageString(),
                   "56812d3d31242051de174106777f4108c791ab801f1569f73d57fa0b"},
        DigestCase{
            "sha3_256_long", NewSha3_256, LongMessageString(),
            "bd8b4d76041e0135e53fab1aaf425c7b1c129d8878ffb64cc31230ccafd7dc7c"},
        DigestCase{"sha3_384_long", NewSha3_384, LongMessageString(),
                   "01269eed23d8f1c00d333933989211974c16fed038dfde30f8514168ae1"
                   "3e8409f565dbe4d81399b6ed23db9762f7989"},
        DigestCase{"sha3_512_long", NewSha3_512, LongMessageString(),
                   "3d71681b54b99f11ddeb233b0a41b65896f7b30dda9e83d52864a4e818a"
                   "09408e2f306028abe973298f96ee081a06e5ac81"
                   "56cd7b856f0eb28270e1ca37bd0c6"}),
    [](const testing::TestParamInfo<DigestCase>& info) {
      return std::string(info.param.name);
    });

// The expected strings are the ones in the *_long cases, so the one-shot functions must agree with
// the incremental sponge.
TEST(Sha3FreeFunctionsTest, MatchTheSponge) {
  const std::vector<uint8_t> m = LongMessage();
  EXPECT_EQ(Hex(Sum224(m.data(), m.size())),
            "56812d3d31242051de174106777f4108c791ab801f1569f73d57fa0b");
  EXPECT_EQ(Hex(Sum256(m.data(), m.size())),
            "bd8b4d76041e0135e53fab1aaf425c7b1c129d8878ffb64cc31230ccafd7dc7c");
  EXPECT_EQ(Hex(Sum384(m.data(), m.size())),
            "01269eed23d8f1c00d333933989211974c16fed038dfde30f8514168ae13e8409f"
            "565dbe4d81399b6ed23db9762f7989");
  EXPECT_EQ(Hex(Sum512(m.data(), m.size())),
            "3d71681b54b99f11ddeb233b0a41b65896f7b30dda9e83d52864a4e818a09408e2"
            "f306028abe973298f96ee081a06e5ac8156cd7b"
            "856f0eb28270e1ca37bd0c6");
}

// 1000 Writes of 1000 bytes each hash one million 'a' bytes without holding them in one buffer.
TEST(Sha3Test, MillionLetterA) {
  Sha3 sponge = NewSha3_256();
  const std::vector<uint8_t> chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) sponge.Write(chunk);
  EXPECT_EQ(Hex(sponge.Sum()),
            "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1");
}

// Write all of m, then squeeze exactly n output bytes with a single Read.
std::vector<uint8_t> Shake(const std::vector<uint8_t>& m, size_t n) {
  Sha3 sponge = NewShake256();
  sponge.Write(m);
  std::vector<uint8_t> out(n);
  sponge.Read(out);
  return out;
}

TEST(Shake256Test, KnownAnswers) {
  EXPECT_EQ(Hex(Shake({}, 32)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
  EXPECT_EQ(Hex(Shake(Bytes("abc"), 32)),
            "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739");
  // 135 bytes leave one free byte in the block: the domain byte and the final
  // bit share it (0x9F).
  EXPECT_EQ(Hex(Shake(std::vector<uint8_t>(135, 'a'), 16)),
            "55b991ece1e567b6e7c2c714444dd201");
  // 136 bytes fill one SHAKE256 block exactly, so the padding has to go into a block of its own.
  EXPECT_EQ(Hex(Shake(std::vector<uint8_t>(136, 'a'), 16)),
            "8fcc5a08f0a1f6827c9cf64ee8d16e04");
}

// 320 bytes of SHAKE256 output of LongMessage(), 640 hex digits; it is longer than two 136-byte
// squeeze blocks.
constexpr char kShakeLong320[] =
    "980bf59987a720e516297296f92a27bba960e48a40bd01a0415b2e5dee26313d0a3f3ce47a"
    "be9e0f73cf74dc4fe68a5d51259bda988fa5"
    "0fe68735dcda7edc5228e6915c04011df0e7a7e63b0316b55f06e2abd2062ac11e91c22870"
    "0a1ee4717c9e4bbe162556e0303f26318c5d"
    "f69f169856cfd3f8953c1ad3419a9bf51c73a47d19868b347e3dea9ec6fb2d86f70e53f30c"
    "df74d9bb0ba1aa090ef75fefff02402db4e3"
    "74c9a614ac0bd4f523b8a069a23701dd1e952680c9a3110dce8b9ba259b818bb6c820a1a72"
    "b2401ef913fddeab3bf6d086cf2ff841250f"
    "4077ddbac72ae4d6c66a652cbe7f84de81663d617e708fd31c078a099db5834e39a0fe4846"
    "ba2b66977d02b7e7e5ba80e252aa4fb5dcd7"
    "7e538a547e7d6304aa1d10629427542f1dd4360cb178a3b9e0434cd343386c12c51a76d04c"
    "b46e252009ec6c87";

TEST(Shake256Test, SplitReadsContinueOneStream) {
  const std::vector<uint8_t> m = LongMessage();
  EXPECT_EQ(Hex(Shake(m, 320)), kShakeLong320);

  // 100 then 220, and uneven pieces that cross the 136-byte squeeze blocks,
  // give the same 320 bytes.
  for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{
           {100, 220}, {136, 136, 48}, {1, 135, 1, 183}, {0, 320, 0}}) {
    Sha3 sponge = NewShake256();
    sponge.Write(m);
    std::vector<uint8_t> out;
    for (size_t piece : pieces) {
      std::vector<uint8_t> part(piece);
      sponge.Read(part);
      // The pieces are joined in order; each Read must continue where the previous one stopped.
      out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(Hex(out), kShakeLong320);
  }
}

TEST(Sha3Test, SumLeavesTheSpongeUntouched) {
  Sha3 sponge = NewSha3_256();
  sponge.Write(Bytes("ab"));
  const std::vector<uint8_t> partial = sponge.Sum();
  // Writing after Sum is allowed and continues the same message.
  sponge.Write(Bytes("c"));
  EXPECT_EQ(Hex(sponge.Sum()),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  // The digest taken after "ab" alone must differ from the one after "abc", which shows Sum did
  // not freeze the message.
  EXPECT_NE(partial, sponge.Sum());
  // A Read after Sum starts the output stream at its beginning.
  std::vector<uint8_t> read(32);
  // After Sum the sponge still reads from the start of its output, so its first 32 bytes equal the
  // SHA3-256 digest.
  sponge.Read(read);
  EXPECT_EQ(Hex(read),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

TEST(Sha3Test, SumFormsAgree) {
  Sha3 sponge = NewSha3_384();
  sponge.Write(Bytes("abc"));
  // The vector form of Sum appends to its argument; the leading 0xAA checks that existing content
  // is kept.
  std::vector<uint8_t> appended = {0xAA};
  sponge.Sum(appended);
  // 1 kept byte plus the 48-byte SHA3-384 digest.
  ASSERT_EQ(appended.size(), 49u);
  EXPECT_EQ(appended[0], 0xAA);
  uint8_t raw[48];
  // The pointer form writes the digest length (48 bytes here) into the buffer without any size
  // argument.
  sponge.Sum(raw);
  EXPECT_EQ(std::vector<uint8_t>(appended.begin() + 1, appended.end()),
            std::vector<uint8_t>(raw, raw + 48));
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 48), sponge.Sum());
}

TEST(Sha3Test, SumOfShakeIsEmpty) {
  Sha3 sponge = NewShake256();
  sponge.Write(Bytes("abc"));
  // SHAKE has no fixed digest length, so Sum returns no bytes.
  EXPECT_TRUE(sponge.Sum().empty());
  std::vector<uint8_t> out = {1, 2};
  sponge.Sum(out);
  // Appending an empty digest leaves the vector as it was.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
}

TEST(Sha3Test, SumAfterReadGivesTheNextStreamBytes) {
  Sha3 reference = NewSha3_256();
  reference.Write(Bytes("abc"));
  std::vector<uint8_t> stream(42);
  reference.Read(stream);

  Sha3 sponge = NewSha3_256();
  sponge.Write(Bytes("abc"));
  std::vector<uint8_t> first(10);
  sponge.Read(first);
  // After 10 bytes have been read, Sum returns the next 32 bytes of the stream, stream[10] to
  // stream[41], rather than the digest from the start.
  EXPECT_EQ(sponge.Sum(),
            std::vector<uint8_t>(stream.begin() + 10, stream.end()));
}

TEST(Sha3Test, CopyContinuesIndependently) {
  Sha3 sponge = NewShake256();
  sponge.Write(LongMessage());
  std::vector<uint8_t> head(100);
  sponge.Read(head);
  // Taken after 100 bytes have been read, so the copy must carry the squeeze position as well as
  // the state.
  Sha3 copy(sponge);
  Sha3 assigned = NewSha3_512();
  // Assigning over a SHA3-512 sponge must also replace its variant, since c has to match SHAKE256
  // output.
  assigned = sponge;
  std::vector<uint8_t> a(220), b(220), c(220);
  sponge.Read(a);
  copy.Read(b);
  assigned.Read(c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  head.insert(head.end(), a.begin(), a.end());
  // The first 100 bytes plus the next 220 make up the 320 bytes of kShakeLong320.
  EXPECT_EQ(Hex(head), kShakeLong320);
}

TEST(Sha3Test, ResetStartsAFreshMessage) {
  Sha3 sponge = NewSha3_256();
  sponge.Write(Bytes("something else"));
  std::vector<uint8_t> out(5);
  sponge.Read(out);
  // Without Reset, the Write below would hit the write-after-read failure shown in the death test.
  sponge.Reset();
  sponge.Write(Bytes("abc"));
  EXPECT_EQ(Hex(sponge.Sum()),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

// EXPECT_DEATH runs the block in a child process and matches the message against its standard
// error as a regular expression.
TEST(Sha3DeathTest, WriteAfterReadIsFatal) {
  EXPECT_DEATH(
      {
        Sha3 sponge = NewShake256();
        std::vector<uint8_t> out(1);
        sponge.Read(out);
        sponge.Write(Bytes("x"));
      },
      "sha3: write to sponge after read");
}

}  // namespace
}  // namespace sha3
