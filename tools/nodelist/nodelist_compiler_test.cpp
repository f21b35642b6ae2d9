// The compiler's pieces: check value, row grammar, context, whole lists,
// the index record, archive recognition and the newest-list pick.
#include "nodelist/nodelist_compiler.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace dorvane {
namespace {

using namespace std::string_literals;

// The tail every data row in these tests carries to reach seven fields.
const std::string kTail = ",Name,Place,Sysop,-Unpublished-,300";

// The lines, each ended by eol; a data row gets kTail to have seven fields.
std::string List(const std::vector<std::string>& lines,
                 const std::string& eol = "\r\n") {
  // The row grammar needs seven comma-separated fields. A line such as "Zone,2" has two and kTail
  // adds five more, so rows given here fail only for what the test puts in them. The end of line
  // is added to each line, the last included, so lists made here do not end in an open line.
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // The empty check must come first because line[0] is only a character of the line when there
    // is one. Comments and empty lines go out as given, so their bytes in the check value are just
    // what the test wrote.
    if (!line.empty() && line[0] != ';') text += kTail;
    text += eol;
  }
  return text;
}

// Compiles text as one list from a fresh context.
ListResult Compile(const std::string& text, std::vector<IndexRecord>* index) {
  // Zone and net start at 0, which means not given, so a row ahead of the first Zone row is
  // refused. The index is appended to and not cleared: a test that compiles twice into one vector
  // sees the entries of both lists.
  ListContext context;
  return CompileList(text, &context, index);
}

TEST(Crc16XmodemTest, MatchesTheKnownVector) {
  // 0x31C3 is the published check result of CRC-16/XMODEM for the digits 1 to 9. Another start
  // value or a reflected bit order would give a different number.
  EXPECT_EQ(Crc16Xmodem("123456789"), 0x31C3);
  EXPECT_EQ(Crc16Xmodem(""), 0);
}

TEST(Crc16XmodemTest, RunsOnFromAnEarlierValue) {
  // The compiler folds each piece of a line into the running value as it arrives, so the result
  // must not depend on where the bytes are cut.
  EXPECT_EQ(Crc16Xmodem("6789", Crc16Xmodem("12345")), 0x31C3);
}

TEST(StatedCheckValueTest, ReadsTheNumberAfterTheLastColon) {
  // The limits are tried from both sides. 65535 is the largest value taken; 65536 has five digits
  // but is above 0xffff, and 123456 is refused for its sixth digit before its value matters. In
  // "12:30 then : 65535" the search from the end skips the colon of the time, and in "12345 : x"
  // the same search finds only "x", so the earlier number does not count.
  const struct {
    const char* line;
    int value;  // -1: none
  } kCases[] = {
      {";A Friday, November 25, 2016 -- Day number 330 : 12345", 12345},
      {";A Day number 001 : 00042", 42},
      {";A time 12:30 then : 65535", 65535},
      {";A no trailing blank :54321", 54321},
      {";A blanks after : 7 \t", 7},
      {";A no colon at all 12345", -1},
      {";A too large : 65536", -1},
      {";A six digits : 123456", -1},
      {";A not digits : 12a45", -1},
      {";A empty after the colon : ", -1},
      {";A the last colon wins : 12345 : x", -1},
  };
  for (const auto& c : kCases) {
    const std::optional<uint16_t> value = StatedCheckValue(c.line);
    if (c.value < 0) {
      EXPECT_FALSE(value.has_value()) << c.line;
    } else {
      // This has to be a fatal assertion: the next line dereferences the optional, which is
      // undefined when it is empty.
      ASSERT_TRUE(value.has_value()) << c.line;
      EXPECT_EQ(*value, c.value) << c.line;
    }
  }
}

