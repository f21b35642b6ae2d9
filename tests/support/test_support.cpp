// The helpers every layer's tests share; they use the platform layer only.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

#include "platform/console.h"

namespace dorvane::testing {

namespace fs = std::filesystem;

// Gives tests surroundings they can change and get back, along with the bytes they feed in and
// compare. The scoped classes save a piece of process state when built and restore it when
// destroyed, so objects that change the same state must end in reverse order. Child joins a forked
// process to its parent by two pipes, where a byte means go on and a closed end means the other
// side is gone. Header fields become message bytes through HeaderBytes, and trees of files are
// read back for comparison.
TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/dorvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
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
    // Changing permissions follows a link, so a link is skipped to leave its target, perhaps
    // outside the directory, as it was. A directory gets its bits before the iterator steps into
    // it. Errors go to ec because a destructor must not throw.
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
  // Copied before setenv, which may make the pointer from getenv invalid.
  if (had_old_) old_ = old;
  setenv(name.c_str(), value.c_str(), 1);
}

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  // Text that is no number gives 0, not fallback; "12x" gives 12.
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

namespace {

const char* const kFakeTimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

}  // namespace

bool ClockAhead::Possible() { return access(kFakeTimeLibrary, R_OK) == 0; }

ClockAhead::ClockAhead() {
  if (!Possible()) return;
  // The loader reads this when a program is executed, so the running test and its plain forks keep
  // the true clock.
  preload_ = std::make_unique<ScopedEnv>("LD_PRELOAD", kFakeTimeLibrary);
  offset_ = std::make_unique<ScopedEnv>("FAKETIME", "+5m");
  real_file_times_ = std::make_unique<ScopedEnv>("NO_FAKE_STAT", "1");
  const char* options = getenv("ASAN_OPTIONS");
  sanitizer_options_ = std::make_unique<ScopedEnv>(
      "ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                          ":verify_asan_link_order=0");
}

ScopedEnv::~ScopedEnv() {
  // An unset variable is removed again rather than left empty, since code such as BinaryPath tells
  // the two apart.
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
  // The old directory may be gone by now; the error is dropped so that the destructor does not
  // throw.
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
  // A read of 0 bytes means every write end is closed, which callers see as false.
  return n == 1;
}

// The other side may have ended already (a child that finished its work
// before the parent's Go): the write then fails with EPIPE, and the SIGPIPE
// it raises, which would end the whole test program, is held back in this
// thread and taken here.
void WriteByte(int fd) {
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const char byte = 1;
  ssize_t n;
  do {
    n = write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // The signal is taken before the old mask returns, or it would be delivered at that moment. If
  // the caller had SIGPIPE blocked already, it stays pending for the caller. The zero timeout
  // makes this a look, not a wait.
  if (n < 0 && errno == EPIPE && sigismember(&before, SIGPIPE) == 0) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    // If the child kept its own copy of this write end, AwaitGo would never see the parent close
    // it.
    CloseFd(&go_[1]);
    // _exit ends the child here, so it never returns into the test that forked it or runs the test
    // program's exit handlers.
    _exit(body(*this));
  }
  CloseFd(&ready_[1]);
  CloseFd(&go_[0]);
}

Child::~Child() {
  // Closed before the wait, so that a child held in AwaitGo wakes with false and can end by
  // itself.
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
  // Asks without taking the byte, so a later AwaitGo still finds it. A closed end counts too,
  // because poll reports a hangup even when only POLLIN was asked for.
  struct pollfd go = {go_[0], POLLIN, 0};
  return poll(&go, 1, 0) != 0;
}

int Child::Wait() {
  if (!reaped_) {
    // A child still waiting for Go would otherwise never end. Go must therefore come before Wait.
    CloseFd(&go_[1]);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

StderrCapture::StderrCapture() {
  // Text buffered earlier belongs to the old standard error and must leave before the descriptor
  // changes.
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
  // Pushes buffered text into the capture file before descriptor 2 points back to the old place.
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

// Low byte first: 300, which is 0x012C, is stored as 2C 01. The string must already reach offset +
// 1.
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
  // The zero fill ends and pads the texts: each width is one less than its field, so even a text
  // cut at 35 characters keeps a NUL at byte 35. The origin and destination words do not alternate
  // regularly, so the offsets must be kept as they are.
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
  // The casts keep a byte such as 0xC8 from being extended with its sign where char is signed.
  // at() throws when the file ends before the word does.
  return static_cast<uint16_t>(
      static_cast<uint8_t>(file.at(offset)) |
      (static_cast<uint8_t>(file.at(offset + 1)) << 8));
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
  // Set after writing, so that mode may be read-only and the umask does not alter it.
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot chmod " + path);
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // An interrupted write is repeated and a partial one goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Tree ReadTree(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so the second test is what leaves out links to files. Empty
    // directories leave no entry.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      tree[fs::relative(entry.path(), dir).string()] =
          ReadFile(entry.path().string());
    }
  }
  return tree;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up print as two hex digits instead of a negative number's
  // many.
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
  // Shows up to 40 bytes before the difference: i = 100 starts at 60, i = 10 at 0. When one string
  // is the start of the other, i is the shorter length, so from never passes either end and substr
  // does not throw.
  size_t from = i < 40 ? 0 : i - 40;
  std::ostringstream s;
  s << "first difference at byte " << i << " (expected size " << expected.size()
    << ", actual size " << actual.size() << ")\n"
    << "  expected: ..." << Printable(expected.substr(from, 100)) << "\n"
    << "  actual:   ..." << Printable(actual.substr(from, 100));
  return s.str();
}

const Platform& TestPlatform::Get() {
  // Built anew on each call, which ends the object an earlier call returned; a disk given to
  // SetDisk counts from the next Get.
  platform_.emplace(
      Platform{disk_ != nullptr ? *disk_ : RealDisk(), console_, drives_});
  return *platform_;
}

}  // namespace dorvane::testing
