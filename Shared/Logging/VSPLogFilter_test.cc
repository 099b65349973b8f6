/*
 * Tests the fixed, level and component filters, and the truth tables and stopping points of the
 * logical filters. The asked counts of the Counted members show where the logical filters stop.
 * The last two tests cover the filter for the standard component and its shared metadata.
 */
#include "Shared/Logging/VSPLogFilter.h"

#include <atomic>
#include <memory>
#include <string>

#include "Shared/Logging/CHNLogFilter.h"
#include "gtest/gtest.h"

namespace {

VSPLogMessage::Ptr Message(VSPLogLevel level, VSPLogMetadata::Ptr metadata) {
  return std::make_shared<const VSPLogMessage>(
      level, "f", "t", "file", "fn", 1, std::nullopt, std::nullopt, nullptr,
      std::nullopt, std::move(metadata));
}

// A null component gives metadata whose component is none. This differs from having no metadata at
// all, which the Ptr overload gives.
VSPLogMessage::Ptr Message(VSPLogLevel level, const char* component) {
  return Message(
      level, VSPLogMetadata::metadataWithComponent(
                 component != nullptr ? std::optional<std::string>(component)
                                      : std::nullopt));
}

// A filter with a fixed answer that counts how often it was asked.
class Counted final : public VSPLogFilter {
 public:
  explicit Counted(bool answer) : answer_(answer) {}
  bool allowLogMessage(const VSPLogMessage&) const override {
    ++asked_;
    return answer_;
  }
  int asked() const { return asked_; }

 private:
  const bool answer_;
  // Mutable and atomic because allowLogMessage is const and filters may be called from several
  // threads.
  mutable std::atomic<int> asked_{0};
};

TEST(VSPLogFilterTest, FixedAndLevelFilters) {
  const auto info = Message(VSPLogLevelInfo, nullptr);
  EXPECT_TRUE(VSPLogNoFilter().allowLogMessage(*info));
  EXPECT_FALSE(VSPLogDropAllFilter().allowLogMessage(*info));
  struct Case {
    VSPLogLevel minimum, level;
    bool allowed;
  };
  for (const Case& c :
       {Case{3, 4, true}, Case{3, 3, true}, Case{3, 2, false}, Case{0, 0, true},
        Case{1, 0, false}, Case{4, UINT64_MAX, true}}) {
    EXPECT_EQ(VSPLogMinimumLevelFilter(c.minimum).allowLogMessage(
                  *Message(c.level, VSPLogMetadata::Ptr())),
              c.allowed)
        << c.minimum << " " << c.level;
  }
}

TEST(VSPLogFilterTest, ComponentFilterWantsExactlyItsComponent) {
  const VSPLogComponentFilter filter("net");
  EXPECT_TRUE(filter.allowLogMessage(*Message(1, "net")));
  EXPECT_FALSE(filter.allowLogMessage(*Message(1, "network")));
  EXPECT_FALSE(filter.allowLogMessage(*Message(1, "ne")));
  EXPECT_FALSE(
      filter.allowLogMessage(*Message(1, static_cast<const char*>(nullptr))));
  EXPECT_FALSE(filter.allowLogMessage(*Message(1, VSPLogMetadata::Ptr())));
}

TEST(VSPLogFilterTest, LogicalFiltersTruthTablesAndShortCircuit) {
  const auto message = Message(2, VSPLogMetadata::Ptr());
  struct Case {
    std::vector<bool> answers;
    bool or_result, and_result;
    int or_asked, and_asked;  // members asked before the answer was settled
  };
  for (const Case& c :
       {Case{{}, false, false, 0, 0}, Case{{true}, true, true, 1, 1},
        Case{{false}, false, false, 1, 1},
        Case{{true, false}, true, false, 1, 2},
        Case{{false, true}, true, false, 2, 1},
        Case{{false, false}, false, false, 2, 1},
        Case{{true, true}, true, true, 1, 2}}) {
    std::vector<std::shared_ptr<Counted>> or_members, and_members;
    VSPLogFilterArray or_filters, and_filters;
    for (bool answer : c.answers) {
      or_members.push_back(std::make_shared<Counted>(answer));
      and_members.push_back(std::make_shared<Counted>(answer));
      or_filters.push_back(or_members.back());
      and_filters.push_back(and_members.back());
    }
    EXPECT_EQ(VSPLogLogicalOrFilter(or_filters).allowLogMessage(*message),
              c.or_result);
    EXPECT_EQ(VSPLogLogicalAndFilter(and_filters).allowLogMessage(*message),
              c.and_result);
    int or_asked = 0, and_asked = 0;
    for (const auto& member : or_members) or_asked += member->asked();
    for (const auto& member : and_members) and_asked += member->asked();
    EXPECT_EQ(or_asked, c.or_asked);
    EXPECT_EQ(and_asked, c.and_asked);
  }
}

TEST(CHNLogFilterTest, HoldsBackOnlyThePerformanceLibrarysLowLines) {
  const CHNLogFilter filter(VSPLogLevelError);
  struct Case {
    VSPLogLevel level;
    const char* component;
    bool allowed;
  };
  // The cases expect the standard component and its dotted subcomponents to be held back at levels
  // 1 and 2 and let through at 3 and 4. A name that only shares a prefix, another component, or no
  // component passes at any level.
  for (const Case& c :
       {Case{1, "com.vantor.chronel", false},
        Case{2, "com.vantor.chronel.trace", false},
        Case{3, "com.vantor.chronel", true},
        Case{4, "com.vantor.chronel.x", true},
        Case{1, "com.vantor.other", true}, Case{1, "com.vantor.chrone", true},
        Case{1, nullptr, true}}) {
    EXPECT_EQ(filter.allowLogMessage(*Message(c.level, c.component)), c.allowed)
        << c.level << " " << (c.component ? c.component : "none");
  }
  // A message without metadata passes as well.
  EXPECT_TRUE(filter.allowLogMessage(*Message(1, VSPLogMetadata::Ptr())));
}

TEST(CHNLogFilterTest, StandardMetadataIsMadeOnce) {
  const VSPLogMetadata::Ptr& metadata = CHNLogStandardMetadata();
  // Both calls give the same pointer, so the metadata is made once.
  EXPECT_EQ(metadata, CHNLogStandardMetadata());
  EXPECT_EQ(metadata->component(), "com.vantor.chronel");
  EXPECT_EQ(metadata->properties().size(), 1u);
}

}  // namespace
