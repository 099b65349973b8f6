/*
 * Gives the blind-signature code its BIGNUM, hashing, RSA key and DER encoding helpers, plus the
 * public-metadata variant of the scheme. Numbers travel as big-endian byte strings: StringToBignum
 * reads them and BignumToString writes them at a fixed width. BoringSSL errors are drained into
 * status messages through GetSslErrors. For public metadata, EncodeMessagePublicMetadata builds
 * the message that is hashed, and PublicMetadataExponent derives a half-width exponent by HKDF
 * salted with the modulus. ComputeFinalExponentUnderPublicMetadata multiplies that exponent by e,
 * and RsaBlindSignatureVerify raises the signature to the product before the PSS check.
 */
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"

#include <cstring>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "openssl/bytestring.h"
#include "openssl/err.h"
#include "openssl/hkdf.h"
#include "openssl/mem.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// Views the string's bytes as unsigned for BoringSSL's byte APIs, without copying them.
const uint8_t* Data(absl::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// ctx is the std::string that GetSslErrors passes in, and each error line is appended to it
// unchanged.
int AppendErrorLine(const char* str, size_t len, void* ctx) {
  static_cast<std::string*>(ctx)->append(str, len);
  return 1;
}

// Writes an OBJECT IDENTIFIER element from its dotted text.
bool AddOid(CBB* parent, const char* dotted) {
  // The flush closes the child into parent, so the caller can go on to write further siblings to
  // parent.
  CBB oid;
  return CBB_add_asn1(parent, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_asn1_oid_from_text(&oid, dotted, std::strlen(dotted)) &&
         CBB_flush(parent);
}

// SEQUENCE { OID } in an explicit context tag: a hash algorithm identifier
// without NULL parameters.
bool AddTaggedHashAlgorithm(CBB* parent, unsigned tag, const char* hash_oid) {
  // AddPssSpki uses tag 0 here for the signature hash.
  CBB tagged, algorithm;
  return CBB_add_asn1(parent, &tagged,
                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | tag) &&
         CBB_add_asn1(&tagged, &algorithm, CBS_ASN1_SEQUENCE) &&
         AddOid(&algorithm, hash_oid) && CBB_flush(parent);
}

// Builds SEQUENCE { SEQUENCE { PSS OID, params }, BIT STRING { key DER } }. The params hold [0]
// the SHA-384 hash, [1] MGF1 with SHA-384 and [2] a salt length of 48, which is the SHA-384 digest
// size. The && chain stops at the first failed write, and the caller then discards the builder.
bool AddPssSpki(CBB* out, const uint8_t* rsa_public_key_der, size_t der_len) {
  CBB spki, algorithm, params, mgf_tagged, mgf, salt_tagged, key_bits;
  return CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) &&
         AddOid(&algorithm, kRsaSsaPssOid) &&
         CBB_add_asn1(&algorithm, &params, CBS_ASN1_SEQUENCE) &&
         AddTaggedHashAlgorithm(&params, 0, kSha384Oid) &&
         CBB_add_asn1(&params, &mgf_tagged,
                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1) &&
         CBB_add_asn1(&mgf_tagged, &mgf, CBS_ASN1_SEQUENCE) &&
         AddOid(&mgf, kRsaSsaPssMgf1Oid) &&
         [&] {
           // The MGF1 hash is a bare SEQUENCE { OID } inside the MGF sequence, with no context
           // tag, so AddTaggedHashAlgorithm cannot be used here.
           CBB mgf_hash;
           return CBB_add_asn1(&mgf, &mgf_hash, CBS_ASN1_SEQUENCE) &&
                  AddOid(&mgf_hash, kSha384Oid) && CBB_flush(&mgf);
         }() &&
         CBB_add_asn1(&params, &salt_tagged,
                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2) &&
         CBB_add_asn1_uint64(&salt_tagged, 48) &&
         CBB_add_asn1(&spki, &key_bits, CBS_ASN1_BITSTRING) &&
         CBB_add_u8(&key_bits, 0) /* no unused bits */ &&
         CBB_add_bytes(&key_bits, rsa_public_key_der, der_len) &&
         CBB_flush(out);
}

}  // namespace