TEST(ParseRowTest, ReadsKeywordAndNumber) {
  // Just the first two fields decide the result. ",6,,,,," has six commas and so seven fields,
  // which is enough although five are empty, and "007" is read as decimal 7. Keywords are compared
  // without regard to case, and the empty keyword, Pvt and Hold all come out as kNode.
  const struct {
    std::string line;
    RowKeyword keyword;
    uint16_t number;
  } kCases[] = {
      {",1" + kTail, RowKeyword::kNode, 1},
      {"Zone,2" + kTail, RowKeyword::kZone, 2},
      {"ZONE,3" + kTail, RowKeyword::kZone, 3},
      {"region,24" + kTail, RowKeyword::kRegion, 24},
      {"Host,240" + kTail, RowKeyword::kHost, 240},
      {"hUB,100" + kTail, RowKeyword::kHub, 100},
      {"Pvt,101" + kTail, RowKeyword::kNode, 101},
      {"HOLD,102" + kTail, RowKeyword::kNode, 102},
      {"Down,103" + kTail, RowKeyword::kDown, 103},
      {",32767" + kTail, RowKeyword::kNode, 32767},
      {",007" + kTail, RowKeyword::kNode, 7},
      {",5" + kTail + ",CM,XA,V34", RowKeyword::kNode, 5},
      {",6,,,,,", RowKeyword::kNode, 6},  // seven fields, five empty
  };
  for (const auto& c : kCases) {
    // A new row for each case, because ParseRow writes to it only on success and values left from
    // the case before could hide a failure.
    NodelistRow row;
    ASSERT_EQ(ParseRow(c.line, &row), RowProblem::kNone) << c.line;
    EXPECT_EQ(row.Keyword, c.keyword) << c.line;
    EXPECT_EQ(row.Number, c.number) << c.line;
  }
}

TEST(ParseRowTest, NamesWhatIsWrongWithABadRow) {
  // A row can be wrong in several ways, and the first check that fails names the problem: length,
  // then keyword, then number, then field count. "BOSS,2:240/100" has two fields and a bad number,
  // yet is a point row. "Zone" alone is a bad number since its keyword is known but no comma
  // follows. The twelve-digit number is refused by its length, before it could overflow the 32-bit
  // value.
  const struct {
    std::string line;
    RowProblem problem;
  } kCases[] = {
      {"Point,1" + kTail, RowProblem::kPointRow},
      {"BOSS,2:240/100", RowProblem::kPointRow},
      {"Nodes,1" + kTail, RowProblem::kUnknownKeyword},
      {" ,1" + kTail, RowProblem::kUnknownKeyword},
      {"Zone", RowProblem::kBadNumber},
      {"Zone,0" + kTail, RowProblem::kBadNumber},
      {"Zone,32768" + kTail, RowProblem::kBadNumber},
      {"Zone,999999999999" + kTail, RowProblem::kBadNumber},
      {"Zone,-2" + kTail, RowProblem::kBadNumber},
      {"Zone, 2" + kTail, RowProblem::kBadNumber},
      {"Zone,2x" + kTail, RowProblem::kBadNumber},
      {"Zone,," + kTail, RowProblem::kBadNumber},
      {"Zone,2,Name,Place,Sysop,Phone", RowProblem::kTooFewFields},
      {"Down,2,Name", RowProblem::kTooFewFields},
      {",1" + kTail + std::string(1024, 'x'), RowProblem::kTooLong},
  };
  for (const auto& c : kCases) {
    NodelistRow row;
    EXPECT_EQ(ParseRow(c.line, &row), c.problem) << c.line;
  }
}

TEST(ParseRowTest, TakesALineOfExactlyTheLongestLength) {
  std::string line = ",1" + kTail;
  // The filler holds no comma, so it lengthens the last field and the count stays at seven. Length
  // alone then separates the two expectations below.
  line += std::string(kMaxLineLength - line.size(), 'x');
  NodelistRow row;
  EXPECT_EQ(ParseRow(line, &row), RowProblem::kNone);
  EXPECT_EQ(ParseRow(line + "x", &row), RowProblem::kTooLong);
}

TEST(CompileListTest, GivesEveryRowKindItsEntry) {
  const std::string text =
      List({";A header without a check value", "Zone,2", "Region,24", ",1",
            "Host,240", "Hub,100", "Pvt,101", "Hold,102", "Down,103", ",104",
            "Zone,3", ",5"});
  std::vector<IndexRecord> index;
  const ListResult result = Compile(text, &index);
  // The entries show how context moves. Region,24 replaces the net that Zone,2 set, so ",1" lands
  // in 2:24, and Host,240 replaces it again. Zone,3 sets the net to 3 as well, so ",5" becomes
  // 3:3/5 and does not stay in net 240. Zone, region and host entries carry 0 as their node
  // number.
  const std::vector<IndexRecord> expected = {
      {2, 2, 0, NodeType::kZone},     {2, 24, 0, NodeType::kRegion},
      {2, 24, 1, NodeType::kNode},    {2, 240, 0, NodeType::kHost},
      {2, 240, 100, NodeType::kHub},  {2, 240, 101, NodeType::kNode},
      {2, 240, 102, NodeType::kNode}, {2, 240, 104, NodeType::kNode},
      {3, 3, 0, NodeType::kZone},     {3, 3, 5, NodeType::kNode},
  };
  EXPECT_EQ(index, expected);
  // Twelve lines give ten entries: the header is a comment, and the Down row is counted apart
  // without an entry.
  EXPECT_EQ(result.Entries, expected.size());
  EXPECT_EQ(result.DownRows, 1u);
  EXPECT_TRUE(result.Reports.empty());
  EXPECT_FALSE(result.StatedCheck.has_value());
}

