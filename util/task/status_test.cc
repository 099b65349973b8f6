#include "util/task/status.h"

#include <set>
#include <string>
#include <utility>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/task/error_space_payload.h"
#include "util/task/generic_error_space.h"
#include "util/task/test_spaces.h"

ABSL_DECLARE_FLAG(bool, util_status_save_stack_trace);

namespace util {
namespace {

using status_internal::kErrorSpaceUrl;
using status_internal::kMessageSetUrl;
using status_internal::kStackTracePayloadUrl;
using ::testing::HasSubstr;
using testing::RpcErrorSpace;

// One unknown message-set item: type id 15872052 with the message bytes 08 96
// 01.
proto2::bridge::MessageSet SampleSet() {
  proto2::bridge::MessageSet set;
  EXPECT_TRUE(set.ParseFromString(
      std::string("\x0b\x10\xb4\xdc\xc8\x07\x1a\x03\x08\x96\x01\x0c", 12)));
  return set;
}

std::set<std::pair<std::string, std::string>> Payloads(
    const absl::Status& status) {
  std::set<std::pair<std::string, std::string>> payloads;
  status.ForEachPayload([&](absl::string_view key, const absl::Cord& value) {
    payloads.emplace(std::string(key), std::string(value));
  });
  return payloads;
}

// A status that carries a space this process has never heard of, as an RPC
// record could bring in.
absl::Status ForeignStatus(absl::StatusCode canonical, int code) {
  absl::Status status(canonical, "from afar");
  status_internal::SetErrorSpacePayloadByName("elsewhere", code, &status);
  return status;
}

TEST(MakeNonOkStatusWithOkCodeTest, IsNotOkWhileItsCodeIsOk) {
  absl::Status status = status_internal::MakeNonOkStatusWithOkCode("hello");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), absl::StatusCode::kOk);
  EXPECT_EQ(status.message(), "hello");
  status.SetPayload("k", absl::Cord("v"));
  const absl::Status copy = status;
  EXPECT_FALSE(copy.ok());
  EXPECT_EQ(copy.code(), absl::StatusCode::kOk);
  EXPECT_EQ(copy.message(), "hello");
  EXPECT_EQ(copy.GetPayload("k"), absl::Cord("v"));
  EXPECT_NE(copy, absl::OkStatus());
  EXPECT_TRUE(status_internal::MakeNonOkStatusWithOkCode("").message().empty());
}

