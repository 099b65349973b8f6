/*
 * Tests the pseudonymous-identifier store through the process-wide instance, with its base folder
 * pointed at a fresh temporary folder, logs captured and assertion reports recorded. SetUp drops
 * any earlier instance before setting the folder, because the folder is refused once an instance
 * exists. TearDown clears the folder again. A second fixture leaves the folder unset, so local
 * stores fall back to the group container and seed from its shared defaults.
 */
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Counts resets and records what the store returns from inside the callback; "unset" shows that no
// callback has run yet.
class CountingObserver final : public VSPPseudonymousIDObserver {
 public:
  void pseudonymousIDDidReset(VSPPseudonymousIDStore& store) override {
    ++resets;
    // Calling the store again on the same thread is allowed.
    seen = store.pseudonymousIDWithoutCheckingEnabledStatus();
  }
  int resets = 0;
  std::optional<std::string> seen = "unset";
};

class VSPPseudonymousIDStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before setDefaultDirectory: with an instance alive, the directory would be refused
    // and only an assertion recorded.
    VSPPseudonymousIDStore::deallocateForTest();
    VSPPseudonymousIDStore::setDefaultDirectory(base_.path());
    store_ = VSPPseudonymousIDStore::sharedInstance();
  }
  void TearDown() override {
    VSPPseudonymousIDStore::deallocateForTest();
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }

  std::string File() { return base_.Child("VSPPseudonymousID/value.txt"); }
  std::string Contents() {
    std::string text;
    EXPECT_EQ(platform::ReadDataFromFile(File(), &text), nullptr);
    return text;
  }
  void SetFile(const std::string& text) {
    // Prepares the store so the folder exists, then writes around the store, bypassing validation
    // and the on switch. This plants values the way another application could.
    ASSERT_TRUE(store_->initializeStorage());
    ASSERT_EQ(platform::WriteDataToFileAtomically(File(), text, 0644), nullptr);
  }
  // Takes the request by value, so each call works on a copy of the caller's request.
  std::optional<std::string> CookieOf(platform::MutableUrlRequest request) {
    store_->updateRequestWithPseudonymousID(request);
    return request.valueForHTTPHeaderField("Cookie");
  }
  platform::HttpUrlResponse Response(
      std::vector<std::pair<std::string, std::string>> fields,
      std::string url = "https://log.example.com/log") {
    return platform::HttpUrlResponse(std::move(url), 200, std::move(fields));
  }

  vt_testing::ScopedTempDir base_;
  std::shared_ptr<platform::logger::CapturingLogger> log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped_log_{log_};
  vt_testing::RecordingAssertionHandler assertions_;
  std::shared_ptr<VSPPseudonymousIDStore> store_;
};

TEST_F(VSPPseudonymousIDStoreTest, OffByDefaultExceptForTheBypasses) {
  EXPECT_FALSE(VSPPseudonymousIDStore::isEnabled());
  EXPECT_EQ(store_->pseudonymousIDURL(), File());
  // Works while off, since initializeStorage has no switch check.
  SetFile("abc");
  EXPECT_EQ(store_->pseudonymousID(), std::nullopt);
  EXPECT_EQ(store_->readOnlyPseudonymousID(), std::nullopt);
  // Ignored while off, so the file keeps "abc".
  store_->setPseudonymousID("new");
  EXPECT_EQ(Contents(), "abc");
  platform::MutableUrlRequest request("https://log.example.com/log");
  request.setValue("other=1", "Cookie");
  // While off, the existing header is left untouched rather than replaced.
  EXPECT_EQ(CookieOf(request), "other=1");
  const auto response = Response({{"Set-Cookie", "NID=zzz"}});
  store_->setPseudonymousIDFromResponse(&response);
  EXPECT_EQ(Contents(), "abc");

  // The bypasses read and write even while off.
  EXPECT_EQ(store_->pseudonymousIDWithoutCheckingEnabledStatus(), "abc");
  store_->setPseudonymousIDWithoutCheckingEnabledStatus("def");
  EXPECT_EQ(Contents(), "def");

  VSPPseudonymousIDStore::enable();
  EXPECT_TRUE(VSPPseudonymousIDStore::isEnabled());
  EXPECT_EQ(store_->pseudonymousID(), "def");
  EXPECT_EQ(store_->readOnlyPseudonymousID(), "def");
  VSPPseudonymousIDStore::disableForTest();
  EXPECT_EQ(store_->pseudonymousID(), std::nullopt);
}

