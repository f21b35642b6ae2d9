// The one way a run's output waits: its console lines and its lines for the
// sysop (standard error and the log) are offered first to the hold installed
// on the console, if any. The commit pipeline installs itself there while it
// holds commits in flight, and writes what it took in order once every commit
// before it is done.
#ifndef DORVANE_PLATFORM_OUTPUT_HOLD_H_
#define DORVANE_PLATFORM_OUTPUT_HOLD_H_

#include <string_view>

namespace dorvane {

class OutputHold {
 public:
  // A console line: true when the hold took text, to write it later; false:
  // write it now.
  virtual bool HoldConsoleLine(std::string_view text) = 0;
  // A line for the sysop with its log status: on standard error and in the
  // log when to_stderr, else in the log only. True when the hold took it.
  virtual bool HoldReport(char status, std::string_view text,
                          bool to_stderr) = 0;
  // A write of the output that failed with err: true when the hold gave room
  // back (a disk that the commits in flight filled), for the writer to try
  // once more.
  virtual bool MakeRoom(int err) = 0;

 protected:
  ~OutputHold() = default;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_OUTPUT_HOLD_H_
