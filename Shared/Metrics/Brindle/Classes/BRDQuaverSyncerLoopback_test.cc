// One sync over the real HTTP stand-in against a loopback server.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/http/gzip_data.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_accounts.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/http_server/loopback_http_server.h"

namespace {

using vt_testing::BrindleStoreWriter;

// The run is driven end to end through syncWithCallback against a local server, then the request
// the server received, the parsed body, the stored uncommitted snapshot and the captured log lines
// are each checked.
TEST(QuaverSyncerLoopbackTest, PostsTheGzippedRequestWithItsHeaders) {
  // kNow is passed to the package's registration and, multiplied by 1000, to the fake clock, which
  // takes milliseconds.
  constexpr int64_t kNow = 1800000000;
  auto logger = std::make_shared<platform::logger::CapturingLogger>();
  // Every log line the run writes lands in this capturing logger, so the loop at the end can scan
  // all of them for the token.
  platform::logger::ScopedSharedLogger scopedLogger(logger);
  vt_testing::ScopedBrindleRoots roots;
  // The pseudonymous ID store is pointed at a temporary directory here and reset to its default at
  // the end of the test.
  VSPPseudonymousIDStore::setDefaultDirectory(roots.temp().Child("pid"));
  BrindleStoreWriter::WriteRegistration(
      BrindleStoreWriter::Registration("p", 1, "com.example.app", kNow));

  // The canned answer covers one scope: package "p", version 1, auth token index 0, which is the
  // position of "u1" among the authenticated ids. Its server configuration version of 9 is checked
  // against the stored snapshot later.
  EXQExperimentsAndConfigsResponse response;
  response.set_server_configuration_version(9);
  EXQApplicationResponse* answered = response.add_application_response();
  answered->mutable_scope()->set_config_package("p");
  answered->mutable_scope()->set_version_code(1);
  answered->mutable_scope()->mutable_device_account()->set_auth_token_index(0);
  // The server answers every request with the same serialized bytes, status 200 and a protobuf
  // content type.
  auto server = vt_testing::LoopbackHttpServer::Start(
      [bytes =
           response.SerializeAsString()](const vt_testing::HttpServerRequest&) {
        return vt_testing::HttpServerResponse::Text(
            200, "application/x-protobuf", bytes);
      });
  ASSERT_TRUE(server.ok()) << server.status();
  // The sync endpoint is set to the local server's base URL, so the path checked below is what the
  // syncer appends to it; the setting is reset at the end.
  BRDSyncSettings::setServerBaseURL((*server)->Url(""));

  auto clock = std::make_shared<vt_testing::FakeClock>();
  clock->SetCurrentTimeMilliseconds(kNow * 1000);
  auto service = std::make_shared<platform::SessionFetcherService>();
  // One signed-in account with token "tokA" is passed, with no override URL, no HTTP allowance, no
  // sync-after configuration and no forced syncs.
  auto syncer = BRDQuaverSyncer::initWithAccounts(
      {vt_testing::FakeBrindleAccount::WithToken("u1", "tokA")}, std::nullopt,
      false, clock, std::make_shared<VSPPseudonymousIDStore>(), nullptr, false,
      std::make_shared<vt_testing::FakeInternalBrindleFlags>(),
      platform::SerialQueue::Create("work"), service);
  // The promise carries the callback's error back to this thread; the protocol promises exactly
  // one call, and set_value would throw on a second one.
  std::promise<platform::ErrorPtr> done;
  syncer->syncWithCallback(
      [&done](bool, platform::ErrorPtr error, bool,
              std::shared_ptr<BRDQuaverSyncInfo>,
              std::shared_ptr<BRDPeriodicTaskInfo>) { done.set_value(error); });
  std::future<platform::ErrorPtr> future = done.get_future();
  // A run that never reports fails here after 30 seconds instead of blocking the test.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  platform::ErrorPtr error = future.get();
  // The streamed message is only built when the check fails, so description() is only called on a
  // non-null error.
  EXPECT_EQ(error, nullptr) << error->description();

  ASSERT_EQ((*server)->requests().size(), 1u);
  const vt_testing::HttpServerRequest seen = (*server)->requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/experimentsandconfigs/v1/getExperimentsAndConfigs");
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(seen.Header("Content-Encoding"), "gzip");
  // One authenticated id gives one token, so nothing is joined with "+".
  EXPECT_EQ(seen.Header("Authorization"), "Bearer tokA");
  // The body is gzipped, as the Content-Encoding header says, so it is unzipped before it is
  // parsed.
  std::optional<std::string> body = platform::GunzippedData(seen.body);
  ASSERT_TRUE(body.has_value());
  EXQExperimentsAndConfigsRequest request;
  ASSERT_TRUE(request.ParseFromString(*body));
  EXPECT_EQ(request.client_type(), 65);
  // The single registered package is requested once for "u1" and once for the logged-out account
  // that is added to every run.
  ASSERT_EQ(request.application_request_size(), 2);
  // The scope answered at index 0 is written as u1's uncommitted snapshot of "p".
  EXPECT_EQ(BrindleStoreWriter::ReadUncommitted("p", "u1")
                ->server_configuration_version(),
            9);

  // The syncer's logs may carry account ids but never a token.
  for (const std::string& text : logger->texts()) {
    EXPECT_EQ(text.find("tokA"), std::string::npos) << text;
  }
  BRDSyncSettings::setServerBaseURL(std::nullopt);
  VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
}

}  // namespace
