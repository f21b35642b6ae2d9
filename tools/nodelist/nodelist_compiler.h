// Compiling FTS-5000 nodelists into the gateway's nodelist index
// QNL_IDX.BBS: the row grammar, the zone and net context the rows set, the
// list's check value, the 7-byte index record, the recognition of archives
// and the choice of the newest list of a series.
#ifndef DORVANE_TOOLS_NODELIST_NODELIST_COMPILER_H_
#define DORVANE_TOOLS_NODELIST_NODELIST_COMPILER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/index.h"

namespace dorvane {

// CRC-16 with polynomial 0x1021, no reflection, as XMODEM computes it; crc
// is the value so far (0 to start).
uint16_t Crc16Xmodem(std::string_view data, uint16_t crc = 0);

// The check value stated at the end of a list's first line: the number
// after its last colon (blanks around it allowed), 1 to 5 digits, at most
// 65535. Empty when there is none.
std::optional<uint16_t> StatedCheckValue(std::string_view first_line);

// A line of a list may hold at most this many characters (line end not
// counted).
constexpr size_t kMaxLineLength = 1024;

// The keyword of a data row; kNode stands for the empty keyword, Pvt and
// Hold alike.
enum class RowKeyword { kZone, kRegion, kHost, kHub, kNode, kDown };

struct NodelistRow {
  RowKeyword Keyword = RowKeyword::kNode;
  uint16_t Number = 0;  // 1 to 32767
};

// Why a data row is reported and passed over (kNone: it is not).
enum class RowProblem : uint8_t {
  kNone,
  kTooLong,   // more than kMaxLineLength characters
  kPointRow,  // Point or Boss: points are not in the index
  kUnknownKeyword,
  kBadNumber,     // second field missing, not digits, or not 1..32767
  kTooFewFields,  // fewer than seven comma-separated fields
  kNoZone,        // needs a zone and none was given yet
  kNoNet,         // needs a net and none was given yet
  // A ^Z with more after it than blanks, line ends and padding (further ^Z
  // and NUL bytes): the rows after it, which are not compiled, would be
  // lost. One for the list, at the end mark's line.
  kDataAfterEndMark,
};
constexpr size_t kRowProblemCount = 9;

// A few words for a problem, as the reports and the totals print it.
const char* RowProblemText(RowProblem problem);

// A row number (also of --zone and --net): 1 to 5 decimal digits with a
// value from 1 to 32767. Empty for any other text.
std::optional<uint16_t> RowNumber(std::string_view text);

// Reads the keyword and number of a data row (the line without its line
// end, neither empty nor a comment). Keywords match in any case.
RowProblem ParseRow(std::string_view line, NodelistRow* row);

// The zone and net that earlier rows (or the command line) set; 0 when not
// given yet. It carries from one list to the next.
struct ListContext {
  uint16_t Zone = 0;
  uint16_t Net = 0;
};

// Applies a parsed row to the context and fills *record with its entry. A
// Down row changes nothing and has no entry, but needs a net like any node.
RowProblem PlaceRow(const NodelistRow& row, ListContext* context,
                    IndexRecord* record);

// A row that was reported and passed over.
struct RowReport {
  size_t Line = 0;  // from 1
  RowProblem Problem = RowProblem::kNone;
  std::string Text;  // the start of the row, control bytes shown as "?"
};

// What compiling one list gave.
struct ListResult {
  size_t Entries = 0;
  size_t DownRows = 0;
  std::array<size_t, kRowProblemCount> Problems{};  // by RowProblem
  std::vector<RowReport> Reports;                   // in line order
  std::optional<uint16_t> StatedCheck;              // from the first line
  // CRC-16 of every byte after the first line up to ^Z or the end, each LF
  // counted as CR LF when no CR precedes it.
  uint16_t ComputedCheck = 0;
};

// A list being compiled as its bytes come, in blocks of any size: what one
// block leaves for the next. No more than kMaxLineLength + 2 bytes of a line
// are ever held, so a list of any length compiles in the same small memory.
struct ListCompilation {
  ListCompilation(ListContext* context, std::vector<IndexRecord>* index)
      : Context(context), Index(index) {}

  ListContext* Context;             // the zone and net, carried along
  std::vector<IndexRecord>* Index;  // entries are appended here
  ListResult Result;  // Reports may be taken (and cleared) between blocks

  // The line being read: its first bytes (the rest only counted), whether
  // its last byte so far is a CR, and the lines before it.
  std::string Line;
  size_t LineBytes = 0;
  bool AfterCr = false;
  size_t LineNumber = 0;
  uint16_t Crc = 0;
  // Of the first line, the text after its last colon so far, blank runs
  // taken as one blank (all that StatedCheckValue needs of it).
  bool FirstLineColon = false;
  std::string CheckText;
  bool Ended = false;  // a ^Z was met
  // After the ^Z: its line, how many bytes came after it, and whether one
  // of them was more than a blank, a line end or padding.
  size_t EndMarkLine = 0;
  uint64_t AfterEndMark = 0;
  bool DataAfterEndMark = false;
};

// Compiles the lines that block completes. After a ^Z nothing is compiled,
// but the bytes are still looked at: the list must be read to its end.
void FeedList(std::string_view block, ListCompilation* list);

// Compiles a last line that has no line end, reports data after the end
// mark (kDataAfterEndMark: "end-of-file mark at line N, M bytes after it")
// and sets ComputedCheck. The result is then list->result.
void FinishList(ListCompilation* list);

// Compiles one list given as its bytes: the lines up to the first ^Z (CR LF
// or LF ends; more than padding after the ^Z is a problem), comments (";") and
// empty lines skipped, every data row parsed and placed, its entries appended
// to *index in list order. *context holds the zone and net before and after the
// list. The same as FeedList over the bytes in any blocks, then FinishList.
ListResult CompileList(std::string_view bytes, ListContext* context,
                       std::vector<IndexRecord>* index);

// The name of the archive format whose magic number starts bytes (ZIP, ARC,
// ARJ, LHA, RAR, 7z, gzip, bzip2, xz, zstd, ZOO), or empty for none.
std::string_view ArchiveFormat(std::string_view bytes);

// Of names (entries of one directory), the newest list of the series base:
// a name that is base, ".", and three digits, base matched in any case,
// ranked by that day number, except that when numbers above 300 and below
// 60 are both present the low ones rank above the high ones (the year
// turned). Equal numbers go to the name first in byte order. Empty when no
// name is of the series.
std::optional<std::string> PickNewestList(const std::vector<std::string>& names,
                                          std::string_view base);

}  // namespace dorvane

#endif  // DORVANE_TOOLS_NODELIST_NODELIST_COMPILER_H_
