/*
 * Builds the flag package name anew on each call from a fixed prefix and the main bundle's
 * identifier.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"

#include "absl/strings/str_cat.h"
#include "platform/foundation/bundle.h"

std::string TLYTallylineBrindleConfiguration::brindlePackageName() {
  return absl::StrCat("com.vantor.ios.tallyline#",
                      platform::Bundle::Main()->identifier());
}
