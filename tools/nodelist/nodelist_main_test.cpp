// The command line through the real dorvane-nodelist binary: exit codes,
// what it prints, and the index file it leaves behind.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nodelist/nodelist_compiler.h"
#include "tests/support/program_runs.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

// An existing path, so the tool takes it as given and its messages start with exactly this string;
// the expected texts below build on that.
const std::string kFixture = NODELIST_TESTDATA "/NODELIST.365";
// The last five fields of a row and its line end. A keyword and number go in front: "Zone,2" +
// kTail is a zone row, and ",1" + kTail, with its keyword field empty, is a plain node row.
const std::string kTail = ",Name,Place,Sysop,-Unpublished-,300\r\n";

// The fixture's entries, in list order.
const std::vector<IndexRecord> kFixtureIndex = {
    {2, 2, 0, NodeType::kZone},     {2, 24, 0, NodeType::kRegion},
    {2, 24, 1, NodeType::kNode},    {2, 240, 0, NodeType::kHost},
    {2, 240, 100, NodeType::kHub},  {2, 240, 101, NodeType::kNode},
    {2, 240, 102, NodeType::kNode}, {2, 240, 104, NodeType::kNode},
    {2, 240, 105, NodeType::kNode},
};

// A list whose first line states the right check value for body.
std::string ListWithCheckValue(const std::string& body) {
  // The value is written as five digits with leading zeros, as in 06575; with the terminating NUL
  // that takes six of the eight bytes.
  char check[8];
  std::snprintf(check, sizeof(check), "%05u",
                static_cast<unsigned>(Crc16Xmodem(body)));
  // The value covers body alone. The first line cannot be included because it holds the value
  // itself, and the closing ^Z is added after the calculation, so a change to body must be made
  // before this function is called.
  return ";A Test list -- Day number 001 : " + std::string(check) + "\r\n" +
         body + "\x1a";
}

