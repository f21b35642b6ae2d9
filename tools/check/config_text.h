// The configuration section of dorvane-check's report: each line's fate in a
// sysop's words and the tables the accepted lines built (the warnings that
// come from the lines are config_warnings').
#ifndef DORVANE_TOOLS_CHECK_CONFIG_TEXT_H_
#define DORVANE_TOOLS_CHECK_CONFIG_TEXT_H_

#include <string>
#include <vector>

#include "check/check.h"
#include "check/report.h"
#include "config/config.h"

namespace dorvane {

// One text per reported line, in order: its fate in a sysop's words, with
// what an accepted line set. REQUIRES: config holds the tables that these
// lines built (ApplyConfigLines or LoadConfigFrom gave the report).
std::vector<std::string> DescribeConfigLines(
    const Config& config, const std::vector<LineReport>& report);

namespace check_detail {

// Where the accepted lines stand: the line number of each table entry, in
// table order, and of the last line of each setting (of the first for
// KEEPKLUDGES).
struct LineIndex {
  std::vector<int> AddressLines;
  std::vector<int> AkaLines;
  std::vector<int> ForwardLines;
  int NetmailDirLine = 0;
  int OriginLine = 0;
  int SetLocalLine = 0;
  int LogFileLine = 0;
  int KeepKludgesLine = 0;  // the first: the later ones add nothing
};

LineIndex IndexLines(const std::vector<LineReport>& report);

// The line number at position i of lines; 0 past its end.
int LineOf(const std::vector<int>& lines, size_t i);

// "line 7".
std::string LineText(int number);

// text in upper case, as the gateway reads a keyword or an address.
std::string Upper(std::string text);

// The final separator a directory takes, in words: "\"/\"" for a host
// path, else "backslash" (FinishDirectory).
std::string SeparatorName(const std::string& dir);

// Reads the configuration with the gateway's reader into the report and
// shows each line's fate. True when the gateway would go on to the walk.
bool ReadConfiguration(const CheckOptions& options, CheckReport* report);

// Shows the tables the accepted lines built.
void ShowTables(const CheckReport& report);

}  // namespace check_detail
}  // namespace dorvane

#endif  // DORVANE_TOOLS_CHECK_CONFIG_TEXT_H_
