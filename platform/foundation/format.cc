/*
 * Formats a printf-style string against arguments that are already typed, so a conversion can
 * check what it is given before printing it. StringWithFormatArgs scans the format and parses each
 * "%" directive into a Directive. It takes the next argument in order and passes both to Convert.
 * Convert chooses by conversion letter and argument kind. Integer and floating conversions are
 * rebuilt as a printf format and run through snprintf by PrintNumber, while strings, characters,
 * pointers and "%@" descriptions are padded to width by Pad. A missing argument, an unknown letter
 * or an argument of the wrong kind prints a bracketed marker in place of a value.
 */
#include "platform/foundation/format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/object.h"

namespace platform {
namespace {

// A parsed conversion: "%", flags, width, precision, length and the conversion
// letter.
struct Directive {
  // Holds only the characters "-+ #0", in the order they appear. They are copied as they are into
  // the printf format, and Pad looks only for '-'.
  std::string flags;
  // Both -1 when the format gives no number. A "*" whose argument is not a signed integer also
  // leaves -1.
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

// Only used for results that do not go through printf. With width 5, "42" gets 3 spaces in front
// to give "   42", and with the '-' flag it becomes "42   ". Text already as wide as the width is
// returned unchanged.
std::string Pad(std::string text, const Directive& directive) {
  if (directive.width < 0 || static_cast<int>(text.size()) >= directive.width)
    return text;
  const size_t fill = static_cast<size_t>(directive.width) - text.size();
  if (directive.flags.find('-') != std::string::npos)
    return text.append(fill, ' ');
  return std::string(fill, ' ') + text;
}

// printf does the numeric work, on the widest type of each class.
std::string PrintNumber(const Directive& directive, const char* length,
                        char conversion, auto value) {
  // Rebuilds a single directive for snprintf. For example, flags "0", width 3 and length "ll" with
  // 'd' give "%03lld".
  std::string format = "%" + directive.flags;
  if (directive.width >= 0) absl::StrAppend(&format, directive.width);
  if (directive.precision >= 0)
    absl::StrAppend(&format, ".", directive.precision);
  format.append(length);
  format.push_back(conversion);
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
  if (n < 0) return "(format error)";
  // A result that fits the 128-byte buffer is returned from it directly. Widths of up to 4096 can
  // overflow it, and then the second pass below uses the exact size snprintf reported.
  if (static_cast<size_t>(n) < sizeof(buffer))
    return std::string(buffer, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format.c_str(), value);
  // The extra byte was only for snprintf's terminator.
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string Convert(const Directive& directive, const FormatArg* arg) {
  // The argument list ran out before this conversion.
  if (arg == nullptr) return "(missing argument)";
  using Kind = FormatArg::Kind;
  const Kind kind = arg->kind();
  const bool numeric =
      kind == Kind::kSigned || kind == Kind::kUnsigned || kind == Kind::kDouble;
  switch (directive.conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c': {
      if (!numeric) break;
      const bool is_signed =
          directive.conversion == 'd' || directive.conversion == 'i';
      if (directive.conversion == 'c') {
        // A double argument prints as the zero character.
        return Pad(std::string(1, static_cast<char>(kind == Kind::kDouble
                                                        ? 0
                                                        : arg->signed_value())),
                   directive);
      }
      long long as_signed;
      if (kind == Kind::kDouble) {
        const double d = arg->double_value();
        // NaN compares unequal to itself and becomes 0. Values beyond about ±9.2e18 clamp to the
        // long long limits, so 1e300 prints 9223372036854775807.
        as_signed = !(d == d)      ? 0
                    : d >= 9.2e18  ? LLONG_MAX
                    : d <= -9.2e18 ? LLONG_MIN
                                   : static_cast<long long>(d);
      } else {
        as_signed = kind == Kind::kSigned
                        ? arg->signed_value()
                        : static_cast<long long>(arg->unsigned_value());
      }
      if (is_signed)
        return PrintNumber(directive, "ll", directive.conversion, as_signed);
      // A signed value under an unsigned conversion keeps its bits: -1 under %x prints
      // ffffffffffffffff.
      const unsigned long long v =
          kind == Kind::kUnsigned ? arg->unsigned_value()
                                  : static_cast<unsigned long long>(as_signed);
      return PrintNumber(directive, "ll", directive.conversion, v);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      if (!numeric) break;
      // Integers are converted to double, and the length is left empty because these conversions
      // take a double.
      const double v = kind == Kind::kDouble ? arg->double_value()
                       : kind == Kind::kSigned
                           ? static_cast<double>(arg->signed_value())
                           : static_cast<double>(arg->unsigned_value());
      return PrintNumber(directive, "", directive.conversion, v);
    }
    case 's': {
      if (kind == Kind::kString) {
        absl::string_view text = arg->text();
        // Precision cuts the string to at most that many bytes, and width is then applied to the
        // shortened text.
        if (directive.precision >= 0)
          text = text.substr(0, static_cast<size_t>(directive.precision));
        return Pad(std::string(text), directive);
      }
      if (kind == Kind::kCString) {
        const char* text = static_cast<const char*>(arg->pointer());
        std::string s =
            text != nullptr ? std::string(text) : std::string("(null)");
        if (directive.precision >= 0 &&
            s.size() > static_cast<size_t>(directive.precision))
          s.resize(directive.precision);
        return Pad(std::move(s), directive);
      }
      break;
    }
    case 'p':
      if (kind == Kind::kPointer || kind == Kind::kObject ||
          kind == Kind::kCString) {
        return Pad(AddressText(arg->pointer()), directive);
      }
      break;
    case '@':
      // Takes an argument of any kind and prints its Describe().
      return Pad(arg->Describe(), directive);
    default:
      return "(unknown conversion)";
  }
  // Reached when a known conversion is given an argument kind it does not accept, such as "%d"
  // with a string.
  return "(bad argument)";
}

}  // namespace

std::string FormatArg::DescribeStatus(const void* status) {
  // Only set up for absl::Status arguments, so the pointer refers to the caller's Status.
  return static_cast<const absl::Status*>(status)->ToString();
}

std::string FormatArg::Describe() const {
  switch (kind_) {
    case Kind::kSigned:
      return absl::StrCat(i_);
    case Kind::kUnsigned:
      return absl::StrCat(u_);
    case Kind::kDouble:
      // StrCat prints the shortest form that reads back as the same double, so 0.5 prints "0.5".
      return absl::StrCat(d_);
    case Kind::kString:
      return std::string(text_);
    case Kind::kCString:
      return p_ != nullptr ? std::string(static_cast<const char*>(p_))
                           : std::string("(null)");
    case Kind::kPointer:
      return AddressText(p_);
    case Kind::kObject:
      return p_ != nullptr && describe_ != nullptr ? describe_(p_)
                                                   : std::string("(null)");
  }
  return std::string();
}

std::string StringWithFormatArgs(absl::string_view format,
                                 absl::Span<const FormatArg> args) {
  std::string out;
  // Reserves the format's length plus a guess of 16 bytes for each argument.
  out.reserve(format.size() + 16 * args.size());
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find('%', i);
    if (percent == absl::string_view::npos) {
      absl::StrAppend(&out, format.substr(i));
      break;
    }
    absl::StrAppend(&out, format.substr(i, percent - i));
    i = percent + 1;
    // "%%" is an escaped percent sign and takes no argument.
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Directive directive;
    while (i < format.size() && absl::string_view("-+ #0'").find(format[i]) !=
                                    absl::string_view::npos) {
      // The apostrophe (grouping) flag is accepted but dropped, so snprintf never sees it.
      if (format[i] != '\'') directive.flags.push_back(format[i]);
      ++i;
    }
    auto read_number = [&](int& target) {
      // "*" uses up the next argument as the number. With "%*d", 5 and 42, the width is 5 and 42
      // is printed.
      if (i < format.size() && format[i] == '*') {
        ++i;
        const FormatArg* arg =
            next_arg < args.size() ? &args[next_arg++] : nullptr;
        target = arg != nullptr && arg->kind() == FormatArg::Kind::kSigned
                     ? static_cast<int>(arg->signed_value())
                     : -1;
        return;
      }
      if (i >= format.size() ||
          !absl::ascii_isdigit(static_cast<unsigned char>(format[i])))
        return;
      target = 0;
      while (i < format.size() &&
             absl::ascii_isdigit(static_cast<unsigned char>(format[i]))) {
        // Capping at 4096 keeps a long digit run from overflowing int. "99999" becomes 4096.
        target = std::min(target * 10 + (format[i] - '0'), 4096);
        ++i;
      }
    };
    read_number(directive.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A '.' with no digits means precision 0, so "%.s" prints nothing.
      directive.precision = 0;
      read_number(directive.precision);
    }
    // Length modifiers only matter to C's varargs; typed arguments make them
    // redundant.
    while (i < format.size() && absl::string_view("hlqzjtL").find(format[i]) !=
                                    absl::string_view::npos)
      ++i;
    if (i >= format.size()) {
      // A '%' at the very end gives this marker and ends the output.
      out.append("(incomplete conversion)");
      break;
    }
    directive.conversion = format[i++];
    // Arguments beyond the last conversion are never used.
    const FormatArg* arg = next_arg < args.size() ? &args[next_arg++] : nullptr;
    out.append(Convert(directive, arg));
  }
  return out;
}

}  // namespace platform
