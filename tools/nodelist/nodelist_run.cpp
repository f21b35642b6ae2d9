// dorvane-nodelist: compiles FTS-5000 nodelists into QNL_IDX.BBS. The lists
// are read a block at a time and compiled in the order given, sharing one
// zone and net context; only the index being built (7 bytes an entry) is
// held in memory. The index is written only after every list has been read,
// so a list that cannot be read (or, with --strict, fails its check value),
// a list with data after an end-of-file mark, lists that give no entry at
// all (unless --allow-empty), a stop signal or
// exhausted memory leave the old index in place. Results
// go to out (standard output), row reports, warnings and errors to err
// (standard error); the lists are read and the index written through the
// Disk given.
#include "nodelist/nodelist_run.h"

#include <cstdio>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "nodelist/nodelist_compiler.h"
#include "nodelist/nodelist_files.h"
#include "platform/stop_signal.h"
#include "platform/version.h"

namespace dorvane {
namespace {

constexpr const char kProgram[] = "dorvane-nodelist";

// The exit codes that --help documents.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 64,  // EX_USAGE of sysexits, as dorvane-check uses it
  kExitList = 2,
  kExitIndex = 3,
  kExitCheckValue = 4,
  // No entry was compiled and --allow-empty was not given, or a list has
  // data after an end-of-file mark.
  kExitEmpty = 5,
  kExitNoMemory = 70,  // as dorvane-check uses it
  kExitStopped = 128,  // + the signal number
};

constexpr const char kHelp[] =
    "Usage: dorvane-nodelist [OPTION]... LIST...\n"
    "Compiles FTS-5000 nodelists into the nodelist index QNL_IDX.BBS that\n"
    "the Dorvane gateway reads.\n"
    "\n"
    "LIST is a nodelist file, or a base name such as NODELIST or\n"
    "/var/lib/ftn/nodelist/NODELIST for the newest BASE.nnn there (by\n"
    "its day number; after the turn of the year .001-.059 are newer than\n"
    ".301-.366).\n"
    "The first LIST is the main list; further lists, such as a private\n"
    "list, are appended in order, and the zone and net carry from one list\n"
    "to the next.\n"
    "\n"
    "Options:\n"
    "  -o DIR     write DIR/QNL_IDX.BBS (default: the current directory)\n"
    "  --zone N   start in zone N, for a list that begins below zone level\n"
    "  --net N    start in net N as well (needs --zone)\n"
    "  --strict   do not write the index when a list's check value does\n"
    "             not match its contents\n"
    "  --allow-empty\n"
    "             write the index even when no entry was compiled (without\n"
    "             it, an index with no entries is never written: the gateway\n"
    "             would find no destination in it)\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Each entry is 7 bytes: zone, net and node as 16-bit little-endian\n"
    "words and a type byte (0 node, 1 zone, 2 region, 3 host, 4 hub), in\n"
    "list order. Down nodes are left out. Malformed rows are reported with\n"
    "their file and line number and passed over. Archives are refused:\n"
    "unpack the list first.\n"
    "\n"
    "Exit status:\n"
    "  0      the index was written\n"
    "  2      a list cannot be found or read, or is an archive\n"
    "  3      the index cannot be written\n"
    "  4      a check value does not match and --strict was given\n"
    "  5      no entry was compiled (every row was passed over, or there\n"
    "         was none) and --allow-empty was not given; or a list has\n"
    "         more than blanks, line ends and padding after an end-of-file\n"
    "         mark (^Z), whatever --allow-empty says\n"
    "  64     usage error\n"
    "  70     memory ran out\n"
    "  128+N  stopped by signal N (SIGHUP, SIGINT, SIGTERM)\n"
    "Unless the new index was written, the old one is left as it was.\n";

struct Options {
  std::string Dir = ".";
  std::vector<std::string> Lists;
  ListContext Start;
  bool Strict = false;
  bool AllowEmpty = false;  // --allow-empty
};

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\n"
      << "Try '" << kProgram << " --help'.\n";
  return kExitUsage;
}

