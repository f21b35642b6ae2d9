#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform_test_util.h"
#include "platform/run_error.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

using testing::TempDir;

// A platform whose drives each test sets, starting as an empty environment
// gives them (C is "/").
class DrivesTest : public ::testing::Test {
 protected:
  DriveMap& Drives() { return platform_.Drives(); }

  // The current directory in DOS form, or "error N" when there is none.
  std::string Current() {
    std::string dir;
    const int err = CurrentDosDirectory(platform_.Get(), &dir);
    return err == 0 ? dir : "error " + std::to_string(err);
  }

  testing::TestPlatform platform_;  // on the real disk unless one is set
};

// On a memory disk holding a small FidoNet tree.
class DosPathTest : public DrivesTest {
 protected:
  DosPathTest() {
    platform_.SetDisk(&disk_);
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
    return ResolveDosPath(platform_.Get(), dos_path, &host_);
  }

  MemoryDisk disk_;
  std::string host_;
};

TEST_F(DosPathTest, HostPathMeansWhatItSays) {
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail"), 0);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail");
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/"), 0);
  EXPECT_EQ(host_, "/var/spool/ftn/netmail");
  EXPECT_EQ(Resolve("/"), 0);
  EXPECT_EQ(host_, "/");
  // A host path involves no drive: it works with C unmapped.
  Drives().Set('C', "");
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
  platform_.SetDisk(&counting);
  EXPECT_EQ(Resolve("/var/spool/ftn/netmail/"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 0);
  EXPECT_EQ(Resolve("C:\\fido\\nodelist\\"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 0);
  EXPECT_EQ(Resolve("C:\\FIDO\\nodelist\\"), 0);
  EXPECT_EQ(counting.Count(DiskCall::kListDir), 1);
  platform_.SetDisk(&disk_);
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
    const char* Path;
    const char* Denied;  // "": nothing denied
    bool Listable;
    int Result;
    int HostError;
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
  Drives().Set('D', "/srv/d");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.Path) + " denied " + c.Denied);
    DeniedDisk denied(&disk_, c.Denied, c.Listable);
    platform_.SetDisk(&denied);
    int host_error = -1;
    EXPECT_EQ(ResolveDosPath(platform_.Get(), c.Path, &host_, &host_error),
              c.Result);
    EXPECT_EQ(host_error, c.HostError);
  }
}

