// The run of dorvane-nodelist: its command line, the lists it reads and the
// index it writes, with what it prints and the exit code (--help documents
// both).
#ifndef DORVANE_TOOLS_NODELIST_NODELIST_RUN_H_
#define DORVANE_TOOLS_NODELIST_NODELIST_RUN_H_

#include <ostream>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

// The whole program but the stop signals' handlers: reads the command line
// args (without the program name), finds and reads the lists and replaces
// the index through disk, prints results on out and row reports, warnings
// and errors on err, and returns the exit code. Exhausted memory ends it
// with 70, the old index left as it was. The lines the index's replacement
// reports about the access it could not keep go to standard error
// (ReportToStderr).
int NodelistMain(Disk& disk, const std::vector<std::string>& args,
                 std::ostream& out, std::ostream& err);

}  // namespace dorvane

#endif  // DORVANE_TOOLS_NODELIST_NODELIST_RUN_H_