// Fills *options from args; returns the exit code when the program ends
// here (help or version on out, or a usage error on err).
std::optional<int> ParseOptions(const std::vector<std::string>& args,
                                Options* options, std::ostream& out,
                                std::ostream& err) {
  bool only_lists = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_lists || arg.size() < 2 || arg[0] != '-') {
      options->Lists.push_back(arg);
    } else if (arg == "--") {
      only_lists = true;
    } else if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    } else if (arg == "--version") {
      out << kProgram << " (" << kProductLine << ")\n";
      return kExitOk;
    } else if (arg == "--strict") {
      options->Strict = true;
    } else if (arg == "--allow-empty") {
      options->AllowEmpty = true;
    } else if (arg == "-o" || arg == "--zone" || arg == "--net") {
      if (i + 1 == args.size()) return UsageError(err, arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "-o") {
        if (value.empty()) return UsageError(err, "-o needs a directory");
        options->Dir = value;
        continue;
      }
      const std::optional<uint16_t> number = RowNumber(value);
      if (!number) {
        return UsageError(
            err, arg + " needs a number from 1 to 32767, not '" + value + "'");
      }
      (arg == "--zone" ? options->Start.Zone : options->Start.Net) = *number;
    } else {
      return UsageError(err, "unknown option " + arg);
    }
  }
  if (options->Lists.empty()) return UsageError(err, "no LIST given");
  if (options->Start.Net != 0 && options->Start.Zone == 0) {
    return UsageError(err, "--net needs --zone");
  }
  return std::nullopt;
}

// "1 entry", "2 entries".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CheckText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%05u", static_cast<unsigned>(value));
  return text;
}

// Prints the rows reported so far and forgets them.
void ShowReports(std::ostream& err, const std::string& path,
                 std::vector<RowReport>* reports) {
  for (const RowReport& report : *reports) {
    err << path << ":" << report.Line << ": ";
    if (report.Problem == RowProblem::kDataAfterEndMark) {
      err << report.Text << "\n";
      continue;
    }
    err << RowProblemText(report.Problem)
        << ", row passed over: " << report.Text << "\n";
  }
  reports->clear();
}

// Prints the summary line of one compiled list (its reports are shown
// already); true when its check value matches or it states none.
bool ShowList(std::ostream& out, std::ostream& err, const std::string& path,
              const ListResult& result, bool strict) {
  size_t passed_over = result.DownRows;
  for (size_t count : result.Problems) passed_over += count;
  std::string check;
  bool matches = true;
  if (!result.StatedCheck) {
    check = "no check value on the first line";
  } else if (*result.StatedCheck == result.ComputedCheck) {
    check = "check value " + CheckText(result.ComputedCheck) + " ok";
  } else {
    matches = false;
    check = "check value " + CheckText(*result.StatedCheck) +
            " does not match the contents (" + CheckText(result.ComputedCheck) +
            ")";
    err << path << ": warning: " << check << (strict ? "" : "; compiled anyway")
        << "\n";
  }
  out << path << ": " << Count(result.Entries, "entry", "entries") << ", "
      << Count(passed_over, "row", "rows") << " passed over, " << check << "\n";
  return matches;
}

// "Passed over N rows: 1 down, 2 unknown keyword" over all lists.
size_t PassedOverRows(size_t down_rows,
                      const std::array<size_t, kRowProblemCount>& problems) {
  size_t total = down_rows;
  for (size_t count : problems) total += count;
  return total;
}

void ShowPassedOver(std::ostream& out, size_t down_rows,
                    const std::array<size_t, kRowProblemCount>& problems) {
  out << "Passed over "
      << Count(PassedOverRows(down_rows, problems), "row", "rows");
  const char* separator = ": ";
  if (down_rows > 0) {
    out << separator << down_rows << " down";
    separator = ", ";
  }
  for (size_t i = 0; i < kRowProblemCount; ++i) {
    if (problems[i] == 0) continue;
    out << separator << problems[i] << " "
        << RowProblemText(static_cast<RowProblem>(i));
    separator = ", ";
  }
  out << "\n";
}

// The exit code of a run that a stop signal ended, after saying so.
int Stopped(std::ostream& err, const char* what) {
  const int signal_number = StopRequested();
  err << kProgram << ": stopped by signal " << signal_number << "; " << what
      << "\n";
  return kExitStopped + signal_number;
}

