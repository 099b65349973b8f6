// The fakes stand in for the platform in every engine test, so their own
// contract is tested here: what they record, when they block, and that they
// never call back synchronously.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/engine_threads.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/fake_datapath.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/notification_recorder.h"
#include "testing/engine/scripted_http_fetcher.h"

namespace privacy::tundra::fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the expiries a ManualTimer delivers, and can start a follow-up timer
// from inside one.
class ExpiryLog {
 public:
  // The lambda captures `this` and replaces any earlier handler, so the log must outlive every
  // expiry the timer delivers.
  explicit ExpiryLog(ManualTimer* timer) : timer_(timer) {
    timer_->timer_expiry = [this](int timer_id) { OnExpiry(timer_id); };
  }
  // The chain is not one-shot: every time `expiring_id` fires, OnExpiry starts `new_id`, and its
  // duration counts from the virtual time of that expiry.
  void ChainOnExpiry(int expiring_id, int new_id, absl::Duration duration) {
    chain_from_ = expiring_id;
    chain_id_ = new_id;
    chain_duration_ = duration;
  }
  std::vector<std::pair<int, absl::Time>> fired() const { return fired_; }

 private:
  // In AdvanceBy and FireNext the timer moves virtual time to the deadline before calling back, so
  // the recorded time is the timer's deadline. Starting a timer here works because expiries are
  // delivered with no timer lock held.
  void OnExpiry(int timer_id) {
    fired_.emplace_back(timer_id, timer_->Now());
    if (timer_id == chain_from_) {
      EXPECT_TRUE(timer_->StartTimer(chain_id_, chain_duration_).ok());
    }
  }

  ManualTimer* timer_;
  std::vector<std::pair<int, absl::Time>> fired_;
  // -1 marks that no chain is set, so no expiry starts a follow-up until ChainOnExpiry is called,
  // unless a timer itself uses id -1.
  int chain_from_ = -1;
  int chain_id_ = -1;
  absl::Duration chain_duration_;
};

// Trace: timers 0, 1 and 2 fall due at 3 s, 1 s and 10 s. Timer 1 fires at 1 s and starts timer 3
// for 1 s, which makes it due at 2 s; then 3 fires at 2 s and 0 at 3 s. Timer 2 is past the 5 s
// target and stays pending.
TEST(ManualTimerTest,
     AdvanceFiresDueTimersInDeadlineOrderIncludingChainedOnes) {
  FakeClock clock;
  const absl::Time start = clock.Now();
  ManualTimer timer(&clock);
  ExpiryLog log(&timer);
  ASSERT_TRUE(timer.StartTimer(0, absl::Seconds(3)).ok());
  ASSERT_TRUE(timer.StartTimer(1, absl::Seconds(1)).ok());
  ASSERT_TRUE(timer.StartTimer(2, absl::Seconds(10)).ok());
  log.ChainOnExpiry(/*expiring_id=*/1, /*new_id=*/3, absl::Seconds(1));

  // Timer 3 did not exist when AdvanceBy began, yet it is counted, because each step looks again
  // for the earliest pending timer.
  EXPECT_EQ(timer.AdvanceBy(absl::Seconds(5)), 3);
  EXPECT_THAT(log.fired(), ElementsAre(std::pair(1, start + absl::Seconds(1)),
                                       std::pair(3, start + absl::Seconds(2)),
                                       std::pair(0, start + absl::Seconds(3))));
  EXPECT_EQ(clock.Now(), start + absl::Seconds(5));
  EXPECT_THAT(timer.PendingIds(), ElementsAre(2));
  // PendingDuration is the duration the timer was started with, not the time left (which would be
  // 5 s here).
  EXPECT_EQ(timer.PendingDuration(2), absl::Seconds(10));
}

