// Unpacking firmware packages into a directory of a temporary tree:
//   <base>/UPDATE   the directory unpacked into
//   <base>/outside  what an entry must never reach
// Archives are written with libzip, names exactly as an attacker would
// choose them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "update_unpack.h"
#include "zip_fixture.h"

namespace {

using ziptest::Entry;

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qvunpack.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    target_ = base_ + "/UPDATE";
    ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base_ + "/outside").c_str(), 0755), 0);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + base_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  int unpack(const std::vector<Entry>& entries) {
    std::string why;
    EXPECT_TRUE(ziptest::WriteZip(archive(), entries, &why)) << why;
    return unpack_firmware_archive(archive().c_str(), target_.c_str());
  }
  std::string archive() const { return base_ + "/firmware.qvu"; }
  std::vector<std::string> outside() const { return ziptest::Tree(base_ + "/outside"); }

  std::string base_;
  std::string target_;
};

TEST(UpdateEntryName, StaysInside) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.bin", true},        {"a/b/c.bin", true}, {"a/", true},      {"./a.bin", true},
      {"a..b", true},         {"..a/b", true},     {"a/..b", true},   {"", false},
      {"/etc/passwd", false}, {"/", false},        {"..", false},     {"../a", false},
      {"a/../../b", false},   {"a/..", false},     {"a/../b", false}, {"..//a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_entry_name_safe(c.name), c.safe);
  }
}