absl::StatusOr<bssl::UniquePtr<BIGNUM>> StringToBignum(
    absl::string_view input_str) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> output = NewBigNum();
  if (!output.ok()) return output.status();
  // BN_bin2bn reads the bytes as a big-endian unsigned number. For example, "\x01\x00" becomes
  // 256, and empty input gives zero.
  if (BN_bin2bn(Data(input_str), input_str.size(), output->get()) == nullptr) {
    return absl::InternalError(
        absl::StrCat("Function BN_bin2bn failed: ", GetSslErrors()));
  }
  return output;
}

absl::StatusOr<std::string> BignumToString(const BIGNUM& big_num,
                                           size_t output_len) {
  std::string out(output_len, '\0');
  // The number is left-padded with zeros to output_len. For example, 256 with length 3 becomes 00
  // 01 00. With length 1 the call fails, because the value needs 2 bytes.
  if (BN_bn2bin_padded(reinterpret_cast<uint8_t*>(out.data()), output_len,
                       &big_num) != 1) {
    return absl::InternalError(
        absl::StrCat("Function BN_bn2bin_padded failed: ", GetSslErrors()));
  }
  return out;
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> NewBigNum() {
  bssl::UniquePtr<BIGNUM> bn(BN_new());
  if (bn == nullptr) return absl::InternalError("Error generating bignum.");
  return bn;
}

absl::StatusOr<BnCtxPtr> GetAndStartBigNumCtx() {
  BnCtxPtr ctx(BN_CTX_new());
  if (ctx == nullptr)
    return absl::InternalError("Error generating bignum context.");
  // The context is returned already started, ready for BN_CTX_get.
  BN_CTX_start(ctx.get());
  return ctx;
}

std::string GetSslErrors() {
  std::string errors;
  // ERR_print_errors_cb also empties the thread's error queue, so old errors do not show up in a
  // later message.
  ERR_print_errors_cb(AppendErrorLine, &errors);
  return errors;
}

absl::StatusOr<std::string> ComputeHash(absl::string_view input,
                                        const EVP_MD& hasher) {
  // EVP_MAX_MD_SIZE fits any digest, and digest_len then trims the result to the real size, for
  // example 32 bytes for SHA-256.
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_len, &hasher,
                 /*impl=*/nullptr) != 1) {
    return absl::InternalError(absl::StrCat(
        "Openssl internal error computing hash: ", GetSslErrors()));
  }
  return std::string(reinterpret_cast<const char*>(digest), digest_len);
}

absl::StatusOr<bssl::UniquePtr<RSA>> CreatePublicKeyRSA(
    absl::string_view rsa_modulus, absl::string_view rsa_public_exponent) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> n = StringToBignum(rsa_modulus);
  if (!n.ok()) return n.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> e =
      StringToBignum(rsa_public_exponent);
  if (!e.ok()) return e.status();
  bssl::UniquePtr<RSA> rsa(RSA_new());
  if (rsa == nullptr)
    return absl::InternalError(
        absl::StrCat("RSA_new failed: ", GetSslErrors()));
  // If this call fails, n and e are still owned by their UniquePtrs and are freed on return. They
  // are released only after success, when the key owns them.
  if (RSA_set0_key(rsa.get(), n->get(), e->get(), nullptr) != 1) {
    return absl::InternalError(
        absl::StrCat("RSA_set0_key failed: ", GetSslErrors()));
  }
  // The key owns both numbers from here on.
  n->release();
  e->release();
  return rsa;
}

