// A report is one whole line on standard error, the line end added.
#include "platform/stderr_report.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace dorvane {
namespace {

// Reports lines with standard error on a pipe and returns what came.
std::string Reported(const std::vector<std::string>& lines) {
  // Everything is written before any of it is read, on one thread, so the lines together must fit
  // in the pipe's buffer; more would block the write forever.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  // Descriptor 2 is now the only write end, so restoring it below closes the pipe for writing and
  // lets the read loop meet end of file instead of waiting.
  close(fds[1]);
  for (const std::string& line : lines) ReportToStderr(line);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(fds[0]);
  return text;
}

TEST(ReportToStderrTest, WritesEachLineWhole) {
  // For the empty line writev returns 1: the first part, of length 0, is passed over, and the 1
  // uses up the line end.
  EXPECT_EQ(Reported({"dorvane: one", "", "dorvane: three"}),
            "dorvane: one\n\ndorvane: three\n");
  const std::string long_line(3000, 'x');
  EXPECT_EQ(Reported({long_line}), long_line + "\n");
}

TEST(GroupClearedLineTest, NamesFileAndGroup) {
  // The name of group 0 differs between systems, so it is looked up.
  struct group* root_group = getgrgid(0);
  ASSERT_NE(root_group, nullptr);
  EXPECT_EQ(GroupClearedLine("dorvane", "/net/3.msg", 0),
            std::string("dorvane: cannot give /net/3.msg its group ") +
                root_group->gr_name + " back: group permission bits cleared");
  // A group without a name is given by its number.
  EXPECT_EQ(GroupClearedLine("dorvane-nodelist", "/nl/QNL_IDX.BBS", 3999999),
            "dorvane-nodelist: cannot give /nl/QNL_IDX.BBS its group 3999999 "
            "back: group permission bits cleared");
}

TEST(AccessLossTextsTest, OneLineForEachThingNotGivenBack) {
  EXPECT_TRUE(AccessLossTexts("/net/1.msg", 0, AccessLoss{}).empty());
  AccessLoss loss;
  loss.GroupCleared = true;
  // This value selects a fixed reason in place of ErrnoText.
  loss.AclError = kAclWithoutItsGroup;
  loss.Attributes = {{"user.origin", ENOSPC}};
  // The order counts too: group, ACL, then attributes.
  EXPECT_EQ(AccessLossTexts("/net/1.msg", 3999999, loss),
            (std::vector<std::string>{
                "cannot give /net/1.msg its group 3999999 back: group "
                "permission bits cleared",
                "cannot give /net/1.msg its access ACL back (its group could "
                "not be given back): group permission bits cleared",
                "cannot give /net/1.msg its extended attribute user.origin "
                "back: " +
                    std::string(std::strerror(ENOSPC))}));
  // Starts afresh, so that only the ACL line is expected.
  loss = AccessLoss{};
  loss.AclError = EOPNOTSUPP;
  EXPECT_EQ(AccessLossTexts("/nl/QNL_IDX.BBS", 0, loss),
            std::vector<std::string>{
                "cannot give /nl/QNL_IDX.BBS its access ACL back (" +
                std::string(std::strerror(EOPNOTSUPP)) +
                "): group permission bits cleared"});
}

}  // namespace
}  // namespace dorvane
