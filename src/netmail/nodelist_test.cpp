#include "netmail/nodelist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "netmail/domain_line.h"
#include "netmail/netmail_test_fixture.h"
#include "platform/disk.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

// OTHERNET's index lies in D:\NL\ (host directory "nl", looked up without
// regard to case); the cursor stands on OTHERNET.
class NodelistTest : public NetmailFileTest {
 protected:
  void SetUp() override {
    NetmailFileTest::SetUp();
    Configure({"ADDRESS 1:100/200@FIDONET D:\\NLF\\",
               "ADDRESS 7:10/20@OTHERNET D:\\NL\\"});
    cursors_.CurrentOwnAddress = 1;
    std::filesystem::create_directories(dir_.Path("nl"));
  }

  std::string IndexPath() const { return dir_.Path("nl/QNL_IDX.BBS"); }

  // The lookup as the DOMAIN line's evaluation makes it.
  bool Lookup(const NetAddress& address, uint16_t* record_zone = nullptr) {
    return NodelistHas(platform(), config_, cursors_, &indexes_, address,
                       record_zone);
  }
  bool Has(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
    return Lookup(NetAddress{zone, net, node, point, "OTHERNET"});
  }

  FaultyDisk faulty_{&RealDisk()};
};

TEST_F(NodelistTest, MatchesNetAndNodeWithZoneZeroMatchingAny) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}, {0, 3, 4}, {9, 5, 6}}));
  struct Case {
    NetAddress address;
    bool listed;
  } cases[] = {
      {{7, 1, 2, 0, ""}, true},  {{7, 1, 2, 5, ""}, true},
      {{0, 1, 2, 0, ""}, true},  {{8, 1, 2, 0, ""}, false},
      {{7, 1, 3, 0, ""}, false}, {{7, 2, 2, 0, ""}, false},
      {{7, 3, 4, 0, ""}, false}, {{0, 3, 4, 0, ""}, true},
      {{9, 5, 6, 0, ""}, true},  {{0, 5, 6, 65535, ""}, true},
      {{0, 6, 5, 0, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatAddress(c.address, AddressStyle::kWithPoint));
    EXPECT_EQ(c.listed, Lookup(c.address));
  }
  EXPECT_EQ("", console_);
}

// The zone of the first record that lists the address comes back with the
// answer; asking for it changes neither the answer nor which record
// matches. Nothing listed, or nothing read (-A), gives zone 0.
TEST_F(NodelistTest, TellsTheZoneOfTheFirstRecordThatListsTheAddress) {
  std::vector<IndexRecord> records = {
      {8, 1, 2}, {7, 1, 2}, {0, 3, 4}, {9, 3, 4}, {7, 5, 6}};
  for (uint16_t i = 1; i <= 5000; ++i) records.push_back({6, 100, i});
  records.push_back({5, 100, 7});  // past the first block of records
  records.push_back({4, 200, 1});
  WriteFile(IndexPath(), IndexBytes(records));
  struct Case {
    NetAddress address;
    bool skip_nodelist;
    bool listed;
    uint16_t zone;
  } cases[] = {
      {{0, 1, 2, 0, ""}, false, true, 8},
      {{7, 1, 2, 0, ""}, false, true, 7},
      {{0, 1, 2, 5, ""}, false, true, 8},
      {{0, 3, 4, 0, ""}, false, true, 0},
      {{9, 3, 4, 0, ""}, false, true, 9},
      {{0, 100, 7, 0, ""}, false, true, 6},
      {{5, 100, 7, 0, ""}, false, true, 5},
      {{0, 200, 1, 0, ""}, false, true, 4},
      {{0, 5, 5, 0, ""}, false, false, 0},
      {{8, 5, 6, 0, ""}, false, false, 0},
      {{0, 5, 5, 0, ""}, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatAddress(c.address, AddressStyle::kWithPoint) +
                 (c.skip_nodelist ? " with -A" : ""));
    config_.SkipNodelistCheck = c.skip_nodelist;
    uint16_t zone = 12345;
    EXPECT_EQ(c.listed, Lookup(c.address, &zone));
    EXPECT_EQ(c.zone, zone);
    EXPECT_EQ(c.listed, Lookup(c.address));
  }
}