absl::StatusOr<bssl::UniquePtr<RSA>> CreatePrivateKeyRSA(
    absl::string_view rsa_modulus, absl::string_view public_exponent,
    absl::string_view private_exponent, absl::string_view p,
    absl::string_view q, absl::string_view dp, absl::string_view dq,
    absl::string_view crt) {
  // All eight numbers are parsed into owning pointers first, so a parse failure frees the ones
  // already parsed.
  bssl::UniquePtr<BIGNUM> parts[8];
  const absl::string_view sources[8] = {
      rsa_modulus, public_exponent, private_exponent, p, q, dp, dq, crt};
  for (int i = 0; i < 8; ++i) {
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> bn = StringToBignum(sources[i]);
    if (!bn.ok()) return bn.status();
    parts[i] = *std::move(bn);
  }
  bssl::UniquePtr<RSA> rsa(RSA_new());
  if (rsa == nullptr)
    return absl::InternalError(
        absl::StrCat("RSA_new failed: ", GetSslErrors()));
  // parts 0 to 2 are the modulus, the public exponent and the private exponent.
  if (RSA_set0_key(rsa.get(), parts[0].get(), parts[1].get(), parts[2].get()) !=
      1) {
    return absl::InternalError(
        absl::StrCat("RSA_set0_key failed: ", GetSslErrors()));
  }
  // Each group is released only after its set0 call succeeds. If a later call fails, rsa already
  // owns the earlier groups and frees them, and the unreleased numbers are freed by parts.
  for (int i : {0, 1, 2}) parts[i].release();
  if (RSA_set0_factors(rsa.get(), parts[3].get(), parts[4].get()) != 1) {
    return absl::InternalError(
        absl::StrCat("RSA_set0_factors failed: ", GetSslErrors()));
  }
  for (int i : {3, 4}) parts[i].release();
  if (RSA_set0_crt_params(rsa.get(), parts[5].get(), parts[6].get(),
                          parts[7].get()) != 1) {
    return absl::InternalError(
        absl::StrCat("RSA_set0_crt_params failed: ", GetSslErrors()));
  }
  for (int i : {5, 6, 7}) parts[i].release();
  return rsa;
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> GetRsaSqrtTwo(int x) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> sqrt2 = NewBigNum();
  if (!sqrt2.ok()) return sqrt2.status();
  BIGNUM* v = sqrt2->get();
  // Each step shifts v left by 32 bits and adds one word. Pairs are read from the highest index
  // down, and within a pair the lower index goes first. So index 62 ends up as the most
  // significant word and index 1 as the least, giving 64 words in 2048 bits.
  for (int pair = 31; pair >= 0; --pair) {
    for (int half : {0, 1}) {
      if (BN_lshift(v, v, 32) != 1) {
        return absl::InternalError(absl::StrCat(
            "Cannot shift to compute RSA sqrt(2): ", GetSslErrors()));
      }
      if (BN_add_word(v, internal::kBoringSSLRSASqrtTwo[2 * pair + half]) !=
          1) {
        return absl::InternalError(absl::StrCat(
            "Cannot add word to compute RSA sqrt(2): ", GetSslErrors()));
      }
    }
  }
  // Checks that the assembled value has exactly 2048 bits before it is scaled.
  if (BN_num_bits(v) != 2048)
    return absl::InternalError("RSA sqrt(2) is not correct length.");
  // Scales the value to x bits. For x = 3072, the code adds 1 and then shifts left by 1024. For x
  // = 1024, it shifts right by 1024 and keeps the top half.
  if (x >= 2048) {
    if (BN_add_word(v, 1) != 1 || BN_lshift(v, v, x - 2048) != 1) {
      return absl::InternalError(absl::StrCat(
          "Cannot add/lshift to compute 2^(x-1/2): ", GetSslErrors()));
    }
  } else if (BN_rshift(v, v, 2048 - x) != 1) {
    return absl::InternalError(
        absl::StrCat("Cannot rshift to compute 2^(x-1/2): ", GetSslErrors()));
  }
  if (BN_num_bits(v) != static_cast<unsigned>(x)) {
    return absl::InternalError(
        "2^(x-1/2) is not correct length after shifting.");
  }
  return sqrt2;
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputePowerOfTwo(int x) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> ret = NewBigNum();
  if (!ret.ok()) return ret.status();
  // BN_set_bit grows the zero number as needed; x = 3 gives 8. The check that follows confirms
  // that only bit x is set.
  if (BN_set_bit(ret->get(), x) != 1) {
    return absl::InternalError(
        absl::StrCat("Unable to set bit to compute 2^x: ", GetSslErrors()));
  }
  if (!BN_is_pow2(ret->get()) || !BN_is_bit_set(ret->get(), x)) {
    return absl::InternalError(absl::StrCat("Unable to compute 2^", x, "."));
  }
  return ret;
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputeCarmichaelLcm(
    const BIGNUM& phi_p, const BIGNUM& phi_q, BN_CTX& bn_ctx) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> lcm = NewBigNum();
  if (!lcm.ok()) return lcm.status();
  // The result is phi_p * phi_q shifted right by one bit, which is the product halved and rounded
  // down.
  if (BN_mul(lcm->get(), &phi_p, &phi_q, &bn_ctx) != 1) {
    return absl::InternalError(
        absl::StrCat("Unable to compute phi(n): ", GetSslErrors()));
  }
  if (BN_rshift1(lcm->get(), lcm->get()) != 1) {
    return absl::InternalError(absl::StrCat(
        "Could not compute LCM(phi(p), phi(q)): ", GetSslErrors()));
  }
  return lcm;
}