TEST_F(VSPPseudonymousIDStoreTest, ValidValues) {
  // Quotes count only as an outer pair. Each later invalid case contains a byte outside the
  // allowed printable range or one of the excluded characters.
  const struct {
    std::string value;
    bool valid;
  } kCases[] = {
      {"", true},
      {"abc", true},
      {"\"abc\"", true},
      {"\"\"", true},
      {"!#$%&'()*+-./:<=>?@[]^_`{|}~", true},
      {"\"", false},
      {"a b", false},
      {"a,b", false},
      {"a;b", false},
      {"a\\b", false},
      {"a\"b", false},
      {"\"abc", false},
      {"caf\xc3\xa9", false},
      {"a\r\nX: y", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
  };
  // Turned on so that setPseudonymousID writes; "keep" restores a known file after every accepted
  // value.
  VSPPseudonymousIDStore::enable();
  SetFile("keep");
  for (const auto& c : kCases) {
    EXPECT_EQ(store_->isValidPseudonymousID(c.value), c.valid) << c.value;
    store_->setPseudonymousID(c.value);
    if (c.valid) {
      // Accepted values, including the empty one and quoted ones, are written exactly as given,
      // quotes kept.
      EXPECT_EQ(Contents(), c.value);
      SetFile("keep");
    } else {
      EXPECT_EQ(Contents(), "keep") << c.value;
    }
  }
  // Rejected values are logged by their length only.
  for (const std::string& text : log_->texts()) {
    // The three-byte value "a;b" shows only as its length.
    EXPECT_THAT(text, Not(HasSubstr("a;b")));
  }
  EXPECT_THAT(log_->texts(),
              Contains(HasSubstr("Skipped setting invalid pseudonymous ID: "
                                 "(3 bytes withheld)")));
}

TEST_F(VSPPseudonymousIDStoreTest, CookieHeaderReplacesAnyOther) {
  VSPPseudonymousIDStore::enable();
  platform::MutableUrlRequest request("https://log.example.com/log");
  request.setValue("a=1; b=2", "cookie");
  // The lower-case "cookie" field is replaced too; with nothing stored yet, the value is empty.
  EXPECT_EQ(CookieOf(request), "NID=");  // nothing stored yet
  store_->setPseudonymousID("xyz");
  EXPECT_EQ(CookieOf(request), "NID=xyz");
  platform::MutableUrlRequest updated("https://log.example.com/log");
  updated.setValue("a=1", "Cookie");
  store_->updateRequestWithPseudonymousID(updated);
  // Exactly one field remains, because the old Cookie header was replaced rather than added to.
  EXPECT_EQ(updated.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(updated.valueForHTTPHeaderField("Cookie"), "NID=xyz");
}

TEST_F(VSPPseudonymousIDStoreTest, AnInvalidSharedFileNeverReachesARequest) {
  VSPPseudonymousIDStore::enable();
  // Planted directly, past the setter's check. It is 19 bytes: four letters, CR LF, and 13 bytes
  // of header text.
  SetFile("evil\r\nX-Injected: 1");
  EXPECT_EQ(store_->pseudonymousID(), std::nullopt);
  platform::MutableUrlRequest request("https://log.example.com/log");
  // The rejected file value leaves the header at "NID=" instead of being sent.
  EXPECT_EQ(CookieOf(request), "NID=");
  for (const std::string& text : log_->texts()) {
    EXPECT_THAT(text, Not(HasSubstr("evil")));
  }
  EXPECT_THAT(log_->texts(),
              Contains(HasSubstr("Skipped reading invalid pseudonymous ID: "
                                 "(19 bytes withheld)")));
}

TEST_F(VSPPseudonymousIDStoreTest, ObserversHearOfEachResetOnce) {
  VSPPseudonymousIDStore::enable();
  auto a = std::make_shared<CountingObserver>();
  auto b = std::make_shared<CountingObserver>();
  auto gone = std::make_shared<CountingObserver>();
  store_->addObserver(a);
  // A second add of the same live observer is a no-op, so `a` counts each reset once.
  store_->addObserver(a);  // once only
  store_->addObserver(b);
  store_->addObserver(gone);
  // Released before any reset, so its weak entry has expired and it is never called.
  gone.reset();

  // A non-empty value is not a reset.
  store_->setPseudonymousID("abc");
  EXPECT_EQ(a->resets, 0);
  store_->setPseudonymousID("");
  EXPECT_EQ(a->resets, 1);
  // The callback ran after the lock was let go and read the now empty file, which yields none.
  EXPECT_EQ(a->seen, std::nullopt);  // the store answered from inside
  store_->setPseudonymousID(std::nullopt);
  EXPECT_EQ(a->resets, 2);
  // Goes through the shared instance, which is `store_` here, and resets it just as
  // setPseudonymousID(nullopt) does.
  VSPPseudonymousIDStore::resetVantorUsageID();
  EXPECT_EQ(a->resets, 3);
  EXPECT_EQ(b->resets, 3);
  store_->removeObserver(b.get());
  store_->setPseudonymousID("");
  EXPECT_EQ(a->resets, 4);
  EXPECT_EQ(b->resets, 3);
  // An invalid value is no reset.
  store_->setPseudonymousID("a b");
  EXPECT_EQ(a->resets, 4);
  // Off: resets through the store's switch do nothing.
  VSPPseudonymousIDStore::disableForTest();
  // resetVantorUsageID goes through setPseudonymousID, which checks the switch, so no reset
  // happens.
  VSPPseudonymousIDStore::resetVantorUsageID();
  EXPECT_EQ(a->resets, 4);
}

TEST_F(VSPPseudonymousIDStoreTest, IdentifierFromResponseCookies) {
  VSPPseudonymousIDStore::enable();
  // In the invalid case, the earlier valid NID is stored and the invalid one is then skipped. In
  // the foreign-domain case, the parser is expected to yield no cookie for this reply.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string url;
    std::string stored;
  } kCases[] = {
      {"last NID wins",
       {{"Set-Cookie", "NID=a; Path=/"},
        {"Set-Cookie", "OTHER=x"},
        {"set-cookie", "NID=b; HttpOnly"}},
       "https://log.example.com/log",
       "b"},
      {"another name changes nothing",
       {{"Set-Cookie", "SID=q"}},
       "https://log.example.com/log",
       "before"},
      {"an invalid value is skipped",
       {{"Set-Cookie", "NID=c"}, {"Set-Cookie", "NID=\"x"}},
       "https://log.example.com/log",
       "c"},
      {"no URL", {{"Set-Cookie", "NID=d"}}, "", "before"},
      {"a foreign domain is no cookie of this reply",
       {{"Set-Cookie", "NID=e; Domain=other.example.org"}},
       "https://log.example.com/log",
       "before"},
  };
  // Each case first stores "before" and clears the log, so every case's outcome and log are its
  // own; a case that changes nothing leaves "before".
  for (const auto& c : kCases) {
    store_->setPseudonymousID("before");
    log_->Clear();
    const platform::HttpUrlResponse response = Response(c.fields, c.url);
    store_->setPseudonymousIDFromResponse(&response);
    EXPECT_EQ(Contents(), c.stored) << c.name;
  }
  // Only the last case's log survives, and it is empty. So that cookie was dropped by the parser,
  // not by validation, which would have logged a line.
  EXPECT_THAT(log_->texts(),
              IsEmpty());  // the last case logs nothing
  // A null response returns silently; only the empty URL logs, which gives exactly one line.
  store_->setPseudonymousIDFromResponse(nullptr);
  const platform::HttpUrlResponse no_url = Response({}, "");
  store_->setPseudonymousIDFromResponse(&no_url);
  EXPECT_THAT(log_->texts(),
              ElementsAre(HasSubstr(
                  "Response URL was nil, could not set pseudonymous ID")));
}

TEST_F(VSPPseudonymousIDStoreTest, LateDefaultDirectoryIsRefused) {
  vt_testing::ScopedTempDir other;
  // SetUp already made the shared instance, so this call is refused: the assertion is recorded and
  // the path still uses base_.
  VSPPseudonymousIDStore::setDefaultDirectory(other.path());
  EXPECT_THAT(assertions_.descriptions(),
              ElementsAre("setDefaultDirectory should be called before "
                          "sharedInstance is initialized."));
  EXPECT_EQ(store_->pseudonymousIDURL(), File());
}

// Without a default directory the store lives in the shared container and
// seeds itself from the shared defaults.
class VSPPseudonymousIDStoreContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VSPPseudonymousIDStore::deallocateForTest();
    // Clears any earlier base folder so the store falls back to the container.
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }
  void TearDown() override { VSPPseudonymousIDStore::deallocateForTest(); }

  vt_testing::ScopedTempDir home_;
  platform::ScopedHomeDirectory scoped_home_{home_.path()};
  vt_testing::ScopedTempDir groups_;
  std::shared_ptr<platform::logger::CapturingLogger> log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped_log_{log_};
};