TEST(ManualTimerTest, RecordsStartsAndCancelsAndRefusesDuplicates) {
  ManualTimer timer;
  ExpiryLog log(&timer);
  ASSERT_TRUE(timer.StartTimer(4, absl::Milliseconds(500)).ok());
  // A running id is refused, and refused starts are not logged, so only ids 4 and 6 appear in
  // starts() below.
  EXPECT_EQ(timer.StartTimer(4, absl::Seconds(1)),
            absl::FailedPreconditionError("timer_id 4 already exists."));
  timer.FailNextStart(absl::InternalError("unable to create timer source"));
  EXPECT_EQ(timer.StartTimer(5, absl::Seconds(1)),
            absl::InternalError("unable to create timer source"));
  EXPECT_TRUE(timer.StartTimer(6, absl::Seconds(1))
                  .ok());  // Only the next start fails.
  timer.CancelTimer(4);
  // Cancelling an id that never existed is still logged in cancels().
  timer.CancelTimer(99);

  ASSERT_EQ(timer.starts().size(), 2u);
  EXPECT_EQ(timer.starts()[0].timer_id, 4);
  EXPECT_EQ(timer.starts()[0].duration, absl::Milliseconds(500));
  EXPECT_EQ(timer.starts()[1].timer_id, 6);
  EXPECT_THAT(timer.cancels(), ElementsAre(4, 99));
  EXPECT_FALSE(timer.IsPending(4));
  // Fire of a timer that is not pending returns false and never calls the handler.
  EXPECT_FALSE(timer.Fire(4));  // Cancelled timers never fire on their own...
  EXPECT_THAT(log.fired(), IsEmpty());
  timer.DeliverExpiry(4);  // ...but a late platform expiry can be staged.
  // DeliverExpiry called the handler at once, so 4 is logged before 6; after 6, nothing is pending
  // and FireNext returns no id.
  EXPECT_EQ(timer.FireNext(), 6);
  EXPECT_EQ(timer.FireNext(), std::nullopt);
  ASSERT_EQ(log.fired().size(), 2u);
  EXPECT_EQ(log.fired()[0].first, 4);
  EXPECT_EQ(log.fired()[1].first, 6);
}

TEST(NotificationRecorderTest, RecordsEventsWithTheirLooperAndWaitsForTheNth) {
  NotificationRecorder recorder;
  utils::LooperThread looper("Tundra Looper");
  // All four notifications are sent from one task on the looper, while the test thread waits for
  // them.
  looper.Post([&] {
    ConnectingStatus connecting;
    connecting.set_is_blocking_traffic(true);
    recorder.Connecting(connecting);
    recorder.Initialized();
    DisconnectionStatus disconnected;
    disconnected.set_code(4);
    disconnected.set_message("Waiting to reconnect");
    recorder.Disconnected(disconnected);
    NetworkInfo network;
    network.set_network_type(WIFI);
    recorder.NetworkDisconnected(network, absl::UnavailableError("gone"));
  });
  // The index is zero-based: waiting for index 3 returns once the fourth event has arrived.
  std::optional<RecordedNotification> fourth = recorder.WaitForEventAt(3);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(fourth->name, "NetworkDisconnected");
  EXPECT_EQ(fourth->network_info.network_type(), WIFI);
  EXPECT_EQ(fourth->status, absl::UnavailableError("gone"));
  // The looper name is taken when each event is recorded, which shows the callback ran on the
  // looper the task was posted to.
  EXPECT_EQ(fourth->looper_name, "Tundra Looper");

  EXPECT_THAT(recorder.names(),
              ElementsAre("Connecting", "Initialized", "Disconnected",
                          "NetworkDisconnected"));
  EXPECT_THAT(recorder.FirstNames(2), ElementsAre("Connecting", "Initialized"));
  // Asking for more names than there are events returns every event rather than failing.
  EXPECT_THAT(recorder.FirstNames(9),
              ElementsAre("Connecting", "Initialized", "Disconnected",
                          "NetworkDisconnected"));
  std::vector<RecordedNotification> events = recorder.events();
  EXPECT_TRUE(events[0].connecting_status.is_blocking_traffic());
  EXPECT_EQ(events[2].disconnection_status.message(), "Waiting to reconnect");

  recorder.Crashed();  // Not on a looper.
  EXPECT_EQ(recorder.events().back().looper_name, "");
  // Five events exist, so a wait for six gives up after 1 ms and returns false.
  EXPECT_FALSE(recorder.WaitForCount(6, absl::Milliseconds(1)));
  recorder.Clear();
  EXPECT_EQ(recorder.size(), 0);
}