absl::StatusOr<std::string> RsaSsaPssPublicKeyToDerEncoding(const RSA* rsa) {
  if (rsa == nullptr)
    return absl::InvalidArgumentError("Public Key rsa is null.");
  uint8_t* rsa_der = nullptr;
  size_t rsa_der_len = 0;
  if (RSA_public_key_to_bytes(&rsa_der, &rsa_der_len, rsa) != 1) {
    return absl::InvalidArgumentError(
        absl::StrCat("Failed to marshall rsa public key to a DER encoded "
                     "RSAPublicKey structure (RFC 8017): ",
                     GetSslErrors()));
  }
  // RSA_public_key_to_bytes allocates the buffer, and this owner frees it on every return path,
  // including the failures below.
  bssl::UniquePtr<uint8_t> rsa_der_owner(rsa_der);
  bssl::ScopedCBB cbb;
  // This is only the starting capacity: the builder grows as bytes are added.
  if (CBB_init(cbb.get(), 2 * RSA_size(rsa)) != 1)
    return absl::InternalError("CBB_init() failed.");
  if (!AddPssSpki(cbb.get(), rsa_der, rsa_der_len)) {
    return absl::InvalidArgumentError(
        "Failed to set the crypto byte builder object.");
  }
  uint8_t* der = nullptr;
  size_t der_len = 0;
  if (CBB_finish(cbb.get(), &der, &der_len) != 1)
    return absl::InternalError("CBB_finish() failed.");
  // CBB_finish gives the buffer to the caller, and it is freed once it has been copied into the
  // returned string.
  bssl::UniquePtr<uint8_t> der_owner(der);
  return std::string(reinterpret_cast<const char*>(der), der_len);
}

absl::Status RsaBlindSignatureVerify(
    int salt_length, const EVP_MD* sig_hash, const EVP_MD* mgf1_hash,
    RSA* rsa_public_key, const BIGNUM& rsa_modulus,
    const BIGNUM& augmented_rsa_e, absl::string_view signature,
    absl::string_view message,
    std::optional<absl::string_view> public_metadata) {
  // With metadata, the hash covers the encoded form, which binds the metadata to the signature.
  const std::string signed_message =
      public_metadata.has_value()
          ? EncodeMessagePublicMetadata(message, *public_metadata)
          : std::string(message);
  absl::StatusOr<std::string> digest = ComputeHash(signed_message, *sig_hash);
  if (!digest.ok()) return digest.status();
  const size_t hash_size = EVP_MD_size(sig_hash);
  if (digest->size() != hash_size) {
    return absl::InvalidArgumentError(
        absl::StrCat("Size of the digest doesn't match the one of the hashing "
                     "algorithm; expected ",
                     hash_size, " got ", digest->size()));
  }
  // A 2048-bit modulus gives 256 bytes, and the signature must be exactly that length.
  const size_t modulus_len = BN_num_bytes(&rsa_modulus);
  if (signature.size() != modulus_len) {
    return absl::InvalidArgumentError(
        "Signature size not equal to modulus size.");
  }

  std::string encoded_message(modulus_len, '\0');
  // With metadata, the exponent used is augmented_rsa_e rather than the key's own. So s is checked
  // against n and raised by hand with Montgomery exponentiation.
  if (public_metadata.has_value()) {
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> s = StringToBignum(signature);
    if (!s.ok()) return s.status();
    if (BN_ucmp(s->get(), &rsa_modulus) >= 0)
      return absl::InternalError("Data too large for modulus.");
    absl::StatusOr<BnCtxPtr> ctx = GetAndStartBigNumCtx();
    if (!ctx.ok()) return ctx.status();
    bssl::UniquePtr<BN_MONT_CTX> mont(
        BN_MONT_CTX_new_for_modulus(&rsa_modulus, ctx->get()));
    if (mont == nullptr)
      return absl::InternalError("BN_MONT_CTX_new_for_modulus failed.");
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> recovered = NewBigNum();
    if (!recovered.ok()) return recovered.status();
    if (BN_mod_exp_mont(recovered->get(), s->get(), &augmented_rsa_e,
                        &rsa_modulus, ctx->get(), mont.get()) != 1) {
      return absl::InternalError("Exponentiation failed.");
    }
    // The recovered value is padded to the modulus width so the PSS check sees a full-length
    // encoded message.
    absl::StatusOr<std::string> em = BignumToString(**recovered, modulus_len);
    if (!em.ok()) return em.status();
    encoded_message = *std::move(em);
  } else {
    // Raw s^e mod n with no padding removed. The call returns the output length, or -1 on error.
    const int recovered_len =
        RSA_public_decrypt(signature.size(), Data(signature),
                           reinterpret_cast<uint8_t*>(encoded_message.data()),
                           rsa_public_key, RSA_NO_PADDING);
    if (recovered_len < 0 ||
        static_cast<size_t>(recovered_len) != modulus_len) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Invalid signature size (likely an incorrect key is used); expected ",
          modulus_len, " got ", recovered_len, ": ", GetSslErrors()));
    }
  }

  // Both branches give this check an encoded message of modulus width, checked against the digest
  // with the given salt length and hashes.
  if (RSA_verify_PKCS1_PSS_mgf1(rsa_public_key, Data(*digest), sig_hash,
                                mgf1_hash, Data(encoded_message),
                                salt_length) != 1) {
    return absl::InvalidArgumentError(
        absl::StrCat("PSS padding verification failed: ", GetSslErrors()));
  }
  return absl::OkStatus();
}

