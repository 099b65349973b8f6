#ifndef PLATFORM_FOUNDATION_USER_DEFAULTS_H_
#define PLATFORM_FOUNDATION_USER_DEFAULTS_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "platform/foundation/value.h"

namespace platform {

// The user's defaults of one domain: property-list values by key, kept in the
// JSON file "<domain>.json" in the user's Preferences folder
// (SearchPathDirectory::kPreferencesDirectory, under the home folder that
// tests set with ScopedHomeDirectory); the defaults of an application group's
// suite in "Library/Preferences/<group>.json" of the group's container
// (ApplicationGroupContainers::Default()) when the process has one.
//
// The file is the only state: a read loads it when it changed since it was
// last read (another inode, size or time), and every change rewrites it
// atomically (mode 0600), under one process-wide lock, so all objects of a
// domain, in this process or another, see each other's changes at once. A
// missing file reads as no values. A damaged one (a symbolic link, FIFO or
// anything but a regular file in its place, a file too large, too deeply
// nested or not written by the defaults) is moved aside to "<file>.damaged"
// (the latest such copy), logged, and reads as no values, so the next change
// starts a new file and nothing is overwritten unseen. A file that is there but
// cannot be read for now (no permission, say) reads as no values and is not
// written over: such a change, or one that cannot be written, is logged and
// lost. Dates keep their nanoseconds.
class UserDefaults {
 public:
  // The defaults of the running program: its main bundle's identifier as the
  // domain, or the program's name when the bundle has none.
  static UserDefaults& standardUserDefaults();

  // initWithSuiteName: the defaults shared under `suiteName` (an application
  // group's identifier, say). Null when the name cannot name a file ("", ".",
  // "..", or with a "/").
  static std::shared_ptr<UserDefaults> initWithSuiteName(
      absl::string_view suiteName);

  const std::string& domain() const { return domain_; }

  // The value under `key`, or nothing.
  std::optional<Value> objectForKey(absl::string_view key) const;
  // The string under `key`; nothing when absent or of another kind.
  std::optional<std::string> stringForKey(absl::string_view key) const;
  // The date under `key`; nothing when absent or of another kind.
  std::optional<absl::Time> dateForKey(absl::string_view key) const;
  // The number under `key` as a Boolean or an integer (a string converts as
  // Value does); NO or 0 when absent.
  bool boolForKey(absl::string_view key) const;
  int64_t integerForKey(absl::string_view key) const;
  // Every value of the domain.
  Value::Dictionary dictionaryRepresentation() const;

  void setObject(Value value, absl::string_view key);
  void removeObjectForKey(absl::string_view key);

  // The domain's file (for tests and diagnostics); "" when no home folder is
  // known.
  std::string path() const;

  explicit UserDefaults(std::string domain) : domain_(std::move(domain)) {}

 private:
  const std::string domain_;
};

// Whether `name` can name a defaults domain (see initWithSuiteName).
bool IsUsableDefaultsDomain(absl::string_view name);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_USER_DEFAULTS_H_
