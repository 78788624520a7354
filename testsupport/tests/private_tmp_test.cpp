// A unit test runs on the host: its ::testing::TempDir() must be a folder of
// its own, which no other run of it (from this checkout or another) shares
// and which goes when the run ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvtest/sandbox.h"

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PrivateTmpTest, TempDirIsAFolderOfThisRun) {
  const std::string dir = ::testing::TempDir();
  EXPECT_NE(dir, "/tmp/");
  EXPECT_TRUE(isFolder(dir)) << dir;
  // Read by the case below, which runs this one in processes of its own.
  if (std::getenv("PRIVATE_TMP_PRINT") != nullptr)
    std::printf("private tmp: %s\n", dir.c_str());
}

// This program run again as ctest starts it, by itself: the folder it used.
std::string folderOfARun() {
  char self[4096] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot read /proc/self/exe";
    return "";
  }
  self[n] = '\0';
  int status = -1;
  const std::string out = qvtest::Run({"env", "-u", "TEST_TMPDIR", "PRIVATE_TMP_PRINT=1", self,
                                       "--gtest_filter=PrivateTmpTest.TempDirIsAFolderOfThisRun"},
                                      &status);
  EXPECT_EQ(status, 0) << out;
  const std::string mark = "private tmp: ";
  const size_t at = out.find(mark);
  if (at == std::string::npos) {
    ADD_FAILURE() << out;
    return "";
  }
  return out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
}

TEST(PrivateTmpTest, EachRunHasItsOwnFolderWhichGoesWithIt) {
  const std::string first = folderOfARun();
  const std::string second = folderOfARun();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_NE(first, ::testing::TempDir());
  EXPECT_FALSE(isFolder(first)) << first;
  EXPECT_FALSE(isFolder(second)) << second;
}

}  // namespace
