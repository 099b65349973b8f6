/*
 * Offers a gflags-style API on top of abseil's flag registry. Lookups go through FindLiveFlag,
 * which treats an empty name or a retired flag as not found. Flag descriptions are built from
 * abseil's CommandLineFlag and get a type, validator and storage address only when AsLegacyFlag
 * recognizes a legacy CommandLineV1Flag. Setting a value passes through the adapters' SetFlagFrom,
 * marked as a programmatic change. Validators are attached by finding the legacy flag from the
 * address of its storage, so only legacy flags can take one.
 */
#include "base/commandlineflags.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/flags/usage_config.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "compat/absl_adapters/flags.h"

namespace {

// The live flag named `name`, or null (also for an empty name or a retired
// flag).
absl::CommandLineFlag* FindLiveFlag(absl::string_view name) {
  // An empty name returns before the registry is queried.
  if (name.empty()) return nullptr;
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr || flag->IsRetired()) return nullptr;
  return flag;
}

// Whether the flag holds anything but its default. The flag library of this
// abseil version keeps its own flags' modified bit private: for them, a flag
// given on the command line or whose value differs from its default counts.
bool IsModified(const absl::CommandLineFlag& flag) {
  // Legacy flags keep their own modified state. For other flags, a flag counts as modified if it
  // was named on the command line, even with its default value, or if its current text differs
  // from its default text.
  if (const base::CommandLineV1Flag* legacy =
          base::internal::AsLegacyFlag(flag))
    return legacy->IsModified();
  return absl_adapters::IsFlagSpecifiedOnCommandLine(flag) ||
         flag.CurrentValue() != flag.DefaultValue();
}

// `type` is written only for legacy flags; for abseil flags it keeps whatever value `info` already
// held.
void FillCommandLineFlagInfo(const absl::CommandLineFlag& flag,
                             CommandLineFlagInfo* info) {
  info->name = std::string(flag.Name());
  info->description = flag.Help();
  info->filename = flag.Filename();
  if (const base::CommandLineV1Flag* legacy =
          base::internal::AsLegacyFlag(flag)) {
    info->type = std::string(legacy->type_name());
    info->has_validator = legacy->HasValidator();
    info->storage_address = legacy->current_storage();
  } else {
    info->has_validator = false;
    info->storage_address = nullptr;
  }
  info->current_value = flag.CurrentValue();
  info->default_value = flag.DefaultValue();
  // is_default is the negation of IsModified. A flag given on the command line with its default
  // value therefore reports false.
  info->is_default = !IsModified(flag);
}

// The storage pointer is the only key for finding the flag. The validator's concrete signature is
// erased with reinterpret_cast, and the legacy flag keeps it in that erased form. An address that
// belongs to no legacy flag logs the caller's file and line and returns false.
template <typename T, typename Validator>
bool RegisterValidator(const T* storage, Validator validator,
                       const base::SourceLocation& location) {
  base::CommandLineV1Flag* flag =
      base::internal::FindLegacyFlagByStorage(storage);
  if (flag == nullptr) {
    LOG(WARNING) << location.file_name() << ":" << location.line()
                 << " Ignoring RegisterValidateFunction() for flag address "
                 << static_cast<const void*>(storage)
                 << ": no flag found at that address";
    return false;
  }
  return flag->SetValidator(
      reinterpret_cast<base::ErasedFlagValidator>(validator));
}

}  // namespace

bool RegisterFlagValidator(const bool* storage,
                           bool (*validator)(const char*, bool),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}
bool RegisterFlagValidator(const int32_t* storage,
                           bool (*validator)(const char*, int32_t),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}
bool RegisterFlagValidator(const int64_t* storage,
                           bool (*validator)(const char*, int64_t),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}
bool RegisterFlagValidator(const uint64_t* storage,
                           bool (*validator)(const char*, uint64_t),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}
