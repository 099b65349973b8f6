/*
 * Exercises the XML property-list reader and Bundle together. One sample Info.plist, with a
 * comment, a DOCTYPE, entities, nested containers and every value kind, is parsed directly. A set
 * of malformed inputs must each be refused with kInvalidArgument. The same text is then written to
 * a temporary file and read through Bundle, and later tests replace the main and image bundles
 * with scoped overrides and check that the earlier answers return.
 */
#include "platform/foundation/bundle.h"

#include <fstream>

#include "gtest/gtest.h"
#include "platform/foundation/property_list_xml.h"

namespace platform {
namespace {

constexpr char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://example.invalid/plist.dtd">
<plist version="1.0">
<dict>
  <!-- the extension's identity -->
  <key>CFBundleIdentifier</key>
  <string>com.example.tunnel</string>
  <key>NetworkExtension</key>
  <dict>
    <key>NEMachServiceName</key><string>group.example &amp; co &#x263A;</string>
  </dict>
  <key>Count</key><integer> -12 </integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/>
  <key>Off</key><false/>
  <key>Blob</key><data>AAEC
    /w==</data>
  <key>When</key><date>2001-01-01T00:00:10Z</date>
  <key>List</key><array><string>a</string><array/><dict/></array>
  <key>Empty</key><string/>
</dict>
</plist>
)";

TEST(PropertyListXmlTest, ReadsEveryValueKind) {
  absl::StatusOr<Value> plist = ParsePropertyListXml(kInfoPlist);
  ASSERT_TRUE(plist.ok()) << plist.status();
  EXPECT_EQ(*plist->Find("CFBundleIdentifier"), Value("com.example.tunnel"));
  EXPECT_EQ(*plist->Find("NetworkExtension")->Find("NEMachServiceName"),
            Value("group.example & co \u263A"));
  EXPECT_EQ(*plist->Find("Count"), Value(-12));
  EXPECT_EQ(*plist->Find("Ratio"), Value(0.5));
  EXPECT_EQ(*plist->Find("On"), Value(true));
  EXPECT_EQ(*plist->Find("Off"), Value(false));
  EXPECT_EQ(*plist->Find("Blob"),
            Value::FromData(std::string("\x00\x01\x02\xff", 4)));
  EXPECT_EQ(plist->Find("When")->date_value(),
            absl::FromCivil(absl::CivilSecond(2001, 1, 1, 0, 0, 10),
                            absl::UTCTimeZone()));
  ASSERT_TRUE(plist->Find("List")->is_array());
  EXPECT_EQ(plist->Find("List")->array()->size(), 3u);
  EXPECT_EQ(*plist->Find("Empty"), Value(""));
}

TEST(PropertyListXmlTest, RefusesMalformedDocuments) {
  // In order: no document, no plist root, a dictionary value without a key, trailing text in an
  // integer, an unclosed element, an unknown entity, character reference zero, invalid data text,
  // an unknown element, and a second top-level element.
  const char* cases[] = {
      "",
      "<dict></dict>",
      "<plist><dict><string>no key</string></dict></plist>",
      "<plist><integer>12x</integer></plist>",
      "<plist><string>unterminated</plist>",
      "<plist><string>&bogus;</string></plist>",
      "<plist><string>&#0;</string></plist>",
      "<plist><data>!!!</data></plist>",
      "<plist><unknown/></plist>",
      "<plist><true/></plist><plist/>",
  };
  for (const char* xml : cases) {
    EXPECT_EQ(ParsePropertyListXml(xml).status().code(),
              absl::StatusCode::kInvalidArgument)
        << xml;
  }
}

TEST(BundleTest, ReadsInfoPlistFilesAndAnswersKeys) {
  const std::string path = ::testing::TempDir() + "/Info.plist";
  // The temporary stream is flushed and closed at the end of this statement, before the file is
  // read.
  std::ofstream(path) << kInfoPlist;
  absl::StatusOr<Bundle> bundle = Bundle::FromInfoPlistFile(path);
  ASSERT_TRUE(bundle.ok()) << bundle.status();
  EXPECT_EQ(bundle->identifier(), "com.example.tunnel");
  EXPECT_EQ(*bundle->ObjectForInfoDictionaryKey("Count"), Value(-12));
  EXPECT_EQ(bundle->ObjectForInfoDictionaryKey("Missing"), nullptr);
  // A missing file is kNotFound, distinct from the kInvalidArgument of a bad document.
  EXPECT_EQ(Bundle::FromInfoPlistFile(path + ".missing").status().code(),
            absl::StatusCode::kNotFound);
}

TEST(BundleTest, MainBundleCanBeReplacedInTests) {
  // Taken before the scope, so that the restored value can be compared by pointer.
  const std::shared_ptr<const Bundle> before = Bundle::Main();
  {
    ScopedMainBundle scoped(Bundle(
        {{"CFBundleIdentifier", "com.example.test"}, {"APPClientId", "id"}}));
    EXPECT_EQ(Bundle::Main()->identifier(), "com.example.test");
    EXPECT_EQ(*Bundle::Main()->ObjectForInfoDictionaryKey("APPClientId"),
              Value("id"));
  }
  // Pointer equality proves the destructor restored the very same shared_ptr, not just an equal
  // bundle.
  EXPECT_EQ(Bundle::Main(), before);
}

// The test program's own folder has no Resources/Info.plist: its bundle is
// found, with nothing in it. An address in no image has no bundle.
TEST(BundleTest, TheBundleOfAnImageIsFoundByAddress) {
  const std::shared_ptr<const Bundle> own =
      Bundle::ForImageContaining(reinterpret_cast<const void*>(&Bundle::Main));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->info_dictionary().empty());
  int on_the_stack = 0;
  // A stack address is in no loaded image, so dladdr finds nothing.
  EXPECT_EQ(Bundle::ForImageContaining(&on_the_stack), nullptr);
  EXPECT_EQ(Bundle::ForImageContaining(nullptr), nullptr);

  {
    ScopedImageBundle scoped(std::make_shared<const Bundle>(
        Value::Dictionary{{"CFBundleVersion", "2.0"}}));
    // The override answers even for the stack address that had no bundle above.
    EXPECT_EQ(*Bundle::ForImageContaining(&on_the_stack)
                   ->ObjectForInfoDictionaryKey("CFBundleVersion"),
              Value("2.0"));
    // The nested null override is destroyed first, restoring the first override, and then `scoped`
    // restores nullopt.
    ScopedImageBundle none(nullptr);
    EXPECT_EQ(Bundle::ForImageContaining(
                  reinterpret_cast<const void*>(&Bundle::Main)),
              nullptr);
  }
  // With both scopes gone, the dladdr lookup answers again.
  EXPECT_NE(
      Bundle::ForImageContaining(reinterpret_cast<const void*>(&Bundle::Main)),
      nullptr);
}

}  // namespace
}  // namespace platform
