// The warnings and notes of dorvane-check's configuration section that come
// from the lines themselves: lines skipped or ignored, accepted lines that do
// not do what they seem to, and settings whose effect a sysop may not expect.
#ifndef DORVANE_TOOLS_CHECK_CONFIG_WARNINGS_H_
#define DORVANE_TOOLS_CHECK_CONFIG_WARNINGS_H_

#include <string>
#include <vector>

#include "check/report.h"
#include "config/config.h"

namespace dorvane {
namespace check_detail {

// Warnings that come from the lines: every line skipped or ignored (but a
// comment or INBOUND) with its reason, the accepted lines that do not do
// what they seem to, a tab, a line too long. texts are the lines' fates
// (DescribeConfigLines).
void CheckLines(const Config& config, const std::vector<std::string>& texts,
                CheckReport* report);

// A nodelist directory that the gateway cuts at 80 characters.
void CheckNodelistCuts(CheckReport* report);

// A missing ORIGIN line, or an origin line longer than readers expect.
void CheckOrigin(CheckReport* report);

// What SETLOCAL does, set or not: a note, since the checker cannot know
// which tosser runs.
void CheckSetLocal(CheckReport* report);

}  // namespace check_detail
}  // namespace dorvane

#endif  // DORVANE_TOOLS_CHECK_CONFIG_WARNINGS_H_