TEST_F(VSPPseudonymousIDStoreContainerTest, SeedsFromTheSharedDefaults) {
  // An absent key and an invalid seed both leave an empty file, which reads back as none.
  const struct {
    std::optional<std::string> seed;
    std::string file;
  } kCases[] = {
      {"seeded", "seeded"},
      {std::nullopt, ""},
      {"bad seed;", ""},
  };
  // Each case gets a fresh container root, so initializeStorage finds no file and seeds again.
  for (const auto& c : kCases) {
    vt_testing::ScopedTempDir groups;
    platform::ScopedApplicationGroupContainers containers(
        std::make_shared<const platform::ApplicationGroupContainers>(
            groups.path(),
            std::vector<std::string>{"group.com.vantor.common"}));
    auto defaults = vsp_vantorCommonDefaults();
    if (c.seed) {
      defaults->setObject(platform::Value(*c.seed),
                          "com.vantor.common.pseudonymous");
    } else {
      defaults->removeObjectForKey("com.vantor.common.pseudonymous");
    }
    // A local store that ignores the on switch, since only the bypass is used.
    VSPPseudonymousIDStore store;
    std::optional<std::string> expected;
    if (!c.file.empty()) expected = c.file;
    EXPECT_EQ(store.pseudonymousIDWithoutCheckingEnabledStatus(), expected);
    std::string text;
    ASSERT_EQ(platform::ReadDataFromFile(
                  groups.path() +
                      "/group.com.vantor.common/VSPPseudonymousID/value.txt",
                  &text),
              nullptr);
    EXPECT_EQ(text, c.file);
  }
  // The invalid seed appears in the log by its length only.
  for (const std::string& text : log_->texts()) {
    EXPECT_THAT(text, Not(HasSubstr("bad seed")));
  }
}