TEST(CompileListTest, ReportsRowsWithoutZoneOrNetByLine) {
  const std::string text =
      List({";A header", ",1", "Host,10", "Zone,2", "Down,1"}, "\n");
  std::vector<IndexRecord> index;
  const ListResult result = Compile(text, &index);
  ASSERT_EQ(result.Reports.size(), 2u);
  EXPECT_EQ(result.Reports[0].Line, 2u);
  EXPECT_EQ(result.Reports[0].Problem, RowProblem::kNoZone);
  EXPECT_EQ(result.Reports[1].Line, 3u);
  // A Host row ahead of any zone is refused before it touches the context, so net 10 is not left
  // behind for later rows.
  EXPECT_EQ(result.Reports[1].Problem, RowProblem::kNoZone);
  // After the Zone row the net is the zone's own, so Down needs nothing.
  EXPECT_EQ(result.DownRows, 1u);
  EXPECT_EQ(index, (std::vector<IndexRecord>{{2, 2, 0, NodeType::kZone}}));
}

TEST(CompileListTest, StartsASegmentFromAGivenZoneAndNet) {
  // The first line is a row here, not a header. It is looked at for a stated check value but
  // compiled like the others.
  const std::string text = List({",1", "Host,7", ",2"}, "\n");
  const struct {
    ListContext start;
    size_t reports;  // the first row's, when no net is given
    std::vector<IndexRecord> index;
  } kCases[] = {
      {{5, 0}, 1, {{5, 7, 0, NodeType::kHost}, {5, 7, 2, NodeType::kNode}}},
      {{5, 9},
       0,
       {{5, 9, 1, NodeType::kNode},
        {5, 7, 0, NodeType::kHost},
        {5, 7, 2, NodeType::kNode}}},
  };
  for (const auto& c : kCases) {
    // Compiling changes the context, so each case works on a copy of its constant start value.
    ListContext context = c.start;
    std::vector<IndexRecord> index;
    const ListResult result = CompileList(text, &context, &index);
    ASSERT_EQ(result.Reports.size(), c.reports) << c.start.Net;
    if (c.reports > 0) {
      // With zone 5 and net 0 the zone test passes and the missing net is what is reported. Host,7
      // then supplies a net, so ",2" is placed in both cases.
      EXPECT_EQ(result.Reports[0].Problem, RowProblem::kNoNet);
    }
    EXPECT_EQ(index, c.index) << c.start.Net;
  }
}

TEST(CompileListTest, CarriesTheContextIntoTheNextList) {
  ListContext context;
  std::vector<IndexRecord> index;
  CompileList(List({"Zone,2", "Host,240"}), &context, &index);
  // The same context and index are passed again. The first list leaves zone 2 and net 240 in the
  // context and two entries in the index, so the entry for ",9" is at position 2.
  const ListResult second = CompileList(List({",9"}), &context, &index);
  EXPECT_TRUE(second.Reports.empty());
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[2], (IndexRecord{2, 240, 9, NodeType::kNode}));
}

TEST(CompileListTest, ReportsAMalformedDownRow) {
  std::vector<IndexRecord> index;
  // "Down,3" is added outside List and so gets no kTail: its number is good but it has two fields.
  // Down rows go through the same parsing as other rows, and one that fails counts as a problem,
  // not as a Down row.
  const ListResult result =
      Compile(List({"Zone,2", "Down,x"}) + "Down,3\r\n", &index);
  ASSERT_EQ(result.Reports.size(), 2u);
  EXPECT_EQ(result.Reports[0].Problem, RowProblem::kBadNumber);
  EXPECT_EQ(result.Reports[1].Problem, RowProblem::kTooFewFields);
  EXPECT_EQ(result.DownRows, 0u);
  EXPECT_EQ(result.Problems[static_cast<size_t>(RowProblem::kBadNumber)], 1u);
  EXPECT_EQ(result.Problems[static_cast<size_t>(RowProblem::kTooFewFields)],
            1u);
}

