// The line fates in a sysop's words.
#include "check/config_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

// The checker's words for line `line` (0-based) after applying `lines`.
std::string FateOf(const std::vector<std::string>& lines, size_t line) {
  // Each call starts from an empty configuration, so no case can inherit an address or a setting
  // from the case before it.
  Config config;
  std::vector<LineReport> report;
  // This has to run before the describing call, which reads both what it leaves in config and its
  // report on the lines.
  ApplyConfigLines(&config, lines, &report);
  const std::vector<std::string> fates = DescribeConfigLines(config, report);
  // A line number past the end gives a text that matches no expected fate, so a wrong index in a
  // case shows up as a readable failure instead of a read beyond the vector.
  return line < fates.size() ? fates[line] : "(no such line)";
}

const char kFido[] = "ADDRESS 1:100/200@fidonet C:\\NL\\FIDO\\";

// Each row applies a small configuration of its own and compares the whole text for one of its
// lines, so a change of wording in DescribeConfigLines needs the same change here. A new kind of
// fate is covered by adding a row; the loop at the end stays as it is.
TEST(DescribeConfigLinesTest, NamesTheFateOfEveryKindOfLine) {
  const struct {
    // The lines are applied together and in this order, because a fate can hang on the neighbours:
    // a second NETMAILDIR or ORIGIN line replaces the first, while a second KEEPKLUDGES line, or a
    // second FORWARD line for the same domain, gives way to the first.
    std::vector<std::string> lines;
    size_t line;
    // The expected text also pins how values are rewritten: othernet becomes OTHERNET and
    // c:\nodelist becomes C:\NODELIST\, while the host path /srv/ftn/nl/Fido keeps its case and
    // only gains a final slash.
    std::string fate;
  } cases[] = {
      {{""}, 0, "empty"},
      {{"   ;ADDRESS 1:2/3@x C:\\"}, 0, "comment"},
      {{"FROB x"}, 0, "ignored: \"FROB\" is not a keyword"},
      {{"ADDRESS\t1:2/3@x C:\\"},
       0,
       "ignored: \"ADDRESS<TAB>1:2/3@x\" is not a keyword"},
      {{"ADRESS 1:2/3@x C:\\NL\\"},
       0,
       "ignored: \"ADRESS\" is not a keyword; did you mean ADDRESS?"},
      {{"setlokal"},
       0,
       "ignored: \"setlokal\" is not a keyword; did you mean "
       "SETLOCAL?"},
      {{"FROWARD widgetnet 1:2/3@x"},
       0,
       "ignored: \"FROWARD\" is not a keyword; did you mean FORWARD?"},
      {{"AK 1:2/3@x"},
       0,
       "ignored: \"AK\" is not a keyword; did you mean AKA?"},
      {{"NETMAIL C:\\MAIL"}, 0, "ignored: \"NETMAIL\" is not a keyword"},
      {{"inbound C:\\IN"},
       0,
       "INBOUND ignored: recognised, but it has no effect"},
      {{"ADDRESS 1:2/3 C:\\NL"},
       0,
       "ADDRESS skipped: the address has no domain; write it as "
       "1:2/3@fidonet"},
      {{"ADDRESS 1:2/3@ C:\\NL"},
       0,
       "ADDRESS skipped: the address has no domain; write it as "
       "1:2/3@fidonet"},
      {{"ADDRESS 1:0/3@X C:\\"},
       0,
       "ADDRESS skipped: \"1:0/3@X\" is not an address; write it as "
       "zone:net/node@domain, such as 1:2/3@fidonet (the net cannot be 0; "
       "numbers go up to 65535)"},
      {{"ADDRESS"},
       0,
       "ADDRESS skipped: no address is given; write the line as ADDRESS "
       "1:2/3@fidonet C:\\NODELIST\\"},
      {{"ADDRESS 1:2/3@X NL\\"},
       0,
       "ADDRESS skipped: the nodelist directory \"NL\\\" is neither a full "
       "DOS path nor a host path; write it from the root, with its drive (as "
       "C:\\NODELIST\\) or as a host path (as /var/lib/ftn/nodelist/)"},
      {{"ADDRESS 1:2/3@X /srv/ftn/nl/Fido"},
       0,
       "ADDRESS accepted: serves X as 1:2/3, nodelist directory "
       "/srv/ftn/nl/Fido/ (the main address)"},
      {{"ADDRESS 1:2/3@X"},
       0,
       "ADDRESS skipped: no nodelist directory is given; add it after the "
       "address, as C:\\NODELIST\\"},
      {{"address 1:2/3@othernet c:\\nodelist 7,8 zg"},
       0,
       "ADDRESS accepted: serves OTHERNET as 1:2/3, nodelist directory "
       "C:\\NODELIST\\, further zones 7, 8, mail to other zones through the "
       "zone gate (the main address)"},
      {{kFido, "ADDRESS 1:100/201@fidonet C:\\OTHER\\"},
       1,
       "ADDRESS accepted: serves FIDONET as 1:100/201, nodelist directory "
       "C:\\OTHER\\; lookups in FIDONET use line 1, so this nodelist "
       "directory is never read"},
      {{"AKA 1:100/201"},
       0,
       "AKA skipped: the address has no domain; write it as "
       "1:100/201@fidonet"},
      {{"AKA x"},
       0,
       "AKA skipped: \"x\" is not an address; write it as "
       "zone:net/node@domain, such as 1:2/3@fidonet (the net cannot be 0; "
       "numbers go up to 65535)"},
      {{"AKA 1:100/201@fidonet"},
       0,
       "AKA accepted: 1:100/201@FIDONET is an address of this system too"},
      {{"FORWARD widgetnet 1:300/400@fidonet"},
       0,
       "FORWARD skipped: no ADDRESS line for domain FIDONET stands above it"},
      {{"FORWARD widgetnet 1:300/400@fidonet", kFido},
       0,
       "FORWARD skipped: no ADDRESS line for domain FIDONET stands above it; "
       "line 2 serves FIDONET: move this line below it"},
      {{kFido, "FORWARD widgetnet 1:300/400"},
       1,
       "FORWARD skipped: the gateway address has no domain; write it as "
       "1:300/400@fidonet"},
      {{kFido, "FORWARD widgetnet"},
       1,
       "FORWARD skipped: no gateway address is given; write the line as "
       "FORWARD widgetnet 1:300/400@fidonet"},
      {{kFido, "forward widgetnet 1:300/400@fidonet zg"},
       1,
       "FORWARD accepted: netmail for WIDGETNET goes to the gateway "
       "1:300/400@FIDONET, through the zone gate"},
      {{kFido, "FORWARD fidonet 1:300/400@fidonet"},
       1,
       "FORWARD accepted: netmail for FIDONET goes to the gateway "
       "1:300/400@FIDONET (FIDONET is served here: this is for destinations "
       "its nodelist index does not list)"},
      {{kFido, "FORWARD widgetnet 1:300/400@fidonet",
        "FORWARD widgetnet 1:300/401@fidonet"},
       2,
       "FORWARD accepted: netmail for WIDGETNET goes to the gateway "
       "1:300/401@FIDONET; never used: line 2 forwards WIDGETNET already"},
      {{"NETMAILDIR C:\\A", "NETMAILDIR D:\\Mail"},
       0,
       "NETMAILDIR accepted, but line 2 replaces it"},
      {{"NETMAILDIR C:\\A", "NETMAILDIR D:\\Mail"},
       1,
       "NETMAILDIR accepted: the netmail directory is D:\\Mail"},
      {{"NETMAILDIR"},
       0,
       "NETMAILDIR accepted: it names no directory, so the current "
       "directory is used"},
      {{"ORIGIN  My System "},
       0,
       "ORIGIN accepted: the origin text is \" My System \""},
      {{"ORIGIN One", "ORIGIN Two"},
       0,
       "ORIGIN accepted, but line 2 replaces it"},
      {{"SETLOCAL"},
       0,
       "SETLOCAL accepted: netmail the gateway gates, forwards or returns "
       "also gets the Local attribute"},
      {{"KEEPKLUDGES"},
       0,
       "KEEPKLUDGES accepted: netmail the gateway gates, forwards or returns "
       "keeps the kludge lines it does not write itself (MSGID, REPLY, CHRS "
       "and the others; a returned message drops its MSGID)"},
      {{"KEEPKLUDGES", "keepkludges please"},
       1,
       "KEEPKLUDGES accepted, but line 1 sets it already"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fate, FateOf(c.lines, c.line))
        << "line " << c.line + 1 << " of: " << c.lines.front();
  }
}

}  // namespace
}  // namespace dorvane