// Archivers of another system write a backslash as the separator, and the
// card's file system cannot hold one in a name: ..\..\x climbs out where
// the name is read that way. A name with a backslash is refused.
TEST(UpdateEntryName, BackslashRefused) {
  for (const char* name :
       {"..\\..\\x", "..\\x", "a\\..\\..\\b", "a/..\\..\\b", "\\x", "\\", "a\\b.bin", "a/b\\", "x.bin\\"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(update_entry_name_safe(name));
  }
}

TEST_F(Unpack, FilesAndDirectoriesInArchiveOrder) {
  ASSERT_EQ(unpack({{"top.txt", "top level\n"},
                    {"a", "", Entry::kDirectory},
                    {"a/b", "", Entry::kDirectory},
                    {"a/b/c.bin", std::string(300000, '\x5a')},
                    {"a/empty.bin", ""},
                    {"a/stored.bin", "kept as stored", Entry::kFile, true}}),
            UPDATE_OK);
  EXPECT_EQ(ziptest::Tree(target_),
            (std::vector<std::string>{"a", "a/b", "a/b/c.bin", "a/empty.bin", "a/stored.bin", "top.txt"}));
  EXPECT_EQ(ziptest::Contents(target_ + "/top.txt"), "top level\n");
  EXPECT_EQ(ziptest::Contents(target_ + "/a/b/c.bin"), std::string(300000, '\x5a'));
  EXPECT_EQ(ziptest::Contents(target_ + "/a/empty.bin"), "");
  EXPECT_EQ(ziptest::Contents(target_ + "/a/stored.bin"), "kept as stored");

  // Again over the same tree: directories that exist are fine, files are replaced.
  ASSERT_EQ(unpack({{"a", "", Entry::kDirectory}, {"top.txt", "second"}}), UPDATE_OK);
  EXPECT_EQ(ziptest::Contents(target_ + "/top.txt"), "second");
}

TEST_F(Unpack, FileWithoutItsDirectory) {
  EXPECT_EQ(unpack({{"first.bin", "1"}, {"c/d.bin", "x"}}), UPDATE_CREATE_FAILED);
  // What came before the failure stays, as the real-time side expects.
  EXPECT_EQ(ziptest::Tree(target_), (std::vector<std::string>{"first.bin"}));
  EXPECT_EQ(unpack({{"c/d", "", Entry::kDirectory}}), UPDATE_MKDIR_FAILED);
}

// Entries that would write outside the directory refuse the whole archive
// before anything is written.
TEST_F(Unpack, ZipSlipRefusedBeforeWriting) {
  const std::string absolute = base_ + "/outside/absolute.bin";
  const struct {
    const char* what;
    std::vector<Entry> entries;
  } cases[] = {
      {"absolute", {{"ok.bin", "fine"}, {absolute, "pwned"}}},
      {"dot-dot", {{"ok.bin", "fine"}, {"../outside/dotdot.bin", "pwned"}}},
      {"dot-dot inside", {{"a", "", Entry::kDirectory}, {"a/../../outside/deep.bin", "pwned"}}},
      {"backslash dot-dot", {{"ok.bin", "fine"}, {"..\\..\\x", "pwned"}}},
      {"backslash inside", {{"ok.bin", "fine"}, {"a\\b.bin", "pwned"}}},
      {"symlink", {{"link", base_ + "/outside", Entry::kSymlink}, {"link/through.bin", "pwned"}}},
      {"symlink alone", {{"ok.bin", "fine"}, {"link", "/etc/passwd", Entry::kSymlink}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack(c.entries), UPDATE_ENTRY_REFUSED);
    EXPECT_TRUE(ziptest::Tree(target_).empty());
    EXPECT_TRUE(outside().empty());
  }
}

// A link already in the directory (left by an earlier run or planted) is
// never followed: the walk refuses it as a directory, and a file entry of
// its name replaces the link itself.
TEST_F(Unpack, LinksAlreadyThereAreNotFollowed) {
  ASSERT_EQ(symlink((base_ + "/outside").c_str(), (target_ + "/planted").c_str()), 0);
  std::ofstream(base_ + "/outside/victim") << "original";
  ASSERT_EQ(symlink((base_ + "/outside/victim").c_str(), (target_ + "/leaf").c_str()), 0);

  EXPECT_EQ(unpack({{"planted/x.bin", "pwned"}}), UPDATE_CREATE_FAILED);
  EXPECT_EQ(unpack({{"planted/sub", "", Entry::kDirectory}}), UPDATE_MKDIR_FAILED);
  EXPECT_EQ(outside(), (std::vector<std::string>{"victim"}));

  EXPECT_EQ(unpack({{"leaf", "new content"}}), UPDATE_OK);
  EXPECT_EQ(ziptest::Contents(base_ + "/outside/victim"), "original");
  struct stat st;
  ASSERT_EQ(lstat((target_ + "/leaf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ziptest::Contents(target_ + "/leaf"), "new content");
}

TEST_F(Unpack, BrokenArchives) {
  ASSERT_TRUE(ziptest::WriteZip(archive(), {{"a.bin", std::string(5000, 'a')}, {"b.bin", "bbbb"}}));
  const std::string whole = ziptest::Contents(archive());

  // Cut in half: no central directory.
  std::ofstream(archive(), std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_EQ(unpack_firmware_archive(archive().c_str(), target_.c_str()), UPDATE_BAD_ARCHIVE);
  // Not an archive at all, or no file.
  std::ofstream(archive(), std::ios::binary) << "this is not a zip archive";
  EXPECT_EQ(unpack_firmware_archive(archive().c_str(), target_.c_str()), UPDATE_BAD_ARCHIVE);
  EXPECT_EQ(unpack_firmware_archive((base_ + "/missing.qvu").c_str(), target_.c_str()), UPDATE_BAD_ARCHIVE);
  EXPECT_TRUE(ziptest::Tree(target_).empty());
}

// A data byte changed in the archive: the checksum at the entry's end
// catches it, and no partial file is left.
TEST_F(Unpack, DamagedEntryData) {
  const std::string marker = "0123456789-firmware-payload-9876543210";
  ASSERT_TRUE(
      ziptest::WriteZip(archive(), {{"ok.bin", "good"}, {"payload.bin", marker, Entry::kFile, true}}));
  std::string bytes = ziptest::Contents(archive());
  const size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] ^= 0x01;
  std::ofstream(archive(), std::ios::binary) << bytes;
  EXPECT_EQ(unpack_firmware_archive(archive().c_str(), target_.c_str()), UPDATE_SHORT_READ);
  EXPECT_EQ(ziptest::Tree(target_), (std::vector<std::string>{"ok.bin"}));
}

}  // namespace

namespace {

// A small package that unpacks to far more than it holds (one large entry,
// or many that add up) is refused before a byte is written.
TEST_F(Unpack, ZipBombsRefused) {
  EXPECT_EQ(unpack({{"fw", "", Entry::kDirectory}, {"fw/zeros.bin", std::string(64u << 20, '\0')}}),
            UPDATE_ENTRY_REFUSED);
  EXPECT_TRUE(ziptest::Tree(target_).empty());
  std::vector<Entry> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back({"part" + std::to_string(i) + ".bin", std::string(1u << 20, '\0')});
  }
  EXPECT_EQ(unpack(many), UPDATE_ENTRY_REFUSED);
  EXPECT_TRUE(ziptest::Tree(target_).empty());
  // Small packages that compress well are no bombs.
  EXPECT_EQ(unpack({{"pad.bin", std::string(4u << 20, '\0')}}), UPDATE_OK);
  EXPECT_EQ(ziptest::Tree(target_), std::vector<std::string>{"pad.bin"});
}

TEST(UpdateLimits, TotalAndRatio) {
  constexpr uint64_t MiB = 1u << 20;
  const struct {
    uint64_t unpacked;
    uint64_t packed;
    bool within;
  } cases[] = {
      {32 * MiB, 1, true},
      {32 * MiB + 1, 1, false},
      {200 * MiB, MiB, true},
      {200 * MiB + 200, MiB, false},
      {1024 * MiB, 256 * MiB, true},
      {1024 * MiB + 1, 1024 * MiB, false},
      {0, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_unpack_within_limits(c.unpacked, c.packed), c.within) << c.unpacked << " " << c.packed;
  }
}

}  // namespace
