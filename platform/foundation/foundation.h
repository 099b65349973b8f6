#ifndef PLATFORM_FOUNDATION_FOUNDATION_H_
#define PLATFORM_FOUNDATION_FOUNDATION_H_

// The foundation stand-in's values: objects and descriptions, data,
// property-list values, errors, keyed archiving, string formatting, key-value
// observation, bundles and dates.
//
// The rest of the stand-in has headers of its own, included where used:
// - file_manager.h: the user's folders (Caches in $XDG_CACHE_HOME or
//   ~/.cache, Application Support in $XDG_DATA_HOME or ~/.local/share,
//   Preferences in $XDG_CONFIG_HOME or ~/.config, under a home that tests set
//   with ScopedHomeDirectory) and file operations with the platform's errors:
//   a move and a copy that never replace an existing item (copies take regular
//   files and folders only), attributes with birth times (statx, else the
//   modification time), shallow and deep listings, and application-group
//   containers ("Group Containers/<group>" in Application Support, given when
//   that folder exists).
// - file_data.h: whole-file reads (regular files only, never through a final
//   link, each kind of file within a size limit, a FIFO refused without
//   waiting) and atomic writes; file_coordination.h: file coordination with
//   presenters, within the process.
// - user_defaults.h: the user's defaults by domain or suite name, in JSON
//   files in the Preferences folder (dates kept to the nanosecond, a file read
//   again only when it changed, a damaged one kept aside as "<file>.damaged").
// - calendar.h: calendar days in a time zone, with day distances; uuid.h:
//   upper-case random UUIDs (libuuid); globally_unique_string.h:
//   process-unique strings for file names; notification_center.h:
//   notifications by name (will-terminate, time-zone change); time_zone.h:
//   the system time zone.
// - application_group_containers.h: the client libraries' view of the
//   application-group containers (the file manager's, or a configured set for
//   tests), in which a group suite's defaults are kept; assertion_report.h:
//   assertion reports, whose handler the host chooses (by default written to
//   stderr, and the call returns); backup_exclusion.h: the
//   excluded-from-backup value (kept nowhere, with a failure hook for tests).
// - class_runtime.h: classes and protocols registered by name
//   (ClassRegistration), subclass and conformance tests, and the class of an
//   object by its class_name().

#include "platform/foundation/bundle.h"
#include "platform/foundation/data.h"
#include "platform/foundation/date.h"
#include "platform/foundation/error.h"
#include "platform/foundation/format.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/object.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_coding.h"

#endif  // PLATFORM_FOUNDATION_FOUNDATION_H_