// Runs the built tool as a separate process in a directory of its own. GoogleTest makes a new
// fixture object for each test, so no index or list carries over from one test to the next; cases
// looped over inside one test do share the directory and must reset it themselves.
class NodelistToolTest : public ::testing::Test {
 protected:
  // Runs the tool in the temporary directory.
  testing::RunResult RunTool(const std::vector<std::string>& args,
                             bool merge_stderr = false) {
    // The temporary directory is where the tool runs, so bare list names and the default output
    // directory "." both resolve inside it. With merge_stderr the reports are searched in output;
    // without it they are kept apart in errors.
    return testing::RunBinary(dir_.path(), args, "dorvane-nodelist",
                              merge_stderr);
  }
  std::string Index() { return testing::ReadFile(dir_.Path(kIndexFileName)); }
  // Tells a missing index from an empty one, which matters where --allow-empty may write a file of
  // no bytes.
  bool HasIndex() { return std::filesystem::exists(dir_.Path(kIndexFileName)); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no set order, so they are sorted to be compared
    // with a fixed list. Names starting with a dot are included, which is how a leftover
    // .dorvane-nodelist-<pid>.tmp would show up.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScopedEnv bin_dir_{"DORVANE_BIN_DIR", NODELIST_TOOL_DIR};
  testing::TempDir dir_;
};

TEST_F(NodelistToolTest, HelpDocumentsTheExitCodes) {
  const testing::RunResult result = RunTool({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  // Searching backwards from position 0 can match only at the start, so this checks that the help
  // begins with the usage line, not merely that it contains it.
  EXPECT_EQ(
      result.output.rfind("Usage: dorvane-nodelist [OPTION]... LIST...", 0),
      0u);
  // The entries are separated by the commas; literals without a comma between them join into one.
  // The text for status 5 is therefore a single entry of several lines, and rewrapping it in the
  // help breaks this test even if no word changes.
  for (const char* line :
       {"Exit status:\n", "  0      the index was written\n",
        "  2      a list cannot be found or read, or is an archive\n",
        "  3      the index cannot be written\n",
        "  4      a check value does not match and --strict was given\n",
        "  5      no entry was compiled (every row was passed over, or there\n"
        "         was none) and --allow-empty was not given; or a list has\n"
        "         more than blanks, line ends and padding after an "
        "end-of-file\n"
        "         mark (^Z), whatever --allow-empty says\n",
        "  64     usage error\n", "  70     memory ran out\n",
        "  128+N  stopped by signal N (SIGHUP, SIGINT, SIGTERM)\n"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line;
  }
}

TEST_F(NodelistToolTest, ShortHelpOptionIsTheHelp) {
  const testing::RunResult help = RunTool({"--help"});
  const testing::RunResult short_help = RunTool({"-h"});
  EXPECT_EQ(short_help.exit_code, 0);
  EXPECT_EQ(short_help.errors, "");
  EXPECT_EQ(short_help.output, help.output);
  EXPECT_NE(help.output.find("  -h, --help show this help and exit\n"),
            std::string::npos);
  EXPECT_FALSE(HasIndex());
}

TEST_F(NodelistToolTest, VersionNamesTheRelease) {
  const testing::RunResult result = RunTool({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  // The whole output is compared, so a new release number has to be changed here as well.
  EXPECT_EQ(result.output, "dorvane-nodelist (Dorvane 2.60 Release)\n");
}

// 64 is EX_USAGE of sysexits, as for dorvane-check.
TEST_F(NodelistToolTest, UsageErrorsExitWith64AndWriteNothing) {
  // Apart from the first, each case has a readable list on its command line, so the option is the
  // sole reason to refuse. In the last one 5 is a valid net and what is missing is the zone it
  // belongs to.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{}, "no LIST given"},
      {{"--bogus", kFixture}, "unknown option --bogus"},
      {{kFixture, "-o"}, "-o needs a value"},
      {{"--zone", "0", kFixture}, "--zone needs a number from 1 to 32767"},
      {{"--net", "x", kFixture}, "--net needs a number from 1 to 32767"},
      {{"--net", "5", kFixture}, "--net needs --zone"},
  };
  for (const auto& c : kCases) {
    const testing::RunResult result = RunTool(c.args, true);
    EXPECT_EQ(result.exit_code, 64) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Try 'dorvane-nodelist --help'."),
              std::string::npos);
  }
  // One check after the loop is enough: the cases share the directory and nothing in the loop
  // removes an index, so one written by any of them would still be here.
  EXPECT_FALSE(HasIndex());
}

TEST_F(NodelistToolTest, CompilesTheFixtureByItsBaseName) {
  // No extension is given, so FindList looks for the newest NODELIST.nnn beside the path and puts
  // the directory back in front of its choice. That is why the output starts with kFixture.
  // Another numbered list added to the test data could change the choice.
  const testing::RunResult result = RunTool({NODELIST_TESTDATA "/NODELIST"});
  EXPECT_EQ(result.exit_code, 0);
  // Standard error is not merged here, so this is the complete standard output. The mismatched
  // check value is mentioned but leaves the exit status at 0; it takes --strict to make it fatal.
  EXPECT_EQ(result.output,
            kFixture +
                ": 9 entries, 2 rows passed over, check value 00000 does not "
                "match the contents (06575)\n"
                "Wrote 9 entries to ./QNL_IDX.BBS\n"
                "Passed over 2 rows: 1 down, 1 bad or missing number\n");
  EXPECT_EQ(testing::DescribeDifference(EncodeIndex(kFixtureIndex), Index()),
            "");
}

TEST_F(NodelistToolTest, ReportsBadRowsAndTheCheckValueOnStandardError) {
  const testing::RunResult result = RunTool({kFixture, "-o", "."}, true);
  EXPECT_EQ(result.exit_code, 0);
  // 14 is the row's line in the fixture, counted with its comments. Adding or removing a line
  // above it changes this number, and editing the contents also changes the computed 06575 below.
  EXPECT_NE(
      result.output.find(kFixture + ":14: bad or missing number, row passed "
                                    "over: Hub,x5,Bad_Number,City,Bad_Row,"),
      std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(kFixture +
                               ": warning: check value 00000 does not match "
                               "the contents (06575); compiled anyway\n"),
            std::string::npos)
      << result.output;
}

TEST_F(NodelistToolTest, StrictRefusesAMismatchAndKeepsTheOldIndex) {
  testing::WriteFile(dir_.Path(kIndexFileName), "old index");
  // The fixture states 00000 while its contents give 06575, so --strict has a mismatch to refuse.
  const testing::RunResult result = RunTool({"--strict", kFixture}, true);
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_NE(result.output.find("index not written"), std::string::npos)
      << result.output;
  EXPECT_EQ(Index(), "old index");
  // The fixture lies outside this directory, so the old index must be the one name in it; a
  // temporary would make a second.
  EXPECT_EQ(Names(), std::vector<std::string>{kIndexFileName});
}

// Lists that give no entry (a segment without the zone and net it needs, or
// no data row at all) replace no index and create none, unless
// --allow-empty is given.
TEST_F(NodelistToolTest, AnIndexWithNoEntriesIsWrittenOnlyWithAllowEmpty) {
  // Two node rows with no Zone or Host row before them: there is no zone and net to file them
  // under, so both are passed over.
  const std::string no_zone = ",1" + kTail + ",2" + kTail;
  const std::string no_rows = ";A list of comments only\r\n";
  const std::string old_index = EncodeIndex({{2, 2, 0, NodeType::kZone}});
  const struct {
    const char* what;
    std::string list;
    // Whether an index exists beforehand. Inside the struct this name hides the string old_index
    // above; in the loop c.old_index is this flag and plain old_index is the bytes.
    bool old_index;
    std::vector<std::string> options;
    int exit_code;
    const char* says;
    bool empty_index;  // else the old index (or none) stays
  } cases[] = {
      {"a segment without its zone",
       no_zone,
       true,
       {},
       5,
       "dorvane-nodelist: index not written: no entry was compiled (every "
       "row was passed over, as reported above), and an empty index lists no "
       "destination; ./QNL_IDX.BBS is left as it was (--allow-empty writes "
       "it empty)\n",
       false},
      {"no data row, no old index",
       no_rows,
       false,
       {},
       5,
       "(the lists hold no data row)",
       false},
      {"a segment without its zone, --allow-empty",
       no_zone,
       true,
       {"--allow-empty"},
       0,
       "dorvane-nodelist: warning: the index is empty; the gateway will find "
       "no destination in it\n",
       true},
      {"no data row, --allow-empty",
       no_rows,
       false,
       {"--allow-empty"},
       0,
       "Wrote 0 entries to ./QNL_IDX.BBS\n",
       true},
  };
  for (const auto& c : cases) {
    // The cases share one directory. Without this the empty index written by the third case would
    // still be there in the fourth, which has to start with none.
    std::filesystem::remove(dir_.Path(kIndexFileName));
    if (c.old_index) testing::WriteFile(dir_.Path(kIndexFileName), old_index);
    testing::WriteFile(dir_.Path("SEGMENT.TXT"), c.list);
    std::vector<std::string> args = c.options;
    args.push_back("SEGMENT.TXT");
    const testing::RunResult result = RunTool(args, true);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.what << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.what << "\n"
                                                             << result.output;
    // Existence is checked first, so that an index that was never written does not pass for an
    // empty one.
    if (c.empty_index) {
      EXPECT_TRUE(HasIndex() && Index().empty()) << c.what;
    } else if (c.old_index) {
      EXPECT_EQ(old_index, Index()) << c.what;
    } else {
      EXPECT_FALSE(HasIndex()) << c.what;
    }
    const std::vector<std::string> names =
        HasIndex() ? std::vector<std::string>{kIndexFileName, "SEGMENT.TXT"}
                   : std::vector<std::string>{"SEGMENT.TXT"};
    EXPECT_EQ(names, Names()) << c.what << ": no temporary is left";
  }
}

// A list of 1,001 node rows damaged by a ^Z after its 500th: the rows after
// the mark are not compiled, so no index of the first half may replace the
// good one, with --allow-empty or without. Padding after the mark (blanks,
// line ends, further ^Z and NUL bytes) is only padding.
TEST_F(NodelistToolTest, DataAfterAnEndOfFileMarkKeepsTheOldIndex) {
  std::string first_half = "Zone,2" + kTail + "Host,240" + kTail;
  // Appended piece by piece: g++'s -Wrestrict misjudges "," + a temporary.
  for (int node = 1; node <= 500; ++node) {
    first_half.append(",").append(std::to_string(node)).append(kTail);
  }
  std::string second_half;
  for (int node = 501; node <= 1001; ++node) {
    second_half.append(",").append(std::to_string(node)).append(kTail);
  }
  // The length is passed because the text holds NUL bytes: CR, LF, blank, tab, ^Z and two NULs
  // make 7. Built from the literal alone, the string would end before the first NUL and leave the
  // NUL padding untested.
  const std::string padding = std::string("\r\n \t\x1a\0\0", 7);
  const std::string old_index = EncodeIndex({{2, 2, 0, NodeType::kZone}});
  // The reported count starts right after the mark, not at the next line. In ";A\x1ax" the escape
  // ends at the x, which is no hex digit, so one byte follows the mark and the report says "1
  // byte", in the singular.
  const struct {
    const char* what;
    std::string list;
    std::vector<std::string> options;
    int exit_code;
    std::string says;
  } cases[] = {
      {"data after the mark",
       first_half + "\x1a" + second_half,
       {},
       5,
       "NODELIST.TXT:503: end-of-file mark at line 503, " +
           std::to_string(second_half.size()) + " bytes after it\n"},
      {"data after the mark, --allow-empty",
       first_half + "\x1a" + second_half,
       {"--allow-empty"},
       5,
       "dorvane-nodelist: index not written: NODELIST.TXT has data after an "
       "end-of-file mark (^Z), as reported above, and the rows after it would "
       "be lost; ./QNL_IDX.BBS is left as it was\n"},
      {"one byte after the mark, within its line",
       first_half + ";A\x1ax",
       {},
       5,
       "NODELIST.TXT:503: end-of-file mark at line 503, 1 byte after it\n"},
      {"padding after the mark",
       first_half + "\x1a" + padding,
       {},
       0,
       "Wrote 502 entries to ./QNL_IDX.BBS\n"
       "Passed over 0 rows\n"},
  };
  for (const auto& c : cases) {
    testing::WriteFile(dir_.Path(kIndexFileName), old_index);
    testing::WriteFile(dir_.Path("NODELIST.TXT"), c.list);
    std::vector<std::string> args = c.options;
    args.push_back("NODELIST.TXT");
    const testing::RunResult result = RunTool(args, true);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.what << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.what << "\n"
                                                             << result.output;
    if (c.exit_code == 0) {
      // An encoded entry takes 7 bytes, so the size alone shows that all 502 entries were written
      // and that the padding added none.
      EXPECT_EQ(Index().size(), 502u * 7) << c.what;
    } else {
      EXPECT_EQ(old_index, Index()) << c.what;
      // The mark with data after it counts as one row passed over, however many rows follow it;
      // the 501 lost rows are not counted one by one.
      EXPECT_NE(result.output.find("Passed over 1 row: 1 end-of-file mark "
                                   "with data after it\n"),
                std::string::npos)
          << c.what << "\n"
          << result.output;
    }
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((std::vector<std::string>{"NODELIST.TXT", kIndexFileName}),
              Names())
        << c.what << ": no temporary is left";
  }
}

TEST_F(NodelistToolTest, StrictWritesAListWhoseCheckValueMatches) {
  testing::WriteFile(dir_.Path("NODELIST.001"),
                     ListWithCheckValue("Zone,3" + kTail + ",7" + kTail));
  const testing::RunResult result = RunTool({"--strict", "NODELIST.001"});
  EXPECT_EQ(result.exit_code, 0);
  // The expected text stops before the digits, which depend on the generated body; exit status 0
  // under --strict already shows that they matched.
  EXPECT_NE(result.output.find("NODELIST.001: 2 entries, 0 rows passed over, "
                               "check value "),
            std::string::npos)
      << result.output;
  // A zone row is filed with its own number as the net and node 0, so "Zone,3" gives 3:3/0 and the
  // node row after it becomes 3:3/7.
  EXPECT_EQ(Index(), EncodeIndex({{3, 3, 0, NodeType::kZone},
                                  {3, 3, 7, NodeType::kNode}}));
}

// By number alone 350 would beat 005. The lists carry different zones so that the index itself
// shows which one was compiled. The lower-case argument also checks that letter case does not
// matter when a base name is matched.
TEST_F(NodelistToolTest, PicksTheNewestListAfterTheYearTurn) {
  testing::WriteFile(dir_.Path("NODELIST.350"), "Zone,1" + kTail);
  testing::WriteFile(dir_.Path("NODELIST.005"), "Zone,5" + kTail);
  const testing::RunResult result = RunTool({"nodelist"});
  EXPECT_EQ(result.exit_code, 0);
  // The argument has no directory part, so FindList returns the bare file name and the line starts
  // without "./".
  EXPECT_EQ(result.output.rfind("NODELIST.005: 1 entry", 0), 0u)
      << result.output;
  EXPECT_EQ(Index(), EncodeIndex({{5, 5, 0, NodeType::kZone}}));
}

TEST_F(NodelistToolTest, AppendsFurtherListsInTheContextTheFirstLeft) {
  testing::WriteFile(dir_.Path("NODELIST.100"),
                     "Zone,2" + kTail + "Host,240" + kTail + ",1" + kTail);
  testing::WriteFile(dir_.Path("PRIVATE.LST"), ",900" + kTail);
  // The order of the arguments matters: PRIVATE.LST holds a lone node row and gets zone 2 and net
  // 240 from the list before it. In first place it would have no zone or net, and its row would be
  // passed over.
  const testing::RunResult result = RunTool({"NODELIST", "PRIVATE.LST"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Index(), EncodeIndex({{2, 2, 0, NodeType::kZone},
                                  {2, 240, 0, NodeType::kHost},
                                  {2, 240, 1, NodeType::kNode},
                                  {2, 240, 900, NodeType::kNode}}));
}

TEST_F(NodelistToolTest, StartsASegmentInTheGivenZoneAndNet) {
  testing::WriteFile(dir_.Path("SEGMENT.TXT"), ",1" + kTail + ",2" + kTail);
  const testing::RunResult result =
      RunTool({"--zone", "4", "--net", "77", "SEGMENT.TXT"});
  EXPECT_EQ(result.exit_code, 0);
  // The options set the context and add no entries of their own: the index has the two nodes and
  // no record for 4:77/0.
  EXPECT_EQ(Index(), EncodeIndex({{4, 77, 1, NodeType::kNode},
                                  {4, 77, 2, NodeType::kNode}}));
}

TEST_F(NodelistToolTest, RefusesAnArchive) {
  // The four bytes of a ZIP local file header are followed by plain text. That is enough to be
  // refused, as the tool names the format and does not try to unpack it.
  testing::WriteFile(dir_.Path("NODELIST.Z23"), "PK\x03\x04 zipped list");
  const testing::RunResult result = RunTool({"NODELIST.Z23"}, true);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.output,
            "dorvane-nodelist: NODELIST.Z23 is a ZIP archive; unpack it "
            "first and name the nodelist in it\n");
  EXPECT_FALSE(HasIndex());
}

TEST_F(NodelistToolTest, AListThatCannotBeFoundExitsWithTwo) {
  testing::WriteFile(dir_.Path(kIndexFileName), "old index");
  // The first list is good and the second is missing. One list that cannot be found ends the whole
  // run, so the good one does not replace the index by itself.
  const testing::RunResult result = RunTool({kFixture, "NOSUCH"}, true);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.output.find(
                "dorvane-nodelist: no file NOSUCH, and no list NOSUCH.nnn "
                "in .\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(Index(), "old index");
}

TEST_F(NodelistToolTest, AnIndexThatCannotBeWrittenExitsWithThree) {
  testing::WriteFile(dir_.Path("FILE"), "");
  // WriteIndexFile refuses both before it creates a temporary: "missing" fails the status call and
  // "FILE" turns out not to be a directory. Their reasons differ, so the common start of the
  // message is what is compared.
  for (const char* dir : {"missing", "FILE"}) {
    const testing::RunResult result = RunTool({kFixture, "-o", dir}, true);
    EXPECT_EQ(result.exit_code, 3) << dir;
    EXPECT_NE(result.output.find("dorvane-nodelist: cannot write the index: "),
              std::string::npos)
        << result.output;
  }
}

TEST_F(NodelistToolTest, KeepsThePermissionBitsAndLeavesNoTemporary) {
  const std::string index = dir_.Path(kIndexFileName);
  testing::WriteFile(index, "old index");
  // 0640 differs from the 0644 that a new file gets under the usual umask of 022, so a tool that
  // just created a fresh index would fail here. Setting it with chmod keeps the test's own umask
  // out of it.
  ASSERT_EQ(chmod(index.c_str(), 0640), 0);
  const testing::RunResult result = RunTool({kFixture});
  EXPECT_EQ(result.exit_code, 0);
  struct stat status;
  ASSERT_EQ(stat(index.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Index(), EncodeIndex(kFixtureIndex));
  EXPECT_EQ(Names(), std::vector<std::string>{kIndexFileName});
}

// An index whose access ACL lets a named user read it keeps that ACL and
// its user.* attributes: the new index lets in whom the old one did.
TEST_F(NodelistToolTest, KeepsTheAccessAclAndUserAttributes) {
  if (access("/usr/bin/setfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs setfacl (Debian's acl)";
  }
  const std::string index = dir_.Path(kIndexFileName);
  testing::WriteFile(index, "old index");
  const std::string setfacl =
      "/usr/bin/setfacl -m u::rw-,u:1:r--,g::---,m::r--,o::--- " + index;
  if (std::system(setfacl.c_str()) != 0) {
    GTEST_SKIP() << "this file system takes no ACL: " << setfacl;
  }
  // The length 8 leaves out the terminating NUL, so the stored value is the eight letters alone.
  ASSERT_EQ(setxattr(index.c_str(), "user.source", "NODELIST", 8, 0), 0)
      << std::strerror(errno);
  char acl[512];
  const ssize_t acl_size =
      getxattr(index.c_str(), "system.posix_acl_access", acl, sizeof acl);
  ASSERT_GT(acl_size, 0);
  const testing::RunResult result = RunTool({kFixture});
  EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors.find("cannot give"), std::string::npos)
      << result.errors;
  EXPECT_EQ(Index(), EncodeIndex(kFixtureIndex));
  char now[512];
  ASSERT_EQ(getxattr(index.c_str(), "system.posix_acl_access", now, sizeof now),
            acl_size);
  // The ACL is binary and may hold zero bytes, so both strings are built with an explicit length
  // and compared in full.
  EXPECT_EQ(std::string(now, static_cast<size_t>(acl_size)),
            std::string(acl, static_cast<size_t>(acl_size)));
  // Filled with zeros so that the eight bytes read back, which bring no NUL with them, still end
  // as a string for the comparison below.
  char source[16] = {};
  EXPECT_EQ(getxattr(index.c_str(), "user.source", source, sizeof source), 8);
  EXPECT_STREQ(source, "NODELIST");
  struct stat status;
  ASSERT_EQ(stat(index.c_str(), &status), 0);
  // With an access ACL the group bits of the mode show the mask, not the owning group's entry. The
  // mask r-- gives the 4 in 0640 although the group itself was given ---.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A list of `rows` node rows in zone 1, net 1 (7 fields, 8 bytes a row).
std::string ManyRows(size_t rows) {
  std::string list = "Zone,1,,,,,\n";
  list.reserve(list.size() + rows * 8);
  // The rows all have the same number, and repeated addresses are kept as separate entries, so the
  // index grows with the row count: rows + 1 entries, counting the zone.
  for (size_t i = 0; i < rows; ++i) list += ",1,,,,,\n";
  return list;
}

// in_child is where a test puts settings that must apply to the tool's process and not to the test
// itself, such as resource limits or an alarm; both stay in force across exec. Left out, it is an
// empty function.
testing::RunOptions ToolOptions(std::function<void()> in_child = nullptr) {
  testing::RunOptions options;
  options.tool = "dorvane-nodelist";
  options.merge_stderr = true;
  options.in_child = std::move(in_child);
  return options;
}

std::function<void()> AddressSpaceLimit(rlim_t bytes) {
  // bytes is captured by value because the function runs after this one has returned. Soft and
  // hard limit are set alike, which keeps an unprivileged tool from raising its own limit again.
  return [bytes] {
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
  };
}

// A list whose index does not fit in the memory the process may have: the
// tool says so and ends with 70, the old index as it was. The limit is found
// first: the least address space in which the tool compiles a small list
// (so that it starts and reads at all), and 4 MiB more. The list is read a
// block at a time, so only its index needs the memory, and the index of a
// million entries needs more than that.
TEST_F(NodelistToolTest, ExhaustedMemoryEndsWith70AndKeepsTheOldIndex) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address space limit";
#endif
  testing::WriteFile(dir_.Path("SMALL.LST"), ManyRows(10));
  rlim_t low = 1 << 20;    // too little to start
  rlim_t high = 1u << 30;  // enough
  // The search below relies on the tool running at high, so that is checked first; otherwise it
  // would close in on a limit at which nothing runs.
  if (testing::RunBinary(dir_.path(), {"SMALL.LST"},
                         ToolOptions(AddressSpaceLimit(high)))
          .exit_code != 0) {
    GTEST_SKIP() << "dorvane-nodelist does not run in 1 GiB of address space";
  }
  // Halves the gap while keeping high a limit at which the tool ran. From 1023 MiB down to 256 KiB
  // takes 12 runs, and high ends at most 256 KiB above a limit that was too small.
  while (high - low > (256 << 10)) {
    const rlim_t middle = low + (high - low) / 2;
    const bool ran = testing::RunBinary(dir_.path(), {"SMALL.LST"},
                                        ToolOptions(AddressSpaceLimit(middle)))
                         .exit_code == 0;
    (ran ? high : low) = middle;
  }
  // The 4 MiB are 4,194,304 bytes, while the encoded index of the huge list needs 1,000,001 * 7 =
  // 7,000,007, so it cannot fit in what is added.
  const rlim_t limit = high + (4 << 20);
  // The trial runs compiled the small list into this directory; their index has to give way to the
  // known old one.
  std::filesystem::remove(dir_.Path(kIndexFileName));
  testing::WriteFile(dir_.Path(kIndexFileName), "old index");
  testing::WriteFile(dir_.Path("HUGE.LST"), ManyRows(1000000));
  const testing::RunResult result = testing::RunBinary(
      dir_.path(), {"HUGE.LST"}, ToolOptions(AddressSpaceLimit(limit)));
  // Zero means that the tool ended by itself. Being killed or aborting when an allocation fails
  // would show up as a signal here.
  EXPECT_EQ(result.signal, 0) << strsignal(result.signal);
  EXPECT_EQ(result.exit_code, 70) << result.output;
  EXPECT_EQ(result.output,
            "dorvane-nodelist: out of memory; the old index is left as it "
            "was\n");
  EXPECT_EQ(Index(), "old index");
  std::filesystem::remove(dir_.Path("SMALL.LST"));
  std::filesystem::remove(dir_.Path("HUGE.LST"));
  EXPECT_EQ(Names(), std::vector<std::string>{kIndexFileName});
  // Without the limit the same list compiles.
  EXPECT_EQ(RunTool({NODELIST_TESTDATA "/NODELIST.365"}).exit_code, 0);
}

// A file size limit below the index's size: the write fails (the process is
// not killed), the temporary goes, and the old index stays.
TEST_F(NodelistToolTest, FileSizeLimitEndsWith3AndKeepsTheOldIndex) {
  testing::WriteFile(dir_.Path(kIndexFileName), "old index");
  testing::WriteFile(dir_.Path("NODELIST.001"), ManyRows(100));
  const testing::RunResult result =
      testing::RunBinary(dir_.path(), {"NODELIST.001"}, ToolOptions([] {
                           // 64 bytes against an index of 101 entries, 707 bytes. Going over the
                           // limit raises SIGXFSZ, which kills a process by default, so the signal
                           // check below shows that the tool gets a failed write instead.
                           struct rlimit rl = {64, 64};
                           setrlimit(RLIMIT_FSIZE, &rl);
                         }));
  EXPECT_EQ(result.signal, 0) << strsignal(result.signal);
  EXPECT_EQ(result.exit_code, 3) << result.output;
  // The expected text stops before the process id, which differs from run to run.
  EXPECT_NE(result.output.find("dorvane-nodelist: cannot write the index: "
                               "failed writing ./.dorvane-nodelist-"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(Index(), "old index");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"NODELIST.001", kIndexFileName}));
}

// A stop signal while the lists are read: the tool stops between two
// blocks, says so and exits with 128 + the signal, the old index as it was.
// Its reports go to a pipe of one page that the test does not read until
// the tool is blocked writing them; the signal comes then.
TEST_F(NodelistToolTest, StopSignalKeepsTheOldIndex) {
  std::string list = "Zone,1,,,,,\n";
  // Every one of these rows is reported, which fills the 4096-byte pipe early. The list is 800,012
  // bytes, more than twelve blocks of 65,536, so there are blocks left to read when the signal
  // comes.
  for (int i = 0; i < 100000; ++i) list += "Bogus,1\n";
  testing::WriteFile(dir_.Path("NODELIST.001"), list);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    testing::WriteFile(dir_.Path(kIndexFileName), "old index");
    // A pending alarm survives exec, so a tool that hangs is ended after 60 seconds by SIGALRM and
    // fails the signal check below instead of stalling the tests.
    testing::RunOptions options = ToolOptions([] { alarm(60); });
    options.pipe_size = 4096;
    testing::BackgroundRun tool(dir_.path(), {"NODELIST.001"}, options);
    // The signal must wait for this. A full pipe proves that the tool is past its start and in the
    // middle of its reports; a signal sent earlier could arrive before its handlers are installed.
    ASSERT_TRUE(tool.WaitForFullPipe()) << "the report pipe never filled";
    ASSERT_EQ(kill(tool.pid(), signal_number), 0);
    const testing::RunResult result = tool.Finish();
    EXPECT_EQ(result.signal, 0) << strsignal(result.signal);
    EXPECT_EQ(result.exit_code, 128 + signal_number);
    const std::string last = "dorvane-nodelist: stopped by signal " +
                             std::to_string(signal_number) +
                             "; the old index is left as it was\n";
    // A failure prints the last 200 bytes of what can be a very long output. The min keeps the
    // subtraction from wrapping round when the output is shorter than that.
    EXPECT_TRUE(result.output.ends_with(last)) << result.output.substr(
        result.output.size() - std::min<size_t>(200, result.output.size()));
    EXPECT_EQ(Index(), "old index");
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"NODELIST.001", kIndexFileName}));
  }
}

// The index keeps its group where nobody, who writes it, may set it, and
// loses the group's bits (said on standard error) where it may not.
TEST_F(NodelistToolTest, NeverWidensTheIndexsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
  if (!testing::AsNobody::Possible()) GTEST_SKIP() << "no /usr/bin/setpriv";
  constexpr gid_t kUsers = 100;
  // groups are the extra groups the tool runs with. As a member of group 100 it can give the new
  // index that group and keeps 0660; without it the group bits are cleared, 0660 becoming 0600,
  // and the message is expected word for word.
  const struct {
    std::vector<gid_t> groups;
    mode_t mode;
    std::string errors;
  } kCases[] = {
      {{kUsers}, 0660, ""},
      {{},
       0600,
       "dorvane-nodelist: cannot give ./QNL_IDX.BBS its group " +
           std::string(getgrgid(kUsers) != nullptr ? getgrgid(kUsers)->gr_name
                                                   : "100") +
           " back: group permission bits cleared\n"},
  };
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // The temporary is created and renamed in this directory, which needs write permission on the
  // directory itself, so nobody has to own it.
  ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
  testing::WriteFile(dir_.Path("NODELIST.001"), ManyRows(3));
  for (const auto& c : kCases) {
    const std::string index = dir_.Path(kIndexFileName);
    testing::WriteFile(index, "old index");
    // Set again in each round, because a run replaces the file and with it the owner, group and
    // mode that the next case starts from.
    ASSERT_EQ(chown(index.c_str(), 65534, kUsers), 0);
    ASSERT_EQ(chmod(index.c_str(), 0660), 0);
    testing::AsNobody nobody("dorvane-nodelist", c.groups);
    const testing::RunResult result = nobody.Run(dir_.path(), {"NODELIST.001"});
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, c.errors);
    struct stat status;
    ASSERT_EQ(stat(index.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    // When the old group cannot be given back, the index stays in the group of the process that
    // created it, 65534.
    EXPECT_EQ(status.st_gid, c.groups.empty() ? 65534u : kUsers);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(
        Index(),
        EncodeIndex(std::vector<IndexRecord>({{1, 1, 0, NodeType::kZone},
                                              {1, 1, 1, NodeType::kNode},
                                              {1, 1, 1, NodeType::kNode},
                                              {1, 1, 1, NodeType::kNode}})));
  }
}

}  // namespace
}  // namespace dorvane
