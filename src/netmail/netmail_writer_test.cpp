// The three netmail writers (forward, gate, return) as the classification
// hands a message to them: the attribute each writes, SETLOCAL, a failed
// rewrite and a message changed since its load.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "netmail/gate_netmail.h"
#include "netmail/kludge_scan.h"
#include "netmail/netmail_test_fixture.h"
#include "netmail/return_to_sender.h"
#include "platform/disk.h"
#include "testing/faulty_disk.h"
#include "tests/support/test_support.h"

namespace dorvane::testing {
namespace {

using namespace std::string_literals;

// Each netmail writer, run as the classification runs it over a message
// addressed to 1:100/200 whose DOMAIN line leads to that writer.
struct WriterCase {
  const char* name;
  const char* domain_line;
  MessageEvent done;   // the outcome of a commit
  uint16_t attribute;  // written for an old Attribute of 0x0009
  uint16_t attribute_set_local;
};

const WriterCase kWriters[] = {
    {"forward", "\001DOMAIN WIDGETNET 9:9/9 FIDONET 1:105/6",
     MessageEvent::kForwarded, 0x0001, 0x0101},
    {"gate", "\001DOMAIN OTHERNET 7:1/2 FIDONET 1:105/6", MessageEvent::kGated,
     0x0081, 0x0181},
    {"return", "\001DOMAIN ELSENET 9:9/9 FIDONET 1:105/6",
     MessageEvent::kReturned, 0x0081, 0x0181},
};

class NetmailWriterTest : public NetmailFileTest,
                          public ::testing::WithParamInterface<WriterCase> {
 protected:
  void SetUp() override {
    NetmailFileTest::SetUp();
    Configure({"ADDRESS 1:100/200@FIDONET D:\\NL\\",
               "ADDRESS 7:10/20@OTHERNET D:\\NL7\\",
               "FORWARD WIDGETNET 1:300/400@FIDONET"});
    config_.SkipNodelistCheck = true;
    original_ = MessageBytes(FromSenderToUs(0x0009),
                             "\001INTL 1:100/200 1:105/6\r"s +
                                 GetParam().domain_line + "\rHello\r\0"s);
    WriteFile(MessagePath(), original_);
  }

  // The classification's scan and the writer it hands the message to.
  void RunWriter() {
    const KludgeScan scan = ScanKludges();
    if (scan.Gate) {
      SaveHeader();
      Note(GateNetmail(ctx()));
    } else if (scan.ReturnReason > 0) {
      SaveHeader();
      Note(ReturnToSender(ctx(), scan.ReturnReason));
    }
  }

  // How many commits the writer made.
  int Done() const { return MessageFileTest::Count(GetParam().done); }

  std::string original_;
};

TEST_P(NetmailWriterTest, RewritesWithItsAttributeAndSaysSo) {
  ASSERT_TRUE(Load());
  RunWriter();
  const std::string now = ReadFile(MessagePath());
  EXPECT_NE(original_, now);
  EXPECT_EQ(GetParam().attribute, WordAt(now, kAttribute));
  EXPECT_EQ(1, Done());
}

TEST_P(NetmailWriterTest, SetLocalAddsLocalBitToWrittenAttribute) {
  Configure({"SETLOCAL"});
  ASSERT_TRUE(Load());
  RunWriter();
  const std::string now = ReadFile(MessagePath());
  EXPECT_EQ(GetParam().attribute_set_local, WordAt(now, kAttribute));
  EXPECT_EQ(GetParam().attribute_set_local,
            DecodeWord(msg_->MsgBuf, kAttribute));
}

// A failure anywhere in the safe rewrite ends the run with its error
// number and leaves the message byte for byte, with no temporary behind.
TEST_P(NetmailWriterTest, FailedRewriteLeavesMessageIntact) {
  struct Fault {
    const char* name;
    DiskCall call;
    int err;
    const char* path_part;
    int exit_code;
  } faults[] = {
      {"full disk on write", DiskCall::kWrite, ENOSPC, "", 101},
      {"short write", DiskCall::kWrite, 0, "", 101},
      {"I/O error on sync", DiskCall::kSync, EIO, "", 101},
      {"exchange refused", DiskCall::kExchange, EACCES, "", 101},
      {"full disk creating the temporary", DiskCall::kOpen, ENOSPC, ".dorvane-",
       101},
      {"temporary refused", DiskCall::kOpen, EACCES, ".dorvane-", 5},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    WriteFile(MessagePath(), original_);
    outcomes_.clear();
    ASSERT_TRUE(Load());
    FaultyDisk faulty(&RealDisk());
    platform_.SetDisk(&faulty);
    faulty.FailNth(fault.call, 1, fault.err, fault.path_part);
    std::string message;
    EXPECT_EQ(fault.exit_code, RunEndCode([this] { RunWriter(); }, &message));
    platform_.SetDisk(nullptr);
    EXPECT_EQ("Runtime error " + std::to_string(fault.exit_code) + " at",
              message.substr(0, message.find(" at") + 3));
    EXPECT_EQ("", DescribeDifference(original_, ReadFile(MessagePath())));
    EXPECT_EQ(std::vector<std::string>{"1.MSG"}, MailDirectoryNames());
    EXPECT_EQ(0, Done());
  }
}

TEST_P(NetmailWriterTest, MessageChangedSinceLoadIsLeftAlone) {
  ASSERT_TRUE(Load());
  const std::string theirs = original_ + "appended by the mailer";
  WriteFile(MessagePath(), theirs);
  RunWriter();
  EXPECT_EQ("", DescribeDifference(theirs, ReadFile(MessagePath())));
  EXPECT_EQ(0, Done());
  EXPECT_EQ(1, MessageFileTest::Count(MessageEvent::kChangedMeanwhile));
  EXPECT_EQ(std::vector<std::string>{"1.MSG"}, MailDirectoryNames());
}

INSTANTIATE_TEST_SUITE_P(EachWriter, NetmailWriterTest,
                         ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dorvane::testing
