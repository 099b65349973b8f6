/*
 * Unit tests that pin down the logging value types. They check level names and which
 * safe-parameter types count as upload-safe, how safe parameters, metadata and messages decide
 * value equality and hash, and that metadata factories and "adding" calls leave absent values out
 * or remove them. They also check that a constant string keeps its own copy of its text. Each test
 * builds fresh objects through the public factories and compares them only through isEqual, hash,
 * description and the accessors.
 */
#include "Shared/Logging/VSPLogMessage.h"

#include <functional>
#include <memory>
#include <string>

#include "Shared/Logging/VSPLogConstantString.h"
#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Logging/VSPLogMetadata.h"
#include "Shared/Logging/VSPSafeParameter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/error.h"

namespace {

using Ptr = VSPLogMessage::Ptr;

// Codes outside the named levels, here 0 below and 5 above, must come back as "UNKNOWN" rather
// than fail.
TEST(VSPLogLevelTest, Names) {
  EXPECT_EQ(VSPLogLevelName(0), "UNKNOWN");
  EXPECT_EQ(VSPLogLevelName(VSPLogLevelDebug), "DEBUG");
  EXPECT_EQ(VSPLogLevelName(VSPLogLevelInfo), "INFO");
  EXPECT_EQ(VSPLogLevelName(VSPLogLevelError), "ERROR");
  EXPECT_EQ(VSPLogLevelName(VSPLogLevelFault), "FAULT");
  EXPECT_EQ(VSPLogLevelName(5), "UNKNOWN");
}

// The loop runs one type past each end of the accepted range, so 0 and 5 must report false and 1
// through 4 true; streaming `type` names the failing case.
TEST(VSPSafeParameterTest, UploadSafeTypesAreOneToFour) {
  for (VSPSafeParameterType type = 0; type <= 5; ++type) {
    EXPECT_EQ(VSPSafeStringParameter::parameterWithString("s", type)
                  ->isUploadSafeType(),
              type >= 1 && type <= 4)
        << type;
  }
}

TEST(VSPSafeParameterTest, ValueEqualityHashAndDescription) {
  auto s = VSPSafeStringParameter::parameterWithString("x", 1);
  EXPECT_TRUE(
      s->isEqual(VSPSafeStringParameter::parameterWithString("x", 1).get()));
  EXPECT_EQ(s->hash(),
            VSPSafeStringParameter::parameterWithString("x", 1)->hash());
  // A string parameter hashes as its type plus the standard string hash, for example type 1 with
  // "x" gives 1 + std::hash("x").
  EXPECT_EQ(s->hash(), 1 + std::hash<std::string>()("x"));
  EXPECT_FALSE(
      s->isEqual(VSPSafeStringParameter::parameterWithString("x", 2).get()));
  EXPECT_FALSE(
      s->isEqual(VSPSafeStringParameter::parameterWithString("y", 1).get()));
  EXPECT_FALSE(s->isEqual(nullptr));
  // Two parameters that both carry no string compare equal when their types match.
  EXPECT_TRUE(
      VSPSafeStringParameter::parameterWithString(std::nullopt, 1)
          ->isEqual(VSPSafeStringParameter::parameterWithString(std::nullopt, 1)
                        .get()));
  EXPECT_EQ(s->description(), "x");

  auto n = VSPSafeNumberParameter::parameterWithNumber(platform::Value(7), 1);
  // A string parameter and a number parameter are never equal, checked in both directions so
  // neither side's isEqual can accept the other kind.
  EXPECT_FALSE(n->isEqual(s.get()));
  EXPECT_FALSE(s->isEqual(n.get()));
  // Numbers of equal value are equal whatever their kind.
  auto real =
      VSPSafeNumberParameter::parameterWithNumber(platform::Value(7.0), 1);
  // An integer 7 and a real 7.0 must compare equal and hash alike, and the integer still prints as
  // "7".
  EXPECT_TRUE(n->isEqual(real.get()));
  EXPECT_EQ(n->hash(), real->hash());
  EXPECT_EQ(n->description(), "7");
}

// With all four values given there are four properties; with a null id and cause only the
// component remains, and asking for a missing key gives nullptr rather than an empty value.
TEST(VSPLogMetadataTest, FactoriesLeaveOutAbsentValues) {
  auto error = platform::Error::Create("d", 1);
  auto callstack = std::make_shared<const VSPLogSymbolCallstack>(
      std::vector<std::string>{"frame"});
  auto all = VSPLogMetadata::metadataWithObfuscatedAmbrelID("id", "comp", error,
                                                            callstack);
  EXPECT_EQ(all->obfuscatedAmbrelID(), "id");
  EXPECT_EQ(all->component(), "comp");
  EXPECT_EQ(all->cause(), error);
  EXPECT_EQ(all->callstack(), callstack);
  EXPECT_EQ(all->properties().size(), 4u);

  auto partial = VSPLogMetadata::metadataWithObfuscatedAmbrelID(
      std::nullopt, "comp", nullptr);
  EXPECT_EQ(partial->properties().size(), 1u);
  EXPECT_EQ(partial->obfuscatedAmbrelID(), std::nullopt);
  EXPECT_EQ(partial->propertyForKey(VSPLogMetadataObfuscatedAmbrelIDKey),
            nullptr);
  EXPECT_EQ(partial->cause(), nullptr);
  EXPECT_TRUE(VSPLogMetadata::metadataWithComponent(std::nullopt)
                  ->properties()
                  .empty());
  EXPECT_EQ(VSPLogMetadata::metadataWithComponent("c", callstack)->callstack(),
            callstack);
}

// "Adding" returns new metadata and leaves the receiver as it was, and passing none removes the
// key instead of storing an empty value.
TEST(VSPLogMetadataTest, AddingMakesNewMetadataAndNoneRemoves) {
  auto metadata = VSPLogMetadata::metadataWithComponent("comp");
  auto with_id = metadata->metadataByAddingObfuscatedAmbrelID("id");
  EXPECT_EQ(with_id->obfuscatedAmbrelID(), "id");
  EXPECT_EQ(with_id->component(), "comp");
  EXPECT_EQ(metadata->obfuscatedAmbrelID(), std::nullopt);  // unchanged

  auto without = with_id->metadataByAddingComponent(std::nullopt);
  EXPECT_EQ(without->component(), std::nullopt);
  EXPECT_EQ(with_id->component(), "comp");
  // Index 0 is the platform::Value alternative of the Property variant, so a plain value is stored
  // as a value and not as an object.
  EXPECT_EQ(without->messageWithKey("other", platform::Value(3))
                ->propertyForKey("other")
                ->index(),
            0u);
  // `without` holds only the id, and removing the absent key "other" leaves that single property
  // in place.
  EXPECT_EQ(without->messageWithKey("other", std::nullopt)->properties().size(),
            1u);
  auto error = platform::Error::Create("d", 2);
  EXPECT_EQ(metadata->metadataByAddingCause(error)->cause(), error);
  // A null cause removes the cause that the previous call added.
  EXPECT_EQ(metadata->metadataByAddingCause(error)
                ->metadataByAddingCause(nullptr)
                ->cause(),
            nullptr);
}

// `a` and `b` are different objects whose errors are separate but equal in value, so pointer
// comparison differs while isEqual and hash agree.
TEST(VSPLogMetadataTest, EqualValuesAreEqualAndHashAlike) {
  auto a = VSPLogMetadata::metadataWithObfuscatedAmbrelID(
      "id", "comp", platform::Error::Create("d", 1));
  auto b = VSPLogMetadata::metadataWithObfuscatedAmbrelID(
      "id", "comp", platform::Error::Create("d", 1));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(nullptr));
  // Leaving out the cause makes the property counts differ, which is enough to make the two
  // unequal.
  EXPECT_FALSE(a->isEqual(
      VSPLogMetadata::metadataWithObfuscatedAmbrelID("id", "comp").get()));
  EXPECT_FALSE(a->isEqual(VSPLogMetadata::metadataWithObfuscatedAmbrelID(
                              "id", "other", platform::Error::Create("d", 1))
                              .get()));
}

