// A list is compiled in one pass over its bytes, which may come in blocks of
// any size: each line is cut at LF (a CR before it dropped), fed to the check
// value and, unless it is a comment or empty, parsed as a row and placed in
// the zone and net context that the rows before it set. Only the first
// kMaxLineLength + 2 bytes of a line are kept: a longer line is too long
// whatever follows, and its report shows only its start. A row that fails
// is recorded with its line number and has no entry; nothing about it stops
// the pass. A ^Z ends the list; what follows it is only looked at, so that
// a mark in the middle of a damaged list is reported. Every field is read
// through bounds-checked views, so no input byte can reach past the list.
#include "nodelist/nodelist_compiler.h"

#include <algorithm>
#include <string>

namespace dorvane {

namespace {

constexpr size_t kMinFields = 7;
constexpr uint16_t kMaxRowNumber = 32767;
// How much of a bad row a report shows.
constexpr size_t kReportTextMax = 60;

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The value of text when it is 1 to max_digits decimal digits; -1 if not.
int32_t DigitsValue(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

struct KeywordName {
  const char* Name;
  RowKeyword Keyword;
};

constexpr KeywordName kKeywords[] = {
    {"", RowKeyword::kNode},         {"zone", RowKeyword::kZone},
    {"region", RowKeyword::kRegion}, {"host", RowKeyword::kHost},
    {"hub", RowKeyword::kHub},       {"pvt", RowKeyword::kNode},
    {"hold", RowKeyword::kNode},     {"down", RowKeyword::kDown},
};

// The start of a row for a report, with control bytes shown as "?" so that
// a damaged list cannot drive the sysop's terminal.
std::string ReportText(std::string_view line) {
  std::string text(line.substr(0, kReportTextMax));
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  if (line.size() > kReportTextMax) text += "...";
  return text;
}

void CompileLine(std::string_view line, size_t line_number,
                 ListContext* context, std::vector<IndexRecord>* index,
                 ListResult* result) {
  if (line.empty() || line.front() == ';') return;
  NodelistRow row;
  IndexRecord record;
  RowProblem problem = ParseRow(line, &row);
  if (problem == RowProblem::kNone) problem = PlaceRow(row, context, &record);
  if (problem != RowProblem::kNone) {
    ++result->Problems[static_cast<size_t>(problem)];
    result->Reports.push_back({line_number, problem, ReportText(line)});
    return;
  }
  if (row.Keyword == RowKeyword::kDown) {
    ++result->DownRows;
    return;
  }
  index->push_back(record);
  ++result->Entries;
}

// The longest text after the first line's last colon that can still be a
// check value (" 12345 " with its CR), blank runs taken as one.
constexpr size_t kCheckTextMax = 8;

// Adds bytes of the current line (no LF, no ^Z among them).
void AddToLine(std::string_view part, ListCompilation* list) {
  if (part.empty()) return;
  if (list->LineNumber == 0) {
    for (char c : part) {
      if (c == ':') {
        list->FirstLineColon = true;
        list->CheckText.clear();
      } else if (!list->FirstLineColon ||
                 list->CheckText.size() > kCheckTextMax) {
        continue;  // no colon yet, or too long to be a check value
      } else if (c == ' ' || c == '\t') {
        if (list->CheckText.empty() || list->CheckText.back() != ' ') {
          list->CheckText.push_back(' ');
        }
      } else {
        list->CheckText.push_back(c);
      }
    }
  } else {
    list->Crc = Crc16Xmodem(part, list->Crc);
  }
  const size_t keep = kMaxLineLength + 2;
  if (list->Line.size() < keep) {
    list->Line.append(part.substr(0, keep - list->Line.size()));
  }
  list->LineBytes += part.size();
  list->AfterCr = part.back() == '\r';
}

// Counts bytes that come after the ^Z, and whether one of them is more than
// padding: a blank, a line end, another ^Z or a NUL.
void NoteAfterEndMark(std::string_view bytes, ListCompilation* list) {
  list->AfterEndMark += bytes.size();
  if (list->DataAfterEndMark) return;
  list->DataAfterEndMark = bytes.find_first_not_of(std::string_view(
                               " \t\r\n\x1a\0", 6)) != std::string_view::npos;
}

// Compiles the line read so far and starts the next.
void EndLine(ListCompilation* list) {
  ++list->LineNumber;
  std::string_view line = list->Line;
  // A CR that ends the line is no part of it; one kept only in part (a line
  // longer than what is kept) leaves the line too long all the same.
  if (list->AfterCr && list->Line.size() == list->LineBytes) {
    line.remove_suffix(1);
  }
  if (list->LineNumber == 1) {
    std::string_view text = list->CheckText;
    if (list->AfterCr && !text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    list->Result.StatedCheck =
        list->FirstLineColon && text.size() <= kCheckTextMax
            ? StatedCheckValue(std::string(1, ':').append(text))
            : std::nullopt;
  }
  CompileLine(line, list->LineNumber, list->Context, list->Index,
              &list->Result);
  list->Line.clear();
  list->LineBytes = 0;
  list->AfterCr = false;
}

}  // namespace

uint16_t Crc16Xmodem(std::string_view data, uint16_t crc) {
  uint32_t value = crc;
  for (char c : data) {
    value ^= static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
      value &= 0xffff;
    }
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> StatedCheckValue(std::string_view first_line) {
  const size_t colon = first_line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const int32_t value =
      DigitsValue(TrimBlanks(first_line.substr(colon + 1)), 5);
  if (value < 0 || value > 0xffff) return std::nullopt;
  return static_cast<uint16_t>(value);
}

const char* RowProblemText(RowProblem problem) {
  switch (problem) {
    case RowProblem::kNone:
      return "no problem";
    case RowProblem::kTooLong:
      return "line longer than 1024 characters";
    case RowProblem::kPointRow:
      return "point-list row (points are not in the index)";
    case RowProblem::kUnknownKeyword:
      return "unknown keyword";
    case RowProblem::kBadNumber:
      return "bad or missing number";
    case RowProblem::kTooFewFields:
      return "fewer than seven fields";
    case RowProblem::kNoZone:
      return "no zone before it";
    case RowProblem::kNoNet:
      return "no net before it";
    case RowProblem::kDataAfterEndMark:
      return "end-of-file mark with data after it";
  }
  return "unknown problem";
}

std::optional<uint16_t> RowNumber(std::string_view text) {
  const int32_t number = DigitsValue(text, 5);
  if (number < 1 || number > kMaxRowNumber) return std::nullopt;
  return static_cast<uint16_t>(number);
}

RowProblem ParseRow(std::string_view line, NodelistRow* row) {
  if (line.size() > kMaxLineLength) return RowProblem::kTooLong;
  const size_t fields =
      static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  const size_t comma = line.find(',');
  const std::string_view keyword = line.substr(0, comma);
  const auto known = std::find_if(
      std::begin(kKeywords), std::end(kKeywords),
      [&](const KeywordName& k) { return EqualsIgnoreCase(keyword, k.Name); });
  if (known == std::end(kKeywords)) {
    if (EqualsIgnoreCase(keyword, "point") ||
        EqualsIgnoreCase(keyword, "boss")) {
      return RowProblem::kPointRow;
    }
    return RowProblem::kUnknownKeyword;
  }
  if (comma == std::string_view::npos) return RowProblem::kBadNumber;
  const std::string_view rest = line.substr(comma + 1);
  const std::optional<uint16_t> number =
      RowNumber(rest.substr(0, rest.find(',')));
  if (!number) return RowProblem::kBadNumber;
  if (fields < kMinFields) return RowProblem::kTooFewFields;
  row->Keyword = known->Keyword;
  row->Number = *number;
  return RowProblem::kNone;
}

RowProblem PlaceRow(const NodelistRow& row, ListContext* context,
                    IndexRecord* record) {
  const uint16_t n = row.Number;
  if (row.Keyword == RowKeyword::kZone) {
    context->Zone = n;
    context->Net = n;
    *record = {n, n, 0, NodeType::kZone};
    return RowProblem::kNone;
  }
  if (context->Zone == 0) return RowProblem::kNoZone;
  switch (row.Keyword) {
    case RowKeyword::kRegion:
    case RowKeyword::kHost:
      context->Net = n;
      *record = {context->Zone, n, 0,
                 row.Keyword == RowKeyword::kRegion ? NodeType::kRegion
                                                    : NodeType::kHost};
      return RowProblem::kNone;
    default:
      break;
  }
  if (context->Net == 0) return RowProblem::kNoNet;
  if (row.Keyword != RowKeyword::kDown) {
    *record = {
        context->Zone, context->Net, n,
        row.Keyword == RowKeyword::kHub ? NodeType::kHub : NodeType::kNode};
  }
  return RowProblem::kNone;
}

void FeedList(std::string_view block, ListCompilation* list) {
  if (list->Ended) {
    NoteAfterEndMark(block, list);
    return;
  }
  while (!block.empty()) {
    const size_t stop = block.find_first_of("\n\x1a");
    const std::string_view part = block.substr(0, stop);
    AddToLine(part, list);
    if (stop == std::string_view::npos) break;
    if (block[stop] == '\x1a') {
      list->Ended = true;
      list->EndMarkLine = list->LineNumber + 1;
      NoteAfterEndMark(block.substr(stop + 1), list);
      return;
    }
    // The line end counts in the check value as CR LF, whether or not the
    // list has the CR.
    if (list->LineNumber > 0) {
      list->Crc = Crc16Xmodem(list->AfterCr ? "\n" : "\r\n", list->Crc);
    }
    EndLine(list);
    block.remove_prefix(stop + 1);
  }
}

void FinishList(ListCompilation* list) {
  if (list->LineBytes > 0) EndLine(list);
  if (list->DataAfterEndMark) {
    ++list->Result.Problems[static_cast<size_t>(RowProblem::kDataAfterEndMark)];
    list->Result.Reports.push_back(
        {list->EndMarkLine, RowProblem::kDataAfterEndMark,
         "end-of-file mark at line " + std::to_string(list->EndMarkLine) +
             ", " + std::to_string(list->AfterEndMark) +
             (list->AfterEndMark == 1 ? " byte" : " bytes") + " after it"});
  }
  list->Result.ComputedCheck = list->Crc;
}

ListResult CompileList(std::string_view bytes, ListContext* context,
                       std::vector<IndexRecord>* index) {
  ListCompilation list(context, index);
  FeedList(bytes, &list);
  FinishList(&list);
  return std::move(list.Result);
}

std::string_view ArchiveFormat(std::string_view bytes) {
  struct Magic {
    size_t Offset;
    std::string_view Bytes;
    std::string_view Format;
  };
  using namespace std::string_view_literals;
  static constexpr Magic kMagic[] = {
      {0, "PK\x03\x04"sv, "ZIP"},
      {0, "PK\x05\x06"sv, "ZIP"},
      {0, "PK\x07\x08"sv, "ZIP"},
      {0, "\x60\xea"sv, "ARJ"},
      {2, "-lh"sv, "LHA"},
      {2, "-lz"sv, "LHA"},
      {0, "Rar!\x1a\x07"sv, "RAR"},
      {0, "7z\xbc\xaf\x27\x1c"sv, "7z"},
      {0, "\x1f\x8b"sv, "gzip"},
      {0, "BZh"sv, "bzip2"},
      {0,
       "\xfd"
       "7zXZ\x00"sv,
       "xz"},
      {0, "\x28\xb5\x2f\xfd"sv, "zstd"},
      {20, "\xdc\xa7\xc4\xfd"sv, "ZOO"},
  };
  for (const Magic& magic : kMagic) {
    if (bytes.size() >= magic.Offset + magic.Bytes.size() &&
        bytes.substr(magic.Offset, magic.Bytes.size()) == magic.Bytes) {
      return magic.Format;
    }
  }
  // ARC and its relatives: ^Z, then a method byte from 1 to 20.
  if (bytes.size() >= 2 && bytes[0] == '\x1a' && bytes[1] >= 1 &&
      bytes[1] <= 20) {
    return "ARC";
  }
  return {};
}

std::optional<std::string> PickNewestList(const std::vector<std::string>& names,
                                          std::string_view base) {
  struct Candidate {
    int32_t Day;
    const std::string* Name;
  };
  std::vector<Candidate> series;
  bool high = false;
  bool low = false;
  for (const std::string& name : names) {
    const std::string_view view = name;
    if (view.size() != base.size() + 4 || view[base.size()] != '.' ||
        !EqualsIgnoreCase(view.substr(0, base.size()), base)) {
      continue;
    }
    const int32_t day = DigitsValue(view.substr(base.size() + 1), 3);
    if (day < 0) continue;
    high = high || day > 300;
    low = low || day < 60;
    series.push_back({day, &name});
  }
  if (series.empty()) return std::nullopt;
  const bool year_turned = high && low;
  auto rank = [&](const Candidate& c) {
    return (year_turned && c.Day < 60) ? c.Day + 1000 : c.Day;
  };
  const Candidate* best = &series.front();
  for (const Candidate& c : series) {
    if (rank(c) > rank(*best) ||
        (rank(c) == rank(*best) && *c.Name < *best->Name)) {
      best = &c;
    }
  }
  return *best->Name;
}

}  // namespace dorvane
