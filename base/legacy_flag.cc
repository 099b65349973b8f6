/*
 * Implements legacy flags by wrapping a module's two plain variables, current and default, as an
 * absl::CommandLineFlag. Each flag holds a LegacyFlagOps object, chosen once by type name. That
 * object does every typed step on the untyped addresses: copying, parsing, printing, comparing and
 * calling the validator. A write through the flag parses into a scratch copy, validates it, and
 * only then assigns to the variable under the flag's mutex, bumping a counter that saved states
 * compare on restore. Registration hands each never-freed flag to the flag library and files it by
 * the current variable's address, so a validator can later be attached through that address.
 */
#include "base/legacy_flag.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/marshalling.h"
#include "absl/flags/usage_config.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "compat/absl_adapters/raw_logging.h"

namespace base {
namespace {

using absl_adapters::FlagSettingMode;
using absl_adapters::FlagTypeId;
using absl_adapters::FlagValueSource;

// How a validator of type T receives its value.
template <typename T>
using ValidatorArg =
    std::conditional_t<std::is_same_v<T, std::string>, const T&, T>;

// Does every operation for one concrete T with the flag library's own ParseFlag and UnparseFlag.
// `name_` is the text ForTypeName compares against, after any namespace prefix has been stripped.
template <typename T, LegacyFlagType kType>
class TypedOps final : public LegacyFlagOps {
 public:
  constexpr explicit TypedOps(const char* name) : name_(name) {}

  LegacyFlagType type() const override { return kType; }
  absl::string_view type_name() const override { return name_; }
  FlagTypeId type_id() const override {
    // The identity the flag library uses for its own flags of type T, so that
    // it treats a legacy bool as a boolean flag (--name, --noname).
    return absl_adapters::FlagTypeIdOf<T>();
  }

  // Clone and CopyConstruct build new objects, while Assign writes onto an object that already
  // exists, as the flag's variables do.
  void* Clone(const void* src) const override { return new T(Get(src)); }
  void Delete(void* value) const override { delete static_cast<T*>(value); }
  void CopyConstruct(const void* src, void* raw_dst) const override {
    new (raw_dst) T(Get(src));
  }
  void Assign(const void* src, void* dst) const override {
    *static_cast<T*>(dst) = Get(src);
  }

  bool Parse(absl::string_view text, void* dst,
             std::string* error) const override {
    // T is default-constructed here, and *dst is written (by move) only after ParseFlag succeeds.
    T parsed;
    if (!absl::ParseFlag(text, &parsed, error)) return false;
    *static_cast<T*>(dst) = std::move(parsed);
    return true;
  }
  std::string Unparse(const void* value) const override {
    return absl::UnparseFlag(Get(value));
  }
  bool Differ(const void* a, const void* b) const override {
    // Only the first byte is compared, so two bools whose storage holds different nonzero bytes
    // still count as differing.
    if constexpr (kType == LegacyFlagType::kBool) {
      // The bytes: a variable that holds neither 0 nor 1 still differs.
      return std::memcmp(a, b, 1) != 0;
    } else {
      return Get(a) != Get(b);  // A NaN differs from everything.
    }
  }

  bool Validate(ErasedFlagValidator validator, const char* name,
                const void* value) const override {
    using Validator = bool (*)(const char*, ValidatorArg<T>);
    // Strings reach the validator by const reference and every other type by value, as
    // ValidatorArg selects.
    return reinterpret_cast<Validator>(validator)(name, Get(value));
  }

 private:
  static const T& Get(const void* value) {
    return *static_cast<const T*>(value);
  }

