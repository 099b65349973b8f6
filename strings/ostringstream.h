// An output stream that appends everything written to it to a string it does
// not own, and keeps no buffer of its own: the string holds every character as
// soon as it is written.
//
//   std::string text;
//   strings::OStringStream(&text) << "count: " << 3;

#ifndef STRINGS_OSTRINGSTREAM_H_
#define STRINGS_OSTRINGSTREAM_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace strings {

class OStringStream : private std::basic_streambuf<char>, public std::ostream {
 public:
  // `str` must outlive the stream.
  explicit OStringStream(std::string* str) : std::ostream(this), str_(str) {}
  OStringStream(const OStringStream&) = delete;
  OStringStream& operator=(const OStringStream&) = delete;

  std::string* str() { return str_; }
  const std::string* str() const { return str_; }

 private:
  using Buf = std::basic_streambuf<char>;
  Buf::int_type overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

  std::string* str_;
};

}  // namespace strings

#endif  // STRINGS_OSTRINGSTREAM_H_
