#ifndef PLATFORM_HTTP_HTTP_STATUS_TEXT_H_
#define PLATFORM_HTTP_HTTP_STATUS_TEXT_H_

#include <string>

namespace platform {

// The human-readable text of an HTTP status code, as a URL response describes
// it to its user: the reason phrase that RFC 9110 (and RFC 6585 for 428, 429,
// 431 and 511) registers for the code, e.g. "Not Found" for 404 and "Request
// Timeout" for 408. A code without a registered phrase gets the name of its
// class ("Success", "Client Error", ...) and a code outside 100-599 "Unknown".
std::string LocalizedStringForStatusCode(int status_code);

}  // namespace platform

#endif  // PLATFORM_HTTP_HTTP_STATUS_TEXT_H_
