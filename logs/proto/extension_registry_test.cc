/*
 * Checks the registries the schema roots hand out: which extensions each holds, and lookups by
 * extendee and number. It also checks that each root has one instance even under concurrent first
 * calls, and that merging skips nulls, plain fields and duplicates. Message-set items are read
 * back through the descriptors these registries return.
 */
#include "logs/proto/extension_registry.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "logs/proto/click_tracking_cgi.pb.h"
#include "logs/proto/eventid.pb.h"
#include "logs/proto/extension_roots.h"
#include "logs/proto/visual_element_lite.pb.h"
#include "net/proto2/bridge/proto/message_set.pb.h"

namespace {

using google::protobuf::FieldDescriptor;
using logs::ExtensionRegistry;

// Names are compared as a set, which hides order and duplicates; the merge test checks the size
// separately.
std::set<std::string> Names(const ExtensionRegistry& registry) {
  std::set<std::string> names;
  for (const FieldDescriptor* extension : registry.extensions())
    names.insert(extension->full_name());
  return names;
}

constexpr char kEventId[] = "EventIdMessage.message_set_extension";
constexpr char kClickTracking[] = "logs.ClickTrackingCGI.message_set_extension";
constexpr char kMid[] = "logs.MidExtension.mid";
constexpr char kIdentifierBase[] =
    "logs.IdentifierBaseExtension.identifier_base";

TEST(ExtensionRegistryTest,
     EachRootHoldsItsOwnExtensionsAndThoseOfTheSchemasItBuildsOn) {
  // The event-id root builds on nothing, so it holds only its own extension.
  EXPECT_EQ(Names(EventidRoot::extensionRegistry()),
            (std::set<std::string>{kEventId}));
  EXPECT_EQ(Names(logs::ClickTrackingCgiRoot::extensionRegistry()),
            (std::set<std::string>{kEventId, kClickTracking}));
  // mid and identifier base are its own; the event-id and click-tracking extensions come through
  // the click-tracking registry, which merged the event-id one.
  EXPECT_EQ(
      Names(logs::VisualElementLiteRoot::extensionRegistry()),
      (std::set<std::string>{kEventId, kClickTracking, kMid, kIdentifierBase}));
  EXPECT_EQ(Names(logs::DataElementRoot::extensionRegistry()),
            (std::set<std::string>{kEventId, kClickTracking}));
  EXPECT_EQ(Names(logs::GraftRoot::extensionRegistry()),
            (std::set<std::string>{kEventId, kClickTracking}));
  EXPECT_EQ(Names(logs::feature::TreeRefRoot::extensionRegistry()),
            (std::set<std::string>{kEventId}));

  // 260 is mid's number on the visual-element message.
  const FieldDescriptor* mid =
      logs::VisualElementLiteRoot::extensionRegistry().FindExtension(
          logs::VisualElementLiteProto::descriptor(), 260);
  ASSERT_NE(mid, nullptr);
  EXPECT_TRUE(mid->is_repeated());
  EXPECT_EQ(mid->type(), FieldDescriptor::TYPE_STRING);
  const FieldDescriptor* base =
      logs::VisualElementLiteRoot::extensionRegistry().FindExtension(
          logs::VisualElementLiteProto::descriptor(), 330);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->type(), FieldDescriptor::TYPE_INT32);
  // The data-element root lacks mid, so the lookup is null even with the right extendee and
  // number.
  EXPECT_EQ(logs::DataElementRoot::extensionRegistry().FindExtension(
                logs::VisualElementLiteProto::descriptor(), 260),
            nullptr);
}

TEST(ExtensionRegistryTest, RegistriesAreMadeOnceAndMergeWithoutDuplicates) {
  // A function-local static gives the same object on every call.
  EXPECT_EQ(&logs::GraftRoot::extensionRegistry(),
            &logs::GraftRoot::extensionRegistry());
  // Worked count: the click-tracking registry adds the event-id and click-tracking extensions, and
  // the event-id registry then adds nothing new. The null registry and null descriptor are
  // skipped, mid is added, and ve_type is rejected, leaving 3.
  const ExtensionRegistry merged(
      {&logs::ClickTrackingCgiRoot::extensionRegistry(),
       &EventidRoot::extensionRegistry(), nullptr},
      {nullptr, logs::MidExtension::descriptor()->FindExtensionByName("mid"),
       // A plain field is no extension and is left out.
       logs::ClickTrackingCGI::descriptor()->FindFieldByName("ve_type")});
  EXPECT_EQ(merged.extensions().size(), 3u);
  EXPECT_EQ(Names(merged),
            (std::set<std::string>{kEventId, kClickTracking, kMid}));
  // The registry of a host that adds the visual-element registry to its own.
  const ExtensionRegistry host(
      {&logs::VisualElementLiteRoot::extensionRegistry()}, {});
  // Contains sees an extension two merge levels below the host's own registry.
  EXPECT_TRUE(
      host.Contains(logs::ClickTrackingCGI::descriptor()->FindExtensionByName(
          "message_set_extension")));
}

