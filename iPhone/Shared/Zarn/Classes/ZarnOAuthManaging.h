#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTHMANAGING_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTHMANAGING_H_

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/error.h"

// The interface of the object that gives the extension its OAuth access
// tokens (in this system the desktop OAuth wrapper). The engine reaches it
// through the OAuth adapter (ZarnOAuth.h); the extension host also asks it for
// the signed-in user's e-mail address.
//
// Both requests report through a completion that receives the text (nullopt
// for none) and an error object (null for none). The completion may run
// before the request returns or later, on any thread, and should run once.
class ZarnOAuthManaging {
 public:
  using Completion = std::function<void(std::optional<std::string> value,
                                        platform::ErrorPtr error)>;

  virtual ~ZarnOAuthManaging() = default;

  // oauthTokenWithCompletion: an OAuth access token.
  virtual void oauthTokenWithCompletion(Completion completion) = 0;
  // userEmailWithCompletion: the signed-in user's e-mail address.
  virtual void userEmailWithCompletion(Completion completion) = 0;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTHMANAGING_H_
