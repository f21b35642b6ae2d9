#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faulty_disk.h"
#include "platform/memory_disk.h"
#include "platform/platform_test_util.h"
#include "platform/run_error.h"

namespace dorvane {
namespace {

using testing::DriveEnv;
using testing::TempDir;
using testing::UseDisk;

// Every test starts with no drive variable set (so C is "/") and a memory
// disk holding a small FidoNet tree.
class DosPathTest : public ::testing::Test {
 protected:
  DosPathTest() : use_(&disk_) {
    disk_.AddDir("/fido/nodelist");
    disk_.AddFile("/fido/nodelist/QNL_IDX.BBS", "idx");
    disk_.AddDir("/var/spool/ftn/netmail");
    disk_.AddFile("/var/spool/ftn/netmail/1.msg", "m");
    disk_.AddDir("/home/fido/netmail");
    disk_.AddFile("/home/fido/dorvane.cfg", "cfg");
    disk_.AddDir("/srv/d/mail");
    disk_.AddFile("/srv/d/mail/1.msg", "m");
    disk_.AddDir("/srv/d/work/net");
    disk_.SetCwd("/home/fido");
  }

  int Resolve(const std::string& dos_path) {
    host_.clear();
    return ResolveDosPath(dos_path, &host_);
  }

  DriveEnv env_;
  MemoryDisk disk_;
  UseDisk use_;
  std::string host_;
};

TEST_F(DosPathTest, DriveRootFromVariables) {
  std::string dir;
  EXPECT_TRUE(DriveRoot('C', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_TRUE(DriveRoot('c', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_FALSE(DriveRoot('D', &dir));
  env_.Set('D', "/srv/d/");
  EXPECT_TRUE(DriveRoot('d', &dir));
  EXPECT_EQ(dir, "/srv/d");
  env_.Set('C', "/srv/c");
  EXPECT_TRUE(DriveRoot('C', &dir));
  EXPECT_EQ(dir, "/srv/c");
  env_.Set('C', "");  // set but empty: unmapped
  EXPECT_FALSE(DriveRoot('C', &dir));
  EXPECT_FALSE(DriveRoot('1', &dir));
  EXPECT_FALSE(DriveRoot(':', &dir));
}

TEST_F(DosPathTest, HostPathMeansWhatItSays) {
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail"), 0);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail");
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/"), 0);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail");
  EXPECT_EQ(Resolve("/"), 0);
  EXPECT_EQ(host_, "/");
  // A host path involves no drive: it works with C unmapped.
  env_.Set('C', "");
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/1.msg"), 0);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail/1.msg");
}

TEST_F(DosPathTest, UpperCasedAddressLineFindsLowerCaseHost) {
  EXPECT_EQ(Resolve("C:\\FIDO\\NODELIST\\"), 0);
  EXPECT_EQ(host_, "/fido/nodelist");
  EXPECT_EQ(Resolve("C:\\FIDO\\NODELIST\\qnl_idx.bbs"), 0);
  EXPECT_EQ(host_, "/fido/nodelist/QNL_IDX.BBS");
  EXPECT_EQ(Resolve("c:/fido/nodelist"), 0);  // either separator
  EXPECT_EQ(host_, "/fido/nodelist");
  EXPECT_EQ(Resolve("C:\\"), 0);
  EXPECT_EQ(host_, "/");
}

TEST_F(DosPathTest, ExactNameFirstElseFirstInByteOrder) {
  disk_.AddDir("/m/fido");
  disk_.AddDir("/m/Fido");
  disk_.AddDir("/m/fIDO");
  EXPECT_EQ(Resolve("/m/fido"), 0);
  EXPECT_EQ(host_, "/m/fido");
  EXPECT_EQ(Resolve("/m/fIDO"), 0);
  EXPECT_EQ(host_, "/m/fIDO");
  EXPECT_EQ(Resolve("/m/FIDO"), 0);  // "Fido" < "fIDO" < "fido"
  EXPECT_EQ(host_, "/m/Fido");
  EXPECT_EQ(Resolve("/M/FiDo"), 0);
  EXPECT_EQ(host_, "/m/Fido");
}

TEST_F(DosPathTest, ExactNamesCostNoListing) {
  FaultyDisk counting(&disk_);
  SetCurrentDisk(&counting);
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 0);
  EXPECT_EQ(Resolve("C:\\fido\\nodelist\\"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 0);
  EXPECT_EQ(Resolve("C:\\FIDO\\nodelist\\"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 1);
  SetCurrentDisk(&disk_);
}

TEST_F(DosPathTest, MissingLastComponentIs2AndKeepsItsCase) {
  EXPECT_EQ(Resolve("C:\\FIDO\\NODELIST\\NEW.MSG"), kFileNotFound);
  EXPECT_EQ(host_, "/fido/nodelist/NEW.MSG");
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/New.Msg"), kFileNotFound);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail/New.Msg");
  EXPECT_EQ(Resolve("C:\\NOWHERE\\"), kFileNotFound);  // = C:\NOWHERE
  EXPECT_EQ(host_, "/NOWHERE");
}

TEST_F(DosPathTest, MissingOrFileOnTheWayIs3) {
  EXPECT_EQ(Resolve("C:\\NOWHERE\\NODELIST"), kPathNotFound);
  EXPECT_EQ(Resolve("C:\\NOWHERE\\NODELIST\\X"), kPathNotFound);
  EXPECT_EQ(Resolve("C:\\FIDO\\NODELIST\\QNL_IDX.BBS\\X"), kPathNotFound);
  EXPECT_EQ(Resolve("/home/fido/dorvane.cfg/"), 0);  // names the file itself
}

// The memory disk with one directory whose permissions keep this user out:
// its entries cannot be looked at (no search permission), and with
// `listable` false it cannot be listed either. An empty dir denies nothing.
class DeniedDisk : public FaultyDisk {
 public:
  DeniedDisk(Disk* inner, std::string dir, bool listable)
      : FaultyDisk(inner), dir_(std::move(dir)), listable_(listable) {}
  int StatFollow(const std::string& path, FileStatus* status) override {
    if (!dir_.empty() && path.rfind(dir_ + "/", 0) == 0) return EACCES;
    return FaultyDisk::StatFollow(path, status);
  }
  int ListDir(const std::string& path,
              std::vector<std::string>* names) override {
    if (!dir_.empty() && !listable_ && path == dir_) return EACCES;
    return FaultyDisk::ListDir(path, names);
  }

 private:
  std::string dir_;
  bool listable_;
};

// A path that may exist but cannot be looked at says why: the errno of the
// host call that failed for another reason than a missing name. A missing
// name, an unmapped drive or a resolved path gives 0.
TEST_F(DosPathTest, HostErrorTellsCannotLookFromMissing) {
  const struct {
    const char* path;
    const char* denied;  // "": nothing denied
    bool listable;
    int result;
    int host_error;
  } kCases[] = {
      {"C:\\fido\\nodelist\\QNL_IDX.BBS", "/fido", true, 3, EACCES},
      {"C:\\fido\\nodelist\\QNL_IDX.BBS", "/fido", false, 3, EACCES},
      {"C:\\fido\\NODELIST", "/fido", false, 2, EACCES},
      // The last component is listed, so it resolves; its use fails later.
      {"C:\\fido\\NODELIST", "/fido", true, 0, 0},
      {"D:\\mail", "/srv", true, 3, EACCES},  // D's root cannot be looked at
      {"C:\\fido\\nodelist\\QNL_IDX.BBS", "", true, 0, 0},
      {"C:\\fido\\missing", "", true, 2, 0},
      {"C:\\missing\\nodelist", "", true, 3, 0},
      {"C:\\fido\\nodelist\\QNL_IDX.BBS\\x", "", true, 3, 0},
      {"Q:\\fido", "", true, 3, 0},
  };
  env_.Set('D', "/srv/d");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " denied " + c.denied);
    DeniedDisk denied(&disk_, c.denied, c.listable);
    SetCurrentDisk(&denied);
    int host_error = -1;
    EXPECT_EQ(ResolveDosPath(c.path, &host_, &host_error), c.result);
    EXPECT_EQ(host_error, c.host_error);
  }
}

TEST_F(DosPathTest, UnmappedDriveIs3) {
  EXPECT_EQ(Resolve("Q:\\MAIL\\"), kPathNotFound);
  EXPECT_EQ(Resolve("q:mail"), kPathNotFound);
  env_.Set('D', "/srv/d");
  EXPECT_EQ(Resolve("D:\\MAIL\\1.MSG"), 0);
  EXPECT_EQ(host_, "/srv/d/mail/1.msg");
  EXPECT_EQ(Resolve("d:\\mail"), 0);  // the drive letter ignores case
  EXPECT_EQ(host_, "/srv/d/mail");
  // A drive whose directory does not exist holds nothing.
  env_.Set('E', "/srv/e");
  EXPECT_EQ(Resolve("E:\\"), kPathNotFound);
  EXPECT_EQ(Resolve("E:\\X"), kPathNotFound);
}

TEST_F(DosPathTest, RelativeToCurrentDirectory) {
  EXPECT_EQ(Resolve("netmail"), 0);
  EXPECT_EQ(host_, "/home/fido/netmail");
  EXPECT_EQ(Resolve("NETMAIL\\"), 0);
  EXPECT_EQ(host_, "/home/fido/netmail");
  EXPECT_EQ(Resolve("DORVANE.CFG"), 0);
  EXPECT_EQ(host_, "/home/fido/dorvane.cfg");
  EXPECT_EQ(Resolve(""), 0);
  EXPECT_EQ(host_, "/home/fido");
  EXPECT_EQ(Resolve(".\\netmail\\..\\netmail"), 0);
  EXPECT_EQ(host_, "/home/fido/netmail");
  EXPECT_EQ(Resolve("..\\..\\FIDO"), 0);
  EXPECT_EQ(host_, "/fido");
  // ".." stays at the root of the drive, as in DOS.
  EXPECT_EQ(Resolve("..\\..\\..\\..\\fido\\\\nodelist"), 0);
  EXPECT_EQ(host_, "/fido/nodelist");
}

TEST_F(DosPathTest, BackslashIsRootedOnTheCurrentDrive) {
  EXPECT_EQ(Resolve("\\FIDO"), 0);
  EXPECT_EQ(host_, "/fido");
  env_.Set('D', "/srv/d");
  disk_.SetCwd("/srv/d/work");
  EXPECT_EQ(Resolve("\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("\\..\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
}

TEST_F(DosPathTest, DriveRelativePath) {
  env_.Set('D', "/srv/d");
  // D is not the current drive: relative to its root.
  EXPECT_EQ(Resolve("D:MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("D:"), 0);
  EXPECT_EQ(host_, "/srv/d");
  // D is the current drive: relative to the current directory.
  disk_.SetCwd("/srv/d/work");
  EXPECT_EQ(Resolve("D:NET"), 0);
  EXPECT_EQ(host_, "/srv/d/work/net");
  EXPECT_EQ(Resolve("d:..\\mail"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("C:fido"), 0);  // C is not current now
  EXPECT_EQ(host_, "/fido");
}

TEST_F(DosPathTest, DriveRootsAsPrefix) {
  env_.Set('D', "/srv/d");
  env_.Set('C', "/srv");
  EXPECT_EQ(Resolve("C:\\D\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("C:\\..\\FIDO"), kFileNotFound);  // not above the root
  EXPECT_EQ(host_, "/srv/FIDO");
}

TEST_F(DosPathTest, ResolveInHostDirIgnoresCase) {
  std::string host;
  EXPECT_EQ(ResolveInHostDir("/home/fido", "dorvane.cfg", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir("/home/fido", "DORVANE.CFG", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir("/home/fido/", "Dorvane.Cfg", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir("/home/fido", "MISSING.CFG", &host),
            kFileNotFound);
  EXPECT_EQ(host, "/home/fido/MISSING.CFG");
  EXPECT_EQ(ResolveInHostDir("/nowhere", "x", &host), kFileNotFound);
  EXPECT_EQ(host, "/nowhere/x");
}

TEST_F(DosPathTest, CurrentDirectoryInDosForm) {
  EXPECT_EQ(CurrentDosDirectory(), "C:\\home\\fido");
  disk_.SetCwd("/");
  EXPECT_EQ(CurrentDosDirectory(), "C:\\");
  disk_.AddDir("/Home/Fido");
  disk_.SetCwd("/Home/Fido");
  EXPECT_EQ(CurrentDosDirectory(), "C:\\Home\\Fido");  // case as on the host
}

TEST_F(DosPathTest, CurrentDirectoryUnderTheLongestRoot) {
  env_.Set('D', "/home");
  EXPECT_EQ(CurrentDosDirectory(), "D:\\fido");
  env_.Set('B', "/home/fido");
  EXPECT_EQ(CurrentDosDirectory(), "B:\\");
  env_.Set('E', "/home/fido/");
  EXPECT_EQ(CurrentDosDirectory(), "B:\\");  // tie: the earlier letter
  env_.Set('A', "/home/fido");
  EXPECT_EQ(CurrentDosDirectory(), "A:\\");
  disk_.AddDir("/hom");
  env_.Set('F', "/hom");  // a prefix of the text but not of the path
  env_.Unset('A');
  env_.Unset('B');
  env_.Unset('E');
  EXPECT_EQ(CurrentDosDirectory(), "D:\\fido");
  env_.Set('G', "/does/not/exist");  // no real root: holds nothing
  EXPECT_EQ(CurrentDosDirectory(), "D:\\fido");
}

// A host path takes the form CurrentDosDirectory gives the current
// directory, by the same choice of drive.
TEST_F(DosPathTest, HostPathInDosFormUnderTheLongestRoot) {
  env_.Set('D', "/home");
  const struct {
    const char* host;
    bool found;
    const char* dos;
  } cases[] = {
      {"/home/fido/nl/", true, "D:\\fido\\nl"},
      {"/home", true, "D:\\"},
      {"/srv//x/./y/../z", true, "C:\\srv\\x\\z"},
      {"/", true, "C:\\"},
      {"nl/fido", false, ""},
      {"C:\\NL", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string dos;
    EXPECT_EQ(c.found, HostPathInDosForm(c.host, &dos)) << c.host;
    if (c.found) {
      EXPECT_EQ(c.dos, dos) << c.host;
    }
  }
  env_.Set('C', "");
  std::string dos;
  EXPECT_FALSE(HostPathInDosForm("/srv/x", &dos));  // on no mapped drive
}

TEST_F(DosPathTest, CurrentDirectoryOnNoDriveIsRunTimeError3) {
  env_.Set('C', "");
  env_.Set('D', "/srv/d");
  try {
    CurrentDosDirectory();
    FAIL() << "no run-time error";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(end.message, "Runtime error 3 at CurrentDosDirectory.");
  }
  // Relative paths have no drive to be on.
  EXPECT_EQ(Resolve("netmail"), kPathNotFound);
  EXPECT_EQ(Resolve("\\fido"), kPathNotFound);
  EXPECT_EQ(Resolve("D:MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
}

// The same on the real disk, with real directories and a symbolic link.
class RealDosPathTest : public ::testing::Test {
 protected:
  DriveEnv env_;
  TempDir tmp_;
};

TEST_F(RealDosPathTest, CaseInsensitiveOnTheHost) {
  ASSERT_EQ(mkdir((tmp_.Path("fido")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("Fido")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("fido/nodelist")).c_str(), 0755), 0);
  testing::WriteFile(tmp_.Path("fido/nodelist/QNL_IDX.BBS"), "x");
  env_.Set('D', tmp_.path());
  std::string host;
  EXPECT_EQ(ResolveDosPath("D:\\FIDO", &host), 0);
  EXPECT_EQ(host, tmp_.Path("Fido"));
  EXPECT_EQ(ResolveDosPath("D:\\fido\\NODELIST\\qnl_idx.bbs", &host), 0);
  EXPECT_EQ(host, tmp_.Path("fido/nodelist/QNL_IDX.BBS"));
  EXPECT_EQ(ResolveDosPath("D:\\FIDO\\NODELIST", &host), kFileNotFound);
  EXPECT_EQ(host, tmp_.Path("Fido/NODELIST"));
  EXPECT_EQ(ResolveDosPath("D:\\NONE\\NODELIST", &host), kPathNotFound);
  EXPECT_EQ(ResolveDosPath(tmp_.Path("FIDO/nodelist/"), &host), kFileNotFound);
  EXPECT_EQ(ResolveDosPath(tmp_.Path("fido/nodelist/"), &host), 0);
  EXPECT_EQ(host, tmp_.Path("fido/nodelist"));
}

TEST_F(RealDosPathTest, CurrentDirectoryThroughALinkedRoot) {
  ASSERT_EQ(mkdir((tmp_.Path("real")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("real/Net")).c_str(), 0755), 0);
  ASSERT_EQ(symlink((tmp_.Path("real")).c_str(), (tmp_.Path("link")).c_str()),
            0);
  env_.Set('N', tmp_.Path("link"));
  testing::ScopedCwd cwd(tmp_.Path("real/Net"));
  EXPECT_EQ(CurrentDosDirectory(), "N:\\Net");
  std::string host;
  EXPECT_EQ(ResolveDosPath("NEW.MSG", &host), kFileNotFound);
  EXPECT_EQ(host, tmp_.Path("link/Net/NEW.MSG"));
  EXPECT_EQ(ResolveDosPath("..\\net", &host), 0);
  EXPECT_EQ(host, tmp_.Path("link/Net"));
}

TEST_F(RealDosPathTest, RootIsDriveC) {
  testing::ScopedCwd cwd("/");
  EXPECT_EQ(CurrentDosDirectory(), "C:\\");
}

}  // namespace
}  // namespace dorvane