TEST(MakeStatusTest, Cases) {
  const ErrorSpace* rpc = RpcErrorSpace::Get();
  EXPECT_TRUE(MakeStatus(rpc, 0, "ignored").ok());
  EXPECT_TRUE(MakeStatus(CanonicalErrorSpace(), 0, "ignored").ok());

  const absl::Status plain = MakeStatus(CanonicalErrorSpace(), 5, "gone");
  EXPECT_EQ(plain, absl::NotFoundError("gone"));

  const absl::Status in_rpc = MakeStatus(rpc, 5, "gone");
  EXPECT_EQ(in_rpc.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(std::string(*in_rpc.GetPayload(kErrorSpaceUrl)),
            std::string("\x08\x05\x12\x03rpc", 7));

  const absl::Status success_like =
      MakeStatus(rpc, RpcErrorSpace::kSuccessLike, "odd");
  EXPECT_FALSE(success_like.ok());
  EXPECT_EQ(success_like.code(), absl::StatusCode::kOk);
  EXPECT_TRUE(HasErrorCode(success_like, rpc, RpcErrorSpace::kSuccessLike));

  const proto2::bridge::MessageSet set = SampleSet();
  const absl::Status with_set = MakeStatus(rpc, 3, "bad", &set);
  EXPECT_TRUE(HasPayload(with_set));
  EXPECT_EQ(MakePayloadsSet(with_set).SerializeAsString(),
            set.SerializeAsString());
  EXPECT_EQ(std::string(InternalGetMessageSetPayloadString(with_set)),
            set.SerializeAsString());
  EXPECT_FALSE(HasPayload(MakeStatus(rpc, 3, "bad", nullptr)));
  EXPECT_TRUE(InternalGetMessageSetPayloadString(in_rpc).empty());
}

TEST(StatusToStringTest, Cases) {
  const proto2::bridge::MessageSet set = SampleSet();
  absl::Status with_other = absl::InternalError("boom");
  with_other.SetPayload("my.key", absl::Cord(std::string("a\x01'", 3)));
  const struct {
    std::string name;
    absl::Status status;
    std::string text;
  } cases[] = {
      {"ok", absl::OkStatus(), "OK"},
      {"generic", absl::InternalError("boom"), "generic::internal: boom"},
      {"odd code", absl::Status(static_cast<absl::StatusCode>(42), "x"),
       "generic::42: x"},
      {"space", MakeStatus(RpcErrorSpace::Get(), 5, "gone"),
       "rpc::rpc-5: gone"},
      {"message set", MakeStatus(RpcErrorSpace::Get(), 5, "gone", &set),
       "rpc::rpc-5: gone " + set.ShortDebugString()},
      {"other payload", with_other,
       "generic::internal: boom [my.key='a\\x01\\'']"},
      {"unregistered space", ForeignStatus(absl::StatusCode::kAborted, 7),
       "elsewhere::7: from afar"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatusToString(c.status), c.text) << c.name;
  EXPECT_FALSE(set.ShortDebugString().empty());

  // Two payloads appear in either order.
  absl::Status two = absl::InternalError("m");
  two.SetPayload("a", absl::Cord("1"));
  two.SetPayload("b", absl::Cord("2"));
  EXPECT_THAT(StatusToString(two),
              ::testing::AnyOf("generic::internal: m [a='1'] [b='2']",
                               "generic::internal: m [b='2'] [a='1']"));
}

TEST(StatusPayloadPrinterTest, AbseilPrintsOurPayloadsThroughIt) {
  const absl::Status status = MakeStatus(RpcErrorSpace::Get(), 5, "gone");
  EXPECT_THAT(
      status.ToString(),
      HasSubstr("[type.googleapis.com/util.ErrorSpacePayload='rpc::rpc-5']"));
  EXPECT_EQ(
      status_internal::PrintStatusPayload(kErrorSpaceUrl, absl::Cord("junk")),
      absl::nullopt);
  EXPECT_EQ(status_internal::PrintStatusPayload(
                kErrorSpaceUrl, *ForeignStatus(absl::StatusCode::kAborted, 7)
                                     .GetPayload(kErrorSpaceUrl)),
            absl::nullopt);
  const proto2::bridge::MessageSet set = SampleSet();
  EXPECT_EQ(status_internal::PrintStatusPayload(
                kMessageSetUrl, absl::Cord(set.SerializeAsString())),
            set.ShortDebugString());
  EXPECT_EQ(status_internal::PrintStatusPayload("other", absl::Cord("x")),
            absl::nullopt);
}

TEST(AnnotateTest, Cases) {
  const struct {
    absl::Status status;
    std::string text;
    absl::Status expected;
  } cases[] = {
      {absl::InternalError(""), "B", absl::InternalError("B")},
      {absl::InternalError("A"), "B", absl::InternalError("A; B")},
      {absl::InternalError("A"), "", absl::InternalError("A")},
      {absl::OkStatus(), "B", absl::OkStatus()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Annotate(c.status, c.text), c.expected)
        << c.status << " + " << c.text;

  // The space, code and payloads come along.
  absl::Status status = MakeStatus(RpcErrorSpace::Get(), 100, "A");
  status.SetPayload("k", absl::Cord("v"));
  const absl::Status annotated = Annotate(status, "B");
  EXPECT_EQ(annotated.message(), "A; B");
  EXPECT_FALSE(annotated.ok());
  EXPECT_EQ(annotated.code(), absl::StatusCode::kOk);
  EXPECT_EQ(Payloads(annotated), Payloads(status));
}

TEST(SetMessageTest, KeepsCanonicalCodeSpaceAndPayloads) {
  absl::Status status = MakeStatus(RpcErrorSpace::Get(), 5, "old");
  status.SetPayload("k", absl::Cord("v"));
  SetCanonicalCode(absl::StatusCode::kAborted,
                   &status);  // No longer what the space would derive.
  const absl::Status changed = SetMessage(status, "new");
  EXPECT_EQ(changed.code(), absl::StatusCode::kAborted);
  EXPECT_EQ(changed.message(), "new");
  EXPECT_EQ(Payloads(changed), Payloads(status));

  // A space this process does not know keeps its name and code and the status
  // its canonical code.
  const absl::Status foreign =
      SetMessage(ForeignStatus(absl::StatusCode::kDataLoss, 7), "new");
  EXPECT_EQ(foreign.code(), absl::StatusCode::kDataLoss);
  EXPECT_EQ(StatusToString(foreign), "elsewhere::7: new");

  EXPECT_TRUE(SetMessage(absl::OkStatus(), "x").ok());
  EXPECT_EQ(SetMessage(absl::NotFoundError("a"), "b"),
            absl::NotFoundError("b"));
}

TEST(StripMessageTest, KeepsOnlyTheIdentity) {
  absl::Status status = MakeStatus(RpcErrorSpace::Get(), 5, "secret detail");
  status.SetPayload("k", absl::Cord("v"));
  status.SetPayload(kMessageSetUrl,
                    absl::Cord(SampleSet().SerializeAsString()));
  const absl::Status stripped = StripMessage(status);
  EXPECT_EQ(stripped.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(stripped.message(), "");
  EXPECT_EQ(Payloads(stripped), (std::set<std::pair<std::string, std::string>>{
                                    {std::string(kErrorSpaceUrl),
                                     std::string("\x08\x05\x12\x03rpc", 7)}}));
  EXPECT_EQ(StripMessage(absl::InternalError("x")), absl::InternalError(""));
}

TEST(HasErrorCodeTest, Cases) {
  const ErrorSpace* rpc = RpcErrorSpace::Get();
  const ErrorSpace* generic = CanonicalErrorSpace();
  const absl::Status in_rpc = MakeStatus(rpc, 5, "m");
  const absl::Status plain = absl::NotFoundError("m");
  const struct {
    std::string name;
    absl::Status status;
    const ErrorSpace* space;
    int code;
    bool expected;
  } cases[] = {
      {"ok, code 0", absl::OkStatus(), rpc, 0, true},
      {"error, code 0", in_rpc, rpc, 0, false},
      {"same space and code", in_rpc, rpc, 5, true},
      {"other code", in_rpc, rpc, 6, false},
      {"generic is not rpc", in_rpc, generic, 5, false},
      {"plain status is generic", plain, generic, 5, true},
      {"plain status is not rpc", plain, rpc, 5, false},
      {"null space", in_rpc, nullptr, 5, false},
      {"unregistered space", ForeignStatus(absl::StatusCode::kAborted, 5), rpc,
       5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasErrorCode(c.status, c.space, c.code), c.expected) << c.name;
  EXPECT_TRUE(HasErrorSpace(in_rpc, rpc));
  EXPECT_FALSE(HasErrorSpace(in_rpc, generic));
  EXPECT_TRUE(HasErrorSpace(plain, generic));
}

TEST(SetCanonicalCodeTest, Cases) {
  const ErrorSpace* rpc = RpcErrorSpace::Get();
  // The generic space never changes.
  absl::Status plain = absl::NotFoundError("m");
  SetCanonicalCode(absl::StatusCode::kAborted, &plain);
  EXPECT_EQ(plain, absl::NotFoundError("m"));
  absl::Status named_generic = absl::NotFoundError("m");
  status_internal::SetErrorSpacePayloadByName("generic", 5, &named_generic);
  SetCanonicalCode(absl::StatusCode::kAborted, &named_generic);
  EXPECT_EQ(named_generic.code(), absl::StatusCode::kNotFound);

  // Another space takes the code, keeping message and payloads.
  absl::Status status = MakeStatus(rpc, 5, "m");
  status.SetPayload("k", absl::Cord("v"));
  const auto payloads = Payloads(status);
  SetCanonicalCode(absl::StatusCode::kAborted, &status);
  EXPECT_EQ(status.code(), absl::StatusCode::kAborted);
  EXPECT_EQ(status.message(), "m");
  EXPECT_EQ(Payloads(status), payloads);
  // OK re-derives the code from the space.
  SetCanonicalCode(absl::StatusCode::kOk, &status);
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(Payloads(status), payloads);
  // ... which may itself be OK, and the status stays an error.
  absl::Status success_like = MakeStatus(rpc, RpcErrorSpace::kSuccessLike, "m");
  SetCanonicalCode(absl::StatusCode::kInternal, &success_like);
  EXPECT_EQ(success_like.code(), absl::StatusCode::kInternal);
  SetCanonicalCode(absl::StatusCode::kOk, &success_like);
  EXPECT_FALSE(success_like.ok());
  EXPECT_EQ(success_like.code(), absl::StatusCode::kOk);
  EXPECT_TRUE(HasErrorCode(success_like, rpc, RpcErrorSpace::kSuccessLike));

  // A space not registered here: OK keeps the status's own canonical code.
  absl::Status foreign = ForeignStatus(absl::StatusCode::kDataLoss, 7);
  SetCanonicalCode(absl::StatusCode::kOk, &foreign);
  EXPECT_EQ(foreign.code(), absl::StatusCode::kDataLoss);
  SetCanonicalCode(absl::StatusCode::kAborted, &foreign);
  EXPECT_EQ(foreign.code(), absl::StatusCode::kAborted);
  EXPECT_EQ(StatusToString(foreign), "elsewhere::7: from afar");
}

TEST(CopyPayloadsTest, KeepsTheDestinationsSpaceAndPutsTheSourceTraceFirst) {
  absl::Status source = MakeStatus(RpcErrorSpace::Get(), 5, "s");
  source.SetPayload("k", absl::Cord("from source"));
  source.SetPayload(kStackTracePayloadUrl, absl::Cord("source trace;"));
  absl::Status destination = MakeStatus(RpcErrorSpace::Get(), 9, "d");
  destination.SetPayload("k", absl::Cord("old"));
  destination.SetPayload(kStackTracePayloadUrl,
                         absl::Cord("destination trace"));
  CopyPayloads(&destination, source);
  EXPECT_TRUE(HasErrorCode(destination, RpcErrorSpace::Get(), 9));
  EXPECT_EQ(destination.GetPayload("k"), absl::Cord("from source"));
  EXPECT_EQ(destination.GetPayload(kStackTracePayloadUrl),
            absl::Cord("source trace;destination trace"));

  absl::Status fresh = absl::InternalError("f");
  CopyPayloads(&fresh, source);
  EXPECT_EQ(fresh.GetPayload(kStackTracePayloadUrl),
            absl::Cord("source trace;"));
  EXPECT_FALSE(fresh.GetPayload(kErrorSpaceUrl).has_value());
}

TEST(SetErrorSpaceAndCodeTest, ReplacesTheIdentityAndKeepsPayloads) {
  absl::Status status = absl::InternalError("m");
  status.SetPayload("k", absl::Cord("v"));
  const absl::Status changed =
      SetErrorSpaceAndCode(status, RpcErrorSpace::Get(), 5);
  EXPECT_EQ(changed.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(changed.message(), "m");
  EXPECT_TRUE(HasErrorCode(changed, RpcErrorSpace::Get(), 5));
  EXPECT_EQ(changed.GetPayload("k"), absl::Cord("v"));
  const absl::Status renamed =
      SetMessageErrorSpaceAndCode(changed, "n", CanonicalErrorSpace(), 3);
  EXPECT_EQ(renamed.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(renamed.message(), "n");
  EXPECT_FALSE(renamed.GetPayload(kErrorSpaceUrl).has_value());
  EXPECT_EQ(renamed.GetPayload("k"), absl::Cord("v"));
}

TEST(RpcStatusTest, RoundTripKeepsCodeMessageAndEveryPayload) {
  const proto2::bridge::MessageSet set = SampleSet();
  absl::Status status = MakeStatus(RpcErrorSpace::Get(), 7, "denied", &set);
  status.SetPayload("my.key", absl::Cord(std::string("\0\xff", 2)));
  const vantor::rpc::Status record = SaveStatusAsRpcStatus(status);
  EXPECT_EQ(record.code(), 7);
  EXPECT_EQ(record.message(), "denied");
  EXPECT_EQ(record.details_size(), 3);
  const absl::Status back = MakeStatusFromRpcStatus(record);
  EXPECT_EQ(back.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(back.message(), "denied");
  EXPECT_EQ(Payloads(back), Payloads(status));
  EXPECT_TRUE(HasErrorCode(back, RpcErrorSpace::Get(), 7));
}

TEST(RpcStatusTest, Cases) {
  EXPECT_EQ(SaveStatusAsRpcStatus(absl::OkStatus()).ByteSizeLong(), 0u);

  vantor::rpc::Status ok_record;
  ok_record.set_message("ignored");
  ok_record.add_details()->set_type_url("k");
  EXPECT_TRUE(MakeStatusFromRpcStatus(ok_record).ok());

  vantor::rpc::Status odd;
  odd.set_code(99);
  odd.set_message("m");
  const absl::Status odd_status = MakeStatusFromRpcStatus(odd);
  EXPECT_EQ(odd_status.raw_code(), 99);
  EXPECT_EQ(odd_status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(SaveStatusAsRpcStatus(odd_status).code(),
            static_cast<int>(absl::StatusCode::kUnknown));

  vantor::rpc::Status repeated;
  repeated.set_code(13);
  auto* first = repeated.add_details();
  first->set_type_url("k");
  first->set_value("first");
  auto* second = repeated.add_details();
  second->set_type_url("k");
  second->set_value("second");
  EXPECT_EQ(MakeStatusFromRpcStatus(repeated).GetPayload("k"),
            absl::Cord("second"));
}

TEST(StackTraceTest, FlagExistsAndSavingChangesNothing) {
  const absl::CommandLineFlag* flag =
      absl::FindCommandLineFlag("util_status_save_stack_trace");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Filename(), "util/task/status.cc");
  EXPECT_EQ(flag->DefaultValue(), "false");
  EXPECT_EQ(flag->Help(),
            "Save and display the full stack trace of the point of error");
  absl::SetFlag(&FLAGS_util_status_save_stack_trace, true);
  absl::Status status = absl::InternalError("m");
  SaveStackTraceToStatus(&status, 0, 10);
  EXPECT_EQ(status, absl::InternalError("m"));
  absl::SetFlag(&FLAGS_util_status_save_stack_trace, false);
}

}  // namespace
}  // namespace util
