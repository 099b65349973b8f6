#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLFAULTREPORT_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLFAULTREPORT_H_

#include <cstdint>
#include <type_traits>

#include "Shared/Logging/VSPLogInternal.h"
#include "iPhone/VSCore/Libraries/Util/ErrorHandler/VSCErrorHandler.h"

// The parameter type code of a fault report's argument: unsigned integers are
// described as such, everything else (objects and texts) as a plain word, so no
// safe parameter is ever recorded.
template <typename T>
constexpr int SRLParameterTypeOf() {
  using U = std::remove_cvref_t<T>;
  return std::is_integral_v<U> && std::is_unsigned_v<U> &&
                 !std::is_same_v<U, bool>
             ? VSPLogParameterTypeUnsigned
             : VSPLogParameterTypeWord;
}

// A fault report of the service registry: the shared error handler's
// registration first, then a fault-level line from the reporting site. With
// the handler's default callback it raises platform::Exception; callers hold
// their locks in scoped guards so that the raise unwinds them.
template <typename... Args>
void SRLReportFault(const char* file, const char* function, uint64_t line,
                    const char* format, const Args&... args) {
  constexpr int kTypes[] = {SRLParameterTypeOf<Args>()..., 0};
  VSCReportFault(file, function, line, static_cast<int>(sizeof...(Args)),
                 kTypes, format, args...);
}

#define SRL_REPORT_FAULT(...) \
  SRLReportFault(__FILE__, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLFAULTREPORT_H_