std::string EncodeMessagePublicMetadata(absl::string_view message,
                                        absl::string_view public_metadata) {
  // The metadata length is written as 4 big-endian bytes, and the metadata comes before the
  // message. For example, metadata "ab" and message "m" give "msg", 00 00 00 02, "ab", "m".
  const uint32_t len = static_cast<uint32_t>(public_metadata.size());
  const char len_bytes[4] = {
      static_cast<char>(len >> 24), static_cast<char>(len >> 16),
      static_cast<char>(len >> 8), static_cast<char>(len)};
  return absl::StrCat("msg", absl::string_view(len_bytes, 4), public_metadata,
                      message);
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> PublicMetadataExponent(
    const BIGNUM& n, absl::string_view public_metadata) {
  // A modulus with an odd bit count, such as 2047 bits, cannot be split into two halves, so it is
  // refused.
  if (BN_num_bits(&n) % 2 == 1) {
    return absl::InvalidArgumentError(
        "Strong RSA modulus should be even length.");
  }
  const size_t modulus_bytes = BN_num_bytes(&n);
  absl::StatusOr<std::string> modulus_str = BignumToString(n, modulus_bytes);
  if (!modulus_str.ok()) return modulus_str.status();
  // A 2048-bit modulus is 256 bytes, which gives a 128-byte (1024-bit) exponent.
  const size_t exponent_bytes = modulus_bytes / 2;
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> exponent =
      internal::PublicMetadataHashWithHKDF(public_metadata, *modulus_str,
                                           exponent_bytes);
  if (!exponent.ok()) return exponent.status();

  // Clear the two top bits of the half-length number and make it odd. A top bit
  // that is already clear is left alone: BoringSSL refuses to clear a bit
  // beyond the number's current width.
  BIGNUM* e = exponent->get();
  // With bits = 1024, clearing bits 1023 and 1022 and then setting bit 0 leaves an odd exponent
  // below 2^1022.
  const int bits = static_cast<int>(8 * exponent_bytes);
  for (int bit : {bits - 1, bits - 2}) {
    if (BN_is_bit_set(e, bit) && BN_clear_bit(e, bit) != 1) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Could not clear a top bit of the public metadata exponent: ",
          GetSslErrors()));
    }
  }
  if (BN_set_bit(e, 0) != 1) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Could not make the public metadata exponent odd: ", GetSslErrors()));
  }
  // A final bound: the exponent must have at most bits - 2 bits.
  if (BN_num_bits(e) >= static_cast<unsigned>(bits - 1)) {
    return absl::InternalError("Generated exponent is too large.");
  }
  return exponent;
}

absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputeFinalExponentUnderPublicMetadata(
    const BIGNUM& n, const BIGNUM& e, absl::string_view public_metadata) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> md_exp =
      PublicMetadataExponent(n, public_metadata);
  if (!md_exp.ok()) return md_exp.status();
  absl::StatusOr<BnCtxPtr> ctx = GetAndStartBigNumCtx();
  if (!ctx.ok()) return ctx.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> final_exponent = NewBigNum();
  if (!final_exponent.ok()) return final_exponent.status();
  // The product is not reduced. For example, e = 65537 (17 bits) times an exponent of up to 1022
  // bits gives up to 1039 bits.
  if (BN_mul(final_exponent->get(), md_exp->get(), &e, ctx->get()) != 1) {
    return absl::InternalError(
        absl::StrCat("Unable to multiply e with md_exp: ", GetSslErrors()));
  }
  return final_exponent;
}

namespace internal {

// GetRsaSqrtTwo reads these 64 words in its own order. It checks only that the result has exactly
// 2048 bits.
const uint32_t kBoringSSLRSASqrtTwo[64] = {
    0x4d7c60a5, 0xe633e3e1, 0x5fcf8f7b, 0xca3ea33b, 0xc246785e, 0x92957023,
    0xf9acce41, 0x797f2805, 0xfdfe170f, 0xd3b1f780, 0xd24f4a76, 0x3facb882,
    0x18838a2e, 0xaff5f3b2, 0xc1fcbdde, 0xa2f7dc33, 0xdea06241, 0xf7aa81c2,
    0xf6a1be3f, 0xca221307, 0x332a5e9f, 0x7bda1ebf, 0x0104dc01, 0xfe32352f,
    0xb8cf341b, 0x6f8236c7, 0x4264dabc, 0xd528b651, 0xf4d3a02c, 0xebc93e0c,
    0x81394ab6, 0xd8fd0efd, 0xeaa4a089, 0x9040ca4a, 0xf52f120f, 0x836e582e,
    0xcb2a6343, 0x31f3c84d, 0xc6d5a8a3, 0x8bb7e9dc, 0x460abc72, 0x2f7c4e33,
    0xcab1bc91, 0x1688458a, 0x53059c60, 0x11bc337b, 0xd2202e87, 0x42af1f4e,
    0x78048736, 0x3dfa2768, 0x0f74a85e, 0x439c7b4a, 0xa8b1fe6f, 0xdc83db39,
    0x4afc8304, 0x3ab8a2c3, 0xed17ac85, 0x83339915, 0x1d6f60ba, 0x893ba84c,
    0x597d89b3, 0x754abe9f, 0xb504f333, 0xf9de6484,
};

absl::StatusOr<bssl::UniquePtr<BIGNUM>> PublicMetadataHashWithHKDF(
    absl::string_view input, absl::string_view rsa_modulus_str,
    size_t out_len_bytes) {
  // The signer derives the same exponent, so the layout (including the 16
  // output bytes that are dropped) is fixed by the scheme.
  const std::string ikm =
      absl::StrCat("key", input, absl::string_view("\0", 1));
  constexpr absl::string_view kInfo = "PBRSA";
  // Derives out_len_bytes + 16 bytes and converts only the first out_len_bytes. For example, 128
  // requested means 144 derived and 128 used.
  std::vector<uint8_t> okm(out_len_bytes + 16);
  // HKDF-SHA384 with the modulus bytes as salt, "key" + input + one zero byte as key material, and
  // kInfo as info.
  if (HKDF(okm.data(), okm.size(), EVP_sha384(), Data(ikm), ikm.size(),
           Data(rsa_modulus_str), rsa_modulus_str.size(), Data(kInfo),
           kInfo.size()) != 1) {
    return absl::InternalError("HKDF failed in public_metadata_crypto_utils");
  }
  return StringToBignum(absl::string_view(
      reinterpret_cast<const char*>(okm.data()), out_len_bytes));
}

}  // namespace internal
}  // namespace anonymous_tokens
}  // namespace private_membership
