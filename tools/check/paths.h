// The drives and paths section of dorvane-check's report: the drive mapping,
// the host path of the netmail directory and of every nodelist directory,
// each QNL_IDX.BBS a lookup would open, and the *.msg files the walk would
// meet. REQUIRES for all but ShowDrives: the report holds the
// configuration that ReadConfiguration loaded.
#ifndef DORVANE_TOOLS_CHECK_PATHS_H_
#define DORVANE_TOOLS_CHECK_PATHS_H_

#include "check/report.h"

namespace dorvane::check_detail {

// Each mapped drive with its root, and the current directory's DOS form.
void ShowDrives(CheckReport* report);

// Where NETMAILDIR resolves to, and why not when it does not; then where
// LOGFILE's log would go, and whether the gateway could write it there.
void ShowNetmailPath(CheckReport* report);

// Each served domain's nodelist directory and index, with what a lookup in
// it would meet.
void ShowNodelistPaths(CheckReport* report);

// The *.msg files as the walk would find them, and whether the gateway could
// open each one it would load; records in the report how many it would load
// and what a commit's create would meet there. Whether a netmail directory
// where no file can be created stops the run is left to the caller: only a
// rewrite meets it, which the dry run sees and a check without it cannot.
void ShowMessages(CheckReport* report);

}  // namespace dorvane::check_detail

#endif  // DORVANE_TOOLS_CHECK_PATHS_H_
