// One access token's client-side work (blind, unblind, verify) at 2048 and 4096
// bits, for both token kinds: the full-domain-hash token (the default) and the
// RSA blind signature with public metadata, each beside the raw BoringSSL RSA
// public operation on the same key. Signing is the service's work and runs
// outside the timing.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "absl/log/check.h"
#include "absl/strings/str_cat.h"
#include "anonymous_tokens/cpp/crypto/rsa_blinder.h"
#include "anonymous_tokens/cpp/testing/rsa_blind_signer_for_testing.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "benchmark/benchmark.h"
#include "openssl/bn.h"
#include "openssl/rsa.h"
#include "privacy/net/tundra/crypto/crypto_test_keys.h"
#include "privacy/net/tundra/crypto/rsa_fdh_blinder.h"
#include "tink/internal/rsa_util.h"

namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::privacy::tundra::crypto::RsaFdhBlinder;
using ::privacy::tundra::crypto::RsaFdhBlindSigner;
using ::privacy::tundra::crypto::RsaFdhVerifier;
using ::privacy::tundra::crypto::TestRsaPrivateKey;

// The one message every token benchmark blinds and verifies, so the FDH and RSA blind signature
// figures cover the same input bytes.
constexpr char kMessage[] = "blind:abcdefghijklmnopqrstuvwxyzABCDEF";
// The PSS salt length, in bytes, passed to every RsaBlinder with SHA-384; 48 is the SHA-384 digest
// length.
constexpr int kSaltLength = 48;

// Everything the benchmarks need for one RSA key, all derived from one private key record and
// built once by KeyOfSize. The signers serve only setup and paused sections.
struct BenchKey {
  at::RSAPrivateKey record;
  bssl::UniquePtr<RSA> public_rsa;
  std::unique_ptr<RsaFdhBlindSigner> fdh_signer;
  std::unique_ptr<RsaFdhVerifier> fdh_verifier;
  std::string
      metadata;  // metadata for which the test signer has a private exponent
  std::unique_ptr<at::RsaBlindSignerForTesting> signer;
  std::unique_ptr<at::RsaBlindSignerForTesting> metadata_signer;
};

// The 2048-bit key is the shared test key; the 4096-bit one is generated once
// per run.
const BenchKey& KeyOfSize(int bits) {
  // The map is heap-allocated and never freed, so references handed out stay valid until the
  // process exits.
  static auto* keys = new std::map<int, std::unique_ptr<BenchKey>>();
  // operator[] inserts an empty pointer the first time a size is asked for; the null check below
  // tells a built key from a fresh slot.
  std::unique_ptr<BenchKey>& key = (*keys)[bits];
  if (key != nullptr) return *key;
  key = std::make_unique<BenchKey>();
  // Any size other than 2048 is generated here. With the registered arguments that is only 4096,
  // and this first call pays its cost.
  key->record = bits == 2048 ? at::StrongRsa2048PrivateKeyForTesting()
                             : at::GenerateRsaPrivateKeyForTesting(bits);
  CHECK(!key->record.n().empty());
  key->public_rsa = *::crypto::tink::internal::RsaPublicKeyToRsa(
      {key->record.n(), key->record.e()});
  key->fdh_signer = *RsaFdhBlindSigner::New(TestRsaPrivateKey(key->record));
  key->fdh_verifier = *RsaFdhVerifier::New({key->record.n(), key->record.e()});
  key->signer = *at::RsaBlindSignerForTesting::New(key->record);
  // With primes that are not safe primes, some metadata exponents share a
  // factor with lambda(n).
  for (int i = 0; key->metadata_signer == nullptr; ++i) {
    key->metadata = absl::StrCat("bench metadata ", i);
    auto signer = at::RsaBlindSignerForTesting::New(key->record, key->metadata);
    if (signer.ok()) key->metadata_signer = *std::move(signer);
  }
  return *key;
}

// RsaFdhBlinder::Blind takes its RSA key by owning pointer, so each call gets its own copy. In
// BM_FdhToken and BM_FdhBlind that copy falls inside the timing.
bssl::UniquePtr<RSA> PublicRsaCopy(const BenchKey& key) {
  return bssl::UniquePtr<RSA>(RSAPublicKey_dup(key.public_rsa.get()));
}

// The primitive under every token: one raw RSA public operation (s^e mod n) on
// a modulus-length value.
void BM_RawRsaPublicOperation(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  // The modulus length in bytes: 256 for 2048 bits, 512 for 4096.
  const size_t k = RSA_size(key.public_rsa.get());
  std::string input(k, '\x5a');
  // A full-length modulus has a top byte of at least 0x80, so a value starting with 0x01 is below
  // n. Raw RSA without padding needs this.
  input[0] = 0x01;  // below n
  std::string output(k, '\0');
  for (auto _ : state) {
    size_t out_len = 0;
    // With RSA_NO_PADDING this computes input^e mod n into output; a result other than 1 aborts
    // the run.
    CHECK_EQ(RSA_verify_raw(key.public_rsa.get(), &out_len,
                            reinterpret_cast<uint8_t*>(output.data()), k,
                            reinterpret_cast<const uint8_t*>(input.data()), k,
                            RSA_NO_PADDING),
             1);
    benchmark::DoNotOptimize(output.data());
  }
}

