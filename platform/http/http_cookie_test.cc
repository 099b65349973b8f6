/*
 * Checks cookie parsing against a table of Set-Cookie fields for one fixed URL, then the host and
 * default path a cookie is given, and separately how MutableUrlRequest stores header fields by
 * name in any case.
 */
#include "platform/http/http_cookie.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/http/url_request.h"

namespace platform {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Reduces cookies to "name=value" strings, so each table case compares in one expectation.
std::vector<std::string> NamesAndValues(
    const std::vector<HttpCookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c.name + "=" + c.value);
  return out;
}

TEST(HttpCookieTest, ParsesSetCookieFields) {
  const struct {
    const char* name;
    Fields fields;
    std::vector<std::string> cookies;
  } kCases[] = {
      {"two fields in order",
       {{"Set-Cookie", "NID=a; Path=/"}, {"set-cookie", "NID=b"}},
       {"NID=a", "NID=b"}},
      {"blanks trimmed, value keeps its '='",
       {{"Set-Cookie", "  n = v=w ; Secure"}},
       {"n=v=w"}},
      {"quoted value kept as is", {{"Set-Cookie", "q=\"x\""}}, {"q=\"x\""}},
      {"no '=' or no name",
       {{"Set-Cookie", "lonely"}, {"Set-Cookie", "=v"}},
       {}},
      {"other fields ignored", {{"Cookie", "a=b"}, {"X", "NID=c"}}, {}},
      {"matching domain",
       {{"Set-Cookie", "a=1; Domain=.Example.com"},
        {"Set-Cookie", "b=2; Domain=api.example.com"}},
       {"a=1", "b=2"}},
      {"foreign domain refused", {{"Set-Cookie", "a=1; Domain=evil.com"}}, {}},
      {"expires with a comma stays one cookie",
       {{"Set-Cookie", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}},
       {"a=1"}},
  };
  for (const auto& c : kCases) {
    // For this URL the host is "api.example.com", so "Domain=.Example.com" and
    // "Domain=api.example.com" match while "evil.com" does not.
    EXPECT_EQ(NamesAndValues(CookiesWithResponseHeaderFields(
                  c.fields, "https://api.example.com:8443/v1/log?x=1")),
              c.cookies)
        << c.name;
  }
  const auto cookies = CookiesWithResponseHeaderFields(
      {{"Set-Cookie", "a=1"}}, "https://Host.Example/p/q");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].domain, "host.example");
  EXPECT_EQ(cookies[0].path, "/p");
  // An empty URL has no "://", so no cookie is parsed at all.
  EXPECT_TRUE(
      CookiesWithResponseHeaderFields({{"Set-Cookie", "a=1"}}, "").empty());
}

TEST(MutableUrlRequestTest, HeaderFieldsReplaceWithoutRegardToCase) {
  MutableUrlRequest request("https://h/log");
  EXPECT_EQ(request.HTTPMethod(), "GET");
  request.setValue("a=1", "Cookie");
  request.setValue("x", "Accept");
  request.setValue("NID=2", "cookie");
  EXPECT_EQ(request.valueForHTTPHeaderField("COOKIE"), "NID=2");
  ASSERT_EQ(request.allHTTPHeaderFields().size(), 2u);
  // Unlike HttpFetcher::SetRequestHeader, the replaced field keeps its first spelling "Cookie" and
  // its place. Only its value changed, to "NID=2".
  EXPECT_EQ(request.allHTTPHeaderFields()[0].first, "Cookie");
  // Setting no value removes the field, which leaves only the Cookie field.
  request.setValue(std::nullopt, "accept");
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept"), std::nullopt);
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
}

}  // namespace
}  // namespace platform
