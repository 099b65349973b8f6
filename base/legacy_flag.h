// Legacy flags: flags whose defining module owns two plain variables (the
// current value and the default value) and registers them at static
// initialisation. Each becomes a base::CommandLineV1Flag, a member of the flag
// library's registry like the library's own flags: it is found by name, parsed
// from the command line (a legacy bool takes --name, --noname, --name=false),
// listed in the help output and saved and restored by absl::FlagSaver.
//
// Define one with the macros of base/commandlineflags.h; this header is the
// machinery behind them.

#ifndef BASE_LEGACY_FLAG_H_
#define BASE_LEGACY_FLAG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "compat/absl_adapters/flags.h"

namespace base {

// The value types a legacy flag can have. kUnknown is what a type name that is
// none of the others registers: its values never parse and print as "".
enum class LegacyFlagType {
  kBool,
  kInt32,
  kInt64,
  kUint64,
  kDouble,
  kString,
  kUnknown
};

// A validator, type-erased: the real signature is bool(const char* name, T
// value), with the string by const reference.
using ErasedFlagValidator = void (*)();

// What a legacy flag does with values of its type, at untyped addresses. The
// parse and print rules are the flag library's for that type.
class LegacyFlagOps {
 public:
  // The operations of the type named by the text after the last ':' of
  // `type_name` ("fLS::string" is "string"). An unknown name logs
  // "Unknown flag type '<name>'" at ERROR and gets the unknown type.
  static const LegacyFlagOps& ForTypeName(absl::string_view type_name);

  virtual LegacyFlagType type() const = 0;
  // "bool", "int32", ...; "" for the unknown type.
  virtual absl::string_view type_name() const = 0;
  virtual absl_adapters::FlagTypeId type_id() const = 0;

  // A heap copy of the value at `src`, released with Delete().
  virtual void* Clone(const void* src) const = 0;
  virtual void Delete(void* value) const = 0;
  // Copy-constructs into raw memory, or assigns onto an existing value.
  virtual void CopyConstruct(const void* src, void* raw_dst) const = 0;
  virtual void Assign(const void* src, void* dst) const = 0;

  // Parses `text` into *dst; on failure leaves *dst alone and may say why in
  // *error.
  virtual bool Parse(absl::string_view text, void* dst,
                     std::string* error) const = 0;
  virtual std::string Unparse(const void* value) const = 0;
  // Whether two values differ: bytes for bool, the numbers for the integers,
  // != for doubles (so a NaN always differs), the contents for strings; values
  // of the unknown type never differ.
  virtual bool Differ(const void* a, const void* b) const = 0;

  // Calls a validator of this type on the value at `value`.
  virtual bool Validate(ErasedFlagValidator validator, const char* name,
                        const void* value) const = 0;

 protected:
  ~LegacyFlagOps() = default;
};

class CommandLineV1Flag final : public absl::CommandLineFlag {
 public:
  // The name, help and filename texts are kept by pointer; the storages belong
  // to the defining module and live for the whole process.
  CommandLineV1Flag(const char* name, const char* help, const char* filename,
                    const LegacyFlagOps& ops, void* current_storage,
                    void* default_storage);
  CommandLineV1Flag(const CommandLineV1Flag&) = delete;
  CommandLineV1Flag& operator=(const CommandLineV1Flag&) = delete;
  ~CommandLineV1Flag() = default;

  absl::string_view Name() const override;
  // The defining file, through the flag library's file-name normaliser.
  std::string Filename() const override;
  std::string Help() const override;
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;

  // Operations the flag interface of this abseil version lacks.
  //
  // Whether the value was set, or differs from the default (a value assigned
  // straight to the variable counts).
  bool IsModified() const;
  // True when modified; otherwise whether the validator accepts the default.
  bool ValidateDefaultValue() const;
  bool HasValidator() const;

  // Sets the validator; null removes it. Setting the one already set succeeds;
  // setting another while one is set fails and logs
  // "Ignoring SetValidator() for flag '<name>': validate-fn already
  // registered".
  bool SetValidator(ErasedFlagValidator validator);

  LegacyFlagType type() const { return ops_.type(); }
  // "bool", "int32", ...; "" for the unknown type.
  absl::string_view type_name() const { return ops_.type_name(); }
  const void* current_storage() const { return current_; }

 private:
  class State;

  // Sets the value, the value unless modified, or the default (modes 0, 1, 2);
  // any other mode succeeds and changes nothing. A value from the command line
  // marks the flag as given there.
  bool ParseFrom(absl::string_view value,
                 absl_adapters::FlagSettingMode set_mode,
                 absl_adapters::FlagValueSource source,
                 std::string& error) override;
  absl_adapters::FlagTypeId TypeId() const override;
  std::unique_ptr<absl_adapters::FlagStateInterface> SaveState() override;
  void Read(void* dst) const override;
  bool IsSpecifiedOnCommandLine() const override;
  bool ValidateInputValue(absl::string_view value) const override;
  void CheckDefaultValueParsingRoundtrip() const override {}

  // Marks the flag modified when its variable was changed directly.
  void NoteDirectChange() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Parses `text` into *target, validating it first; the error texts are the
  // caller's.
  bool TryParseInto(absl::string_view text, void* target, std::string& error)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool CallValidator(const void* value) const ABSL_SHARED_LOCKS_REQUIRED(mu_);
  bool SetValidatorLocked(ErasedFlagValidator validator)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const char* const name_;
  const char* const filename_;
  const LegacyFlagOps& ops_;
  const char* const help_;
  // Guards the fields below and every access to the two variables that goes
  // through the flag (code of the defining module may still touch them
  // directly, which NoteDirectChange() accounts for).
  mutable absl::Mutex mu_;
  bool modified_ ABSL_GUARDED_BY(mu_) = false;
  bool on_command_line_ ABSL_GUARDED_BY(mu_) = false;
  void* const default_;
  void* const current_;
  int64_t counter_ ABSL_GUARDED_BY(mu_) = 0;
  ErasedFlagValidator validator_ ABSL_GUARDED_BY(mu_) = nullptr;
};

// Registers one legacy flag; the defining module has one static object per
// flag (the object itself keeps nothing). A name that is already registered
// ends the process, as the flag library does for its own flags.
class FlagRegisterer {
 public:
  FlagRegisterer(const char* name, const char* type, const char* help,
                 const char* filename, void* current_storage,
                 void* default_storage);
};

namespace internal {

// The legacy flag whose current-value variable is at `storage`, or null.
CommandLineV1Flag* FindLegacyFlagByStorage(const void* storage);

// The flag as a legacy flag, or null for one of the flag library's own.
CommandLineV1Flag* AsLegacyFlag(absl::CommandLineFlag& flag);
const CommandLineV1Flag* AsLegacyFlag(const absl::CommandLineFlag& flag);

}  // namespace internal
}  // namespace base

#endif  // BASE_LEGACY_FLAG_H_
