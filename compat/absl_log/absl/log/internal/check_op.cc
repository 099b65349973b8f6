/*
 * Formats the operands and the message of a failed CHECK_op or CHECK_OK. The character and
 * character-pointer overloads of PrintCheckOpValue give readable text where a plain stream would
 * print a raw byte or dereference a pointer. CheckOpMessageBuilder assembles the message around
 * two streamed operands and hands the finished string out on the heap.
 */
#include "absl/log/internal/check_op.h"

#include <sstream>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

template <typename Char>
void PrintChar(std::ostream& os, Char v, const char* type_name) {
  // Only printable ASCII is quoted; anything else prints its numeric value, so '\n' shows as "char
  // value 10" and signed char -1 as "signed char value -1".
  if (v >= 32 && v <= 126) {
    os << '\'' << static_cast<char>(v) << '\'';
  } else {
    os << type_name << " value " << static_cast<int>(v);
  }
}

template <typename Char>
void PrintCString(std::ostream& os, const Char* v) {
  // Streaming a null character pointer is undefined behaviour, so it is caught here.
  if (v == nullptr) {
    os << "(null)";
  } else {
    os << reinterpret_cast<const char*>(v);
  }
}

}  // namespace

void PrintCheckOpValue(std::ostream& os, char v) { PrintChar(os, v, "char"); }
void PrintCheckOpValue(std::ostream& os, signed char v) {
  PrintChar(os, v, "signed char");
}
void PrintCheckOpValue(std::ostream& os, unsigned char v) {
  PrintChar(os, v, "unsigned char");
}
void PrintCheckOpValue(std::ostream& os, std::nullptr_t) { os << "nullptr"; }
void PrintCheckOpValue(std::ostream& os, const char* v) { PrintCString(os, v); }
void PrintCheckOpValue(std::ostream& os, const signed char* v) {
  PrintCString(os, v);
}
void PrintCheckOpValue(std::ostream& os, const unsigned char* v) {
  PrintCString(os, v);
}

struct CheckOpMessageBuilder::Data {
  std::ostringstream stream;
};

// The prefix is written at once, so the calls must run in the order ForVar1, ForVar2, NewString,
// which gives for example "a == b (3 vs. 4)".
CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext)
    : data_(std::make_unique<Data>()) {
  data_->stream << exprtext << " (";
}
CheckOpMessageBuilder::~CheckOpMessageBuilder() = default;

std::ostream& CheckOpMessageBuilder::ForVar1() { return data_->stream; }

std::ostream& CheckOpMessageBuilder::ForVar2() {
  data_->stream << " vs. ";
  return data_->stream;
}

std::string* CheckOpMessageBuilder::NewString() {
  data_->stream << ")";
  return new std::string(std::move(data_->stream).str());
}

std::string* MakeCheckOkFailString(const absl::Status* status,
                                   const char* prefix) {
  return new std::string(absl::StrCat(prefix, " (", status->ToString(), ")"));
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
