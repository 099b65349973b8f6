/*
 * Both callbacks write straight into the string: overflow appends one character unless given eof,
 * and xsputn appends whole runs.
 */
#include "strings/ostringstream.h"

namespace strings {

OStringStream::Buf::int_type OStringStream::overflow(int c) {
  if (!Buf::traits_type::eq_int_type(c, Buf::traits_type::eof()))
    str_->push_back(static_cast<char>(c));
  return 1;
}

std::streamsize OStringStream::xsputn(const char* s, std::streamsize n) {
  str_->append(s, static_cast<size_t>(n));
  return n;
}

}  // namespace strings
