// The fixture list compiled into an index and looked up by the gateway's own
// NodelistHas, through a DOS nodelist path on a mapped drive.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "address/netaddress.h"
#include "gtest/gtest.h"
#include "netmail/domain_line.h"
#include "netmail/nodelist.h"
#include "nodelist/nodelist_compiler.h"
#include "nodelist/nodelist_files.h"
#include "tests/support/test_support.h"

namespace dorvane {
namespace {

TEST(NodelistLookupTest, GatewayFindsWhatTheFixtureLists) {
  testing::TempDir drive;
  const std::string dir = drive.Path("NODELIST");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string bytes =
      testing::ReadFile(NODELIST_TESTDATA "/NODELIST.365");
  std::string error;
  ListContext context;
  std::vector<IndexRecord> index;
  CompileList(bytes, &context, &index);
  ASSERT_TRUE(WriteIndexFile(RealDisk(), dir, EncodeIndex(index), &error))
      << error;

  testing::TestPlatform platform;
  platform.Drives().Set('D', drive.path());
  Config config;
  Cursors cursors;
  IndexCache indexes;
  OwnAddressEntry own;
  ASSERT_TRUE(ParseAddress("2:240/1", &own.Address));
  own.Address.Domain = "TESTNET";
  own.NodelistPath = "D:\\NODELIST\\";
  config.OwnAddressList.push_back(own);
  cursors.CurrentOwnAddress = 0;

  const struct {
    const char* address;
    bool listed;
  } kCases[] = {
      {"2:2/0", true},        // the zone row
      {"2:24/0", true},       // the region row
      {"2:24/1", true},       // a node of the region
      {"2:240/0", true},      // the host row
      {"2:240/100", true},    // a hub
      {"2:240/101", true},    // Pvt
      {"2:240/102", true},    // Hold
      {"2:240/104", true},    // after a comment
      {"2:240/105", true},    // after the malformed row
      {"240/104", true},      // zone 0 matches any zone
      {"2:240/104.7", true},  // the point plays no part
      {"2:240/103", false},   // Down
      {"2:240/5", false},     // the malformed Hub row
      {"3:240/100", false},   // another zone
      {"2:241/100", false},   // another net
  };
  for (const auto& c : kCases) {
    NetAddress address;
    ASSERT_TRUE(ParseAddress(c.address, &address)) << c.address;
    EXPECT_EQ(NodelistHas(platform.Get(), config, cursors, &indexes, address),
              c.listed)
        << c.address;
  }
}

}  // namespace
}  // namespace dorvane