TEST_F(NodelistTest, SeventhByteOfARecordIsIgnored) {
  std::string bytes = IndexBytes({{7, 1, 2}, {7, 3, 4}});
  bytes[6] = '\xff';
  bytes[13] = 'Z';
  WriteFile(IndexPath(), bytes);
  EXPECT_TRUE(Has(7, 1, 2));
  EXPECT_TRUE(Has(7, 3, 4));
}

// Numbers are little-endian words: 0x0102 must not match 0x0201.
TEST_F(NodelistTest, RecordWordsAreLittleEndian) {
  WriteFile(IndexPath(), IndexBytes({{0x0102, 0x0304, 0x0506}}));
  EXPECT_TRUE(Has(0x0102, 0x0304, 0x0506));
  EXPECT_FALSE(Has(0x0201, 0x0403, 0x0605));
}

TEST_F(NodelistTest, EmptyIndexListsNothingAndIsClosed) {
  WriteFile(IndexPath(), "");
  FaultyDisk counting(&RealDisk());
  platform_.SetDisk(&counting);
  EXPECT_FALSE(Has(7, 1, 2));
  EXPECT_FALSE(Has(0, 1, 2));
  EXPECT_EQ(1, counting.Count(DiskCall::kOpen));
  EXPECT_EQ(1, counting.Count(DiskCall::kClose));
}

// The index is read whole, in blocks, at the first lookup and closed again;
// every lookup after it, anywhere in the index and in either order, is
// answered from memory, without opening the file.
TEST_F(NodelistTest, TheIndexIsReadOnceAtTheFirstLookup) {
  std::vector<IndexRecord> records;
  for (uint16_t i = 1; i <= 10000; ++i) records.push_back({7, i, 1});
  WriteFile(IndexPath(), IndexBytes(records));
  FaultyDisk counting(&RealDisk());
  platform_.SetDisk(&counting);
  EXPECT_TRUE(Has(7, 10000, 1));
  const int reads = counting.Count(DiskCall::kRead);
  EXPECT_GT(reads, 1) << "read in blocks";
  EXPECT_TRUE(Has(7, 1, 1));
  EXPECT_FALSE(Has(7, 10001, 1));
  EXPECT_TRUE(Has(7, 4097, 1));
  EXPECT_TRUE(Has(7, 4096, 1));
  EXPECT_EQ(1, counting.Count(DiskCall::kOpen));
  EXPECT_EQ(1, counting.Count(DiskCall::kClose));
  EXPECT_EQ(reads, counting.Count(DiskCall::kRead));
}

// A change to the index after the run's first lookup of it, its removal
// included, is not seen by that run; another domain's index is read at its
// own first lookup.
TEST_F(NodelistTest, ALaterChangeToTheIndexIsNotSeenByTheRun) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}}));
  EXPECT_TRUE(Has(7, 1, 2));
  WriteFile(IndexPath(), IndexBytes({{7, 3, 4}}));
  EXPECT_TRUE(Has(7, 1, 2));
  EXPECT_FALSE(Has(7, 3, 4));
  std::filesystem::remove(IndexPath());
  EXPECT_TRUE(Has(7, 1, 2));
  cursors_.CurrentOwnAddress = 0;
  EXPECT_EQ(3, RunEndCode([this] { Has(1, 1, 2); }));
}

// An index that ends in part of a record answers every lookup that a whole
// record answers, before and after the one that reaches its end; only a
// lookup that no whole record answers ends the run, as a scan reading past
// the end of the file would.
TEST_F(NodelistTest, ARaggedIndexEndsTheRunOnlyForALookupItDoesNotAnswer) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}, {7, 3, 4}}) + "x");
  EXPECT_TRUE(Has(7, 3, 4));
  EXPECT_TRUE(Has(0, 1, 2));
  std::string message;
  EXPECT_EQ(100, RunEndCode([this] { Has(7, 5, 6); }, &message));
  EXPECT_EQ("Runtime error 100 at NodelistHas.", message);
  EXPECT_TRUE(Has(7, 1, 2));
}

