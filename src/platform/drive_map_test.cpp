// The drive letters: as a test sets them, and as the environment gives them.
#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_test_util.h"

namespace dorvane {
namespace {

TEST(DriveMapTest, SetAndRoot) {
  DriveMap drives;
  std::string dir;
  EXPECT_TRUE(drives.Root('C', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_TRUE(drives.Root('c', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_FALSE(drives.Root('D', &dir));
  drives.Set('D', "/srv/d/");
  EXPECT_TRUE(drives.Root('d', &dir));
  EXPECT_EQ(dir, "/srv/d");
  drives.Set('C', "/srv/c");
  EXPECT_TRUE(drives.Root('C', &dir));
  EXPECT_EQ(dir, "/srv/c");
  drives.Set('C', "");  // unmapped
  EXPECT_FALSE(drives.Root('C', &dir));
  EXPECT_FALSE(drives.Root('1', &dir));
  EXPECT_FALSE(drives.Root(':', &dir));
}

// Whether a drive was given, as the checker tells the sysop: by its
// variable (or Set), even to the empty string, or not at all.
TEST(DriveMapTest, GivenAndTheVariableOfADrive) {
  DriveMap drives;
  EXPECT_FALSE(drives.Given('C'));  // "/" by default
  EXPECT_FALSE(drives.Given('D'));
  drives.Set('d', "/srv/d");
  drives.Set('E', "");
  EXPECT_TRUE(drives.Given('D'));
  EXPECT_TRUE(drives.Given('e'));
  EXPECT_FALSE(drives.Given('1'));
  EXPECT_EQ(DriveMap::Variable('c'), "DORVANE_DRIVE_C");
  EXPECT_EQ(DriveMap::Variable('Z'), "DORVANE_DRIVE_Z");
  testing::DriveEnv env;
  env.Set('F', "");
  env.Set('G', "/srv/g");
  drives = DriveMap::FromEnvironment();
  std::string dir;
  EXPECT_FALSE(drives.Given('C'));
  EXPECT_TRUE(drives.Root('C', &dir));
  EXPECT_TRUE(drives.Given('F'));
  EXPECT_FALSE(drives.Root('F', &dir));
  EXPECT_TRUE(drives.Given('G'));
  EXPECT_FALSE(drives.Given('H'));
}

TEST(DriveMapTest, FromEnvironment) {
  testing::DriveEnv env;  // every DORVANE_DRIVE_<L> unset
  std::string dir;
  DriveMap drives = DriveMap::FromEnvironment();
  EXPECT_TRUE(drives.Root('C', &dir));  // C unset: "/"
  EXPECT_EQ(dir, "/");
  EXPECT_FALSE(drives.Root('D', &dir));
  env.Set('D', "/srv/d//");
  env.Set('E', "/");
  env.Set('C', "");  // set but empty: unmapped, also for C
  drives = DriveMap::FromEnvironment();
  EXPECT_TRUE(drives.Root('D', &dir));
  EXPECT_EQ(dir, "/srv/d");
  EXPECT_TRUE(drives.Root('e', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_FALSE(drives.Root('C', &dir));
  env.Set('C', "/srv/c/");
  env.Set('D', "");
  drives = DriveMap::FromEnvironment();
  EXPECT_TRUE(drives.Root('C', &dir));
  EXPECT_EQ(dir, "/srv/c");
  EXPECT_FALSE(drives.Root('D', &dir));
}

}  // namespace
}  // namespace dorvane
