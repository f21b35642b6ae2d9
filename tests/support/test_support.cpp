// Test helpers. Whole runs go either through RunGateway in this process
// (console captured) or through the built binary with popen-style capture.
#include "tests/support/test_support.h"

#include <fcntl.h>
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
#include "driver/run_state.h"
#include "platform/console.h"

namespace dorvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char pattern[] = "/tmp/dorvane-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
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

ClockAhead::ClockAhead() {
  const char* const kLibrary =
      "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(kLibrary, R_OK) != 0) return;
  preload_ = std::make_unique<ScopedEnv>("LD_PRELOAD", kLibrary);
  offset_ = std::make_unique<ScopedEnv>("FAKETIME", "+5m");
  real_file_times_ = std::make_unique<ScopedEnv>("NO_FAKE_STAT", "1");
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
  std::string out;
  for (const IndexRecord& r : records) {
    for (uint16_t v : {r.zone, r.net, r.node}) {
      out += static_cast<char>(v & 0xff);
      out += static_cast<char>(v >> 8);
    }
    out += '\0';
  }
  return out;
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

std::map<std::string, std::string> ReadTree(const std::string& dir) {
  std::map<std::string, std::string> tree;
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

RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args) {
  ScopedCwd cwd(dir);
  RunResult result;
  StartFreshRun();
  CaptureConsole(&result.output);
  result.exit_code = RunGateway(args);
  CaptureConsole(nullptr);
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

bool AsNobody::Possible() {
  return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
}

RunResult AsNobody::Run(const std::string& dir,
                        const std::vector<std::string>& args) const {
  std::vector<std::string> all = prefix_;
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary(dir, all, options);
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