  const char* const name_;
};

// The type of a flag registered with a type name nobody knows: one byte that
// no text parses into.
struct UnknownFlagValue {};

// Treats each value as a single char, so a flag of an unknown type can still be cloned, read and
// restored. Such a value never parses, prints as empty and never differs, so IsModified reports
// only the stored bit.
class UnknownOps final : public LegacyFlagOps {
 public:
  LegacyFlagType type() const override { return LegacyFlagType::kUnknown; }
  absl::string_view type_name() const override { return ""; }
  FlagTypeId type_id() const override {
    return absl_adapters::FlagTypeIdOf<UnknownFlagValue>();
  }
  void* Clone(const void* src) const override {
    return new char(*static_cast<const char*>(src));
  }
  void Delete(void* value) const override { delete static_cast<char*>(value); }
  void CopyConstruct(const void* src, void* raw_dst) const override {
    new (raw_dst) char(*static_cast<const char*>(src));
  }
  void Assign(const void* src, void* dst) const override {
    *static_cast<char*>(dst) = *static_cast<const char*>(src);
  }
  bool Parse(absl::string_view, void*, std::string*) const override {
    return false;
  }
  std::string Unparse(const void*) const override { return ""; }
  bool Differ(const void*, const void*) const override { return false; }
  bool Validate(ErasedFlagValidator, const char* name,
                const void*) const override {
    // No value of this type can be handed to a typed validator, so any attempt is reported at
    // FATAL severity.
    ABSL_RAW_LOG(FATAL,
                 "Flag '%s' of encapsulated type should not have a validator",
                 name);
    return false;
  }
};

// One constant ops object per supported type, referenced by every flag of that type. The constexpr
// constructor lets them be initialised before dynamic initialisers run, so a FlagRegisterer in
// another file's static initialisation can already use them.
const TypedOps<bool, LegacyFlagType::kBool> kBoolOps("bool");
const TypedOps<int32_t, LegacyFlagType::kInt32> kInt32Ops("int32");
const TypedOps<int64_t, LegacyFlagType::kInt64> kInt64Ops("int64");
const TypedOps<uint64_t, LegacyFlagType::kUint64> kUint64Ops("uint64");
const TypedOps<double, LegacyFlagType::kDouble> kDoubleOps("double");
const TypedOps<std::string, LegacyFlagType::kString> kStringOps("string");
const UnknownOps kUnknownOps;

// Current-value address -> flag, for attaching validators. The bucket of an
// address is the address modulo the prime bucket count.
class FlagAddressTable {
 public:
  // Flags whose addresses share a bucket are kept side by side. Two flags at the same address are
  // both kept, and Find returns the one added first.
  void Add(CommandLineV1Flag* flag) {
    absl::MutexLock lock(&mu_);
    std::vector<CommandLineV1Flag*>& bucket = BucketOf(flag->current_storage());
    // Grows by a quarter rather than doubling once past two entries: buckets
    // stay short and there are many of them.
    if (bucket.size() >= 2 && bucket.size() == bucket.capacity()) {
      // A full bucket of 4 reserves 4*1.25+0.5 = 5.5, truncated to 5. A full bucket of 2 reserves
      // 3. Buckets below two entries take push_back's own growth.
      bucket.reserve(static_cast<size_t>(bucket.size() * 1.25 + 0.5));
    }
    bucket.push_back(flag);
  }

  CommandLineV1Flag* Find(const void* storage) {
    // Lookups lock too, because Add may reallocate a bucket's vector at the same time.
    absl::MutexLock lock(&mu_);
    for (CommandLineV1Flag* flag : BucketOf(storage)) {
      if (flag->current_storage() == storage) return flag;
    }
    return nullptr;
  }

 private:
  static constexpr size_t kBuckets = 163;

  std::vector<CommandLineV1Flag*>& BucketOf(const void* storage)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // An address of 4096, for example, lands in bucket 4096 % 163 = 21.
    return buckets_[reinterpret_cast<uintptr_t>(storage) % kBuckets];
  }

