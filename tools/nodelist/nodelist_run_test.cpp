// dorvane-nodelist in this process, over a test disk: the lists are found
// and read through the Disk it is given, so a failed call reaches the line
// the sysop reads and the exit code, and the old index stays.
#include "nodelist/nodelist_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "nodelist/index.h"
#include "testing/faulty_disk.h"
#include "testing/memory_disk.h"

namespace dorvane {
namespace {

const std::string kTail = ",Name,Place,Sysop,-Unpublished-,300\r\n";
const std::string kMainList = "/lists/NODELIST.365";
const std::string kPrivateList = "/lists/PRIVATE.001";
const std::string kIndex = std::string("/out/") + kIndexFileName;

// A list with zone 2, net 240 and nodes 1 to nodes.
std::string ListOf(int nodes) {
  std::string list = "Zone,2" + kTail + "Host,240" + kTail;
  for (int node = 1; node <= nodes; ++node) {
    list.append(",").append(std::to_string(node)).append(kTail);
  }
  return list;
}

struct ToolRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

ToolRun RunOn(Disk& disk, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.ExitCode = NodelistMain(disk, args, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

TEST(NodelistRunTest, ReadsTheListsAndWritesTheIndexThroughTheDisk) {
  MemoryDisk memory;
  memory.AddFile(kMainList, ListOf(1));
  memory.AddFile("/lists/NODELIST.300", ListOf(5));  // older
  memory.AddDir("/out");
  FaultyDisk disk(&memory);
  const ToolRun run = RunOn(disk, {"-o", "/out", "/lists/NODELIST"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, kMainList +
                         ": 3 entries, 0 rows passed over, no check value on "
                         "the first line\n"
                         "Wrote 3 entries to /out/QNL_IDX.BBS\n"
                         "Passed over 0 rows\n");
  EXPECT_EQ(run.Err, "");
  std::string index;
  ASSERT_TRUE(memory.FileContents(kIndex, &index));
  EXPECT_EQ(index, EncodeIndex({{2, 2, 0, NodeType::kZone},
                                {2, 240, 0, NodeType::kHost},
                                {2, 240, 1, NodeType::kNode}}));
  EXPECT_GT(disk.Count(DiskCall::kRead), 0);
  EXPECT_EQ(memory.OpenHandles(), 0);
}

// A list that cannot be found, opened or read ends the run with 2 and one
// line on standard error, whatever was printed for the lists before it; the
// old index is left as it was.
TEST(NodelistRunTest, AFailedListReadEndsWithTwoAndKeepsTheOldIndex) {
  const std::string first_summary =
      kMainList +
      ": 3 entries, 0 rows passed over, no check value on the first line\n";
  const struct {
    const char* what;
    DiskCall call;
    int nth;
    int err;
    std::string path_part;
    std::vector<std::string> lists;
    std::string out;
    std::string says;
  } cases[] = {
      {"the directory of a base name cannot be listed",
       DiskCall::kListDir,
       1,
       EACCES,
       "/lists",
       {"/lists/NODELIST"},
       "",
       "cannot read the directory /lists: Permission denied"},
      {"the list cannot be opened",
       DiskCall::kOpen,
       1,
       EACCES,
       kMainList,
       {kMainList},
       "",
       "cannot open " + kMainList + ": Permission denied"},
      {"the first read fails",
       DiskCall::kRead,
       1,
       EIO,
       kMainList,
       {kMainList},
       "",
       "cannot read " + kMainList + ": Input/output error"},
      {"a read after the first block fails",
       DiskCall::kRead,
       2,
       EIO,
       kPrivateList,
       {kPrivateList},
       "",
       "cannot read " + kPrivateList + ": Input/output error"},
      {"the second list's read fails",
       DiskCall::kRead,
       1,
       EIO,
       kPrivateList,
       {kMainList, kPrivateList},
       first_summary,
       "cannot read " + kPrivateList + ": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk memory;
    memory.AddFile(kMainList, ListOf(1));
    // More than one block (kListBlock), so that it takes several reads.
    memory.AddFile(kPrivateList, ListOf(2000));
    memory.AddFile(kIndex, "old index");
    FaultyDisk disk(&memory);
    disk.FailNth(c.call, c.nth, c.err, c.path_part);
    std::vector<std::string> args = {"-o", "/out"};
    args.insert(args.end(), c.lists.begin(), c.lists.end());
    const ToolRun run = RunOn(disk, args);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, c.out);
    EXPECT_EQ(run.Err, "dorvane-nodelist: " + c.says + "\n");
    EXPECT_EQ(disk.Failures(), 1);
    std::string index;
    ASSERT_TRUE(memory.FileContents(kIndex, &index));
    EXPECT_EQ(index, "old index");
    EXPECT_EQ(memory.Snapshot().size(), 3u);  // no temporary
    EXPECT_EQ(memory.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace dorvane
