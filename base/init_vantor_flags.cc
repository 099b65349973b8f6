/*
 * Defines the two flags the header declares: --chroot, whose default EmptyChroot supplies, and
 * --silent_init, which defaults to true.
 */
#include "base/init_vantor_flags.h"

#include <string>

#include "absl/flags/flag.h"

namespace {

std::string EmptyChroot() { return ""; }

}  // namespace

ABSL_FLAG(std::string, chroot, EmptyChroot(),
          "If root, chroot to this directory.  If \"env\", use (and erase) env "
          "var $CHROOT instead.");

ABSL_FLAG(bool, silent_init, true, "No log message on initialization");
