// Reports for the sysop on standard error. Standard output is the console
// log, byte for byte what the gateway has always printed; anything the
// programs tell beside it goes here, one whole line at a time.
#ifndef DORVANE_PLATFORM_STDERR_REPORT_H_
#define DORVANE_PLATFORM_STDERR_REPORT_H_

#include <string_view>

namespace dorvane {

// Writes line and a line end to standard error in one call (writev), so that
// lines from processes sharing a log never interleave. line should name the
// program ("dorvane: ...") and hold no line end of its own. Errors are
// ignored: there is nowhere left to report them.
void ReportToStderr(std::string_view line);

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_STDERR_REPORT_H_