// An index of 15 bytes: two records and one byte over. The two records are
// found; any other address runs into the short record and ends the run.
TEST_F(NodelistTest, ShortLastRecordEndsRunWith100WhenReached) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}, {7, 3, 4}}) + "x");
  EXPECT_TRUE(Has(7, 1, 2));
  EXPECT_TRUE(Has(0, 3, 4));
  std::string message;
  EXPECT_EQ(100, RunEndCode([this] { Has(7, 5, 6); }, &message));
  EXPECT_EQ(0u, message.find("Runtime error 100 at ")) << message;
}

TEST_F(NodelistTest, ShortLastRecordAfterManyBlocksEndsRunWith100) {
  std::vector<IndexRecord> records;
  for (uint16_t i = 1; i <= 9000; ++i) records.push_back({7, i, 1});
  WriteFile(IndexPath(), IndexBytes(records) + "\x07\x00\x01\x00\x01\x00"s);
  EXPECT_TRUE(Has(7, 9000, 1));
  EXPECT_EQ(100, RunEndCode([this] { Has(7, 1, 2); }));
}

TEST_F(NodelistTest, ReadOnlyIndexWorks) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}}));
  ASSERT_EQ(0, chmod(IndexPath().c_str(), 0444));
  EXPECT_TRUE(Has(7, 1, 2));
  EXPECT_FALSE(Has(7, 2, 1));
}

TEST_F(NodelistTest, MissingIndexEndsRunWith2) {
  std::string message;
  EXPECT_EQ(2, RunEndCode([this] { Has(7, 1, 2); }, &message));
  EXPECT_EQ(0u, message.find("Runtime error 2 at ")) << message;
}

TEST_F(NodelistTest, MissingDirectoryEndsRunWith3) {
  cursors_.CurrentOwnAddress = 0;  // FIDONET: D:\NLF\ does not exist
  std::string message;
  EXPECT_EQ(3, RunEndCode([this] { Has(1, 1, 2); }, &message));
  EXPECT_EQ(0u, message.find("Runtime error 3 at ")) << message;
}

// An index the lookup cannot reach ends the run with a report that says
// what is missing and where, on the host.
TEST_F(NodelistTest, UnreachableIndexIsReportedWithItsHostPath) {
  const struct {
    const char* what;
    std::function<void()> change;
    size_t entry;
    int exit_code;
    std::string report;
  } cases[] = {
      {"the index is missing", [] {}, 1, 2,
       "the OTHERNET nodelist index " + IndexPath() + " does not exist"},
      {"the directory is missing", [] {}, 0, 3,
       "the FIDONET nodelist directory D:\\NLF\\ (" + dir_.Path("NLF") +
           ") is missing or not a directory"},
      {"a file in place of the directory",
       [this] { WriteFile(dir_.Path("NLF"), ""); }, 0, 3,
       "the FIDONET nodelist directory D:\\NLF\\ (" + dir_.Path("NLF") +
           ") is missing or not a directory"},
      {"a drive that is not mapped",
       [this] {
         config_ = Config{};
         Configure({"ADDRESS 7:10/20@OTHERNET Q:\\NL\\"});
       },
       0, 3,
       "the OTHERNET nodelist directory Q:\\NL\\ is on a drive that is not "
       "mapped"},
      {"its directory cannot be listed",
       [this] { faulty_.FailNth(DiskCall::kListDir, 2, EACCES); }, 1, 2,
       "cannot reach the OTHERNET nodelist index " + IndexPath() +
           ": Permission denied"},
      {"a damaged index",
       [this] {
         WriteFile(IndexPath(), IndexBytes({{7, 3, 4}}) + "xyz");
       },
       1, 100,
       IndexPath() + " is 10 bytes, not a whole number of 7-byte records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun();
    Configure({"ADDRESS 1:100/200@FIDONET D:\\NLF\\",
               "ADDRESS 7:10/20@OTHERNET D:\\NL\\"});
    std::filesystem::remove(dir_.Path("NLF"));
    std::filesystem::remove(IndexPath());
    faulty_.FailNth(DiskCall::kStat, 0, 0);
    platform_.SetDisk(&faulty_);
    c.change();
    cursors_.CurrentOwnAddress = c.entry;
    RunEnd end;
    try {
      Has(7, 1, 2);
    } catch (const RunEnd& caught) {
      end = caught;
    }
    EXPECT_EQ(c.exit_code, end.ExitCode);
    EXPECT_EQ(
        "Runtime error " + std::to_string(c.exit_code) + " at NodelistHas.",
        end.Message);
    EXPECT_EQ(c.report, end.Report);
  }
  platform_.SetDisk(nullptr);
}

// The index of the entry at CurrentOwnAddress is the one read.
TEST_F(NodelistTest, ReadsTheIndexOfTheCurrentEntry) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}}));
  WriteFile(dir_.Path("NLF/QNL_IDX.BBS"), IndexBytes({{1, 5, 5}}));
  EXPECT_TRUE(Has(0, 1, 2));
  EXPECT_FALSE(Has(0, 5, 5));
  cursors_.CurrentOwnAddress = 0;
  EXPECT_TRUE(Has(0, 5, 5));
  EXPECT_FALSE(Has(0, 1, 2));
}

