// What the tests of the message layer and the layers above it share: fresh
// run values with drive D: mapped to a temporary directory that holds the
// netmail directory D:\MAIL\, messages written there and loaded as the
// directory walk loads them, and small helpers for assembling expected file
// contents.
#ifndef DORVANE_MESSAGE_MESSAGE_TEST_FIXTURE_H_
#define DORVANE_MESSAGE_MESSAGE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commit/commit_test_platform.h"
#include "config/config.h"
#include "message/message.h"
#include "message/message_context.h"
#include "message/outcome.h"
#include "nodelist/index_test_util.h"
#include "platform/console.h"
#include "platform/disk.h"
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

  TempDir dir_;
  // Drive D: is dir_; the disk is the real one unless a test sets another.
  CommitTestPlatform platform_;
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

#endif  // DORVANE_MESSAGE_MESSAGE_TEST_FIXTURE_H_