TEST(ScriptedHttpFetcherTest, AnswersByUrlAndRecordsRequests) {
  ScriptedHttpFetcher fetcher;
  // A fixed response answers every request to that URL; a handler instead builds each reply from
  // the request it receives.
  fetcher.SetResponse("https://auth/publickey",
                      ScriptedHttpFetcher::JsonResponse(200, R"({"pem":"x"})"));
  fetcher.SetHandler("https://auth/echo", [](const HttpRequest& request) {
    return ScriptedHttpFetcher::ProtoResponse(200, request.proto_body());
  });
  HttpRequest request;
  request.set_url("https://auth/publickey");
  request.set_json_body("{}");
  HttpResponse response = fetcher.PostJson(request);
  EXPECT_EQ(response.status().code(), 200);
  // JsonResponse(200, ...) carries the reason text "OK" along with the code.
  EXPECT_EQ(response.status().message(), "OK");
  EXPECT_EQ(response.json_body(), R"({"pem":"x"})");

  request.set_url("https://auth/echo");
  request.set_proto_body("\x01\x02");
  response = fetcher.PostJson(request);
  EXPECT_EQ(response.proto_body(), "\x01\x02");
  // A proto reply leaves the JSON body unset.
  EXPECT_FALSE(response.has_json_body());

  request.set_url("https://nowhere");
  response = fetcher.PostJson(request);
  // A URL with no script still gets an answer: 404 "Not Found" with a JSON body that is set but
  // empty.
  EXPECT_EQ(response.status().code(), 404);
  EXPECT_EQ(response.status().message(), "Not Found");
  EXPECT_TRUE(response.has_json_body());
  EXPECT_EQ(response.json_body(), "");

  // All three requests are logged, including the one that had no script.
  ASSERT_EQ(fetcher.requests().size(), 3u);
  EXPECT_EQ(fetcher.RequestsTo("https://auth/echo").size(), 1u);
}

TEST(ScriptedHttpFetcherTest, HeldRepliesWaitForRelease) {
  ScriptedHttpFetcher fetcher;
  fetcher.SetResponse("https://slow",
                      ScriptedHttpFetcher::JsonResponse(200, "late"));
  // Holding makes PostJson for this URL block on the caller's thread until ReleaseReplies.
  fetcher.HoldReplies("https://slow");
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    HttpRequest request;
    request.set_url("https://slow");
    EXPECT_EQ(fetcher.PostJson(request).json_body(), "late");
    answered = true;
  });
  // This returns once the caller is blocked inside PostJson, which is why `answered` must still be
  // false.
  ASSERT_TRUE(fetcher.WaitForHeldCalls(1));
  EXPECT_FALSE(answered.load());
  HttpRequest other;
  other.set_url("https://fast");
  // This call runs on the test thread, so it would hang if holding applied to every URL.
  EXPECT_EQ(fetcher.PostJson(other).status().code(),
            404);  // Other URLs are not held.
  fetcher.ReleaseReplies();
  caller.join();
  EXPECT_TRUE(answered.load());
}

TEST(ScriptedHttpFetcherTest, LooksUpScriptedNames) {
  ScriptedHttpFetcher fetcher;
  // Each name is given either an address or a failing status.
  fetcher.SetDnsAnswer("forvik.example", std::string("192.0.2.1"));
  fetcher.SetDnsAnswer("broken.example",
                       absl::InternalError("getaddrinfo error: x"));
  EXPECT_EQ(fetcher.LookupDns("forvik.example").value(), "192.0.2.1");
  EXPECT_EQ(fetcher.LookupDns("broken.example").status(),
            absl::InternalError("getaddrinfo error: x"));
  // A name with no script fails with NotFound, and that lookup is logged like every other.
  EXPECT_EQ(fetcher.LookupDns("unknown.example").status(),
            absl::NotFoundError("Cannot convert host to IP address"));
  EXPECT_THAT(
      fetcher.dns_lookups(),
      ElementsAre("forvik.example", "broken.example", "unknown.example"));
}