// Full-domain-hash token: blind (SHAKE256 hash, r^e), unblind (one inversion,
// one multiplication), verify.
void BM_FdhToken(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  for (auto _ : state) {
    auto blinder =
        *RsaFdhBlinder::Blind(kMessage, PublicRsaCopy(key), ctx.get());
    // Signing is excluded, but each pause and resume adds its own overhead to this per-token
    // figure.
    state.PauseTiming();
    const std::string blind_signature =
        *key.fdh_signer->Sign(blinder->blinded_data());
    state.ResumeTiming();
    const std::string signature = *blinder->Unblind(blind_signature, ctx.get());
    CHECK_OK(key.fdh_verifier->Verify(kMessage, signature, ctx.get()));
  }
}

void BM_FdhBlind(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  // Each iteration also copies the public key, as BM_FdhToken does.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        *RsaFdhBlinder::Blind(kMessage, PublicRsaCopy(key), ctx.get()));
}

void BM_FdhUnblind(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  // The blinder and its signature are made once; each iteration unblinds the same signature with
  // the same blinder.
  auto blinder = *RsaFdhBlinder::Blind(kMessage, PublicRsaCopy(key), ctx.get());
  const std::string blind_signature =
      *key.fdh_signer->Sign(blinder->blinded_data());
  for (auto _ : state)
    benchmark::DoNotOptimize(*blinder->Unblind(blind_signature, ctx.get()));
}

void BM_FdhVerify(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  auto blinder = *RsaFdhBlinder::Blind(kMessage, PublicRsaCopy(key), ctx.get());
  // One finished signature, made before timing, is verified again and again.
  const std::string signature = *blinder->Unblind(
      *key.fdh_signer->Sign(blinder->blinded_data()), ctx.get());
  for (auto _ : state)
    CHECK_OK(key.fdh_verifier->Verify(kMessage, signature, ctx.get()));
}

// nullopt gives a blinder without public metadata; otherwise the key's metadata, the string its
// metadata_signer was built with.
std::optional<absl::string_view> MetadataOf(const BenchKey& key,
                                            bool with_metadata) {
  return with_metadata ? std::optional<absl::string_view>(key.metadata)
                       : std::nullopt;
}

std::unique_ptr<at::RsaBlinder> NewRsaBlinder(const BenchKey& key,
                                              bool with_metadata) {
  // SHA-384 serves as both the signature hash and the MGF1 hash, with the 48-byte salt.
  return *at::RsaBlinder::New(key.record.n(), key.record.e(), EVP_sha384(),
                              EVP_sha384(), kSaltLength,
                              MetadataOf(key, with_metadata));
}

const at::RsaBlindSignerForTesting& SignerOf(const BenchKey& key,
                                             bool with_metadata) {
  // The signer must match the blinder's metadata choice, or Unblind and Verify on its signature
  // would not match.
  return with_metadata ? *key.metadata_signer : *key.signer;
}

// RSA blind signature (RFC 9474) token, without (range 1 = 0) or with (1)
// public metadata: a new blinder with its inverse, blind (PSS encoding, r^e'),
// unblind (one multiplication), verify.
void BM_PublicMetadataToken(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  // range(1) is 0 or 1, from KeySizesAndMetadata.
  const bool with_metadata = state.range(1) != 0;
  for (auto _ : state) {
    // A fresh blinder every iteration, so building it, with its inverse, is part of each token's
    // time.
    std::unique_ptr<at::RsaBlinder> blinder = NewRsaBlinder(key, with_metadata);
    const std::string blinded = *blinder->Blind(kMessage);
    state.PauseTiming();
    const std::string blind_signature =
        *SignerOf(key, with_metadata).Sign(blinded);
    state.ResumeTiming();
    const std::string signature = *blinder->Unblind(blind_signature);
    CHECK_OK(blinder->Verify(signature, kMessage));
  }
}

void BM_PublicMetadataBlind(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  const bool with_metadata = state.range(1) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        *NewRsaBlinder(key, with_metadata)->Blind(kMessage));
}

void BM_PublicMetadataVerify(benchmark::State& state) {
  const BenchKey& key = KeyOfSize(state.range(0));
  const bool with_metadata = state.range(1) != 0;
  // Built once before timing; only verification runs in the loop.
  std::unique_ptr<at::RsaBlinder> blinder = NewRsaBlinder(key, with_metadata);
  const std::string signature = *blinder->Unblind(
      *SignerOf(key, with_metadata).Sign(*blinder->Blind(kMessage)));
  for (auto _ : state) CHECK_OK(blinder->Verify(signature, kMessage));
}

void KeySizes(benchmark::internal::Benchmark* b) {
  // Two runs for each benchmark, at 2048 and at 4096 bits.
  b->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
}
void KeySizesAndMetadata(benchmark::internal::Benchmark* b) {
  // The cross product gives four runs: bits 2048 and 4096, each with metadata 0 and 1.
  b->ArgsProduct({{2048, 4096}, {0, 1}})
      ->ArgNames({"bits", "metadata"})
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_RawRsaPublicOperation)->Apply(KeySizes);
BENCHMARK(BM_FdhToken)->Apply(KeySizes);
BENCHMARK(BM_FdhBlind)->Apply(KeySizes);
BENCHMARK(BM_FdhUnblind)->Apply(KeySizes);
BENCHMARK(BM_FdhVerify)->Apply(KeySizes);
BENCHMARK(BM_PublicMetadataToken)->Apply(KeySizesAndMetadata);
BENCHMARK(BM_PublicMetadataBlind)->Apply(KeySizesAndMetadata);
BENCHMARK(BM_PublicMetadataVerify)->Apply(KeySizesAndMetadata);

}  // namespace

BENCHMARK_MAIN();