bool RegisterFlagValidator(const double* storage,
                           bool (*validator)(const char*, double),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}
bool RegisterFlagValidator(const std::string* storage,
                           bool (*validator)(const char*, const std::string&),
                           base::SourceLocation location) {
  return RegisterValidator(storage, validator, location);
}

// On false, `*value` is not touched.
bool GetCommandLineOption(const char* name, std::string* value) {
  const absl::CommandLineFlag* flag = FindLiveFlag(name);
  if (flag == nullptr) return false;
  *value = flag->CurrentValue();
  return true;
}

// Returns "" both for an unknown or retired flag and for a value SetFlagFrom rejects; only the
// rejection is reported. On success, the message uses CurrentValue read after the set, for example
// "v set to 2\n".
std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode mode) {
  absl::CommandLineFlag* flag = FindLiveFlag(name);
  if (flag == nullptr) return "";
  std::string error;
  if (!absl_adapters::SetFlagFrom(*flag, value, mode,
                                  absl_adapters::kProgrammaticChange, error)) {
    absl_adapters::ReportFlagUsageError(error, false);
    return "";
  }
  return absl::StrCat(flag->Name(), " set to ", flag->CurrentValue(), "\n");
}

// Uses SET_FLAGS_VALUE mode, which unconditionally sets the value.
std::string SetCommandLineOption(const char* name, const char* value) {
  return SetCommandLineOptionWithMode(name, value, SET_FLAGS_VALUE);
}

bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* info) {
  const absl::CommandLineFlag* flag = FindLiveFlag(name);
  if (flag == nullptr) return false;
  FillCommandLineFlagInfo(*flag, info);
  return true;
}

// LOG(FATAL) ends the process, so this function returns only for a flag that exists.
CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name) {
  CommandLineFlagInfo info;
  if (!GetCommandLineFlagInfo(name, &info)) {
    LOG(FATAL) << "Flag '" << name << "' does not exist.";
  }
  return info;
}

// Appends to `output` without clearing it, then sorts the whole vector, including any earlier
// entries, by file name and then by flag name. Retired flags are skipped.
void GetAllFlags(std::vector<CommandLineFlagInfo>* output) {
  absl_adapters::ForEachFlag([output](absl::CommandLineFlag& flag) {
    if (flag.IsRetired()) return;
    CommandLineFlagInfo info;
    FillCommandLineFlagInfo(flag, &info);
    output->push_back(std::move(info));
  });
  std::sort(output->begin(), output->end(),
            [](const CommandLineFlagInfo& a, const CommandLineFlagInfo& b) {
              if (a.filename != b.filename) return a.filename < b.filename;
              return a.name < b.name;
            });
}

// Writes one "--name=value\n" line per live flag, in GetAllFlags' sorted order.
std::string CommandlineFlagsIntoString() {
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  std::string text;
  for (const CommandLineFlagInfo& flag : flags) {
    absl::StrAppend(&text, "--", flag.name, "=", flag.current_value, "\n");
  }
  return text;
}

namespace base {

// Any flag that is not a legacy flag counts as an abseil flag.
bool IsAbseilFlag(const absl::CommandLineFlag& flag) {
  return internal::AsLegacyFlag(flag) == nullptr;
}

bool FlagHasValidatorFn(const absl::CommandLineFlag& flag) {
  const CommandLineV1Flag* legacy = internal::AsLegacyFlag(flag);
  return legacy != nullptr && legacy->HasValidator();
}

// Unlike FindLiveFlag, this accepts a retired flag and returns true without checking the value; an
// unknown name gives false.
bool IsValidFlagValue(absl::string_view name, absl::string_view value) {
  const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr) return false;
  if (flag->IsRetired()) return true;
  return absl_adapters::ValidateFlagInput(*flag, value);
}

bool WasPresentOnCommandLine(absl::string_view name) {
  return absl_adapters::WasPresentOnCommandLine(name);
}

}  // namespace base
