// The image-information module and its flag, registered while the program
// starts.

#include "base/commandlineflags.h"
#include "base/image_info.h"
#include "base/initializer.h"

LEGACY_FLAG_bool(
    util_os_core_image_info_use_realpath, true,
    "Call realpath on all images loaded into the process, not just "
    "the main executable.");

REGISTER_MODULE_INITIALIZER(util_os_core_image_info_initializer,
                            util_os_core::internal::InitializeImageInfo());