TEST(ExtensionRegistryTest, ConcurrentFirstRequestsShareOneRegistry) {
  // Four threads race on the first call; the language initialises a function-local static once, so
  // all four get the same address.
  std::vector<const ExtensionRegistry*> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back(
        [&slot] { slot = &logs::feature::TreeRefRoot::extensionRegistry(); });
  }
  for (auto& thread : threads) thread.join();
  for (const ExtensionRegistry* registry : seen) EXPECT_EQ(registry, seen[0]);
}

TEST(ExtensionRegistryTest,
     AClickTrackingMessageSetItemReadsBackThroughItsRootsRegistry) {
  logs::ClickTrackingCGI click;
  click.set_ve_type(5);
  proto2::bridge::MessageSet written;
  *written.MutableExtension(logs::ClickTrackingCGI::message_set_extension) =
      click;
  const std::string bytes = written.SerializeAsString();
  // A message-set item: group start, type id 15872052, the message, group end
  // (made by protoc --encode from
  // `[logs.ClickTrackingCGI.message_set_extension] { ve_type: 5 }`).
  EXPECT_EQ(absl::BytesToHexString(bytes), "0b10b4e0c8071a0210050c");

  proto2::bridge::MessageSet read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  // 15872052 is the click-tracking item's type id, used here as the extension number on
  // MessageSet.
  const FieldDescriptor* extension =
      logs::ClickTrackingCgiRoot::extensionRegistry().FindExtension(
          proto2::bridge::MessageSet::descriptor(), 15872052);
  ASSERT_NE(extension, nullptr);
  // HasField through the found descriptor shows the parser filled the extension rather than
  // leaving the item unknown.
  ASSERT_TRUE(read.GetReflection()->HasField(read, extension));
  const google::protobuf::Message& item =
      read.GetReflection()->GetMessage(read, extension);
  ASSERT_EQ(item.GetDescriptor(), logs::ClickTrackingCGI::descriptor());
  EXPECT_EQ(static_cast<const logs::ClickTrackingCGI&>(item).ve_type(), 5);
  // ve_index was never set or written, so the read-back record shows its default of -1.
  EXPECT_EQ(static_cast<const logs::ClickTrackingCGI&>(item).ve_index(), -1);
}

TEST(ExtensionRegistryTest,
     AnEventIdMessageSetItemReadsBackThroughTheRootsThatHoldIt) {
  // The test expects this item to carry time 1, server ip 2 and process id 3.
  const std::string bytes =
      absl::HexStringToBytes("0b10dbd7fd011a0c080115020000001d030000000c");
  proto2::bridge::MessageSet read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  // EventidRoot holds the extension itself; TreeRefRoot and GraftRoot reach it through merging,
  // and all three return a descriptor that reads the item.
  for (const ExtensionRegistry* registry :
       {&EventidRoot::extensionRegistry(),
        &logs::feature::TreeRefRoot::extensionRegistry(),
        &logs::GraftRoot::extensionRegistry()}) {
    const FieldDescriptor* extension = registry->FindExtension(
        proto2::bridge::MessageSet::descriptor(), 4156379);
    ASSERT_NE(extension, nullptr);
    const auto& id = static_cast<const EventIdMessage&>(
        read.GetReflection()->GetMessage(read, extension));
    EXPECT_EQ(id.time_usec(), 1);
    EXPECT_EQ(id.server_ip(), 2u);
    EXPECT_EQ(id.process_id(), 3u);
  }
  // Reading and re-serialising reproduces the input bytes.
  EXPECT_EQ(read.SerializeAsString(), bytes);
}

TEST(ExtensionRegistryTest, MessageSetItemsOfOtherTypesSurviveUnread) {
  // An item under type id 99, which no schema here extends, and a
  // click-tracking item after it.
  const std::string bytes = absl::HexStringToBytes("0b10631a02080a0c") +
                            absl::HexStringToBytes("0b10b4e0c8071a0210050c");
  proto2::bridge::MessageSet read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  EXPECT_EQ(read.GetExtension(logs::ClickTrackingCGI::message_set_extension)
                .ve_type(),
            5);
  // The item no schema here extends is kept as unknown fields rather than dropped.
  EXPECT_FALSE(read.GetReflection()->GetUnknownFields(read).empty());
  proto2::bridge::MessageSet again;
  // A second round trip serialises identically and keeps as many unknown fields, so the unread
  // item survives repeated passes.
  ASSERT_TRUE(again.ParseFromString(read.SerializeAsString()));
  EXPECT_EQ(again.SerializeAsString(), read.SerializeAsString());
  EXPECT_EQ(again.GetReflection()->GetUnknownFields(again).field_count(),
            read.GetReflection()->GetUnknownFields(read).field_count());
}

}  // namespace