TEST(FakeOAuthTest, AnswersScriptedTokensAndCanHang) {
  FakeOAuth oauth;
  // Until SetToken is called, every token request gets the default token.
  EXPECT_EQ(oauth.GetOAuthToken().value(), FakeOAuth::kDefaultToken);
  oauth.SetToken(
      absl::InternalError("Failed to get the OAuth token: Timeout."));
  EXPECT_EQ(oauth.GetOAuthToken().status(),
            absl::InternalError("Failed to get the OAuth token: Timeout."));
  EXPECT_EQ(
      oauth.GetAttestationData("nonce").status(),
      absl::UnimplementedError("GetAttestationData() not available on iOS"));
  // The nonce is logged even though the call fails.
  EXPECT_THAT(oauth.attestation_nonces(), ElementsAre("nonce"));

  oauth.SetToken(std::string(""));
  oauth.HoldTokens();
  // Holding blocks GetOAuthToken on the caller thread, which returns the scripted token once it is
  // released.
  std::thread caller([&] { EXPECT_EQ(oauth.GetOAuthToken().value(), ""); });
  ASSERT_TRUE(oauth.WaitForHeldCalls(1));
  oauth.ReleaseTokens();
  caller.join();
  // Three token requests ran in all: the default token, the error, and the held call.
  EXPECT_EQ(oauth.token_calls(), 3);
}

// Counts the data-path events a session would receive, and on which looper.
class SessionStandIn : public DatapathInterface::NotificationInterface {
 public:
  void DatapathEstablished() override { Record("Established"); }
  void DatapathFailed(const absl::Status& status) override {
    Record("Failed: " + std::string(status.message()));
  }
  void DatapathPermanentFailure(const absl::Status& status) override {
    Record("Permanent: " + std::string(status.message()));
  }
  // These hooks record nothing; only the establishment and failure events are checked.
  void DoRekey() override {}
  void DoUplinkMtuUpdate(int, int) override {}
  void DoDownlinkMtuUpdate(int) override {}

  std::vector<std::string> events() const {
    absl::MutexLock lock(&mutex_);
    return events_;
  }

 private:
  // Each event gets a suffix naming the delivering looper, or "off looper", so a test can tell
  // which thread delivered the callback.
  void Record(std::string event) {
    utils::LooperThread* looper = utils::LooperThread::GetCurrentLooper();
    absl::MutexLock lock(&mutex_);
    events_.push_back(
        event + (looper != nullptr ? " on " + looper->name() : " off looper"));
  }

  // The lock is needed because events are recorded on the session looper while the test thread
  // reads them.
  mutable absl::Mutex mutex_;
  std::vector<std::string> events_;
};

TEST(FakeVpnServiceTest, BuildsDataPathsThatRecordCallsAndPostEvents) {
  FakeVpnService vpn;
  // The setup hook gets the probe of a datapath the service builds, here so that SetKeyMaterials
  // fails.
  vpn.SetDatapathSetup([](FakeDatapathProbe& probe) {
    probe.SetKeyMaterialsResult(absl::InternalError("rekey"));
  });
  auto looper = std::make_unique<utils::LooperThread>("Session Looper 1");
  TundraConfig config;
  config.set_service_type("svc");
  std::unique_ptr<DatapathInterface> datapath =
      vpn.BuildDatapath(config, looper.get(), nullptr);
  ASSERT_NE(datapath, nullptr);
  // The probe is shared, so it stays readable after the datapath itself is destroyed below.
  std::shared_ptr<FakeDatapathProbe> probe = vpn.datapath(0);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->config().service_type(), "svc");
  EXPECT_EQ(probe->looper(), looper.get());

  SessionStandIn session;
  // Without a registered handler, a post returns false and delivers nothing.
  EXPECT_FALSE(probe->PostEstablished());  // No handler yet.
  datapath->RegisterNotificationHandler(&session);

  NetworkInfo network;
  network.set_network_type(CELLULAR);
  const Endpoint endpoint = GetEndpointFromHostPort("192.0.2.1:2153").value();
  // A switch without network info is refused but still logged, which is why two calls appear
  // below.
  EXPECT_EQ(datapath->SwitchNetwork(7, endpoint, std::nullopt, 1),
            absl::InvalidArgumentError("network_info is unset"));
  EXPECT_TRUE(datapath->SwitchNetwork(7, endpoint, network, 2).ok());
  TransformParams params;
  params.mutable_ipsec()->set_downlink_spi(9);
  // The scripted error is returned, yet the params are still kept in key_materials().
  EXPECT_EQ(datapath->SetKeyMaterials(params), absl::InternalError("rekey"));
  datapath->PrepareForTunnelSwitch();
  datapath->SwitchTunnel();
  DatapathDebugInfo debug;
  probe->SetDebugInfo([] {
    DatapathDebugInfo info;
    info.set_uplink_packets_read(5);
    return info;
  }());
  // GetDebugInfo copies the info set on the probe into the caller's object.
  datapath->GetDebugInfo(&debug);
  EXPECT_EQ(debug.uplink_packets_read(), 5);

  ASSERT_EQ(probe->switch_network_calls().size(), 2u);
  // The first argument of SwitchNetwork is logged as `uplink_spi` and the last as `counter`.
  EXPECT_EQ(probe->switch_network_calls()[1].uplink_spi, 7u);
  EXPECT_EQ(probe->switch_network_calls()[1].endpoint.host_port(),
            "192.0.2.1:2153");
  EXPECT_EQ(probe->switch_network_calls()[1].network_info->network_type(),
            CELLULAR);
  EXPECT_EQ(probe->switch_network_calls()[1].counter, 2);
  EXPECT_EQ(probe->key_materials()[0].ipsec().downlink_spi(), 9u);
  EXPECT_EQ(probe->prepare_for_tunnel_switch_calls(), 1);
  EXPECT_EQ(probe->switch_tunnel_calls(), 1);

  EXPECT_TRUE(probe->PostEstablished());
  EXPECT_TRUE(probe->PostFailed(absl::DeadlineExceededError("slow")));
  datapath->Stop();
  // Once the datapath is stopped, posts return false, so the session never receives this failure.
  EXPECT_FALSE(probe->PostPermanentFailure(
      absl::InternalError("late")));  // Nothing after Stop().
  datapath.reset();
  EXPECT_FALSE(probe->alive());
  EXPECT_EQ(probe->stop_calls(), 1);  // Still readable.
  looper.reset();                     // Drains the posted events.
  // Only the two events posted before Stop arrive, and both come on the session looper, so the
  // fake posts them rather than calling the handler at once.
  EXPECT_THAT(session.events(),
              ElementsAre("Established on Session Looper 1",
                          "Failed: slow on Session Looper 1"));
}