// Every field set, so that each can be changed on its own.
struct Fields {
  VSPLogLevel level = VSPLogLevelError;
  std::optional<std::string> format = "%@ failed";
  std::optional<std::string> text = "x failed";
  std::optional<std::string> file = "a.cc";
  std::optional<std::string> function = "f";
  uint64_t line = 12;
  std::optional<std::string> thread = "main";
  std::optional<std::string> queue = "q";
  std::shared_ptr<const VSPLogCallstack> callstack =
      std::make_shared<const VSPLogSymbolCallstack>(
          std::vector<std::string>{"frame"});
  // Key 0 maps to one upload-safe string parameter; the "parameters" change below moves the same
  // parameter to key 1.
  std::optional<VSPSafeParameterMap> parameters = VSPSafeParameterMap{
      {0, VSPSafeStringParameter::parameterWithString("x", 1)}};
  VSPLogMetadata::Ptr metadata = VSPLogMetadata::metadataWithComponent("c");

  // Passes the fields in the order the VSPLogMessage constructor takes them.
  Ptr Make() const {
    return std::make_shared<const VSPLogMessage>(
        level, format, text, file, function, line, thread, queue, callstack,
        parameters, metadata);
  }
};

TEST(VSPLogMessageTest, EqualityComparesEveryFieldByValue) {
  const Ptr base = Fields().Make();
  EXPECT_TRUE(base->isEqual(base.get()));
  // Distinct but equal-valued objects in every object field.
  const Ptr equal = Fields().Make();
  EXPECT_TRUE(base->isEqual(equal.get()));
  EXPECT_EQ(base->hash(), equal->hash());
  EXPECT_FALSE(base->isEqual(nullptr));
  // A metadata object is not a message, so comparing across the two types must give false rather
  // than fail.
  EXPECT_FALSE(base->isEqual(base->logMetadata().get()));

  // Each entry changes exactly one field of the defaults, by a new value, a removed value or a
  // null object.
  const std::vector<std::pair<const char*, std::function<void(Fields&)>>>
      changes = {
          {"level", [](Fields& f) { f.level = VSPLogLevelFault; }},
          {"format", [](Fields& f) { f.format = std::nullopt; }},
          {"text", [](Fields& f) { f.text = "y failed"; }},
          {"file", [](Fields& f) { f.file = "b.cc"; }},
          {"function", [](Fields& f) { f.function = std::nullopt; }},
          {"line", [](Fields& f) { f.line = 13; }},
          {"thread", [](Fields& f) { f.thread = "worker"; }},
          {"queue", [](Fields& f) { f.queue = std::nullopt; }},
          {"callstack", [](Fields& f) { f.callstack = nullptr; }},
          {"parameters",
           [](Fields& f) {
             f.parameters = VSPSafeParameterMap{
                 {1, VSPSafeStringParameter::parameterWithString("x", 1)}};
           }},
          {"metadata",
           [](Fields& f) {
             f.metadata = VSPLogMetadata::metadataWithComponent("d");
           }},
      };
  // Each change starts from fresh defaults, so only one field differs from `base`, and equality is
  // checked both ways to catch a one-sided comparison.
  for (const auto& [name, change] : changes) {
    Fields fields;
    change(fields);
    const Ptr other = fields.Make();
    EXPECT_FALSE(base->isEqual(other.get())) << name;
    EXPECT_FALSE(other->isEqual(base.get())) << name;
  }
}

