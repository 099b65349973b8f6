// One run of the containing app, from the start request to the stop: asks the
// system for the tunnel, connects to the extension's channel as the app, says
// each status change, the tunnel's settings and the forwarded log lines, has
// the system probe the tunnel when asked to, and asks for the stop once
// interrupted or once the probe is done. Every time-out goes through the clock
// it is given, so that a test runs it on virtual time; the `containing_app`
// program gives it the steady clock and stdout.

#ifndef TESTING_CONTAINING_APP_CONTAINING_APP_RUN_H_
#define TESTING_CONTAINING_APP_CONTAINING_APP_RUN_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/clock.h"
#include "platform/foundation/value.h"

namespace vt_testing {

struct ContainingAppSettings {
  // The extension's mach service name; the system's service is named after it.
  std::string service;
  platform::Value::Dictionary start_options;
  // Echo requests the system sends through the tunnel once it started; 0 for
  // no probe.
  int probe = 0;
  int connect_timeout_seconds = 30;
};

struct ContainingAppOutcome {
  // 0 when the tunnel connected and stopped when asked to (and a probe got
  // every answer); otherwise the program's exit status, with `failure` saying
  // why.
  int exit_code = 0;
  std::string failure;
};

class ContainingAppRun {
 public:
  // Gets each line the app says; the connections' threads and the run's own
  // call it, possibly at the same time.
  using LineSink = std::function<void(const std::string& line)>;

  ContainingAppRun(ContainingAppSettings settings, platform::Clock& clock,
                   LineSink say);
  ~ContainingAppRun();
  ContainingAppRun(const ContainingAppRun&) = delete;
  ContainingAppRun& operator=(const ContainingAppRun&) = delete;

  // From any thread: the person asked the app to quit (SIGINT or SIGTERM).
  // The run asks for the stop; before the tunnel connected, that is a
  // failure of its own.
  void Interrupt(int signal_number);

  // Runs until the system's session ends or the stop is overdue, and closes
  // the app's connections. Call once.
  ContainingAppOutcome Run();

  struct Events;

 private:
  const ContainingAppSettings settings_;
  platform::Clock& clock_;
  // Shared with the connections' handlers, which may still run after Run.
  const std::shared_ptr<Events> events_;
};

}  // namespace vt_testing

#endif  // TESTING_CONTAINING_APP_CONTAINING_APP_RUN_H_