TEST(FakeVpnServiceTest, RecordsTunnels) {
  FakeVpnService vpn;
  TunFdData tunnel;
  tunnel.set_mtu(1395);
  EXPECT_TRUE(vpn.CreateTunnel(tunnel).ok());
  EXPECT_TRUE(vpn.tunnel_open());
  vpn.CloseTunnel();
  // The second close is still counted, as close_tunnel_calls() shows below.
  vpn.CloseTunnel();  // Harmless without a tunnel.
  EXPECT_FALSE(vpn.tunnel_open());
  vpn.SetCreateTunnelResult(absl::InternalError("no tunnel"));
  // A failed create is counted but is not added to created_tunnels(), and the tunnel stays closed.
  EXPECT_EQ(vpn.CreateTunnel(tunnel), absl::InternalError("no tunnel"));
  EXPECT_EQ(vpn.create_tunnel_calls(), 2);
  EXPECT_EQ(vpn.close_tunnel_calls(), 2);
  ASSERT_EQ(vpn.created_tunnels().size(), 1u);
  EXPECT_EQ(vpn.created_tunnels()[0].mtu(), 1395);
  EXPECT_FALSE(vpn.tunnel_open());
}

TEST(EngineThreadsTest, CountsLoopersUntilTheirThreadsHaveGone) {
  // The baseline may include threads left by earlier tests, so counts are checked against it
  // rather than against zero.
  const int before = EngineThreadCount();
  ASSERT_GE(before, 0);
  auto looper = std::make_unique<utils::LooperThread>("Session Looper 1");
  absl::Notification named;  // The thread names itself before its first task.
  // Waiting for this task makes sure the thread has named itself before the count is read.
  looper->Post([&] { named.Notify(); });
  named.WaitForNotification();
  EXPECT_EQ(EngineThreadCount(), before + 1);
  // A looper that stays keeps the count up until the wait gives up.
  EXPECT_EQ(WaitForEngineThreadCount(before, absl::Milliseconds(20)),
            before + 1);
  looper.reset();
  // The count is checked through the wait rather than at once, so the check holds until the
  // looper's thread has gone.
  EXPECT_EQ(WaitForEngineThreadCount(before), before);
}

}  // namespace
}  // namespace privacy::tundra::fakes