  absl::Mutex mu_;
  std::vector<CommandLineV1Flag*> buckets_[kBuckets] ABSL_GUARDED_BY(mu_);
};

FlagAddressTable& AddressTable() {
  // Never destroyed: flags live as long as the process.
  static FlagAddressTable* const table = new FlagAddressTable;
  return *table;
}

// A value of a flag's type, freed with it.
class ScratchValue {
 public:
  // Clones `copy_of` so that parsing has a fully constructed object of the right type to write
  // into. The same ops deletes it, and that ops object must outlive the scratch value.
  ScratchValue(const LegacyFlagOps& ops, const void* copy_of)
      : ops_(ops), value_(ops.Clone(copy_of)) {}
  ScratchValue(const ScratchValue&) = delete;
  ScratchValue& operator=(const ScratchValue&) = delete;
  ~ScratchValue() { ops_.Delete(value_); }
  void* get() const { return value_; }

 private:
  const LegacyFlagOps& ops_;
  void* const value_;
};

}  // namespace

const LegacyFlagOps& LegacyFlagOps::ForTypeName(absl::string_view type_name) {
  // For "fLS::string" the last ':' is at index 4, so "string" from index 5 on is matched. A name
  // with no colon is matched whole, exactly and case-sensitively.
  if (const size_t colon = type_name.rfind(':');
      colon != absl::string_view::npos) {
    type_name.remove_prefix(colon + 1);
  }
  for (const LegacyFlagOps* ops : std::initializer_list<const LegacyFlagOps*>{
           &kBoolOps, &kInt32Ops, &kInt64Ops, &kUint64Ops, &kDoubleOps,
           &kStringOps}) {
    if (ops->type_name() == type_name) return *ops;
  }
  // An empty name, which a null type also becomes, matches none of the six and lands here.
  LOG(ERROR) << "Unknown flag type '" << type_name << "'";
  return kUnknownOps;
}

// The saved state of one legacy flag (absl::FlagSaver).
class CommandLineV1Flag::State final
    : public absl_adapters::FlagStateInterface {
 public:
  // Must run under the flag's lock, so that the value copy and the bookkeeping fields form one
  // consistent snapshot.
  explicit State(CommandLineV1Flag& flag)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(flag.mu_)
      : flag_(flag),
        counter_(flag.counter_),
        validator_(flag.validator_),
        modified_(flag.modified_),
        on_command_line_(flag.on_command_line_),
        value_(flag.ops_, flag.current_) {}

  // The modified and command-line bits are always put back. The value, counter and validator are
  // restored only when something changed since the save: either the counter moved (a set through
  // the flag, a validator change or an earlier restore) or the value differs (as after a direct
  // write to the variable, which leaves the counter alone).
  void Restore() const override {
    bool restored = false;
    {
      absl::MutexLock lock(&flag_.mu_);
      flag_.modified_ = modified_;
      flag_.on_command_line_ = on_command_line_;
      if (flag_.counter_ != counter_ ||
          flag_.ops_.Differ(flag_.current_, value_.get())) {
        flag_.ops_.Assign(value_.get(), flag_.current_);
        // Restoring counts as a change itself, so the counter never returns to the saved number.
        // Restoring the same state again therefore redoes the assignment.
        ++flag_.counter_;
        flag_.SetValidatorLocked(validator_);
        restored = true;
      }
    }
    if (!restored) return;
    // CurrentValue and ValidateInputValue take the lock themselves, and absl::Mutex is not
    // reentrant, so they run only after the scoped lock above has been released.
    const std::string value = flag_.CurrentValue();
    // A failed check only logs a warning, and the restored value stays.
    if (!flag_.ValidateInputValue(value)) {
      LOG(WARNING) << "Saved value " << value
                   << " did not pass validation for flag " << flag_.Name();
    }
    LOG(INFO) << "Restore saved value of " << flag_.Name() << " to: " << value;
  }

 private:
  CommandLineV1Flag& flag_;
  const int64_t counter_;
  const ErasedFlagValidator validator_;
  const bool modified_;
  const bool on_command_line_;
  const ScratchValue value_;
};

