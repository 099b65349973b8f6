#include "base/argv.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "compat/absl_adapters/flags.h"

namespace base {
namespace {

// Plain variables: see the header on when they are written.
char* g_argv0 = nullptr;    // Heap copy; null until the first recording.
char* g_cmdline = nullptr;  // Heap copy of the joined arguments.
int32_t g_argv_sum = 0;
bool g_set_argv_called = false;

std::vector<std::string>& Argvs() {
  // Never destroyed: read by code that may run while the process exits.
  static std::vector<std::string>* const argvs = new std::vector<std::string>;
  return *argvs;
}

char* HeapCopy(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

void SetArgv(int argc, const char* const* argv) {
  if (g_set_argv_called) return;
  g_set_argv_called = true;
  ResetArgv(argc, argv);
}

void ResetArgv(int argc, const char* const* argv) {
  const char* argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  absl_adapters::SetProgramInvocationName(argv0);
  std::free(g_argv0);
  g_argv0 = strdup(argv0);

  std::vector<std::string>& argvs = Argvs();
  argvs.clear();
  for (int i = 0; i < argc; ++i) {
    argvs.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  const std::string joined = absl::StrJoin(argvs, " ");
  std::free(g_cmdline);
  g_cmdline = HeapCopy(joined);

  int32_t sum = 0;
  for (const char c : joined) sum += static_cast<signed char>(c);
  g_argv_sum = sum;
}

const std::vector<std::string>& GetArgvs() { return Argvs(); }

std::string GetArgv() { return g_cmdline != nullptr ? g_cmdline : ""; }

const char* GetArgv0() { return g_argv0 != nullptr ? g_argv0 : "UNKNOWN"; }

const char* ProgramInvocationName() { return GetArgv0(); }

const char* ProgramInvocationShortName() {
  const char* argv0 = GetArgv0();
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

int32_t GetArgvSum() { return g_argv_sum; }

}  // namespace base