TEST(CompileListTest, StopsAtControlZ) {
  const std::string body = List({"Zone,2"});
  std::vector<IndexRecord> index;
  const ListResult result = Compile(
      List({";A header : 00000"}) + body + "\x1a" + List({",1"}), &index);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(result.Entries, 1u);
  // The check value covers the bytes between the header's line end and the ^Z. The header, the
  // mark and the row after it are all left out; what the bytes after the mark mean for the report
  // is tested next.
  EXPECT_EQ(result.ComputedCheck, Crc16Xmodem(body));
}

// After a ^Z only blanks, line ends and padding (^Z, NUL) may follow; any
// other byte is one problem for the list, at the mark's line, with the
// number of bytes after the mark.
TEST(CompileListTest, DataAfterControlZIsAProblemAtItsLine) {
  const std::string head = List({";A header : 00000", "Zone,2"});
  const std::string row = List({",1"});
  // Tails with NUL bytes are std::string literals, since a plain literal would end at the first
  // NUL. "Within a row" has two entries because the text before the mark is still compiled as a
  // last line, and its count of 3 includes the two NULs: once there is data, padding is counted
  // too. DEL and ESC show that control bytes outside the padding set are data.
  const struct {
    const char* what;
    std::string tail;  // after head
    size_t entries;
    size_t line;  // 0: no problem
    std::string text;
  } kCases[] = {
      {"the mark alone", "\x1a", 1, 0, ""},
      {"padding", "\x1a\r\n \t\x1a\x1a\0\0"s, 1, 0, ""},
      {"a row", "\x1a" + row, 1, 3,
       "end-of-file mark at line 3, " + std::to_string(row.size()) +
           " bytes after it"},
      {"within a row", ",1" + kTail + "\x1a\0\0x"s, 2, 3,
       "end-of-file mark at line 3, 3 bytes after it"},
      {"DEL", "\x1a\x7f", 1, 3, "end-of-file mark at line 3, 1 byte after it"},
      {"ESC", "\x1a\x1b", 1, 3, "end-of-file mark at line 3, 1 byte after it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<IndexRecord> index;
    const ListResult result = Compile(head + c.tail, &index);
    EXPECT_EQ(index.size(), c.entries);
    const size_t problems =
        result.Problems[static_cast<size_t>(RowProblem::kDataAfterEndMark)];
    // Lines are numbered from 1, so 0 is free to mean that no report is expected.
    if (c.line == 0) {
      EXPECT_EQ(problems, 0u);
      EXPECT_TRUE(result.Reports.empty());
      continue;
    }
    EXPECT_EQ(problems, 1u);
    ASSERT_EQ(result.Reports.size(), 1u);
    EXPECT_EQ(result.Reports[0].Line, c.line);
    EXPECT_EQ(result.Reports[0].Problem, RowProblem::kDataAfterEndMark);
    EXPECT_EQ(result.Reports[0].Text, c.text);
  }
}

TEST(CompileListTest, ChecksLfOnlyListsAsIfTheyEndedInCrLf) {
  const std::vector<std::string> lines = {"Zone,2", ";S comment", "", ",1"};
  const std::string crlf_body = List(lines);
  const std::string header = ";A header : 12345";
  std::vector<IndexRecord> index;
  // The ^Z at the end of this list alone must leave the check value as it is, or the comparison
  // with the CRC of crlf_body would fail.
  const ListResult crlf = Compile(List({header}) + crlf_body + "\x1a", &index);
  const ListResult lf =
      Compile(List({header}, "\n") + List(lines, "\n"), &index);
  EXPECT_EQ(crlf.ComputedCheck, Crc16Xmodem(crlf_body));
  // The body includes a comment and an empty line. Neither is parsed, but both count in the check
  // value, with CR LF put in for each bare LF.
  EXPECT_EQ(lf.ComputedCheck, crlf.ComputedCheck);
  EXPECT_EQ(lf.StatedCheck, std::optional<uint16_t>(12345));
  // Both lists were compiled into the same index, two entries each.
  EXPECT_EQ(index.size(), 4u);
}

TEST(CompileListTest, CountsLineNumbersOverCommentsAndEmptyLines) {
  std::vector<IndexRecord> index;
  // Zone,2 is written without kTail on purpose: a row with two fields is reported, and the report
  // is what shows the line number. The CR is gone from the text as well.
  const ListResult result =
      Compile(";A header\r\n\r\n;S comment\r\nZone,2\r\n", &index);
  ASSERT_EQ(result.Reports.size(), 1u);
  EXPECT_EQ(result.Reports[0].Line, 4u);
  EXPECT_EQ(result.Reports[0].Text, "Zone,2");
}

TEST(CompileListTest, ShowsControlBytesOfABadRowAsQuestionMarks) {
  std::vector<IndexRecord> index;
  // The first row has an ESC and a tab, both below 32, and each becomes one question mark. The
  // second has no comma, so the whole line is taken as an unknown keyword, and its 100 characters
  // are cut to 60 plus the dots.
  const ListResult result =
      Compile("Zo\x1b[2Jne,1\tx\r\n" + std::string(100, 'y') + "\n", &index);
  ASSERT_EQ(result.Reports.size(), 2u);
  EXPECT_EQ(result.Reports[0].Text, "Zo?[2Jne,1?x");
  EXPECT_EQ(result.Reports[1].Text, std::string(60, 'y') + "...");
}

TEST(CompileListTest, SurvivesArbitraryBytes) {
  // Every byte value in many arrangements: the pass must neither crash nor
  // produce entries outside the rules (checked by the sanitizer builds).
  std::string junk;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The arithmetic is
  // unsigned and wraps by definition.
  uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    const char choices[] = {',', '\n', '\r', '1', '0', 'Z', ';', '\x1a'};
    // The top four bits choose the kind of byte: below 8, half of their range, takes one of the
    // eight characters that matter to the grammar, picked by bits 24 to 26. Otherwise bits 16 to
    // 23 are used as they are. The mask 7 must match the size of choices.
    junk += (state >> 28) < 8 ? choices[(state >> 24) & 7]
                              : static_cast<char>(state >> 16);
  }
  // Zone and net are given from the start, so no row is refused for lack of either.
  ListContext context{1, 1};
  std::vector<IndexRecord> index;
  const ListResult result = CompileList(junk, &context, &index);
  EXPECT_EQ(result.Entries, index.size());
  for (const IndexRecord& record : index) {
    EXPECT_GE(record.Zone, 1);
    EXPECT_LE(record.Zone, 32767);
    EXPECT_GE(record.Net, 1);
  }
}