// help_ falls back to "" here, whereas a null name or filename is handled where it is read.
CommandLineV1Flag::CommandLineV1Flag(const char* name, const char* help,
                                     const char* filename,
                                     const LegacyFlagOps& ops,
                                     void* current_storage,
                                     void* default_storage)
    : name_(name),
      filename_(filename),
      ops_(ops),
      help_(help != nullptr ? help : ""),
      default_(default_storage),
      current_(current_storage) {}

absl::string_view CommandLineV1Flag::Name() const {
  return name_ != nullptr ? absl::string_view(name_) : absl::string_view();
}

std::string CommandLineV1Flag::Filename() const {
  return absl_adapters::NormalizeFlagFileName(filename_ != nullptr ? filename_
                                                                   : "");
}

std::string CommandLineV1Flag::Help() const { return help_; }

std::string CommandLineV1Flag::DefaultValue() const {
  absl::ReaderMutexLock lock(&mu_);
  return ops_.Unparse(default_);
}

std::string CommandLineV1Flag::CurrentValue() const {
  absl::ReaderMutexLock lock(&mu_);
  return ops_.Unparse(current_);
}

bool CommandLineV1Flag::IsModified() const {
  // Computes the answer without writing modified_, since this const method holds only a reader
  // lock.
  absl::ReaderMutexLock lock(&mu_);
  // What NoteDirectChange() would make of the bit.
  return modified_ || ops_.Differ(current_, default_);
}

bool CommandLineV1Flag::ValidateDefaultValue() const {
  absl::ReaderMutexLock lock(&mu_);
  // A flag that is already modified counts as valid without the validator being called.
  return modified_ || CallValidator(default_);
}

bool CommandLineV1Flag::HasValidator() const {
  absl::ReaderMutexLock lock(&mu_);
  return validator_ != nullptr;
}

bool CommandLineV1Flag::SetValidator(ErasedFlagValidator validator) {
  absl::MutexLock lock(&mu_);
  return SetValidatorLocked(validator);
}

bool CommandLineV1Flag::SetValidatorLocked(ErasedFlagValidator validator) {
  // Setting the pointer already held, including null over null, succeeds without moving the
  // counter. Only a real change bumps it, and that is what lets State::Restore notice the change.
  if (validator == validator_) return true;
  if (validator != nullptr && validator_ != nullptr) {
    ABSL_RAW_LOG(ERROR,
                 "Ignoring SetValidator() for flag '%s': validate-fn already "
                 "registered",
                 name_);
    return false;
  }
  validator_ = validator;
  ++counter_;
  return true;
}

bool CommandLineV1Flag::ParseFrom(absl::string_view value,
                                  FlagSettingMode set_mode,
                                  FlagValueSource source, std::string& error) {
  absl::MutexLock lock(&mu_);
  // Runs before the mode checks so that a value written straight to the variable counts as a
  // modification. kSetFlagIfDefault then leaves it alone, and kSetFlagsDefault no longer copies
  // the new default over it.
  NoteDirectChange();
  switch (set_mode) {
    case absl_adapters::kSetFlagsValue:
      if (!TryParseInto(value, current_, error)) return false;
      modified_ = true;
      if (source == absl_adapters::kFromCommandLine) {
        on_command_line_ = true;
      }
      return true;
    case absl_adapters::kSetFlagIfDefault:
      // Succeeds without parsing `value` at all, so malformed text is accepted here once the flag
      // is modified.
      if (modified_) return true;
      if (!TryParseInto(value, current_, error)) return false;
      modified_ = true;
      return true;
    case absl_adapters::kSetFlagsDefault:
      if (!TryParseInto(value, default_, error)) return false;
      // A new default reaches the current value only while the flag is unmodified. It was already
      // validated on its way into default_.
      if (!modified_) ops_.Assign(default_, current_);
      return true;
  }
  return true;
}

FlagTypeId CommandLineV1Flag::TypeId() const { return ops_.type_id(); }

