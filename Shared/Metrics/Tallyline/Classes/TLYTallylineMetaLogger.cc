/*
 * Turns the uploader's reports into histogram increments on an auto counter set: one Count call
 * per measured value, with the value as the bucket. Context-based reports attach dimensions built
 * by dimensionsOfContext. Totals and outcome timings carry none. The counter set is created by the
 * factory, which holds this object weakly as its delegate. Through the delegate methods it asks
 * this object whether to count, how many counters trigger a flush, and where to log the finished
 * records.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineMetaLogger.h"

#include <map>
#include <string>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "Shared/Metrics/Tallyline/Classes/TLYQosTier.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "platform/http/session_fetcher.h"
#include "platform/logger/shared_logger.h"

namespace {

// The length of UTF-8 text in UTF-16 code units, as the platform's strings
// count it: one per code point, two above the basic plane.
int64_t Utf16Length(const std::string& text) {
  // Continuation bytes (10xxxxxx) are skipped, so each code point is counted at its lead byte.
  // Lead bytes of four-byte sequences count 2 because they lie above the basic plane. For example,
  // "é" (two bytes) gives 1, and a four-byte emoji gives 2.
  int64_t length = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;
    length += byte >= 0xF0 ? 2 : 1;
  }
  return length;
}

std::string FolderOf(const std::string& url) {
  // Everything before the last slash. A URL without a slash maps to the empty string, so all such
  // files share one folder entry.
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

}  // namespace

std::shared_ptr<TLYTallylineMetaLogger> TLYTallylineMetaLogger::initWithLogger(
    std::shared_ptr<TLYTallylineLogger> logger,
    std::shared_ptr<TLYTallylineFlags> flags) {
  return initWithLogger(std::move(logger), std::move(flags),
                        TLYSystemClock::systemClock());
}

std::shared_ptr<TLYTallylineMetaLogger> TLYTallylineMetaLogger::initWithLogger(
    std::shared_ptr<TLYTallylineLogger> logger,
    std::shared_ptr<TLYTallylineFlags> flags, TLYClockRef clock) {
  // The object must already be owned by a shared_ptr before a weak_ptr to it can be made. This is
  // why construction goes through this factory and the constructor is private.
  std::shared_ptr<TLYTallylineMetaLogger> meta(
      new TLYTallylineMetaLogger(std::move(logger), std::move(flags), clock));
  // The counter set holds its delegate only weakly, which avoids a reference cycle with
  // auto_counters_. With regularFlush false, records reach the logger only through the count
  // threshold or flushCountersToLogger.
  meta->auto_counters_ = TLYTallylineAutoCounters::initWithDelegate(
      std::weak_ptr<TLYTallylineAutoCountersDelegate>(meta), clock,
      /*regularFlush=*/false);
  return meta;
}

std::shared_ptr<TLYTallylineLogger> TLYTallylineMetaLogger::logger() const {
  return logger_;
}

std::shared_ptr<TLYTallylineFlags> TLYTallylineMetaLogger::flags() const {
  return flags_;
}

CADPMetalogCounterDimensions TLYTallylineMetaLogger::dimensionsOfContext(
    const TLYLogContext& context) {
  CADPMetalogCounterDimensions dimensions;
  dimensions.set_log_source(context.log_source());
  // isUnplugged always returns false, so every dimension record says charging.
  dimensions.set_is_charging(!isUnplugged());
  // The context tier is converted to the wire enum. The tests show tier 1 becoming
  // UNMETERED_OR_DAILY and tier 0 becoming DEFAULT.
  dimensions.set_qos_tier(TLYConvertQosTier(context.qos_tier()));
  return dimensions;
}

CADPMetalogCounterDimensions
TLYTallylineMetaLogger::dimensionsForConnectionAndCharging() {
  CADPMetalogCounterDimensions dimensions;
  dimensions.set_is_charging(!isUnplugged());
  return dimensions;
}

void TLYTallylineMetaLogger::Count(
    const char* name, const CADPMetalogCounterDimensions* dimension,
    int64_t bucket) {
  // Each call counts exactly one observation of `bucket`, so a histogram's buckets are raw
  // measured values such as byte sizes or milliseconds.
  auto_counters_->increaseCounterWithName(name, dimension, bucket, 1);
}

void TLYTallylineMetaLogger::logFilesWillBeUploaded(
    const std::vector<std::shared_ptr<const TLYLogFile>>& files) {
  struct PerContext {
    TLYLogContext context;
    int64_t size = 0;
    int64_t count = 0;
  };
  // Keyed by deterministic serialization, so files whose contexts compare equal share one entry.
  // Iterating the std::map posts the increments in key order.
  std::map<std::string, PerContext> contexts;
  std::map<std::string, int64_t> folders;
  int64_t total_size = 0;
  for (const auto& file : files) {
    PerContext& entry =
        contexts[tallyline::SerializeDeterministically(file->context())];
    // Overwritten with an equal context on every file of the group, so whichever file came last is
    // kept.
    entry.context = file->context();
    entry.size += file->fileSize();
    entry.count += 1;
    folders[FolderOf(file->url())] += 1;
    total_size += file->fileSize();
  }
  // All per-context storage increments are posted before any per-context count increment. For
  // contexts holding 10+20 bytes and 5 bytes, the buckets are 30 and 5, then the counts 2 and 1.
  for (const auto& [key, entry] : contexts) {
    CADPMetalogCounterDimensions dimensions =
        dimensionsOfContext(entry.context);
    Count(kTLYStoragePerLogSource, &dimensions, entry.size);
  }
  for (const auto& [key, entry] : contexts) {
    CADPMetalogCounterDimensions dimensions =
        dimensionsOfContext(entry.context);
    Count(kTLYFileUploadCountPerLogSource, &dimensions, entry.count);
  }
  // One increment per folder, whose bucket is the number of files in that folder.
  for (const auto& [folder, count] : folders) {
    Count(kTLYFileCountInSameFolder, nullptr, count);
  }
  // The two totals are posted even for an empty list, with bucket 0. Every other loop here posts
  // nothing in that case.
  Count(kTLYTotalStorage, nullptr, total_size);
  Count(kTLYTotalFileUploadCount, nullptr, static_cast<int64_t>(files.size()));
}