TEST_F(DosPathTest, UnmappedDriveIs3) {
  EXPECT_EQ(Resolve("Q:\\MAIL\\"), kPathNotFound);
  EXPECT_EQ(Resolve("q:mail"), kPathNotFound);
  Drives().Set('D', "/srv/d");
  EXPECT_EQ(Resolve("D:\\MAIL\\1.MSG"), 0);
  EXPECT_EQ(host_, "/srv/d/mail/1.msg");
  EXPECT_EQ(Resolve("d:\\mail"), 0);  // the drive letter ignores case
  EXPECT_EQ(host_, "/srv/d/mail");
  // A drive whose directory does not exist holds nothing.
  Drives().Set('E', "/srv/e");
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
  Drives().Set('D', "/srv/d");
  disk_.SetCwd("/srv/d/work");
  EXPECT_EQ(Resolve("\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("\\..\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
}

TEST_F(DosPathTest, DriveRelativePath) {
  Drives().Set('D', "/srv/d");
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
  Drives().Set('D', "/srv/d");
  Drives().Set('C', "/srv");
  EXPECT_EQ(Resolve("C:\\D\\MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
  EXPECT_EQ(Resolve("C:\\..\\FIDO"), kFileNotFound);  // not above the root
  EXPECT_EQ(host_, "/srv/FIDO");
}

TEST_F(DosPathTest, ResolveInHostDirIgnoresCase) {
  std::string host;
  EXPECT_EQ(ResolveInHostDir(disk_, "/home/fido", "dorvane.cfg", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir(disk_, "/home/fido", "DORVANE.CFG", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir(disk_, "/home/fido/", "Dorvane.Cfg", &host), 0);
  EXPECT_EQ(host, "/home/fido/dorvane.cfg");
  EXPECT_EQ(ResolveInHostDir(disk_, "/home/fido", "MISSING.CFG", &host),
            kFileNotFound);
  EXPECT_EQ(host, "/home/fido/MISSING.CFG");
  EXPECT_EQ(ResolveInHostDir(disk_, "/nowhere", "x", &host), kFileNotFound);
  EXPECT_EQ(host, "/nowhere/x");
}

TEST_F(DosPathTest, CurrentDirectoryInDosForm) {
  EXPECT_EQ(Current(), "C:\\home\\fido");
  disk_.SetCwd("/");
  EXPECT_EQ(Current(), "C:\\");
  disk_.AddDir("/Home/Fido");
  disk_.SetCwd("/Home/Fido");
  EXPECT_EQ(Current(), "C:\\Home\\Fido");  // case as on the host
}

TEST_F(DosPathTest, CurrentDirectoryUnderTheLongestRoot) {
  Drives().Set('D', "/home");
  EXPECT_EQ(Current(), "D:\\fido");
  Drives().Set('B', "/home/fido");
  EXPECT_EQ(Current(), "B:\\");
  Drives().Set('E', "/home/fido/");
  EXPECT_EQ(Current(), "B:\\");  // tie: the earlier letter
  Drives().Set('A', "/home/fido");
  EXPECT_EQ(Current(), "A:\\");
  disk_.AddDir("/hom");
  Drives().Set('F', "/hom");  // a prefix of the text but not of the path
  Drives().Set('A', "");
  Drives().Set('B', "");
  Drives().Set('E', "");
  EXPECT_EQ(Current(), "D:\\fido");
  Drives().Set('G', "/does/not/exist");  // no real root: holds nothing
  EXPECT_EQ(Current(), "D:\\fido");
}

// A host path takes the form CurrentDosDirectory gives the current
// directory, by the same choice of drive.
TEST_F(DosPathTest, HostPathInDosFormUnderTheLongestRoot) {
  Drives().Set('D', "/home");
  const struct {
    const char* Host;
    bool Found;
    const char* Dos;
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
    EXPECT_EQ(c.Found, HostPathInDosForm(platform_.Get(), c.Host, &dos))
        << c.Host;
    if (c.Found) {
      EXPECT_EQ(c.Dos, dos) << c.Host;
    }
  }
  Drives().Set('C', "");
  std::string dos;
  EXPECT_FALSE(HostPathInDosForm(platform_.Get(), "/srv/x", &dos))
      << "on no mapped drive";
}

TEST_F(DosPathTest, CurrentDirectoryOnNoDriveIs3) {
  Drives().Set('C', "");
  Drives().Set('D', "/srv/d");
  std::string dir;
  EXPECT_EQ(CurrentDosDirectory(platform_.Get(), &dir), 3);  // kPathNotFound
  // Relative paths have no drive to be on.
  EXPECT_EQ(Resolve("netmail"), kPathNotFound);
  EXPECT_EQ(Resolve("\\fido"), kPathNotFound);
  EXPECT_EQ(Resolve("D:MAIL"), 0);
  EXPECT_EQ(host_, "/srv/d/mail");
}

// The same on the real disk, with real directories and a symbolic link.
class RealDosPathTest : public DrivesTest {
 protected:
  TempDir tmp_;
};

TEST_F(RealDosPathTest, CaseInsensitiveOnTheHost) {
  ASSERT_EQ(mkdir((tmp_.Path("fido")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("Fido")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("fido/nodelist")).c_str(), 0755), 0);
  testing::WriteFile(tmp_.Path("fido/nodelist/QNL_IDX.BBS"), "x");
  Drives().Set('D', tmp_.path());
  std::string host;
  EXPECT_EQ(ResolveDosPath(platform_.Get(), "D:\\FIDO", &host), 0);
  EXPECT_EQ(host, tmp_.Path("Fido"));
  EXPECT_EQ(
      ResolveDosPath(platform_.Get(), "D:\\fido\\NODELIST\\qnl_idx.bbs", &host),
      0);
  EXPECT_EQ(host, tmp_.Path("fido/nodelist/QNL_IDX.BBS"));
  EXPECT_EQ(ResolveDosPath(platform_.Get(), "D:\\FIDO\\NODELIST", &host),
            kFileNotFound);
  EXPECT_EQ(host, tmp_.Path("Fido/NODELIST"));
  EXPECT_EQ(ResolveDosPath(platform_.Get(), "D:\\NONE\\NODELIST", &host),
            kPathNotFound);
  EXPECT_EQ(ResolveDosPath(platform_.Get(), tmp_.Path("FIDO/nodelist/"), &host),
            kFileNotFound);
  EXPECT_EQ(ResolveDosPath(platform_.Get(), tmp_.Path("fido/nodelist/"), &host),
            0);
  EXPECT_EQ(host, tmp_.Path("fido/nodelist"));
}

TEST_F(RealDosPathTest, CurrentDirectoryThroughALinkedRoot) {
  ASSERT_EQ(mkdir((tmp_.Path("real")).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_.Path("real/Net")).c_str(), 0755), 0);
  ASSERT_EQ(symlink((tmp_.Path("real")).c_str(), (tmp_.Path("link")).c_str()),
            0);
  Drives().Set('N', tmp_.Path("link"));
  testing::ScopedCwd cwd(tmp_.Path("real/Net"));
  EXPECT_EQ(Current(), "N:\\Net");
  std::string host;
  EXPECT_EQ(ResolveDosPath(platform_.Get(), "NEW.MSG", &host), kFileNotFound);
  EXPECT_EQ(host, tmp_.Path("link/Net/NEW.MSG"));
  EXPECT_EQ(ResolveDosPath(platform_.Get(), "..\\net", &host), 0);
  EXPECT_EQ(host, tmp_.Path("link/Net"));
}

TEST_F(RealDosPathTest, RootIsDriveC) {
  testing::ScopedCwd cwd("/");
  EXPECT_EQ(Current(), "C:\\");
}

}  // namespace
}  // namespace dorvane
