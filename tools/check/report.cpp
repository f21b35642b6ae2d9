// The report's plumbing: every line goes through the gateway's console, and
// text from files is shown with its control bytes made visible.
#include "check/report.h"

#include "driver/outcome_text.h"
#include "platform/console.h"
#include "platform/run_error.h"

namespace dorvane::check_detail {

void Say(Console& console, const std::string& text) {
  try {
    console.Line(text);
  } catch (const RunEnd&) {
    throw ReportWriteFailed{};
  }
}

void SayLines(Console& console, std::string_view text,
              std::string_view prefix) {
  std::string_view bare = prefix;
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    Say(console, line.empty() ? std::string(bare)
                              : std::string(prefix) + std::string(line));
    start = end + 1;
  }
}

// Text from a file or a directory made readable: a tab as <TAB>, other
// control bytes as ^X.
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "<TAB>";
    } else if (byte < 32) {
      out += '^';
      out += static_cast<char>(byte + 64);
    } else if (byte == 127) {
      out += "^?";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(std::string_view text) {
  // Built by appending: g++ 12 at -O3 misreads "\"" + std::string as an
  // overlapping copy (-Werror=restrict).
  std::string quoted = "\"";
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string Count(int64_t n, const char* one, const char* many) {
  return CountOf(n, one, many);
}

// The lowest non-zero status wins.
void Raise(int* status, int raised) {
  if (raised != kCheckClean && (*status == kCheckClean || raised < *status)) {
    *status = raised;
  }
}

void CheckReport::Say(const std::string& text) const {
  check_detail::Say(Platform.Console, text);
}

void CheckReport::SayLines(std::string_view text,
                           std::string_view prefix) const {
  check_detail::SayLines(Platform.Console, text, prefix);
}

void Warn(CheckReport* report, const std::string& text) {
  report->Warnings.push_back(text);
}

void WarnAboutLog(CheckReport* report, const std::string& text) {
  report->LogWarnings.push_back(text);
}

void Note(CheckReport* report, const std::string& text) {
  report->Notes.push_back(text);
}

}  // namespace dorvane::check_detail
