/*
 * Compresses and decompresses whole buffers in the gzip format with zlib, passing output through a
 * 16 KiB stack buffer that is appended to a string. Both functions end the zlib stream on every
 * path once it has been set up, and on failure fill the optional error through Fail with zlib's
 * code and return nullopt.
 */
#include "platform/http/gzip_data.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "absl/strings/str_cat.h"
#include "platform/foundation/value.h"

namespace platform {
namespace {

// Window bits 15 with 16 added: zlib writes and reads the gzip wrapper instead
// of its own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kChunk = 16384;

// Fills `*error`, when given, with the zlib code under kGzipErrorDomain and a message such as
// "Gzip compression failed (zlib code ...).".
bool Fail(ErrorPtr* error, int code, absl::string_view what) {
  if (error != nullptr) {
    *error = Error::Create(
        std::string(kGzipErrorDomain), code,
        {{std::string(kLocalizedDescriptionKey),
          Value(absl::StrCat(what, " failed (zlib code ", code, ")."))}});
  }
  return false;
}

}  // namespace

std::optional<std::string> GzippedData(absl::string_view data,
                                       ErrorPtr* error) {
  z_stream stream = {};
  int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                        kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    Fail(error, rc, "Starting gzip compression");
    return std::nullopt;
  }
  std::string out;
  const auto* next = reinterpret_cast<const Bytef*>(data.data());
  size_t left = data.size();
  do {
    // zlib counts input in 32-bit units; feed larger buffers in slices.
    const uInt slice = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = slice;
    next += slice;
    left -= slice;
    // Only the last slice finishes the stream; an empty input still runs once and gets a header
    // and trailer.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A buffer filled to the end means deflate may have more to write, so this repeats until it
    // leaves space.
    do {
      char buffer[kChunk];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = kChunk;
      rc = deflate(&stream, flush);
      // Only a stream error aborts; Z_BUF_ERROR just means no progress was possible on this call.
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        Fail(error, rc, "Gzip compression");
        return std::nullopt;
      }
      out.append(buffer, kChunk - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (left > 0);
  deflateEnd(&stream);
  // After Z_FINISH a complete stream ends with Z_STREAM_END; anything else is a failure.
  if (rc != Z_STREAM_END) {
    Fail(error, rc, "Gzip compression");
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> GunzippedData(absl::string_view data,
                                         ErrorPtr* error) {
  // Empty input has no gzip header, and a size above UINT_MAX would not fit avail_in, which is set
  // only once here.
  if (data.empty() || data.size() > UINT_MAX) {
    Fail(error, Z_DATA_ERROR, "Gzip decompression");
    return std::nullopt;
  }
  z_stream stream = {};
  int rc = inflateInit2(&stream, kGzipWindowBits);
  if (rc != Z_OK) {
    Fail(error, rc, "Starting gzip decompression");
    return std::nullopt;
  }
  stream.next_in =
      const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  while (true) {
    char buffer[kChunk];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = kChunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, kChunk - stream.avail_out);
    if (rc == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Another member follows.
      rc = inflateReset(&stream);
      if (rc == Z_OK) continue;
    }
    if (rc != Z_OK) {
      inflateEnd(&stream);
      // Z_BUF_ERROR here means the input ran out before the stream ended, so truncated input is
      // reported as a data error.
      Fail(error, rc == Z_BUF_ERROR ? Z_DATA_ERROR : rc, "Gzip decompression");
      return std::nullopt;
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace platform