// Reads the list at path a block at a time into *list, showing its reports
// as they come. False with the exit code in *exit_code when the run ends
// here: the list cannot be read, it is an archive, or a stop was requested.
bool CompileListFile(Disk& disk, std::ostream& err, const std::string& path,
                     ListCompilation* list, int* exit_code) {
  ListFile file(disk);
  std::string error;
  if (!file.Open(path, &error)) {
    err << kProgram << ": " << error << "\n";
    *exit_code = kExitList;
    return false;
  }
  std::string block;
  for (bool first = true;; first = false) {
    if (StopRequested() != 0) {
      *exit_code = Stopped(err, "the old index is left as it was");
      return false;
    }
    if (!file.Read(&block, &error)) {
      err << kProgram << ": " << error << "\n";
      *exit_code = kExitList;
      return false;
    }
    const std::string_view archive =
        first ? ArchiveFormat(block) : std::string_view();
    if (!archive.empty()) {
      err << kProgram << ": " << path << " is a " << archive
          << " archive; unpack it first and name the nodelist in it\n";
      *exit_code = kExitList;
      return false;
    }
    if (block.empty()) break;
    FeedList(block, list);
    ShowReports(err, path, &list->Result.Reports);
  }
  FinishList(list);
  ShowReports(err, path, &list->Result.Reports);
  return true;
}

int RunNodelistCompiler(Disk& disk, const std::vector<std::string>& args,
                        std::ostream& out, std::ostream& err) {
  Options options;
  if (const std::optional<int> exit_code =
          ParseOptions(args, &options, out, err)) {
    return *exit_code;
  }
  ListContext context = options.Start;
  std::vector<IndexRecord> index;
  size_t down_rows = 0;
  std::array<size_t, kRowProblemCount> problems{};
  bool all_match = true;
  std::string cut_short;  // the first list with data after its end mark
  for (const std::string& argument : options.Lists) {
    std::string path;
    std::string error;
    if (!FindList(disk, argument, &path, &error)) {
      err << kProgram << ": " << error << "\n";
      return kExitList;
    }
    ListCompilation list(&context, &index);
    int exit_code = kExitOk;
    if (!CompileListFile(disk, err, path, &list, &exit_code)) return exit_code;
    const ListResult& result = list.Result;
    all_match = ShowList(out, err, path, result, options.Strict) && all_match;
    down_rows += result.DownRows;
    if (cut_short.empty() &&
        result.Problems[static_cast<size_t>(RowProblem::kDataAfterEndMark)] >
            0) {
      cut_short = path;
    }
    for (size_t i = 0; i < kRowProblemCount; ++i) {
      problems[i] += result.Problems[i];
    }
  }
  if (options.Strict && !all_match) {
    err << kProgram << ": index not written: a check value does not "
        << "match (--strict)\n";
    return kExitCheckValue;
  }
  if (StopRequested() != 0)
    return Stopped(err, "the old index is left as it was");
  const size_t entries = index.size();
  // A stray ^Z cuts a list short: an index of its first part would drop
  // every destination after it. --allow-empty does not change that.
  if (!cut_short.empty()) {
    ShowPassedOver(out, down_rows, problems);
    err << kProgram << ": index not written: " << cut_short
        << " has data after an end-of-file mark (^Z), as reported "
        << "above, and the rows after it would be lost; "
        << IndexPath(options.Dir) << " is left as it was\n";
    return kExitEmpty;
  }
  if (entries == 0 && !options.AllowEmpty) {
    ShowPassedOver(out, down_rows, problems);
    err << kProgram << ": index not written: no entry was compiled ("
        << (PassedOverRows(down_rows, problems) == 0
                ? "the lists hold no data row"
                : "every row was passed over, as reported above")
        << "), and an empty index lists no destination; "
        << IndexPath(options.Dir)
        << " is left as it was (--allow-empty writes it empty)\n";
    return kExitEmpty;
  }
  const std::string contents = EncodeIndex(index);
  std::vector<IndexRecord>().swap(index);  // its memory is not needed now
  std::string error;
  if (!WriteIndexFile(disk, options.Dir, contents, &error)) {
    err << kProgram << ": cannot write the index: " << error << "\n";
    return kExitIndex;
  }
  out << "Wrote " << Count(entries, "entry", "entries") << " to "
      << IndexPath(options.Dir) << "\n";
  ShowPassedOver(out, down_rows, problems);
  if (entries == 0) {
    err << kProgram << ": warning: the index is empty; the gateway "
        << "will find no destination in it\n";
  }
  if (StopRequested() != 0) return Stopped(err, "the new index is in place");
  return kExitOk;
}

}  // namespace

int NodelistMain(Disk& disk, const std::vector<std::string>& args,
                 std::ostream& out, std::ostream& err) {
  try {
    return RunNodelistCompiler(disk, args, out, err);
  } catch (const std::bad_alloc&) {
    // Nothing has replaced the index then, and no temporary is left
    // (WriteIndexFile allocates nothing while one exists).
    err << kProgram << ": out of memory; the old index is left as it was\n";
    return kExitNoMemory;
  }
}

}  // namespace dorvane
