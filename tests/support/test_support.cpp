// Test helpers. Whole runs go either through RunGateway in this process
// (console captured) or through the built binary with popen-style capture.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/driver.h"
#include "platform/console.h"

namespace dorvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/dorvane-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp in " + parent);
  }
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give read-only leftovers write bits back so they can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& name) const {
  return path_ + "/" + name;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value)
    : name_(name) {
  const char* old = getenv(name.c_str());
  had_old_ = old != nullptr;
  if (had_old_) old_ = old;
  setenv(name.c_str(), value.c_str(), 1);
}

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

namespace {

const char* const kFakeTimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

}  // namespace

bool ClockAhead::Possible() { return access(kFakeTimeLibrary, R_OK) == 0; }

ClockAhead::ClockAhead() {
  if (!Possible()) return;
  preload_ = std::make_unique<ScopedEnv>("LD_PRELOAD", kFakeTimeLibrary);
  offset_ = std::make_unique<ScopedEnv>("FAKETIME", "+5m");
  real_file_times_ = std::make_unique<ScopedEnv>("NO_FAKE_STAT", "1");
  const char* options = getenv("ASAN_OPTIONS");
  sanitizer_options_ = std::make_unique<ScopedEnv>(
      "ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                          ":verify_asan_link_order=0");
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

namespace {

// Reads one byte, retrying on EINTR: true when there was one.
bool ReadByte(int fd) {
  char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

void WriteByte(int fd) {
  const char byte = 1;
  ssize_t n;
  do {
    n = write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Child::Child(const std::function<int(Child&)>& body) {
  if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    CloseFd(&ready_[0]);
    CloseFd(&go_[1]);
    _exit(body(*this));
  }
  CloseFd(&ready_[1]);
  CloseFd(&go_[0]);
}

Child::~Child() {
  CloseFd(&go_[1]);
  CloseFd(&ready_[0]);
  if (reaped_) return;
  for (int ms = 0; ms < 10000; ++ms) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) return;
    usleep(1000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
}

bool Child::AwaitReady() { return ReadByte(ready_[0]); }
void Child::Go() { WriteByte(go_[1]); }
void Child::Ready() { WriteByte(ready_[1]); }
bool Child::AwaitGo() { return ReadByte(go_[0]); }

bool Child::GoSaid() const {
  struct pollfd go = {go_[0], POLLIN, 0};
  return poll(&go, 1, 0) != 0;
}

int Child::Wait() {
  if (!reaped_) {
    CloseFd(&go_[1]);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

StderrCapture::StderrCapture() {
  fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int fd = open(dir_.Path("stderr").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (saved_ < 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard error");
  }
  close(fd);
}

StderrCapture::~StderrCapture() {
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

std::string StderrCapture::Text() const {
  fflush(stderr);
  return ReadFile(dir_.Path("stderr"));
}

std::vector<std::string> StderrCapture::Reports() const {
  std::vector<std::string> reports;
  std::istringstream lines(Text());
  const std::string prefix = "dorvane: ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0)
      reports.push_back(line.substr(prefix.size()));
  }
  return reports;
}

namespace {

void PutWord(std::string* out, size_t offset, uint16_t value) {
  (*out)[offset] = static_cast<char>(value & 0xff);
  (*out)[offset + 1] = static_cast<char>(value >> 8);
}

void PutText(std::string* out, size_t offset, size_t width,
             const std::string& text) {
  for (size_t i = 0; i < width && i < text.size(); ++i) {
    (*out)[offset + i] = text[i];
  }
}

}  // namespace

std::string HeaderBytes(const Header& h) {
  std::string out(190, '\0');
  PutText(&out, 0, 35, h.from);
  PutText(&out, 36, 35, h.to);
  PutText(&out, 72, 71, h.subject);
  PutText(&out, 144, 19, h.date);
  PutWord(&out, 164, h.times_read);
  PutWord(&out, 166, h.dest_node);
  PutWord(&out, 168, h.orig_node);
  PutWord(&out, 170, h.cost);
  PutWord(&out, 172, h.orig_net);
  PutWord(&out, 174, h.dest_net);
  PutWord(&out, 176, h.dest_zone);
  PutWord(&out, 178, h.orig_zone);
  PutWord(&out, 180, h.dest_point);
  PutWord(&out, 182, h.orig_point);
  PutWord(&out, 184, h.reply_to);
  PutWord(&out, 186, h.attribute);
  PutWord(&out, 188, h.next_reply);
  return out;
}

std::string MessageBytes(const Header& h, const std::string& text) {
  return HeaderBytes(h) + text;
}

uint16_t WordAt(const std::string& file, size_t offset) {
  return static_cast<uint16_t>(
      static_cast<uint8_t>(file.at(offset)) |
      (static_cast<uint8_t>(file.at(offset + 1)) << 8));
}

std::string IndexBytes(const std::vector<IndexRecord>& records) {
  return EncodeIndex(records);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& contents,
               mode_t mode) {
  WriteFile(path, contents);
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot chmod " + path);
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Tree ReadTree(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      tree[fs::relative(entry.path(), dir).string()] =
          ReadFile(entry.path().string());
    }
  }
  return tree;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 1) {
      out += "^A";
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string DescribeDifference(const std::string& expected,
                               const std::string& actual) {
  if (expected == actual) return "";
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
    ++i;
  }
  size_t from = i < 40 ? 0 : i - 40;
  std::ostringstream s;
  s << "first difference at byte " << i << " (expected size " << expected.size()
    << ", actual size " << actual.size() << ")\n"
    << "  expected: ..." << Printable(expected.substr(from, 100)) << "\n"
    << "  actual:   ..." << Printable(actual.substr(from, 100));
  return s.str();
}

const Platform& TestPlatform::Get() {
  platform_.emplace(
      Platform{disk_ != nullptr ? *disk_ : RealDisk(), console_, drives_});
  return *platform_;
}

Committer& TestPlatform::DirectCommits() {
  Get();
  if (!direct_) direct_.emplace(*platform_);
  return *direct_;
}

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

std::string BinaryPath(const std::string& tool) {
  const char* dir = getenv("DORVANE_BIN_DIR");
  return std::string(dir != nullptr ? dir : DORVANE_BIN_DIR_DEFAULT) + "/" +
         tool;
}

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args,
                    const std::string& tool, bool merge_stderr) {
  RunOptions options;
  options.tool = tool;
  options.merge_stderr = merge_stderr;
  return RunBinary(dir, args, options);
}

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  return BackgroundRun(dir, args, options).Finish();
}

BackgroundRun::BackgroundRun(const std::string& dir,
                             const std::vector<std::string>& args,
                             const RunOptions& options) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.pipe_size > 0) {
    pipe_size_ = fcntl(pipe_fds[0], F_SETPIPE_SZ, options.pipe_size);
    if (pipe_size_ < 0) throw std::runtime_error("F_SETPIPE_SZ");
  }
  if (!options.merge_stderr) {
    errors_fd_ = memfd_create("stderr", MFD_CLOEXEC);
    if (errors_fd_ < 0) throw std::runtime_error("memfd_create");
  }
  const std::string program = BinaryPath(options.tool);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(pipe_fds[1], 1);
    dup2(options.merge_stderr ? pipe_fds[1] : errors_fd_, 2);
    if (options.in_child) options.in_child();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  output_fd_ = pipe_fds[0];
}

bool BackgroundRun::WaitForFullPipe() const {
  const int full = pipe_size_ - 512;
  for (int waited = 0; waited < 30000; ++waited) {
    int queued = 0;
    if (ioctl(output_fd_, FIONREAD, &queued) != 0) return false;
    if (queued >= full) return true;
    usleep(1000);
  }
  return false;
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) close(output_fd_);
  if (errors_fd_ >= 0) close(errors_fd_);
}

RunResult BackgroundRun::Finish() {
  RunResult result;
  char buf[4096];
  ssize_t n;
  while ((n = read(output_fd_, buf, sizeof(buf))) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (errors_fd_ >= 0) {
    lseek(errors_fd_, 0, SEEK_SET);
    while ((n = read(errors_fd_, buf, sizeof(buf))) > 0) {
      result.errors.append(buf, static_cast<size_t>(n));
    }
  }
  return result;
}

AsNobody::AsNobody(const std::string& tool, const std::vector<gid_t>& groups) {
  options.tool = tool;
  if (geteuid() != 0) return;
  prefix_ = {"--reuid=65534", "--regid=65534"};
  if (groups.empty()) {
    prefix_.push_back("--clear-groups");
  } else {
    std::string list = "--groups=";
    for (size_t i = 0; i < groups.size(); ++i) {
      if (i > 0) list += ',';
      list += std::to_string(groups[i]);
    }
    prefix_.push_back(list);
  }
  prefix_.push_back(BinaryPath(tool));
  options.tool = "setpriv";
  bin_dir_ = std::make_unique<ScopedEnv>("DORVANE_BIN_DIR", "/usr/bin");
}

bool DelayedExchange::Possible(std::string* why) {
  if (access("/usr/bin/strace", X_OK) == 0) return true;
  *why = "needs strace (Debian's strace) to delay the exchange";
  return false;
}

DelayedExchange::DelayedExchange(const std::string& dir, int enter_ms,
                                 int exit_ms) {
  trace_ = trace_dir_.Path("trace");
  const std::string gateway = BinaryPath("dorvane");
  // For the start only: the later runs of a test are as usual.
  const ScopedEnv bin_dir("DORVANE_BIN_DIR", "/usr/bin");
  const ScopedEnv one_commit("DORVANE_SYNC_WORKERS", "1");
  // LeakSanitizer cannot work under ptrace (in a sanitizer build).
  const char* asan = getenv("ASAN_OPTIONS");
  const ScopedEnv no_leak_check(
      "ASAN_OPTIONS",
      std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  RunOptions options;
  options.tool = "strace";
  run_ = std::make_unique<BackgroundRun>(
      dir,
      std::vector<std::string>{
          "-f", "-qq", "-o", trace_, "-e", "trace=renameat2", "-e",
          "inject=renameat2:delay_enter=" + std::to_string(enter_ms * 1000) +
              ":delay_exit=" + std::to_string(exit_ms * 1000) + ":when=1",
          gateway},
      options);
}

std::string DelayedExchange::Trace() const {
  std::ifstream in(trace_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DelayedExchange::WaitFor(const std::string& text) {
  for (int waited = 0; waited < 30000; ++waited) {
    if (Trace().find(text) != std::string::npos) return true;
    usleep(1000);
  }
  return false;
}

// strace writes a call's line up to its arguments on entering it, and its
// result on leaving.
bool DelayedExchange::WaitBefore() { return WaitFor("RENAME_EXCHANGE"); }
bool DelayedExchange::WaitAfter() { return WaitFor("RENAME_EXCHANGE) = "); }

pid_t DelayedExchange::GatewayPid() const {
  const std::string children = "/proc/" + std::to_string(run_->pid()) +
                               "/task/" + std::to_string(run_->pid()) +
                               "/children";
  std::ifstream in(children);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

std::vector<std::string> DelayedExchange::ExchangedPaths() const {
  const std::string trace = Trace();
  std::vector<std::string> paths;
  const size_t call = trace.find("renameat2(");
  for (size_t at = call; call != std::string::npos && paths.size() < 2;) {
    const size_t open = trace.find('"', at);
    const size_t close =
        open == std::string::npos ? open : trace.find('"', open + 1);
    if (close == std::string::npos) break;
    paths.push_back(trace.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return paths;
}

bool AsNobody::Possible() {
  return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
}

RunResult AsNobody::Run(const std::string& dir,
                        const std::vector<std::string>& args) const {
  std::vector<std::string> all = prefix_;
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary(dir, all, options);
}

namespace {

// Some text of a length that varies with i, so that rewrites differ in size.
std::string SampleBody(int i) {
  std::string body = "Message number " + std::to_string(i) + ".\r";
  for (int line = 0; line < 1 + (i * 7) % 60; ++line) {
    body += "Line " + std::to_string(line) + " of the text, long enough.\r";
  }
  return body;
}

}  // namespace

std::string SampleMessage(int i, const std::string& extra_line) {
  const char* a = "\x01";
  const std::string body =
      SampleBody(i) + (extra_line.empty() ? "" : extra_line + "\r");
  Header h;
  h.dest_net = 100;
  h.dest_node = 200;
  h.attribute = 257;
  switch (i % kSamplePaths) {
    case 0:  // gated into OTHERNET
      h.orig_net = 2;
      h.orig_node = 3;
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

pid_t StartGateway(const std::string& dir) {
  const std::string program = BinaryPath("dorvane");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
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