// Compiles text fed in blocks of block_size bytes; the reports of each
// block are taken as the tool takes them, and put back in order.
ListResult CompileInBlocks(std::string_view text, size_t block_size,
                           std::vector<IndexRecord>* index) {
  ListContext context;
  ListCompilation list(&context, index);
  std::vector<RowReport> reports;
  // block_size must not be 0, or pos would never advance. The last block may be shorter, since
  // substr stops at the end of the text.
  for (size_t pos = 0; pos < text.size(); pos += block_size) {
    FeedList(text.substr(pos, block_size), &list);
    reports.insert(reports.end(), list.Result.Reports.begin(),
                   list.Result.Reports.end());
    // Taking the reports between blocks is allowed because the counts in Problems are kept apart
    // from them. Without the clear, the next round would copy the same reports again.
    list.Result.Reports.clear();
  }
  // Finishing can add reports of its own, for a last line without a line end and for data after
  // the end mark, so they are gathered once more afterwards.
  FinishList(&list);
  reports.insert(reports.end(), list.Result.Reports.begin(),
                 list.Result.Reports.end());
  list.Result.Reports = reports;
  return list.Result;
}

void ExpectSameResult(const ListResult& a, const ListResult& b) {
  EXPECT_EQ(a.Entries, b.Entries);
  EXPECT_EQ(a.DownRows, b.DownRows);
  EXPECT_EQ(a.Problems, b.Problems);
  EXPECT_EQ(a.StatedCheck, b.StatedCheck);
  EXPECT_EQ(a.ComputedCheck, b.ComputedCheck);
  // Fatal because the loop reads both vectors by the same index. A fatal assertion returns from
  // this helper only, which is also why it returns void.
  ASSERT_EQ(a.Reports.size(), b.Reports.size());
  for (size_t i = 0; i < a.Reports.size(); ++i) {
    EXPECT_EQ(a.Reports[i].Line, b.Reports[i].Line) << i;
    EXPECT_EQ(a.Reports[i].Problem, b.Reports[i].Problem) << i;
    EXPECT_EQ(a.Reports[i].Text, b.Reports[i].Text) << i;
  }
}

