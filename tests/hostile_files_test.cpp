// Files and directories a hostile or careless user can leave in the
// gateway's way, through the real programs: a dorvane.cfg or QNL_IDX.BBS
// that is no regular file, a netmail directory that cannot be listed, a
// message whose group the rewrite cannot give back, a current directory
// that is gone. Each run ends at once with its documented exit code, no
// message is changed that should not be, and no rewrite lets anyone read a
// message who could not before. Cases that need another user run the
// program as nobody through setpriv, as root; they skip without root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/gateway_runs.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kUsers = 100;
constexpr gid_t kDaemon = 1;

// A message to this system that OTHERNET takes: gating it looks it up in
// OTHERNET's index (unless -A).
std::string GatedMessage() {
  Header h;
  h.orig_net = 2;
  h.orig_node = 3;
  h.dest_net = 100;
  h.dest_node = 200;
  h.attribute = 257;
  return MessageBytes(h, std::string("\x01") +
                             "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHello\r" +
                             '\0');
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable for nobody.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    system_ = dir_.Path("system");
    drive_ = std::make_unique<ScopedEnv>("DORVANE_DRIVE_C", system_);
    WriteSystem();
  }

  void WriteSystem() {
    fs::remove_all(system_);
    WriteFile(system_ + "/dorvane.cfg",
              "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
              "ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\\r\n"
              "NETMAILDIR C:\\NETMAIL\r\n");
    WriteFile(Path(kFidoIndex), IndexBytes({{1, 100, 200}, {1, 2, 3}}));
    WriteFile(Path(kOtherIndex), IndexBytes({{7, 10, 20}, {7, 1, 2}}));
    WriteFile(Path(kMessage), GatedMessage());
  }

  std::string Path(const std::string& name) const {
    return system_ + "/" + name;
  }

  static constexpr char kFidoIndex[] = "nodelist/fidonet/QNL_IDX.BBS";
  static constexpr char kOtherIndex[] = "nodelist/othernet/QNL_IDX.BBS";
  static constexpr char kMessage[] = "netmail/1.msg";

  TempDir dir_;
  std::string system_;
  std::unique_ptr<ScopedEnv> drive_;
};

// --- Files that are not regular files --------------------------------------

// Puts something that is no regular file at path.
struct NotAFile {
  const char* what;
  std::function<void(const std::string& path)> make;
};

void MakeSocket(const std::string& path) {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);  // the socket file stays
}

const NotAFile kNotFiles[] = {
    {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }},
    {"a link to /dev/zero",
     [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    {"a link to /dev/urandom",
     [](const std::string& p) { fs::create_symlink("/dev/urandom", p); }},
    {"a directory", [](const std::string& p) { fs::create_directory(p); }},
    {"a socket", MakeSocket},
};

// Neither program may block or spin on such a file: an alarm in the child
// ends a run that does, which then fails for want of its exit code.
TEST_F(HostileFilesTest, NotARegularFileIsRefusedWithoutBlocking) {
  const struct {
    const char* file;  // below system_
    const char* tool;
    int exit_code;
    std::string output_end;  // what the output ends with
  } kRoles[] = {
      {"dorvane.cfg", "dorvane", 1, BannerText()},
      {kOtherIndex, "dorvane", 5, "\nRuntime error 5 at NodelistHas.\n"},
      {"dorvane.cfg", "dorvane-check", 1,
       "It cannot be opened: the gateway would end with exit code 1."},
      {kOtherIndex, "dorvane-check", 3,
       "QNL_IDX.BBS: cannot be opened (not a regular file); a lookup in "
       "OTHERNET would end the run with Runtime error 5"},
  };
  for (const NotAFile& kind : kNotFiles) {
    for (const auto& role : kRoles) {
      SCOPED_TRACE(std::string(kind.what) + " as " + role.file + ", " +
                   role.tool);
      WriteSystem();
      fs::remove(Path(role.file));
      kind.make(Path(role.file));
      RunOptions options;
      options.tool = role.tool;
      options.in_child = [] { alarm(10); };
      const RunResult run = RunBinary(system_, {}, options);
      EXPECT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal);
      EXPECT_EQ(run.exit_code, role.exit_code) << run.output;
      if (std::string(role.tool) == "dorvane") {
        EXPECT_TRUE(run.output.ends_with(role.output_end)) << run.output;
      } else {
        EXPECT_NE(run.output.find(role.output_end), std::string::npos)
            << run.output;
      }
      EXPECT_EQ(ReadFile(Path(kMessage)), GatedMessage());
    }
  }
}

