#ifndef IPHONE_SHARED_METRICS_PSEUDONYMOUSID_CLASSES_VSPPSEUDONYMOUSIDSTORE_H_
#define IPHONE_SHARED_METRICS_PSEUDONYMOUSID_CLASSES_VSPPSEUDONYMOUSIDSTORE_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"
#include "platform/http/http_url_response.h"
#include "platform/http/url_request.h"

class VSPPseudonymousIDStore;

// Told when the identifier was reset (set to empty). Called on the writing
// thread once the store has let go of its lock, so it may call the store
// again.
class VSPPseudonymousIDObserver {
 public:
  virtual ~VSPPseudonymousIDObserver() = default;
  virtual void pseudonymousIDDidReset(VSPPseudonymousIDStore& store) = 0;
};

// The device's pseudonymous identifier: an opaque token the maker's servers
// hand out as the cookie "NID" and that non-anonymous requests send back. One
// store serves the process, and through the file
// "VSPPseudonymousID/value.txt" in the shared application group's container,
// every application of the group. The store is off until the host enables it;
// while off it neither reads nor writes, except through the two
// ...WithoutCheckingEnabledStatus operations.
//
// An identifier read from the shared file or seeded from the shared defaults
// (which other applications can write) counts only when it is a valid cookie
// value; rejected values are logged by their length, never in the clear.
// Every failure is logged through the shared logger and turns into no
// identifier for reads and nothing written for writes.
class VSPPseudonymousIDStore {
 public:
  // Process-wide state, under the class lock.
  static std::shared_ptr<VSPPseudonymousIDStore> sharedInstance();
  // The folder that holds the store's folder; none is the shared container.
  // Refused (a caller's error) once the shared instance exists.
  static void setDefaultDirectory(std::optional<std::string> directory);
  static void enable();
  static void disableForTest();
  // Switches off and drops the shared instance.
  static void deallocateForTest();
  static bool isEnabled();
  // Empties the shared instance's identifier, when there is one.
  static void resetVantorUsageID();

  VSPPseudonymousIDStore() = default;
  VSPPseudonymousIDStore(const VSPPseudonymousIDStore&) = delete;
  VSPPseudonymousIDStore& operator=(const VSPPseudonymousIDStore&) = delete;

  // Prepares the folder and the file once; retried at every call until it
  // succeeds.
  bool initializeStorage();
  // "<base>/VSPPseudonymousID/value.txt"; "" when there is no base folder.
  std::string pseudonymousIDURL();

  // None while off.
  std::optional<std::string> pseudonymousID();
  std::optional<std::string> readOnlyPseudonymousID();
  // None when there is no valid identifier.
  std::optional<std::string> pseudonymousIDWithoutCheckingEnabledStatus();

  // Ignored while off. None resets (the empty value).
  void setPseudonymousID(std::optional<std::string> value);
  // An invalid value is skipped; the empty value tells every live observer,
  // once, whether or not the write succeeded.
  void setPseudonymousIDWithoutCheckingEnabledStatus(
      std::optional<std::string> value);

  // A cookie value (RFC 6265): printable ASCII from "!" to "~" without
  // '"', ',', ';' and '\', possibly between two double quotes; "" too.
  bool isValidPseudonymousID(absl::string_view value) const;

  // While on: the header "Cookie" becomes "NID=<identifier>" ("NID=" without
  // one), replacing any Cookie header of the request.
  void updateRequestWithPseudonymousID(platform::MutableUrlRequest& request);
  // While on: stores the value of every "NID" cookie the reply sets, in order
  // (the last one wins).
  void setPseudonymousIDFromResponse(const platform::HttpUrlResponse* response);

  // Observers are held weakly and drop out when released.
  void addObserver(const std::shared_ptr<VSPPseudonymousIDObserver>& observer);
  void removeObserver(const VSPPseudonymousIDObserver* observer);

 private:
  // The instance lock; the class lock may be taken inside it, never the
  // other way round.
  base::Mutex mu_;
  bool has_initialized_storage_ ABSL_GUARDED_BY(mu_) = false;
  struct ObserverEntry {
    const VSPPseudonymousIDObserver* key;
    std::weak_ptr<VSPPseudonymousIDObserver> observer;
  };
  std::vector<ObserverEntry> observers_ ABSL_GUARDED_BY(mu_);
};

#endif  // IPHONE_SHARED_METRICS_PSEUDONYMOUSID_CLASSES_VSPPSEUDONYMOUSIDSTORE_H_
