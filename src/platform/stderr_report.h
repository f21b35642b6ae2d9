// Reports for the sysop on standard error. Standard output is the console
// log, byte for byte what the gateway has always printed; anything the
// programs tell beside it goes here, one whole line at a time.
#ifndef DORVANE_PLATFORM_STDERR_REPORT_H_
#define DORVANE_PLATFORM_STDERR_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_owner.h"

namespace dorvane {

// Writes line and a line end to standard error in one call (writev), so that
// lines from processes sharing a log never interleave. line should name the
// program ("dorvane: ...") and hold no line end of its own. Errors are
// ignored: there is nowhere left to report them.
void ReportToStderr(std::string_view line);

// The line for a file whose old group (gid) could not be given back to it
// when it was rewritten: "<program>: cannot give <host_path> its group
// <name> back: group permission bits cleared". A tosser that reads through
// that group no longer sees the file, and the sysop is told why.
std::string GroupClearedLine(std::string_view program,
                             std::string_view host_path, uint32_t gid);
// The same without the program's name.
std::string GroupClearedText(std::string_view host_path, uint32_t gid);
// Every line (without the program's name) for what a rewritten file could
// not be given back of the old one's access (gid: the old group): the
// group, as GroupClearedText; "cannot give <host_path> its access ACL back
// (<reason>): group permission bits cleared"; "cannot give <host_path> its
// extended attribute <name> back: <reason>".
std::vector<std::string> AccessLossTexts(std::string_view host_path,
                                         uint32_t gid, const AccessLoss& loss);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_STDERR_REPORT_H_