// --- A netmail directory that cannot be searched ---------------------------

// The run ends before the first message with the run-time error, and
// leaves the message as it was. A directory that is not there still just
// holds no messages.
TEST_F(HostileFilesTest, UnlistableNetmailDirectoryEndsTheRun) {
  if (!AsNobody::Possible()) GTEST_SKIP() << "/usr/bin/setpriv is missing";
  const struct {
    const char* what;
    std::function<void(const std::string& system)> change;
    int exit_code;
    std::string last_line;
  } kCases[] = {
      {"another user's directory, mode 0700",
       [](const std::string& system) {
         chmod((system + "/"
                         "netmail")
                   .c_str(),
               geteuid() == 0 ? 0700 : 0333);
       },
       5, "Runtime error 5 at SearchMessages."},
      {"listed, but its entries cannot be looked at",
       [](const std::string& system) {
         chmod((system + "/"
                         "netmail")
                   .c_str(),
               0644);
       },
       5, "Runtime error 5 at SearchMessages."},
      {"below a directory that cannot be searched",
       [](const std::string& system) {
         fs::create_directory((system + "/"
                                        "private"));
         fs::rename((system + "/"
                              "netmail"),
                    (system + "/"
                              "private/netmail"));
         chmod((system + "/"
                         "private")
                   .c_str(),
               geteuid() == 0 ? 0700 : 0);
         WriteFile((system + "/"
                             "dorvane.cfg"),
                   "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
                   "NETMAILDIR C:\\PRIVATE\\NETMAIL\r\n");
       },
       5, "Runtime error 5 at SearchMessages."},
      {"a directory that does not exist",
       [](const std::string& system) {
         WriteFile((system + "/"
                             "dorvane.cfg"),
                   "ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\\r\n"
                   "NETMAILDIR C:\\NOWHERE\r\n");
       },
       0, " -- Dorvane 2.60 Release"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteSystem();
    c.change(system_);
    const RunResult run = AsNobody("dorvane").Run(system_, {"-A"});
    chmod(Path("netmail").c_str(), 0755);
    if (fs::exists(Path("private"))) chmod(Path("private").c_str(), 0755);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    if (c.exit_code != 0) {
      EXPECT_EQ(run.output, BannerText() + c.last_line + "\n");
    } else {
      EXPECT_EQ(run.output, BannerText() +
                                "No messages in Netmail Directory.\n" +
                                TotalsText(0, 0, 0));
    }
    const std::string message = fs::exists(Path(kMessage))
                                    ? Path(kMessage)
                                    : Path("private/netmail/1.msg");
    EXPECT_EQ(ReadFile(message), GatedMessage());
  }
}

// --- The group of a rewritten message --------------------------------------

std::string GroupName(gid_t gid) {
  struct group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// nobody rewrites its own message: the new file gets the old group where
// nobody may set it (a group it belongs to); where it may not, the group's
// permission bits go, and standard error says so. A setgid directory's
// group never takes the old group's place silently.
TEST_F(HostileFilesTest, RewriteNeverWidensTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
  if (!AsNobody::Possible()) GTEST_SKIP() << "/usr/bin/setpriv is missing";
  const struct {
    const char* what;
    gid_t dir_group;
    mode_t dir_mode;
    gid_t message_group;
    mode_t message_mode;
    std::vector<gid_t> groups;  // nobody's supplementary groups
    gid_t expected_group;
    mode_t expected_mode;
    bool reported;
  } kCases[] = {
      {"a member of the group keeps it",
       kNogroup,
       0755,
       kUsers,
       0660,
       {kUsers},
       kUsers,
       0660,
       false},
      {"a setgid directory does not give its group",
       kUsers,
       02775,
       kNogroup,
       0640,
       {},
       kNogroup,
       0640,
       false},
      {"not a member: the group's bits go",
       kNogroup,
       0755,
       kUsers,
       0660,
       {},
       kNogroup,
       0600,
       true},
      {"a setgid directory, an old group not nobody's",
       kUsers,
       02775,
       kDaemon,
       0660,
       {kUsers},
       kUsers,
       0600,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteSystem();
    const std::string netmail = Path("netmail");
    ASSERT_EQ(chown(netmail.c_str(), kNobody, c.dir_group), 0);
    ASSERT_EQ(chmod(netmail.c_str(), c.dir_mode), 0);
    ASSERT_EQ(chown(Path(kMessage).c_str(), kNobody, c.message_group), 0);
    ASSERT_EQ(chmod(Path(kMessage).c_str(), c.message_mode), 0);
    const RunResult run = AsNobody("dorvane", c.groups).Run(system_, {"-A"});
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, BannerText() + TotalsText(0, 1, 0));
    EXPECT_NE(ReadFile(Path(kMessage)), GatedMessage()) << "not rewritten";
    struct stat st;
    ASSERT_EQ(stat(Path(kMessage).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, c.expected_group) << GroupName(st.st_gid);
    EXPECT_EQ(st.st_mode & 07777, c.expected_mode);
    EXPECT_EQ(run.errors, c.reported
                              ? "dorvane: cannot give " + Path(kMessage) +
                                    " its group " + GroupName(c.message_group) +
                                    " back: group permission bits cleared\n"
                              : "");
  }
}

// The access ACL of a message, as the kernel stores it ("" without one).
std::string AccessAcl(const std::string& path) {
  char value[1024];
  const ssize_t size =
      getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return size > 0 ? std::string(value, static_cast<size_t>(size)) : "";
}

// A message readable by its owner and the mailer alone (a named user in its
// ACL, no group bits) keeps that ACL, and its user.* attributes, through a
// rewrite: never plain group permissions (which the ACL's mask would
// become, letting the whole group in), never without the mailer. Where the
// ACL cannot be given back (nobody may not set the old group, whose entry
// it has), the group's bits go and standard error says so.
TEST_F(HostileFilesTest, RewriteKeepsTheAccessAclAndUserAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
  if (!AsNobody::Possible()) GTEST_SKIP() << "/usr/bin/setpriv is missing";
  if (access("/usr/bin/setfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs setfacl (Debian's acl)";
  }
  const struct {
    const char* what;
    bool as_nobody;
    std::vector<gid_t> groups;  // nobody's supplementary groups
    bool kept;
  } kCases[] = {
      {"root", false, {}, true},
      {"nobody, a member of the group", true, {kUsers}, true},
      {"nobody, not a member of the group", true, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteSystem();
    const std::string netmail = Path("netmail");
    const std::string message = Path(kMessage);
    ASSERT_EQ(chown(netmail.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chown(message.c_str(), kNobody, kUsers), 0);
    const std::string setfacl =
        "/usr/bin/setfacl -m u::rw-,u:1:rw-,g::---,"
        "m::rw-,o::--- " +
        message;
    if (std::system(setfacl.c_str()) != 0) {
      GTEST_SKIP() << "this file system takes no ACL: " << setfacl;
    }
    ASSERT_EQ(setxattr(message.c_str(), "user.origin", "tosser", 6, 0), 0)
        << std::strerror(errno);
    const std::string acl = AccessAcl(message);
    ASSERT_NE(acl, "");
    struct stat before;
    ASSERT_EQ(stat(message.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, 0660u) << "the mask is the group bits";

    const RunResult run =
        c.as_nobody ? AsNobody("dorvane", c.groups).Run(system_, {"-A"})
                    : RunBinary(system_, {"-A"});
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_NE(ReadFile(message), GatedMessage()) << "not rewritten";
    struct stat after;
    ASSERT_EQ(stat(message.c_str(), &after), 0);
    char origin[16] = {};
    EXPECT_EQ(getxattr(message.c_str(), "user.origin", origin, sizeof origin),
              6);
    EXPECT_STREQ(origin, "tosser");
    if (c.kept) {
      EXPECT_EQ(AccessAcl(message), acl);
      EXPECT_EQ(after.st_gid, kUsers);
      EXPECT_EQ(after.st_mode & 07777, 0660u);
      EXPECT_EQ(run.errors, "");
    } else {
      EXPECT_EQ(AccessAcl(message), "");
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      EXPECT_EQ(run.errors, "dorvane: cannot give " + message + " its group " +
                                GroupName(kUsers) +
                                " back: group permission bits cleared\n"
                                "dorvane: cannot give " +
                                message +
                                " its access ACL back (its group could not be "
                                "given back): group permission bits cleared\n");
    }
  }
}

// A netmail directory whose default ACL names the mailer's user gives every
// file created in it an access ACL; a message moved in (or written before
// the default ACL was set) has none. Its rewrite has none either, so the
// mailer, who could not read it, cannot read the rewrite; a message with
// an ACL of its own keeps exactly that one. Through every rewrite path:
// one commit at a time and the pipeline.
TEST_F(HostileFilesTest, ADefaultAclOfTheNetmailDirectoryLetsNobodyNewIn) {
  if (access("/usr/bin/setfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs setfacl (Debian's acl)";
  }
  const struct {
    const char* what;
    const char* workers;
    const char* own_acl;  // setfacl -m of the message, "" for none
  } kCases[] = {
      {"no ACL of its own, one at a time", "1", ""},
      {"no ACL of its own, the pipeline", "4", ""},
      {"its own ACL", "4", "u::rw-,u:1:rw-,g::---,m::rw-,o::---"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteSystem();
    const std::string netmail = Path("netmail");
    const std::string message = Path(kMessage);
    ASSERT_EQ(chmod(message.c_str(), 0640), 0);
    const std::string setfacl =
        "/usr/bin/setfacl -d -m u::rwx,u:65534:r--,g::r-x,o::r-x " + netmail;
    if (std::system(setfacl.c_str()) != 0) {
      GTEST_SKIP() << "this file system takes no ACL: " << setfacl;
    }
    if (*c.own_acl != '\0') {
      ASSERT_EQ(std::system(("/usr/bin/setfacl -m " + std::string(c.own_acl) +
                             " " + message)
                                .c_str()),
                0);
    }
    const std::string acl = AccessAcl(message);
    ASSERT_EQ(acl.empty(), *c.own_acl == '\0');
    struct stat before;
    ASSERT_EQ(stat(message.c_str(), &before), 0);

    const ScopedEnv workers("DORVANE_SYNC_WORKERS", c.workers);
    const RunResult run = RunBinary(system_, {"-A"});
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(ReadFile(message), GatedMessage()) << "not rewritten";
    EXPECT_EQ(AccessAcl(message), acl);
    struct stat after;
    ASSERT_EQ(stat(message.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  }
}

// --- A log another user could point elsewhere -----------------------------

// As root, the gateway appends only to root's own log in a directory only
// root may write, and never through a symbolic link: otherwise the mailer's
// user, who owns /var/log/ftn, could have root append lines whose message
// names it chooses to any file, or create one anywhere. Each refusal is one
// line on standard error; the run is the run without a log. dorvane-check
// warns about each, as a warning about the log.
TEST_F(HostileFilesTest, AsRootALogAnotherUserCouldRedirectIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
  const std::string target = dir_.Path("root-only");
  const std::string dangling = dir_.Path("cron.d-dorvane");
  const std::string logs = dir_.Path("ftn");
  const std::string log = logs + "/dorvane.log";
  const std::string kRule =
      " (as root the log must be root's own, in a directory that only root "
      "may write)";
  const struct {
    const char* what;
    std::function<void()> make;  // makes logs and the log
    std::string reason;
  } kCases[] = {
      {"a link to a root-only file", [&] { fs::create_symlink(target, log); },
       "a symbolic link, which is never followed"},
      {"a dangling link in the mailer user's directory",
       [&] {
         fs::create_symlink(dangling, log);
         ASSERT_EQ(chown(logs.c_str(), kNobody, kNogroup), 0);
       },
       "its directory " + logs + " belongs to user 65534, not root" + kRule},
      {"a log the mailer user planted",
       [&] {
         WriteFile(log, "", 0644);
         ASSERT_EQ(lchown(log.c_str(), kNobody, kNogroup), 0);
       },
       "it belongs to user 65534, not root" + kRule},
      {"a directory its group may write",
       [&] {
         WriteFile(log, "", 0640);
         ASSERT_EQ(chown(logs.c_str(), 0, kUsers), 0);
         ASSERT_EQ(chmod(logs.c_str(), 02775), 0);
       },
       "its directory " + logs + " may be written by its group or others" +
           kRule},
      {"a directory an ACL lets the mailer user write",
       [&] {
         WriteFile(log, "", 0640);
         ASSERT_EQ(std::system(("setfacl -m u:nobody:rwx " + logs).c_str()), 0);
       },
       "an ACL lets another user or group write its directory " + logs + kRule},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("ACL") != std::string::npos &&
        access("/usr/bin/setfacl", X_OK) != 0) {
      ADD_FAILURE() << "/usr/bin/setfacl is missing (Debian's acl package)";
      continue;
    }
    WriteSystem();
    // The same run without LOGFILE, for its console.
    const RunResult without = RunBinary(system_, {"-A"});
    WriteSystem();
    fs::remove_all(logs);
    ASSERT_TRUE(fs::create_directory(logs));
    ASSERT_EQ(chmod(logs.c_str(), 0755), 0);
    fs::remove(dangling);
    WriteFile(target, "root's own file\n", 0600);
    c.make();
    WriteFile(Path("dorvane.cfg"),
              ReadFile(Path("dorvane.cfg")) + "LOGFILE " + log + "\r\n");
    const std::string log_before =
        fs::is_regular_file(fs::symlink_status(log)) ? ReadFile(log) : "";

    const RunResult check = RunBinary(system_, {}, "dorvane-check");
    const std::string verdict =
        c.reason.find("symbolic link") != std::string::npos
            ? " cannot be written: it is a symbolic link, which the gateway "
              "never follows"
            : " is refused: " + c.reason;
    EXPECT_NE(
        check.output.find("  warning (log): line 4: the log " + log + verdict +
                          "; each run of the gateway says so on "
                          "standard error and goes on without a log\n"),
        std::string::npos)
        << check.output;

    const RunResult run = RunBinary(system_, {"-A"});
    EXPECT_EQ(run.exit_code, without.exit_code);
    EXPECT_EQ(run.output, without.output);
    EXPECT_EQ(run.errors,
              "dorvane: cannot open the log " + log + ": " + c.reason + "\n");
    EXPECT_NE(ReadFile(Path(kMessage)), GatedMessage()) << "not rewritten";
    EXPECT_EQ(ReadFile(target), "root's own file\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
    if (fs::is_regular_file(fs::symlink_status(log))) {
      EXPECT_EQ(ReadFile(log), log_before);
    }
  }
}

// --- The current directory -------------------------------------------------

// Started in a directory that has been removed since, the gateway cannot
// look for dorvane.cfg: the path is not found (3).
TEST_F(HostileFilesTest, RemovedCurrentDirectoryIsPathNotFound) {
  const std::string gone = dir_.Path("gone");
  fs::create_directory(gone);
  RunOptions options;
  options.in_child = [&gone] { rmdir(gone.c_str()); };  // after the chdir
  const RunResult run = RunBinary(gone, {}, options);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.output, BannerText() + "Runtime error 3 at LoadConfig.\n");
}

}  // namespace
}  // namespace dorvane::testing
