/*
 * Runs one table of directory and name pairs both ways: each pair is joined, then the joined path
 * is taken apart again.
 */
#include "platform/host_path.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(HostPathTest, JoinAndTakeApart) {
  struct Case {
    const char* Dir;
    const char* Name;
    const char* Joined;
    const char* DirectoryOfJoined;
  };
  // The directory does not always come back as given: the second row loses its final slash, and ""
  // returns as ".".
  const Case kCases[] = {
      {"/var/spool/netmail", "1.msg", "/var/spool/netmail/1.msg",
       "/var/spool/netmail"},
      {"/var/spool/netmail/", "1.msg", "/var/spool/netmail/1.msg",
       "/var/spool/netmail"},
      {"", "1.msg", "1.msg", "."},
      {"/", "1.msg", "/1.msg", "/"},
      {"mail", "1.msg", "mail/1.msg", "mail"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.Dir) + " + " + c.Name);
    const std::string joined = JoinPath(c.Dir, c.Name);
    EXPECT_EQ(joined, c.Joined);
    EXPECT_EQ(DirectoryOf(joined), c.DirectoryOfJoined);
  }
}

}  // namespace
}  // namespace dorvane