// However the bytes of a list are cut into blocks (a CR LF, a ^Z or a long
// line across a cut included), the result is that of the whole list.
TEST(FeedListTest, BlocksOfAnySizeGiveTheWholeListsResult) {
  // The third list has a CR in the middle of its first line, which stays part of it, a row ending
  // in CR CR LF, where one CR is dropped, and a last row ending in a CR with no LF. The last list
  // has 3000 blanks between "00" and "7"; they shrink to one blank but must not vanish, or the
  // text would read as the number 007.
  const std::string lists[] = {
      List({";A header : 12345", "Zone,2", "Host,240", ",1", "Down,2",
            "Bogus,3", ",x", "Hub,5,a"}),
      List({";A header : 54321", "Zone,2", ";S c", "", ",1"}, "\n") + "\x1a" +
          List({",2"}),
      ";A lone CR\r:\r\nZone,2" + kTail + "\r\r\n,1" + kTail + "\r",
      List({"Zone,2", std::string(1500, 'x'), "Host,9", ",1"}),
      ";A : 00" + std::string(3000, ' ') + "7 \r\n" + List({"Zone,2"}),
  };
  for (const std::string& text : lists) {
    std::vector<IndexRecord> whole_index;
    const ListResult whole = Compile(text, &whole_index);
    // Blocks of 1 byte put a cut inside each CR LF. The sizes 1024 to 1026 are around the longest
    // line and the bytes kept of one, and 4096 is more than any of these lists, so it feeds the
    // whole list at once.
    for (size_t block : {1, 2, 3, 7, 64, 1024, 1025, 1026, 4096}) {
      SCOPED_TRACE(testing::PrintToString(block) + " " + text.substr(0, 20));
      std::vector<IndexRecord> index;
      ExpectSameResult(CompileInBlocks(text, block, &index), whole);
      EXPECT_EQ(index, whole_index);
    }
  }
}

// Only so much of a line is kept, whatever its length: the rules that
// depend on the length and on what a long first line ends with still hold.
TEST(FeedListTest, LongLinesAtTheLimits) {
  const std::string fill = "Zone,2" + kTail;
  // length must be at least fill.size(), which is 41; below that the unsigned difference would
  // wrap to a huge count.
  auto row_of_length = [&](size_t length) {
    return fill + std::string(length - fill.size(), 'x');
  };
  // The CR is not part of the length: 1024 characters plus CR pass, while 1025 plus CR are still
  // too long once the CR is dropped. The first lines of over 5000 bytes are comments, so no length
  // limit applies to them. Where blanks and tabs surround 12345, each run becomes one blank and
  // the text is " 12345 " plus a CR, exactly the 8 characters allowed. In "1", blanks, "2" the
  // blank that remains keeps it from reading as 12.
  const struct {
    std::string text;
    size_t entries;
    size_t too_long;
    int stated;  // -1: none
  } kCases[] = {
      {row_of_length(1024) + "\r\n", 1, 0, -1},
      {row_of_length(1024) + "\n", 1, 0, -1},
      {row_of_length(1024), 1, 0, -1},  // no line end
      {row_of_length(1025) + "\r\n", 0, 1, -1},
      {row_of_length(1026) + "\r\n", 0, 1, -1},
      {row_of_length(100000) + "\r\n", 0, 1, -1},
      // The check value stays readable at the end of a very long first
      // line, blanks around it too.
      {";A " + std::string(5000, 'h') + ": 12345\r\n", 0, 0, 12345},
      {";A : " + std::string(5000, ' ') + "12345" + std::string(5000, '\t') +
           "\r\n",
       0, 0, 12345},
      {";A : 1" + std::string(5000, ' ') + "2\r\n", 0, 0, -1},
      {";A : " + std::string(5000, '1') + "\r\n", 0, 0, -1},
      {";A : 12345\r", 0, 0, 12345},  // the last line, a CR at its end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 30) + "... " +
                 testing::PrintToString(c.text.size()));
    std::vector<IndexRecord> index;
    const ListResult result = Compile(c.text, &index);
    EXPECT_EQ(result.Entries, c.entries);
    EXPECT_EQ(result.Problems[static_cast<size_t>(RowProblem::kTooLong)],
              c.too_long);
    if (c.stated < 0) {
      EXPECT_FALSE(result.StatedCheck.has_value());
    } else {
      EXPECT_EQ(result.StatedCheck, std::optional<uint16_t>(c.stated));
    }
    if (c.too_long != 0) {
      ASSERT_EQ(result.Reports.size(), 1u);
      // A report shows the first 60 characters of the row, which equal a row built to that length,
      // followed by the dots.
      EXPECT_EQ(result.Reports[0].Text, row_of_length(60) + "...");
    }
  }
}

