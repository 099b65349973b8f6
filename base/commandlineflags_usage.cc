/*
 * Configures the flag library's help output and prints help on request. It installs callbacks that
 * choose which flags' defining files appear in the short and package help, build the --version
 * text and trim file paths. The package filter uses a set of directories built once, lazily, from
 * the build target's package and from the directory of each non-retired flag file that passes the
 * short-help test. Building that set walks the flag registry, so the help printers force it
 * through PrepareHelpFilters before they ask the library to print.
 */
#include "base/commandlineflags_usage.h"

#include <iostream>
#include <set>
#include <string>

#include "absl/base/call_once.h"
#include "absl/flags/usage.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/build_data.h"
#include "compat/absl_adapters/flags.h"

namespace {

// The directory component the checkout is conventionally cloned into; paths
// from builds without the checkout-relative file names of this build (see
// cmake/Toolchain.cmake) carry it.
constexpr absl::string_view kRepositoryRoot = "/vantor_clients/";

// The base name after the last '/' or '\', or the whole path when neither occurs: "a/b\c.cc" gives
// "c.cc".
absl::string_view Basename(absl::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == absl::string_view::npos ? path
                                              : path.substr(separator + 1);
}

// The directory part of `path`, through its last '/' or '\'; "" without one.
absl::string_view Dirname(absl::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == absl::string_view::npos ? absl::string_view()
                                              : path.substr(0, separator + 1);
}

// Built on the first call and then shared read-only; the set is allocated and never deleted, so
// the returned reference stays valid. Target "//foo/bar:baz" adds "foo/bar/", and a target without
// a leading "//" or a ':' adds nothing.
const std::set<std::string>& CandidatePackageDirs() {
  static absl::once_flag once;
  static const std::set<std::string>* dirs = nullptr;
  absl::call_once(once, [] {
    auto* candidates = new std::set<std::string>;
    const absl::string_view target = BuildData::TargetName();
    if (absl::StartsWith(target, "//")) {
      // Searching from index 2 skips the leading "//", and substr(2, colon - 2) is the package
      // between them.
      const size_t colon = target.find(':', 2);
      if (colon != absl::string_view::npos) {
        candidates->insert(absl::StrCat(target.substr(2, colon - 2), "/"));
      }
    }
    // A flag file with no separator has an empty Dirname, which adds "" to the set and makes every
    // file count as package code.
    absl_adapters::ForEachFlag([candidates](absl::CommandLineFlag& flag) {
      if (flag.IsRetired()) return;
      const std::string file = flag.Filename();
      if (ContainsHelpshortFlags(file)) {
        candidates->insert(std::string(Dirname(file)));
      }
    });
    // Published only after the set is complete; call_once makes later callers see it filled.
    dirs = candidates;
  });
  return *dirs;
}

void ReportHelp(absl_adapters::HelpKind kind, absl::string_view match,
                absl::string_view usage) {
  // Fills the directory set before printing, because the printer may call ContainsHelppackageFlags
  // while it holds the registry.
  base::internal::PrepareHelpFilters();
  absl_adapters::PrintFlagsHelp(
      kind, match, std::cout,
      usage.empty() ? absl::ProgramUsageMessage() : usage);
}

}  // namespace

void InstallFlagsUsageConfig() {
  absl::FlagsUsageConfig config;
  config.contains_helpshort_flags = ContainsHelpshortFlags;
  // Full help and package help share the same package-directory filter.
  config.contains_help_flags = ContainsHelppackageFlags;
  config.contains_helppackage_flags = ContainsHelppackageFlags;
  config.version_string = VersionString;
  config.normalize_filename = CleanFileName;
  absl::SetFlagsUsageConfig(config);
}

std::string CleanFileName(absl::string_view path) {
  // rfind keeps only what follows the last occurrence of the root, then leading slashes are
  // dropped; a path made only of slashes gives "".
  if (const size_t root = path.rfind(kRepositoryRoot);
      root != absl::string_view::npos) {
    path.remove_prefix(root + kRepositoryRoot.size());
  }
  const size_t first = path.find_first_not_of('/');
  return first == absl::string_view::npos ? ""
                                          : std::string(path.substr(first));
}

bool ContainsHelpshortFlags(absl::string_view file) {
  const absl::string_view base = Basename(file);
  const std::string program = absl_adapters::ShortProgramInvocationName();
  // With program "server", both "server.cc" and "server_main.cc" pass. "server2.cc" fails because
  // its rest "2.cc" starts neither with '.' nor with a main suffix, and "server" alone fails on
  // its empty rest.
  if (!absl::StartsWith(base, program)) return false;
  const absl::string_view rest = base.substr(program.size());
  if (rest.empty()) return false;
  return rest[0] == '.' ||
         (rest.size() >= 6 && (absl::StartsWith(rest, "-main.") ||
                               absl::StartsWith(rest, "_main.")));
}

bool ContainsHelppackageFlags(absl::string_view file) {
  const absl::string_view dir = Dirname(file);
  // Matching is a plain string prefix on the directory: candidate "foo/" matches "foo/bar/x.cc"
  // but not "foobar/x.cc", and an empty candidate matches everything.
  for (const std::string& candidate : CandidatePackageDirs()) {
    if (candidate.empty() || absl::StartsWith(dir, candidate)) return true;
  }
  return false;
}

std::string VersionString() {
  std::string text = absl::StrCat(absl_adapters::ShortProgramInvocationName(),
                                  "\n", BuildData::Timestamp(), "\nBuilt by ",
                                  BuildData::BuildInfo(), "\nBuilt as ",
                                  BuildData::TargetName());
  // The source-state and build-label lines appear only when that data is non-empty; every other
  // line is always written.
  if (!BuildData::ClientInfo().empty()) {
    absl::StrAppend(&text, "\nBuilt from ", BuildData::ClientInfo());
  }
  if (!BuildData::BuildLabel().empty()) {
    absl::StrAppend(&text, "\nBuild label: ", BuildData::BuildLabel());
  }
  absl::StrAppend(&text, "\nBuild tool: ", BuildData::BuildTool(),
                  "\nBuild target ", BuildData::BuildTarget(),
                  "\nBuilt with --verifiable=",
                  BuildData::IsVerifiable() ? "true" : "false",
                  "\nBuild FDO type: ", BuildData::FdoType(),
                  "\nBuild LTO type: ", BuildData::LtoType(),
                  "\nBuild Propeller type: ", BuildData::PropellerType(),
                  "\nNo Quillet version info", "\n");
  return text;
}

namespace base {

void ReportCommandLineHelp(absl::string_view match, absl::string_view usage) {
  // An empty match selects the full help rather than a match against every flag.
  ReportHelp(match.empty() ? absl_adapters::HelpKind::kFull
                           : absl_adapters::HelpKind::kMatching,
             match, usage);
}

void ReportCommandLineShortHelp(absl::string_view usage) {
  ReportHelp(absl_adapters::HelpKind::kShort, "", usage);
}

void ReportCommandLineFullHelp(absl::string_view usage) {
  ReportHelp(absl_adapters::HelpKind::kFull, "", usage);
}

void ReportCommandLineHelpMatch(absl::string_view match,
                                absl::string_view usage) {
  ReportHelp(absl_adapters::HelpKind::kMatching, match, usage);
}

namespace internal {

// The result is discarded; only the one-time filling of the set matters.
void PrepareHelpFilters() { CandidatePackageDirs(); }

}  // namespace internal
}  // namespace base