// The DOS path is resolved once per run, and the index read once.
TEST_F(NodelistTest, HostPathIsResolvedOncePerRun) {
  WriteFile(dir_.Path("nl/qnl_idx.bbs"), IndexBytes({{7, 1, 2}}));
  EXPECT_TRUE(Has(7, 1, 2));
  ASSERT_EQ(2u, indexes_.Entries.size());
  EXPECT_EQ(dir_.Path("nl/qnl_idx.bbs"), indexes_.Entries[1].HostPath);
  EXPECT_EQ("", indexes_.Entries[0].HostPath) << "only the entry looked up";
  FaultyDisk counting(&RealDisk());
  platform_.SetDisk(&counting);
  EXPECT_TRUE(Has(7, 1, 2));
  EXPECT_EQ(0, counting.Count(DiskCall::kListDir));
  EXPECT_EQ(0, counting.Count(DiskCall::kStatFollow));
  EXPECT_EQ(0, counting.Count(DiskCall::kOpen));
}

// With -A every destination counts as listed, and no file is touched: not
// even a missing index or directory is noticed.
TEST_F(NodelistTest, SkipNodelistCheckTouchesNoFile) {
  config_.SkipNodelistCheck = true;
  FaultyDisk counting(&RealDisk());
  platform_.SetDisk(&counting);
  EXPECT_TRUE(Has(7, 1, 2));
  cursors_.CurrentOwnAddress = 0;
  EXPECT_TRUE(Has(1, 9, 9));
  for (DiskCall call :
       {DiskCall::kStat, DiskCall::kStatFollow, DiskCall::kListDir,
        DiskCall::kOpen, DiskCall::kRead, DiskCall::kRealPath}) {
    EXPECT_EQ(0, counting.Count(call)) << static_cast<int>(call);
  }
}

TEST_F(NodelistTest, RefusedOpenAndReadErrorEndTheRun) {
  WriteFile(IndexPath(), IndexBytes({{7, 1, 2}}));
  struct Case {
    DiskCall call;
    int err;
    int exit_code;
  } cases[] = {{DiskCall::kOpen, EACCES, 5}, {DiskCall::kRead, EIO, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    FaultyDisk faulty(&RealDisk());
    platform_.SetDisk(&faulty);
    faulty.FailNth(c.call, 1, c.err);
    EXPECT_EQ(c.exit_code, RunEndCode([this] { Has(7, 1, 2); }));
    platform_.SetDisk(nullptr);
  }
}

}  // namespace
}  // namespace dorvane::testing
