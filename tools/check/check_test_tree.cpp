/*
 * Lays out a small gateway installation in a temporary directory and runs the checker on it inside
 * the test process. The message table pairs each input with the outcome line expected of it, so
 * the totals line must change whenever a message does. A test writes the tree first, may then
 * rewrite the configuration with one more line, and finally runs the check, whose status and
 * console output come back together.
 */
#include "check/check_test_tree.h"

#include <sstream>

#include "check/check.h"
#include "platform/console.h"

namespace dorvane::check_test {

using testing::Header;
using testing::IndexBytes;
using testing::MessageBytes;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestPlatform;
using testing::WriteFile;

// The FORWARD line has to stay below the fidonet ADDRESS line: a gateway whose domain no earlier
// ADDRESS line serves is skipped.
const char kConfig[] =
    "; A gateway between FIDONET and OTHERNET\r\n"
    "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
    "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
    "FORWARD widgetnet 1:300/400@fidonet\r\n"
    "NETMAILDIR C:\\NETMAIL\r\n"
    "ORIGIN Check Gate\r\n";

Header NetmailTo(uint16_t orig_net, uint16_t orig_node) {
  Header h;
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.dest_net = 100;
  h.dest_node = 200;
  h.attribute = 257;
  return h;
}

// The octal escape ends after three digits, so the D of DOMAIN stays text; a hex escape would
// swallow it.
const TreeMessage kMessages[6] = {
    {"2.msg", NetmailTo(2, 3),
     "\001INTL 1:100/200 1:2/3\r\001DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"
     "Hello\r",
     "2.msg: gated into OTHERNET, to 7:1/2.5"},
    {"3.msg", NetmailTo(105, 6),
     "\001INTL 1:100/200 1:105/6\r\001domain widgetnet 9:9/9 fidonet "
     "1:105/6\rHello\r",
     "3.msg: forwarded to the WIDGETNET gateway 1:300/400"},
    {"5.msg", NetmailTo(2, 3),
     "\001INTL 1:100/200 1:2/3\r\001DOMAIN NOWHERE 5:5/5 FIDONET 1:2/3\r"
     "Hi\r",
     "5.msg: returned to 1:2/3: destination domain not served here"},
    {"6.msg", NetmailTo(2, 3), "\001INTL 1:100/200 1:2/3\rJust local.\r",
     "6.msg: left alone: no DOMAIN line to act on, and not echomail"},
    {"7.msg", NetmailTo(1, 2),
     "AREA:GENERAL\rHello all\r * Origin: Far BBS (7:1/2)\r",
     "7.msg: echomail origin replaced"},
    {"9.msg", NetmailTo(2, 3),
     "\001Dorvane 2.60 Release\r\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r"
     "Done\r",
     "9.msg: left alone: marked by an earlier run"},
};

const char kTotals[] =
    "Totals: 6 messages: 1 netmail gated, 1 forwarded, 1 returned, 1 "
    "echomail origin replaced, 2 left alone";

const char kFidoIndex[] = "nodelist/fidonet/QNL_IDX.BBS";
const char kOtherIndex[] = "nodelist/othernet/QNL_IDX.BBS";

void WriteTree(const TempDir& dir) {
  WriteFile(dir.Path("dorvane.cfg"), kConfig);
  WriteFile(dir.Path(kFidoIndex),
            IndexBytes({{1, 100, 200}, {1, 2, 3}, {1, 105, 6}, {1, 300, 400}}));
  WriteFile(dir.Path(kOtherIndex), IndexBytes({{7, 10, 20}, {7, 1, 2}}));
  for (const auto& m : kMessages) {
    // The literal's own terminator is lost in the string conversion, so the closing NUL is added
    // by hand.
    WriteFile(dir.Path(std::string("netmail/") + m.Name),
              MessageBytes(m.Header, std::string(m.Text) + '\0'));
  }
}

void AppendConfig(const TempDir& dir, const std::string& line) {
  WriteFile(dir.Path("dorvane.cfg"), std::string(kConfig) + line + "\r\n");
}

std::string GatewayLines(const std::string& output) {
  std::string lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // A bare bar is an empty gateway line and is too short to match the four-character prefix
    // below, so no line is added twice.
    if (line == "  |") lines += "\n";
    if (line.rfind("  | ", 0) == 0) lines += line.substr(4) + "\n";
  }
  return lines;
}

CheckRun CheckInProcess(const TempDir& dir,
                        const std::vector<std::string>& args, Disk* disk) {
  // Both guards must outlive CheckMain, and the variable must be set before DrivesFromEnvironment
  // reads it.
  ScopedEnv drive("DORVANE_DRIVE_C", dir.path());
  ScopedCwd cwd(dir.path());
  CheckRun run;
  // The drives as the checker reads them: from the environment, which its
  // report explains.
  TestPlatform platform;
  platform.SetDisk(disk);
  platform.DrivesFromEnvironment();
  run.Status = CheckMain(platform.Get(), args);
  run.Output = platform.Output();
  return run;
}

}  // namespace dorvane::check_test
