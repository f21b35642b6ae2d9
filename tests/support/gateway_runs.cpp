// Whole runs of the gateway in this process, and the sample system that
// the end-to-end tests run it on.
#include "tests/support/gateway_runs.h"

#include <filesystem>
#include <system_error>

#include "driver/driver.h"
#include "nodelist/index_test_util.h"

namespace dorvane::testing {

namespace fs = std::filesystem;

// Lays out a small two-domain mail system in memory, writes it to disk, runs the gateway on it
// inside the calling process and supplies the console text to compare with. SampleSystem fills a
// Tree with messages from SampleMessage, WriteTree puts a Tree below a directory, and RunInProcess
// works with such a directory as the current one. Drives are read from the environment during that
// call, so the variables must be set before it. The current directory belongs to the whole
// process, so runs in parallel threads would disturb each other.
RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args, Disk* disk) {
  ScopedCwd cwd(dir);
  RunResult result;
  TestPlatform platform;
  platform.SetDisk(disk);
  platform.DrivesFromEnvironment();
  result.exit_code = RunGateway(platform.Get(), args);
  result.output = platform.Output();
  return result;
}

namespace {

// Some text of a length that varies with i, so that rewrites differ in size.
std::string SampleBody(int i) {
  std::string body = "Message number " + std::to_string(i) + ".\r";
  // i = 9 gives 1 + 63 % 60 = 4 lines; as 7 and 60 share no factor, 60 messages in a row all
  // differ in their number of lines.
  for (int line = 0; line < 1 + (i * 7) % 60; ++line) {
    body += "Line " + std::to_string(line) + " of the text, long enough.\r";
  }
  return body;
}

}  // namespace

std::string SampleMessage(int i, const std::string& extra_line) {
  // Kept apart from the text after it: a hex escape takes in every hex digit that follows, so the
  // D of DOMAIN would become part of the number.
  const char* a = "\x01";
  const std::string body =
      SampleBody(i) + (extra_line.empty() ? "" : extra_line + "\r");
  Header h;
  // Every case keeps this destination, the gateway's own FIDONET address in dorvane.cfg.
  h.dest_net = 100;
  h.dest_node = 200;
  h.attribute = 257;
  switch (i % kSamplePaths) {
    case 0:  // gated into OTHERNET
      h.orig_net = 2;
      h.orig_node = 3;
      // The NUL is added as a char, because a string literal holding just a NUL would count as
      // empty and add nothing.
      return MessageBytes(h, std::string(a) + "INTL 1:100/200 1:2/3\r" + a +
                                 "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" +
                                 body + '\0');
    case 1:  // forwarded to WIDGETNET's gateway
      h.orig_net = 105;
      h.orig_node = 6;
      return MessageBytes(
          h, std::string(a) + "DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6\r" + a +
                 "MSGID: 1:105/6 " + std::to_string(i) + "\r" + body + '\0');
    case 2:  // returned: OTHERNET's index does not list 7:99/99
      h.orig_net = 105;
      h.orig_node = 6;
      return MessageBytes(
          h, "@DOMAIN OTHERNET 7:99/99 FIDONET 1:105/6\r" + body + '\0');
    case 3:  // echomail from zone 7
      h.orig_net = 1;
      h.orig_node = 2;
      h.attribute = 0;
      return MessageBytes(h, "AREA:GENERAL\r" + body +
                                 "--- Editor\r * Origin: Far Away (7:1/2)\r" +
                                 '\0');
    default:  // local netmail: left alone
      h.orig_net = 2;
      h.orig_node = 3;
      return MessageBytes(
          h, std::string(a) + "INTL 1:100/200 1:2/3\r" + body + '\0');
  }
}

Tree SampleSystem(int messages) {
  Tree files;
  files["dorvane.cfg"] =
      "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
      "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
      "FORWARD widgetnet 1:300/400@fidonet\r\n"
      "NETMAILDIR C:\\NETMAIL\r\n"
      "ORIGIN Crash Test Gate\r\n";
  files["nodelist/fidonet/QNL_IDX.BBS"] =
      IndexBytes({{1, 100, 200}, {1, 105, 6}, {1, 2, 3}, {1, 300, 400}});
  files["nodelist/othernet/QNL_IDX.BBS"] = IndexBytes({{7, 10, 20}, {7, 1, 2}});
  for (int i = 0; i < messages; ++i) {
    // File numbers start at 1, so 5.msg holds SampleMessage(4), the one left alone.
    files["netmail/" + std::to_string(i + 1) + ".msg"] = SampleMessage(i);
  }
  return files;
}

void WriteTree(const std::string& dir, const Tree& files) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir + "/netmail");
  for (const auto& [name, contents] : files) {
    WriteFile(dir + "/" + name, contents);
  }
}

bool IsTemporaryOf(const std::string& name, pid_t pid) {
  const std::string prefix = "netmail/.dorvane-" + std::to_string(pid) + "-";
  const std::string suffix = ".tmp";
  // The size test asks for at least one character between prefix and suffix, and keeps the
  // subtraction after it from wrapping. For pid 42, .dorvane-42-1-ff.tmp passes and
  // .dorvane-42-.tmp does not; the dash after the pid keeps 421 from matching.
  if (name.rfind(prefix, 0) != 0 ||
      name.size() <= prefix.size() + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // The sequence number, then what the name records: decimal fields and a
  // hexadecimal check sum, separated by dashes.
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    const char c = name[i];
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f') && c != '-') return false;
  }
  return true;
}

std::string BannerText() {
  return "Dorvane 2.60 Release\n"
         "Gateway between FidoNet-technology domains\n"
         "for FTS-0001 netmail directories, with FSC-0038 DOMAIN lines\n"
         "\n";
}

std::string TotalsText(int echomail, int netmail, int forwarded) {
  return "\n\n -- Dorvane 2.60 Release\n"
         "             Echomail Messages Actually Gated: " +
         std::to_string(echomail) +
         "\n"
         "              Netmail Messages Actually Gated: " +
         std::to_string(netmail) +
         "\n"
         "                    Domain Forwarded Messages: " +
         std::to_string(forwarded) + "\n\n";
}

}  // namespace dorvane::testing