std::unique_ptr<absl_adapters::FlagStateInterface>
CommandLineV1Flag::SaveState() {
  absl::MutexLock lock(&mu_);
  return std::make_unique<State>(*this);
}

void CommandLineV1Flag::Read(void* dst) const {
  absl::ReaderMutexLock lock(&mu_);
  // `dst` is raw memory. The value is built there under the reader lock, which every write through
  // the flag excludes.
  ops_.CopyConstruct(current_, dst);
}

bool CommandLineV1Flag::IsSpecifiedOnCommandLine() const {
  absl::ReaderMutexLock lock(&mu_);
  return on_command_line_;
}

bool CommandLineV1Flag::ValidateInputValue(absl::string_view value) const {
  absl::ReaderMutexLock lock(&mu_);
  // Parses into a throwaway copy of the default so that neither variable changes. The null error
  // pointer discards the parser's message.
  const ScratchValue scratch(ops_, default_);
  return ops_.Parse(value, scratch.get(), nullptr) &&
         CallValidator(scratch.get());
}

void CommandLineV1Flag::NoteDirectChange() {
  if (!modified_ && ops_.Differ(current_, default_)) modified_ = true;
}

bool CommandLineV1Flag::TryParseInto(absl::string_view text, void* target,
                                     std::string& error) {
  // The target stays untouched until parsing and validation both pass, so on any failure neither
  // *target nor the counter changes.
  const ScratchValue scratch(ops_, default_);
  std::string parse_error;
  if (!ops_.Parse(text, scratch.get(), &parse_error)) {
    const absl::string_view type_name = ops_.type_name();
    // For an int32 flag "port" given "abc", the message is "Illegal value 'abc' specified for
    // int32 flag 'port'", plus "; " and the parser's message if there is one. With the unknown
    // type's empty name, the extra space drops out: "specified for flag 'port'".
    error =
        absl::StrCat("Illegal value '", text, "' specified for",
                     type_name.empty() ? "" : " ", type_name, " flag '", Name(),
                     "'", parse_error.empty() ? "" : "; ", parse_error);
    return false;
  }
  if (!CallValidator(scratch.get())) {
    // Prints the parsed value rather than the text, so for a bool flag the text "1" is reported as
    // 'true'.
    error =
        absl::StrCat("Failed validation of new value '",
                     ops_.Unparse(scratch.get()), "' for flag '", Name(), "'");
    return false;
  }
  ++counter_;
  ops_.Assign(scratch.get(), target);
  return true;
}

bool CommandLineV1Flag::CallValidator(const void* value) const {
  // With no validator, every value is accepted.
  if (validator_ == nullptr) return true;
  return ops_.Validate(validator_, name_, value);
}

FlagRegisterer::FlagRegisterer(const char* name, const char* type,
                               const char* help, const char* filename,
                               void* current_storage, void* default_storage) {
  // A null type becomes "", which names no known type and so gets the unknown ops along with an
  // ERROR log.
  const LegacyFlagOps& ops =
      LegacyFlagOps::ForTypeName(type != nullptr ? type : "");
  // Never destroyed: the registry keeps a reference for the whole process.
  auto* flag = new CommandLineV1Flag(name, help, filename, ops, current_storage,
                                     default_storage);
  absl_adapters::RegisterFlag(*flag);
  AddressTable().Add(flag);
}

namespace internal {

CommandLineV1Flag* FindLegacyFlagByStorage(const void* storage) {
  // Matches on the current variable's address exactly as it was passed at registration.
  return AddressTable().Find(storage);
}

CommandLineV1Flag* AsLegacyFlag(absl::CommandLineFlag& flag) {
  // dynamic_cast gives null for any flag that is not a CommandLineV1Flag.
  return dynamic_cast<CommandLineV1Flag*>(&flag);
}

const CommandLineV1Flag* AsLegacyFlag(const absl::CommandLineFlag& flag) {
  return dynamic_cast<const CommandLineV1Flag*>(&flag);
}

}  // namespace internal
}  // namespace base
