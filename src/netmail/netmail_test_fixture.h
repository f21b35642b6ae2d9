// What the message and netmail tests share: a fresh run with drive D:
// mapped to a temporary directory that holds the netmail directory D:\MAIL\,
// messages written there and loaded as the directory walk loads them, the
// kludge scan driven as the classification drives it, and small helpers
// for assembling expected file contents.
#ifndef DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_
#define DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "address/netaddress.h"
#include "address/words.h"
#include "config/config.h"
#include "driver/run_state.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "netmail/domain_line.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {

// Each text followed by CR LF, as the writers add their lines.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A header from 1:105/6 to our 1:100/200 in which every other word is set
// too, so that what a writer carries through shows.
inline Header FromSenderToUs(uint16_t attribute) {
  Header h;
  h.dest_net = 100;
  h.dest_node = 200;
  h.orig_net = 105;
  h.orig_node = 6;
  h.dest_zone = 1;
  h.orig_zone = 1;
  h.dest_point = 3;
  h.orig_point = 4;
  h.times_read = 2;
  h.cost = 77;
  h.reply_to = 11;
  h.next_reply = 12;
  h.attribute = attribute;
  return h;
}

// h with new net/node words and a new attribute.
inline Header Readdressed(Header h, uint16_t dest_net, uint16_t dest_node,
                          uint16_t orig_net, uint16_t orig_node,
                          uint16_t attribute) {
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.attribute = attribute;
  return h;
}

// Messages that a writer checking the destination must leave alone when
// our only net/node is 1:100/200: the header's destination, and the INTL
// line that decides the zone (none when empty).
struct NotForUsCase {
  const char* name;
  uint16_t dest_net, dest_node;
  const char* intl;
};
inline constexpr NotForUsCase kNotForUsCases[] = {
    {"other node", 100, 201, "\001INTL 1:100/201 1:105/6\r"},
    {"other net", 99, 200, ""},
    {"our net/node in another zone", 100, 200, "\001INTL 2:100/200 1:105/6\r"},
};

class MessageFileTest : public ::testing::Test {
 protected:
  MessageFileTest() : drive_("DORVANE_DRIVE_D", dir_.path()) {}

  void SetUp() override {
    CaptureConsole(&console_);
    FreshRun();
  }

  void TearDown() override {
    CaptureConsole(nullptr);
    SetCurrentDisk(nullptr);
  }

  // Empties the run state and the console capture, and sets the netmail
  // directory D:\MAIL\ again.
  void FreshRun() {
    StartFreshRun();
    console_.clear();
    dorvane::Run.Config.NetmailDir = "D:\\MAIL\\";
    dorvane::Run.NetmailHostDir = dir_.Path("MAIL");
    std::filesystem::create_directories(dorvane::Run.NetmailHostDir);
  }

  // Applies configuration lines and puts both cursors on their first
  // entries, as the end of the configuration reader does.
  static void Configure(const std::vector<std::string>& lines) {
    ApplyConfigLines(&dorvane::Run.Config, lines, nullptr);
    dorvane::Run.Cursors.CurrentOwnAddress =
        dorvane::Run.Config.OwnAddressList.empty() ? kNoEntry : 0;
    dorvane::Run.Cursors.CurrentForward =
        dorvane::Run.Config.ForwardList.empty() ? kNoEntry : 0;
  }

  // Writes QNL_IDX.BBS into the host directory behind D:\<dir>.
  void PutIndexBytes(const std::string& dir, const std::string& bytes) {
    WriteFile(dir_.Path(dir + "/" + kIndexFileName), bytes);
  }
  void PutIndex(const std::string& dir,
                const std::vector<IndexRecord>& records) {
    PutIndexBytes(dir, IndexBytes(records));
  }

  std::string MessagePath(const std::string& name = "1.MSG") const {
    return dorvane::Run.NetmailHostDir + "/" + name;
  }

  // Loads a message file of the netmail directory as the walk does, with
  // the directory snapshot's size taken from the file as it stands.
  static bool Load(const std::string& name = "1.MSG") {
    const std::string path = dorvane::Run.NetmailHostDir + "/" + name;
    dorvane::Run.CurrentEntry = {
        name, static_cast<int64_t>(std::filesystem::file_size(path))};
    return LoadMessage();
  }

  // The names in the netmail directory (a safe rewrite leaves no
  // temporary behind).
  static std::vector<std::string> MailDirectoryNames() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(dorvane::Run.NetmailHostDir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Writes the message file and loads it.
  bool PutAndLoad(const std::string& bytes, const std::string& name = "1.MSG") {
    WriteFile(MessagePath(name), bytes);
    return Load(name);
  }

  // Reads lines from MsgPos through the first DOMAIN line (^A kludge or
  // "@DOMAIN" text line), which is returned; MsgPos stands at its end and
  // DomainLineStart at its first character.
  static std::string ReadThroughDomainLine() {
    for (;;) {
      std::string line = ReadNextLine();
      std::string word = ExtractWord(line, 1);
      if (word.empty()) return "";
      UpcaseText(&word);
      if (word == "\001DOMAIN" || word == "@DOMAIN") {
        dorvane::Run.Kludge.DomainLineStart = dorvane::Run.LineStart;
        return line;
      }
    }
  }

  // The kludge scan of the classification from MsgPos: INTL, FMPT and
  // DOMAIN kludges, then an "@DOMAIN" first text line unless a DOMAIN
  // kludge gated. Returns the verdict of the last DOMAIN line.
  static DomainVerdict ScanKludges() {
    KludgeRecord& k = dorvane::Run.Kludge;
    k.HaveIntl = false;
    k.FromPoint = 0;
    DomainVerdict verdict;
    std::string line = ReadNextLine();
    std::string word = ExtractWord(line, 1);
    while (!word.empty() && word[0] == '\001') {
      UpcaseText(&word);
      if (word == "\001DOMAIN") {
        k.DomainLineStart = dorvane::Run.LineStart;
        verdict = EvaluateDomainLine(line);
      } else if (word == "\001INTL") {
        k.HaveIntl = ParseIntlLine(line, &k);
      } else if (word == "\001FMPT") {
        int64_t value = 0;
        ConvertNumber(ExtractWord(line, 2), &value);
        k.FromPoint = static_cast<uint16_t>(value);
      }
      line = ReadNextLine();
      word = ExtractWord(line, 1);
    }
    UpcaseText(&word);
    if (!verdict.gate && word == "@DOMAIN") {
      k.DomainLineStart = dorvane::Run.LineStart;
      verdict = EvaluateDomainLine(line);
    }
    return verdict;
  }

  // Copies the header's net/node words into SavedHeader, as the
  // classification does before it returns a message.
  static void SaveHeader() {
    dorvane::Run.Kludge.SavedHeader = {
        DecodeWord(dorvane::Run.MsgBuf, kDestNode),
        DecodeWord(dorvane::Run.MsgBuf, kDestNet),
        DecodeWord(dorvane::Run.MsgBuf, kOrigNode),
        DecodeWord(dorvane::Run.MsgBuf, kOrigNet)};
  }

  TempDir dir_;
  ScopedEnv drive_;
  std::string console_;
};

}  // namespace dorvane::testing

#endif  // DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_