TEST_F(VSPPseudonymousIDStoreContainerTest, NoContainerMeansNoIdentifier) {
  // A containers object that grants nothing, so there is no base folder at all.
  platform::ScopedApplicationGroupContainers none(
      std::make_shared<const platform::ApplicationGroupContainers>());
  VSPPseudonymousIDStore store;
  // With no base folder, the path is the empty string.
  EXPECT_EQ(store.pseudonymousIDURL(), "");
  EXPECT_FALSE(store.initializeStorage());
  EXPECT_EQ(store.pseudonymousIDWithoutCheckingEnabledStatus(), std::nullopt);
  // Does nothing: initializeStorage fails again and logs.
  store.setPseudonymousIDWithoutCheckingEnabledStatus("abc");
  EXPECT_THAT(log_->texts(),
              Contains(HasSubstr("Shared App Groups unavailable")));

  // Retried until it works: the container appears later.
  platform::ScopedApplicationGroupContainers later(
      std::make_shared<const platform::ApplicationGroupContainers>(
          groups_.path(), std::vector<std::string>{"group.com.vantor.common"}));
  // The failed calls left the prepared flag unset, so this call retries and now finds the
  // container.
  EXPECT_TRUE(store.initializeStorage());
  store.setPseudonymousIDWithoutCheckingEnabledStatus("abc");
  EXPECT_EQ(store.pseudonymousIDWithoutCheckingEnabledStatus(), "abc");
}

}  // namespace