// Absent optional fields and null objects must add nothing, so the hash is level + line +
// hash("file.cc") + hash("fn"), with the level taken as its number.
TEST(VSPLogMessageTest, HashIsTheSumOfLevelLineAndFieldHashes) {
  const auto bare = std::make_shared<const VSPLogMessage>(
      VSPLogLevelInfo, std::nullopt, std::nullopt, "file.cc", "fn", 40,
      std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr);
  EXPECT_EQ(bare->hash(), VSPLogLevelInfo + 40 +
                              std::hash<std::string>()("file.cc") +
                              std::hash<std::string>()("fn"));
}

TEST(VSPLogConstantStringTest, WrapsItsOwnCopy) {
  std::string source = "format %@";
  // The constant is built from `source`, which is then changed; the constant must still hold the
  // original text.
  const VSPLogConstantString constant(source);
  source[0] = 'X';
  EXPECT_EQ(constant.string(), "format %@");
  EXPECT_EQ(constant.length(), 9u);
  EXPECT_EQ(constant.characterAtIndex(7), '%');
  EXPECT_EQ(constant.getCharacters(7, 2), "%@");
  // The count is cut at the end of the text: starting at 7 and asking for 10 characters yields
  // only the 2 that remain.
  EXPECT_EQ(constant.getCharacters(7, 10), "%@");
  // A start past the end, 20 in a text of 9 characters, gives an empty string.
  EXPECT_EQ(constant.getCharacters(20, 1), "");
  EXPECT_EQ(constant.description(), "format %@");
  const VSPLogConstantString same("format %@");
  EXPECT_TRUE(constant.isEqual(&same));
  EXPECT_EQ(constant.hash(), same.hash());
}

}  // namespace
