// A process locale whose decimal separator is a comma, for tests that number
// text ignores the locale.

#ifndef STRINGS_COMMA_LOCALE_TEST_UTIL_H_
#define STRINGS_COMMA_LOCALE_TEST_UTIL_H_

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace strings_testing {

// Compiles a locale with "," as decimal point into a temporary folder
// (localedef) and makes it the process locale until destroyed. active() is
// false when the machine cannot build it.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale() {
    const std::filesystem::path dir = folder_.path();
    std::ofstream(dir / "source")
        << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
           "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
           "grouping 3;3\nEND LC_NUMERIC\n";
    std::filesystem::create_directory(dir / "xx_XX");
    const std::string command = "localedef -c -i '" +
                                (dir / "source").string() +
                                "' -f ANSI_X3.4-1968 '" +
                                (dir / "xx_XX").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return;
    setenv("LOCPATH", dir.c_str(), 1);
    active_ = std::setlocale(LC_ALL, "xx_XX") != nullptr;
    char text[16];
    std::snprintf(text, sizeof(text), "%g", 0.5);
    active_ = active_ && std::string(text) == "0,5";
  }
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
  ~ScopedCommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }

  bool active() const { return active_; }

 private:
  vt_testing::ScopedTempDir folder_;
  bool active_ = false;
};

}  // namespace strings_testing

#endif  // STRINGS_COMMA_LOCALE_TEST_UTIL_H_
