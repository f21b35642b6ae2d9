// A configured tree for dorvane-check's tests: a dorvane.cfg serving FIDONET
// and OTHERNET, an index for each, and a netmail directory with one message
// for each thing the gateway does.
#ifndef DORVANE_TOOLS_CHECK_CHECK_TEST_TREE_H_
#define DORVANE_TOOLS_CHECK_CHECK_TEST_TREE_H_

#include <string>
#include <vector>

#include "platform/disk.h"
#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::check_test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

extern const char kConfig[];

testing::Header NetmailTo(uint16_t orig_net, uint16_t orig_node);

// One message for each thing the gateway does, and the outcome line the dry
// run gives it.
struct TreeMessage {
  const char* Name;
  testing::Header Header;
  const char* Text;
  const char* Outcome;
};
extern const TreeMessage kMessages[6];

extern const char kTotals[];

// The index path below the tree of each served domain.
extern const char kFidoIndex[];
extern const char kOtherIndex[];

void WriteTree(const testing::TempDir& dir);

// Writes kConfig with line appended.
void AppendConfig(const testing::TempDir& dir, const std::string& line);

// The gateway's console lines that a dry run's report shows.
std::string GatewayLines(const std::string& output);

struct CheckRun {
  int Status = -1;
  std::string Output;
};

// dorvane-check in this process, started in dir with drive C mapped there,
// on disk (the real one when nullptr).
CheckRun CheckInProcess(const testing::TempDir& dir,
                        const std::vector<std::string>& args = {},
                        Disk* disk = nullptr);

}  // namespace dorvane::check_test

#endif  // DORVANE_TOOLS_CHECK_CHECK_TEST_TREE_H_