void TLYTallylineMetaLogger::logRequestContentLength(
    const TLYLogContext& context, const platform::MutableUrlRequest& request) {
  CADPMetalogCounterDimensions dimensions = dimensionsOfContext(context);
  // A request without a body counts as length 0.
  const int64_t body_length =
      request.HTTPBody().has_value()
          ? static_cast<int64_t>(request.HTTPBody()->size())
          : 0;
  Count(kTLYRequestString, &dimensions, body_length);
  int64_t header_size = 0;
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    // Each header counts its name and value in UTF-16 units plus 3. For example, Content-Encoding:
    // gzip gives 16 + 4 + 3 = 23.
    header_size += Utf16Length(name) + Utf16Length(value) + 3;
  }
  Count(kTLYRequestHeaderSize, &dimensions, header_size);
}

void TLYTallylineMetaLogger::logResponse(
    const platform::HttpUrlResponse& response, const TLYLogContext& context,
    int64_t startTime, int64_t finishTime) {
  CADPMetalogCounterDimensions dimensions = dimensionsOfContext(context);
  // The difference between the two given times, in the callers' time unit. Times 100 and 350 give
  // bucket 250.
  Count(kTLYRequestLatency, &dimensions, finishTime - startTime);
  // The HTTP status itself is the bucket, so each status code has its own bucket.
  Count(kTLYResponseStatus, &dimensions, response.status_code());
}

void TLYTallylineMetaLogger::logRequestUploadDelayWithCurrentTime(
    int64_t currentTime, const TLYLogFile& logFile) {
  CADPMetalogCounterDimensions dimensions =
      dimensionsOfContext(logFile.context());
  // Uses the passed currentTime rather than clock_.
  Count(kTLYRequestUploadDelay, &dimensions,
        currentTime - logFile.creationTimeMilliseconds());
}

void TLYTallylineMetaLogger::LogDeleted(
    const std::vector<std::shared_ptr<const TLYLogFile>>& files,
    const char* count_name, const char* per_file_name, bool by_age) {
  // An empty list is reported at error level and counts nothing, not even a zero count.
  if (files.empty()) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Could not log 0 deleted files.");
    return;
  }
  Count(count_name, nullptr, static_cast<int64_t>(files.size()));
  for (const auto& file : files) {
    CADPMetalogCounterDimensions dimensions =
        dimensionsOfContext(file->context());
    // The TTL path measures age against clock_ at report time. The oversize path records each
    // file's size instead.
    const int64_t bucket = by_age ? clock_->currentTimeMilliseconds() -
                                        file->creationTimeMilliseconds()
                                  : file->fileSize();
    Count(per_file_name, &dimensions, bucket);
  }
}

void TLYTallylineMetaLogger::logDeletingOverSizeLogFiles(
    const std::vector<std::shared_ptr<const TLYLogFile>>& files) {
  LogDeleted(files, kTLYNumFilesDeletedOversize, kTLYSizeofFilesDeletedOversize,
             /*by_age=*/false);
}

void TLYTallylineMetaLogger::logDeletingOverTTLLogFiles(
    const std::vector<std::shared_ptr<const TLYLogFile>>& files) {
  LogDeleted(files, kTLYNumFilesDeletedTTLExpired,
             kTLYAgeOfFilesDeletedTTLExpired, /*by_age=*/true);
}

void TLYTallylineMetaLogger::logUploadTime(int64_t startTime, int64_t endTime,
                                           const platform::ErrorPtr& error) {
  const char* name = kTLYUploadSuccessDuration;
  // Only the URL-loading domain combined with the not-connected code selects the no-internet
  // counter. The same code under another domain, or any other code, counts as a failure. A null
  // error counts as success.
  if (error != nullptr) {
    name = error->domain() == platform::kUrlLoadingErrorDomain &&
                   error->code() ==
                       platform::kUrlLoadingErrorNotConnectedToInternet
               ? kTLYUploadNoInternetDuration
               : kTLYUploadFailedDuration;
  }
  Count(name, nullptr, endTime - startTime);
}

void TLYTallylineMetaLogger::flushCountersToLogger() {
  auto_counters_->flushCountersToLogger();
}

void TLYTallylineMetaLogger::logCounters(
    const std::shared_ptr<TLYTallylineCounters>& counters) {
  // Hands finished counter records to the wrapped logger, which logs them as events of its own log
  // source.
  logger_->logCounters(counters);
}

bool TLYTallylineMetaLogger::shouldLogCounters() {
  return flags_->shouldLogMetaCounters();
}

int64_t TLYTallylineMetaLogger::maxCounterCount() {
  return flags_->maxMetaCountersCount();
}
