#ifndef IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULE_H_
#define IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One loaded image: its path, the span of its code and constant data, and its
// module identifier. Immutable, so it may be shared between threads.
class CMCCodeModule {
 public:
  // initWithFilePath:baseAddress:size:identifier:
  CMCCodeModule(std::string filePath, int64_t baseAddress, uint64_t size,
                std::optional<std::string> identifier);

  // The last path component of filePath.
  const std::string& fileName() const { return file_name_; }
  const std::string& filePath() const { return file_path_; }
  int64_t baseAddress() const { return base_address_; }
  uint64_t size() const { return size_; }
  // Nothing when the image has no identifier.
  const std::optional<std::string>& identifier() const { return identifier_; }

  bool operator==(const CMCCodeModule& other) const;
  // ((path hash * 31 + base) * 31 + size) * 31 + identifier hash, wrapping; a
  // missing identifier hashes as 0.
  uint64_t hash() const;

 private:
  std::string file_path_;
  std::string file_name_;
  int64_t base_address_;
  uint64_t size_;
  std::optional<std::string> identifier_;
};

// The text form of a module identifier: the 16 bytes as 32 upper-case hex
// digits (the first four as one big-endian number, then two big-endian pairs,
// then the last eight one by one) followed by the age, which is always 0.
std::string CMCModuleIdentifierString(const std::array<uint8_t, 16>& bytes);

#endif  // IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULE_H_