TEST(ArchiveFormatTest, RecognisesArchivesByTheirFirstBytes) {
  // The std::string literals keep NUL bytes and the true length. LHA is known by bytes at offset 2
  // and ZOO by bytes at offset 20, after 17 characters of text and three more bytes. For ARC the
  // method byte is tried at 1 and 20, which are taken, and at 0 and 21, which are not. The xz
  // literal is in two parts because the 7 is a hex digit and would be read into the escape before
  // it.
  const struct {
    std::string bytes;
    const char* format;  // "" for none
  } kCases[] = {
      {"PK\x03\x04rest"s, "ZIP"},
      {"PK\x05\x06"s, "ZIP"},
      {"\x1a\x08NODELIST"s, "ARC"},
      {"\x1a\x01"s, "ARC"},
      {"\x1a\x14"s, "ARC"},
      {"\x60\xea\x26\x00"s, "ARJ"},
      {"\x24\x00-lh5-"s, "LHA"},
      {"Rar!\x1a\x07\x00"s, "RAR"},
      {"7z\xbc\xaf\x27\x1c\x00\x04"s, "7z"},
      {"\x1f\x8b\x08"s, "gzip"},
      {"BZh91AY"s, "bzip2"},
      {"\xfd"
       "7zXZ\x00\x00"s,
       "xz"},
      {"\x28\xb5\x2f\xfd"s, "zstd"},
      {"ZOO 2.10 Archive.\x1a\x00\x00\xdc\xa7\xc4\xfd"s, "ZOO"},
      {";A FidoNet Nodelist for Friday : 12345\r\n"s, ""},
      {"Zone,1,Name"s, ""},
      {""s, ""},
      {"P"s, ""},
      {"\x1a"s, ""},
      {"\x1a\x00"s, ""},
      {"\x1a\x15"s, ""},
      {"PK\x03"s, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ArchiveFormat(c.bytes), c.format)
        << ::testing::PrintToString(c.bytes);
  }
}

TEST(PickNewestListTest, PicksTheHighestDayNumberAcrossTheYearTurn) {
  // After a year turn, days below 60 rank 1000 higher: with 365, 001 and 059 the ranks are 365,
  // 1001 and 1059, so 059 wins. For equal days the smaller name in byte order wins, and upper case
  // sorts before lower case. The names that give none fail on length, on the missing dot
  // ("NODELIST_123") or on a character that is not a digit ("NODELIST.99a").
  const struct {
    std::vector<std::string> names;
    const char* newest;  // "" for none
  } kCases[] = {
      {{"NODELIST.100", "NODELIST.200", "NODELIST.150"}, "NODELIST.200"},
      {{"NODELIST.350", "NODELIST.010"}, "NODELIST.010"},
      {{"NODELIST.365", "NODELIST.001", "NODELIST.059"}, "NODELIST.059"},
      // 060 is not low enough to count as after the turn.
      {{"NODELIST.301", "NODELIST.060", "NODELIST.030"}, "NODELIST.030"},
      {{"NODELIST.301", "NODELIST.060"}, "NODELIST.301"},
      // Without a number above 300 the year has not turned.
      {{"NODELIST.250", "NODELIST.010"}, "NODELIST.250"},
      {{"nodelist.123", "NodeList.124"}, "NodeList.124"},
      {{"NODELIST.100", "nodelist.100"}, "NODELIST.100"},
      {{"NODELIST.TXT", "NODELIST.12", "NODELIST.1234", "NODELISTX.999",
        "NODELIST.ZIP", "NODELIST", "NODELIST.99a", "NODELIST_123",
        "XNODELIST.123"},
       ""},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    const std::optional<std::string> newest =
        PickNewestList(c.names, "NODELIST");
    // An empty string can stand for no result because a name of the series has at least the dot
    // and three digits.
    EXPECT_EQ(newest.value_or(""), c.newest)
        << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace dorvane
