/*
 * Drives the logging entry points against the shared multiplexer with a recording logger attached
 * and a capturing logger installed as the package's shared logger, then checks each built message
 * field by field. Cases cover placeholder file and function names, the type-code walk that finds
 * safe parameters, which levels and settings capture a stack and where it starts, the thread and
 * queue recorded, building without sending, and assertion reporting. The fixture turns the shared
 * multiplexer's capture flags back on after each test, so tests that switch them off affect no
 * others.
 */
#include "Shared/Logging/VSPLogInternal.h"

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/exception.h"
#include "platform/foundation/thread.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using logging_testing::MessageRecorder;

// An object that is not a safe parameter.
class Plain final : public platform::Object {
 public:
  absl::string_view class_name() const override { return "Plain"; }
  std::string description() const override { return "plain"; }
};

class VSPLogInternalTest : public ::testing::Test {
 protected:
  // Attaching the recorder to the process-wide multiplexer lets each test see what was sent. The
  // destructor detaches it and sets both capture flags back to true, because some tests switch
  // them off on that shared instance.
  VSPLogInternalTest() { multiplexer_->addSyncLogger(recorder_); }
  ~VSPLogInternalTest() override {
    multiplexer_->removeSyncLogger(recorder_);
    multiplexer_->setCaptureCallStack(true);
    multiplexer_->setCaptureCallStackAddresses(true);
  }

  std::shared_ptr<platform::logger::CapturingLogger> package_ =
      std::make_shared<platform::logger::CapturingLogger>();
  // While shared_ exists, package_ serves as the package's shared logger, so forwarded lines land
  // in package_->texts().
  platform::logger::ScopedSharedLogger shared_{package_};
  const std::shared_ptr<VSPLogMultiplexer>& multiplexer_ =
      VSPLogMultiplexer::sharedInstance();
  std::shared_ptr<MessageRecorder> recorder_ =
      std::make_shared<MessageRecorder>();
};

// Logs from a frame of its own and tells where that frame returns to.
ABSL_ATTRIBUTE_NOINLINE VSPLogMessage::Ptr LogFromHere(
    VSPLogLevel level, VSPLogMetadata::Ptr metadata, void** return_address) {
  *return_address = __builtin_return_address(0);
  // VSPLogInternal is always inlined, so the stack VSPLogInternalArgs asks for begins in this
  // function's frame, and that stack's frame 1 returns to the address stored above.
  auto message = VSPLogInternal(level, "here.cc", "LogFromHere", 1,
                                std::move(metadata), 0, nullptr, "line");
  // Keeps this frame on the stack across the call, so the frame layout the test expects holds.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return message;
}

// Empty for a null or symbol stack, because only address stacks are enumerated here.
std::vector<void*> Addresses(const VSPLogCallstack* callstack) {
  std::vector<void*> addresses;
  const auto* address_stack =
      dynamic_cast<const VSPLogAddressCallstack*>(callstack);
  if (address_stack == nullptr) return addresses;
  address_stack->enumerateAddressesWithBlock(
      [&](void* address, size_t, bool*) { addresses.push_back(address); });
  return addresses;
}

TEST_F(VSPLogInternalTest, BuildsSendsAndReturnsTheMessage) {
  // The object code covers the std::string and the word code covers the int; a std::string is not
  // a safe parameter, so no map results.
  const int types[] = {VSPLogParameterTypeObject, VSPLogParameterTypeWord};
  auto message = VSPLogInternal(VSPLogLevelInfo, "dir/file.cc", "Function", 33,
                                VSPLogMetadata::metadataWithComponent("c"), 2,
                                types, "%@ has %d", std::string("x"), 4);
  ASSERT_NE(message, nullptr);
  EXPECT_THAT(recorder_->messages(), ElementsAre(message));
  EXPECT_EQ(message->level(), VSPLogLevelInfo);
  EXPECT_EQ(message->format(), "%@ has %d");
  EXPECT_EQ(message->formattedString(), "x has 4");
  EXPECT_EQ(message->file(), "dir/file.cc");
  EXPECT_EQ(message->function(), "Function");
  EXPECT_EQ(message->line(), 33u);
  EXPECT_EQ(message->threadName(), platform::CurrentThreadName());
  // Called on the test's own thread outside any queue, so there is no queue label.
  EXPECT_EQ(message->dispatchQueueLabel(), std::nullopt);
  // Info level captures no stack.
  EXPECT_EQ(message->callstack(), nullptr);
  EXPECT_EQ(message->safeParameters(), std::nullopt);
  EXPECT_EQ(message->logMetadata()->component(), "c");
  // The forwarding logger passed it on to the logger package.
  EXPECT_THAT(package_->texts(), ElementsAre("Function x has 4"));
}

