#include "platform/foundation/url_components.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(URLComponentsTest, ANewQueryReplacesTheOldAndKeepsEverythingElse) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"https://dm.example:8443/fleetdesk/data/api",
       "https://dm.example:8443/fleetdesk/data/api?a=1&b"},
      {"https://dm.example/api?old=1&request=x#frag",
       "https://dm.example/api?a=1&b#frag"},
      {"http://user:pw@127.0.0.1:80/p/../q?",
       "http://user:pw@127.0.0.1:80/p/../q?a=1&b"},
      {"https://[::1]:8080/api", "https://[::1]:8080/api?a=1&b"},
      {"https://host", "https://host?a=1&b"},
      {"/relative/path", "/relative/path?a=1&b"},
      {"https://h/%E2%82%AC?x#a?b/c", "https://h/%E2%82%AC?a=1&b#a?b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<URLComponents> url = URLComponents::FromString(c.text);
    ASSERT_TRUE(url.has_value());
    url->SetQueryItems({{"a", "1"}, {"b", std::nullopt}});
    EXPECT_EQ(url->String(), c.expected);
  }
}

TEST(URLComponentsTest, TextThatIsNoURLHasNoComponents) {
  for (const char* text : {
           "not a url",                 // blanks
           "https://host/a b",          // a blank in the path
           "https://host/%zz",          // a broken escape
           "https://host/%4",           // a short escape
           "https://host:80x/",         // a port that is no number
           "https://ho st/",            // a blank in the host
           "https://[::1/",             // an open IP literal
           "1http://host/",             // a scheme must begin with a letter
           "https://host/\x01",         // a control character
           "https://host/?q=\xC3\xA4",  // raw UTF-8 must be escaped
           "https://host/#a#b",         // "#" in a fragment
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URLComponents::FromString(text).has_value());
  }
}

TEST(URLComponentsTest, ComponentsAreKeptAsWritten) {
  std::optional<URLComponents> url =
      URLComponents::FromString("HTTPS://User@Host:443/a%2Fb?q=%20#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "HTTPS");
  EXPECT_EQ(url->percent_encoded_authority(), "User@Host:443");
  EXPECT_EQ(url->percent_encoded_path(), "/a%2Fb");
  EXPECT_EQ(url->percent_encoded_query(), "q=%20");
  EXPECT_EQ(url->percent_encoded_fragment(), "f");
  EXPECT_EQ(url->String(), "HTTPS://User@Host:443/a%2Fb?q=%20#f");
}

// No name or value can add an item, end the query or change what another item
// says: everything but the unreserved characters is escaped.
TEST(URLComponentsTest, QueryItemsCannotInjectItems) {
  std::optional<URLComponents> url = URLComponents::FromString("https://h/api");
  ASSERT_TRUE(url.has_value());
  url->SetQueryItems({{"agent", "Ravelin-1.0&request=evil"},
                      {"deviceid", "C02 #x+y=z/\xC3\xA4~._-"},
                      {"na&me", ""}});
  EXPECT_EQ(url->percent_encoded_query(),
            "agent=Ravelin-1.0%26request%3Devil&"
            "deviceid=C02%20%23x%2By%3Dz%2F%C3%A4~._-&na%26me=");
  EXPECT_EQ(PercentEncodeQueryComponent(std::string("\x00\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace platform
