// What the message and netmail tests share: fresh run values with drive D:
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address/netaddress.h"
#include "address/words.h"
#include "config/config.h"
#include "message/intl_line.h"
#include "message/message.h"
#include "message/message_context.h"
#include "message/outcome.h"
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

// Kludge lines that no writer writes itself, as a message may carry them
// above and below its DOMAIN line: KEEPKLUDGES keeps them.
inline const std::string kOtherKludgesAbove =
    "\001MSGID: 1:105/6 5f0e11aa\r\001REPLY: 1:2/3 4a2b0c1d\r"
    "\001CHRS: CP866 2\r";
inline const std::string kOtherKludgesBelow =
    "\001PID: Editor 1.0\r\001FLAGS DIR\r\001TZUTC: 0300\r"
    "\001X-UNKNOWN some value\r";
// A kludge line of 262 characters, longer than a line: the line reader
// gives back its last 7, " \001tail", so the kludge skip passes over it.
inline const std::string kLongKludge =
    "\001SEEN: " + std::string(248, 's') + " \001tail";

// Lines each ended by one bare CR, each ended by CR LF instead, as a
// writer keeps them.
inline std::string WithCrLf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    out += c;
    if (c == '\r') out += '\n';
  }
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
  MessageFileTest() { platform_.Drives().Set('D', dir_.path()); }

  void SetUp() override { FreshRun(); }

  // A fresh configuration, cursors and message, an empty console capture
  // and no outcomes, with the netmail directory D:\MAIL\ again.
  void FreshRun() {
    config_ = Config{};
    cursors_ = Cursors{};
    indexes_ = IndexCache{};
    msg_ = std::make_unique<Message>();
    outcomes_.clear();
    console_.clear();
    config_.NetmailDir = "D:\\MAIL\\";
    host_dir_ = dir_.Path("MAIL");
    std::filesystem::create_directories(host_dir_);
  }

  // The values the steps under test work on, as the walk hands them down.
  MessageContext& ctx() {
    ctx_.emplace(MessageContext{platform_.Get(), config_, cursors_, *msg_,
                                indexes_, platform_.DirectCommits()});
    return *ctx_;
  }
  // The platform as the steps see it.
  const Platform& platform() { return platform_.Get(); }

  // Applies configuration lines and puts both cursors on their first
  // entries, as the end of the configuration reader does.
  void Configure(const std::vector<std::string>& lines) {
    ApplyConfigLines(&config_, lines, nullptr);
    cursors_.CurrentOwnAddress = config_.OwnAddressList.empty() ? kNoEntry : 0;
    cursors_.CurrentForward = config_.ForwardList.empty() ? kNoEntry : 0;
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
    return host_dir_ + "/" + name;
  }

  // Loads entry_ as the walk does; true when it was loaded, otherwise the
  // outcome is noted. loaded_ holds the load's result.
  bool LoadEntry() {
    const LoadResult result =
        LoadMessage(platform_.Get(), platform_.DirectCommits().ForLoad(),
                    host_dir_, entry_, msg_.get());
    loaded_ = result;
    if (result == LoadResult::kBeingWritten) {
      outcomes_.emplace_back(MessageEvent::kBeingWritten);
    } else if (result == LoadResult::kChangedMeanwhile) {
      outcomes_.emplace_back(MessageEvent::kChangedMeanwhile);
    }
    return result == LoadResult::kLoaded;
  }

  // Loads a message file of the netmail directory as the walk does, with
  // the directory snapshot's size taken from the file as it stands.
  bool Load(const std::string& name = "1.MSG") {
    entry_ = {name, static_cast<int64_t>(
                        std::filesystem::file_size(MessagePath(name)))};
    return LoadEntry();
  }

  // The line the last ReadNextLine stopped on, from LineStart to MsgPos.
  std::string LastLineRead() const {
    return std::string(
        reinterpret_cast<const char*>(msg_->MsgBuf) + msg_->LineStart,
        msg_->MsgPos - msg_->LineStart);
  }

  // Notes what a writer did.
  void Note(const Outcome& outcome) { outcomes_.push_back(outcome); }
  void Note(const std::optional<Outcome>& outcome) {
    if (outcome) outcomes_.push_back(*outcome);
  }
  // How many of the noted outcomes are event.
  int Count(MessageEvent event) const {
    int n = 0;
    for (const Outcome& o : outcomes_) n += o.Event == event;
    return n;
  }

  // Judges one DOMAIN line and notes a forward it made.
  DomainVerdict Evaluate(const std::string& line) {
    DomainVerdict verdict = EvaluateDomainLine(ctx(), line);
    Note(verdict.Forward);
    return verdict;
  }

  // The names in the netmail directory (a safe rewrite leaves no
  // temporary behind).
  std::vector<std::string> MailDirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_dir_)) {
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
  std::string ReadThroughDomainLine() {
    for (;;) {
      std::string line = msg_->ReadNextLine();
      std::string word = ExtractWord(line, 1);
      if (word.empty()) return "";
      UpcaseText(&word);
      if (word == "\001DOMAIN" || word == "@DOMAIN") {
        msg_->Kludge.DomainLineStart = msg_->LineStart;
        return line;
      }
    }
  }

  // The kludge scan of the classification from MsgPos: INTL, FMPT and
  // DOMAIN kludges, then an "@DOMAIN" first text line unless a DOMAIN
  // kludge gated. Returns the verdict of the last DOMAIN line; a forward
  // one made is noted.
  DomainVerdict ScanKludges() {
    KludgeRecord& k = msg_->Kludge;
    k.HaveIntl = false;
    k.FromPoint = 0;
    DomainVerdict verdict;
    std::string line = msg_->ReadNextLine();
    std::string word = ExtractWord(line, 1);
    while (!word.empty() && word[0] == '\001') {
      UpcaseText(&word);
      if (word == "\001DOMAIN") {
        k.DomainLineStart = msg_->LineStart;
        verdict = Evaluate(line);
      } else if (word == "\001INTL") {
        k.HaveIntl = ParseIntlLine(line, &k);
      } else if (word == "\001FMPT") {
        int64_t value = 0;
        ConvertNumber(ExtractWord(line, 2), &value);
        k.FromPoint = static_cast<uint16_t>(value);
      }
      line = msg_->ReadNextLine();
      word = ExtractWord(line, 1);
    }
    UpcaseText(&word);
    if (!verdict.Gate && word == "@DOMAIN") {
      k.DomainLineStart = msg_->LineStart;
      verdict = Evaluate(line);
    }
    return verdict;
  }

  // Reads the header's net/node words into SavedHeader, as the
  // classification does before it gates or returns a message.
  void SaveHeader() {
    msg_->Kludge.SavedHeader = ReadSavedHeader(msg_->MsgBuf);
  }

  TempDir dir_;
  // Drive D: is dir_; the disk is the real one unless a test sets another.
  TestPlatform platform_;
  std::string& console_ = platform_.Output();
  Config config_;
  Cursors cursors_;
  IndexCache indexes_;
  std::unique_ptr<Message> msg_;
  std::optional<MessageContext> ctx_;
  std::string host_dir_;  // the netmail directory on the host
  DirEntry entry_;        // the message LoadEntry loads
  LoadResult loaded_ = LoadResult::kLoaded;  // what LoadEntry came to
  std::vector<Outcome> outcomes_;
};

}  // namespace dorvane::testing

#endif  // DORVANE_NETMAIL_NETMAIL_TEST_FIXTURE_H_