TEST_F(VSPLogInternalTest, MalformedFileAndFunctionTextsAreReplaced) {
  // Byte 0xFF makes the file text malformed UTF-8 and the function is null, so both get
  // placeholders. The null format leaves both the format and the text absent.
  auto message = VSPLogInternal(VSPLogLevelError, "bad\xff.cc", nullptr, 1,
                                nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(message->file(), "(invalid file)");
  EXPECT_EQ(message->function(), "(invalid function)");
  EXPECT_EQ(message->format(), std::nullopt);
  EXPECT_EQ(message->formattedString(), std::nullopt);
  // The reverse case, a null file and a malformed function, gives the same two placeholders.
  message = VSPLogInternal(VSPLogLevelError, nullptr, "f\xc0\xaf", 1, nullptr,
                           0, nullptr, "x");
  EXPECT_EQ(message->file(), "(invalid file)");
  EXPECT_EQ(message->function(), "(invalid function)");
}

TEST_F(VSPLogInternalTest, TypeCodesFindSafeParametersByPosition) {
  auto safe_string = VSPSafeStringParameter::parameterWithString("s", 1);
  auto safe_number =
      VSPSafeNumberParameter::parameterWithNumber(platform::Value(9), 2);
  auto passed_as_word = VSPSafeStringParameter::parameterWithString("w", 1);
  const Plain plain;
  // Code 7 describes no argument: the code after it describes safe_number.
  const int types[] = {1, 0, 1, 7, 1, 5, 0};
  // Trace by code index. At 0, code 1 takes safe_string, which is kept under key 0. At 1, code 0
  // takes 42. At 2, code 1 takes plain, which fails the prefix check. At 3, code 7 takes nothing.
  // At 4, code 1 takes safe_number, which is kept under key 4, not 3. At 5, code 5 takes 2.5. At
  // 6, code 0 takes passed_as_word, which a word code never inspects.
  auto message = VSPLogInternal(VSPLogLevelInfo, "f.cc", "f", 1, nullptr, 7,
                                types, "%@ %d %@ %@ %.1f %@", safe_string, 42,
                                plain, safe_number, 2.5, passed_as_word);
  EXPECT_EQ(message->formattedString(), "s 42 plain 9 2.5 w");
  ASSERT_TRUE(message->safeParameters().has_value());
  const VSPSafeParameterMap& parameters = *message->safeParameters();
  ASSERT_EQ(parameters.size(), 2u);
  // Compared as pointers, because the map shares the caller's shared_ptr rather than copying.
  EXPECT_EQ(parameters.at(0), safe_string);
  EXPECT_EQ(parameters.at(4), safe_number);
}

TEST_F(VSPLogInternalTest, TypeCodeWalkEdges) {
  auto safe = VSPSafeStringParameter::parameterWithString("s", 1);
  const int object[] = {1};
  // No count, or no safe parameter among the arguments: none.
  EXPECT_EQ(VSPLogInternal(2, "f", "f", 1, nullptr, 0, object, "%@", safe)
                ->safeParameters(),
            std::nullopt);
  EXPECT_EQ(VSPLogInternal(2, "f", "f", 1, nullptr, -3, object, "%@", safe)
                ->safeParameters(),
            std::nullopt);
  // An int passed under the object code yields no safe parameter, so there is no map.
  EXPECT_EQ(VSPLogInternal(2, "f", "f", 1, nullptr, 1, object, "%@", 5)
                ->safeParameters(),
            std::nullopt);
  // More codes than arguments: the walk stops at the last argument.
  const int many[] = {1, 1, 1, 1};
  // Four object codes but one argument: the first code keeps safe under key 0, and the other three
  // find the arguments used up.
  auto message = VSPLogInternal(2, "f", "f", 1, nullptr, 4, many, "%@", safe);
  ASSERT_TRUE(message->safeParameters().has_value());
  EXPECT_EQ(message->safeParameters()->size(), 1u);
  // A safe parameter that no shared_ptr owns is kept as an equal copy.
  const VSPSafeStringParameter on_stack("stack", 3);
  // No shared_ptr owns on_stack, so lock() fails and a copy is kept; isEqual checks the copy by
  // value because the pointers differ.
  message = VSPLogInternal(2, "f", "f", 1, nullptr, 1, object, "%@", on_stack);
  ASSERT_TRUE(message->safeParameters().has_value());
  EXPECT_TRUE(message->safeParameters()->at(0)->isEqual(&on_stack));
}

TEST_F(VSPLogInternalTest, ErrorAndFaultLinesCaptureTheCallersStack) {
  void* return_address = nullptr;
  for (VSPLogLevel level : {VSPLogLevelError, VSPLogLevelFault}) {
    // VSPLogCallstackInternal drops its own frame and the 1 from VSPLogInternalArgs drops that
    // function's frame. Frame 0 is therefore inside LogFromHere, and frame 1 is the address
    // LogFromHere returns to.
    auto message = LogFromHere(level, nullptr, &return_address);
    const std::vector<void*> addresses = Addresses(message->callstack().get());
    ASSERT_GE(addresses.size(), 2u) << level;
    // The stack starts in LogFromHere: its second frame is LogFromHere's
    // caller.
    EXPECT_EQ(addresses[1], return_address);
  }
}

TEST_F(VSPLogInternalTest, WhenNoCallStackIsCaptured) {
  void* ignored;
  EXPECT_EQ(LogFromHere(VSPLogLevelInfo, nullptr, &ignored)->callstack(),
            nullptr);
  EXPECT_EQ(LogFromHere(VSPLogLevelDebug, nullptr, &ignored)->callstack(),
            nullptr);
  // Level 5 names no level and is neither error nor fault, so nothing is captured.
  EXPECT_EQ(LogFromHere(5, nullptr, &ignored)->callstack(), nullptr);
  // The caller's own call stack rides in the metadata, which goes on as it is.
  auto own = VSPLogMetadata::metadataWithCallstack(
      std::make_shared<const VSPLogSymbolCallstack>(
          std::vector<std::string>{"mine"}));
  // Fault level would capture a stack, but the stack carried in the metadata prevents it.
  auto message = LogFromHere(VSPLogLevelFault, own, &ignored);
  EXPECT_EQ(message->callstack(), nullptr);
  EXPECT_EQ(message->logMetadata(), own);
  // Turning capture off on the shared instance stops even a fault line from capturing; the fixture
  // turns it back on.
  multiplexer_->setCaptureCallStack(false);
  EXPECT_EQ(LogFromHere(VSPLogLevelFault, nullptr, &ignored)->callstack(),
            nullptr);
}

TEST_F(VSPLogInternalTest, SymbolStacksWhenAddressesAreOff) {
  // Switches to symbol stacks; the fixture turns address capture back on afterward.
  multiplexer_->setCaptureCallStackAddresses(false);
  void* return_address = nullptr;
  auto message = LogFromHere(VSPLogLevelError, nullptr, &return_address);
  const auto* symbols =
      dynamic_cast<const VSPLogSymbolCallstack*>(message->callstack().get());
  ASSERT_NE(symbols, nullptr);
  ASSERT_GE(symbols->symbols().size(), 2u);
  // The symbol line for frame 1 is expected to contain the return address printed as "[%p]"; 32
  // bytes leaves room for a 64-bit pointer in hex.
  char bracketed[32];
  snprintf(bracketed, sizeof(bracketed), "[%p]", return_address);
  EXPECT_THAT(symbols->symbols()[1], HasSubstr(bracketed));
}

TEST_F(VSPLogInternalTest, CallstackInternalFollowsTheSameRule) {
  // A private multiplexer, so changing its settings leaves the shared one and the other tests
  // alone; with its default settings it captures at error level.
  VSPLogMultiplexer own;
  EXPECT_EQ(VSPLogCallstackInternal(VSPLogLevelInfo, nullptr, own, 0), nullptr);
  EXPECT_NE(VSPLogCallstackInternal(VSPLogLevelError, nullptr, own, 0),
            nullptr);
  auto with_stack = VSPLogMetadata::metadataWithCallstack(
      std::make_shared<const VSPLogSymbolCallstack>(
          std::vector<std::string>{}));
  // Even an empty stack in the metadata counts as carrying one.
  EXPECT_EQ(VSPLogCallstackInternal(VSPLogLevelError, with_stack.get(), own, 0),
            nullptr);
  own.setCaptureCallStackAddresses(false);
  EXPECT_NE(
      dynamic_cast<const VSPLogSymbolCallstack*>(
          VSPLogCallstackInternal(VSPLogLevelFault, nullptr, own, 0).get()),
      nullptr);
}

TEST_F(VSPLogInternalTest, MessagesCarryTheQueueAndThreadOfTheCall) {
  auto queue = platform::SerialQueue::Create("com.vantor.test.queue");
  VSPLogMessage::Ptr message;
  std::optional<std::string> thread;
  // Sync runs the block on the queue and waits for it, so message and thread are set once it
  // returns.
  queue->Sync([&] {
    thread = platform::CurrentThreadName();
    message = VSPLogInternal(2, "f", "f", 1, nullptr, 0, nullptr, "x");
  });
  EXPECT_EQ(message->dispatchQueueLabel(), "com.vantor.test.queue");
  EXPECT_EQ(message->threadName(), thread);
}

TEST_F(VSPLogInternalTest, GenerateMakesWithoutSending) {
  auto message =
      VSPGenerateLogMessage(VSPLogLevelFault, std::string("file"), std::nullopt,
                            3, nullptr, nullptr, 0, nullptr, "%d%%", 100);
  // "%%" formats as a literal percent sign.
  EXPECT_EQ(message->formattedString(), "100%");
  EXPECT_EQ(message->function(), std::nullopt);
  // The message was built only; nothing reached the recorder.
  EXPECT_TRUE(recorder_->messages().empty());
}

TEST(VSPHandleAssertionFailureTest, RaisesWithTheMessagesText) {
  const VSPLogMessage message(VSPLogLevelFault, "%@", "it broke", "a.cc", "fn",
                              5, std::nullopt, std::nullopt, nullptr,
                              std::nullopt, nullptr);
  try {
    // Raises platform::Exception, whose name and reason carry the failure.
    VSPHandleAssertionFailure(message);
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), platform::kInternalInconsistencyException);
    EXPECT_EQ(exception.reason(), "it broke");
  }
  const VSPLogMessage bare(VSPLogLevelFault, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, 0, std::nullopt,
                           std::nullopt, nullptr, std::nullopt, nullptr);
  try {
    VSPHandleAssertionFailure(bare);
  } catch (const platform::Exception& exception) {
    // With no text, the handler's "%@" with null reads "(null)".
    EXPECT_EQ(exception.reason(), "(null)");
  }
  // The failure names placeholders for the missing function and file.
  auto uncaught = [&]() noexcept { VSPHandleAssertionFailure(bare); };
  EXPECT_DEATH(uncaught(),
               "Assertion failure in \\(unknown function\\), \\(unknown "
               "file\\):0");
}

}  // namespace
