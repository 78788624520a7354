/*
 * Checks how a file factory treats mode strings, which file class it creates, and how rename and
 * remove report failure. The first test is a chain on one scratch path: the file made by the
 * append is measured, reopened, renamed and removed, so its steps depend on their order. The
 * second test looks at errno after failed renames.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "mediareader/FileIOFactory.h"
#include "quicktime64/FileIO.h"
#include "qvtest/jpeg_fixture.h"

namespace {

// Overrides create alone; the inherited open then works on the object made here, as the
// dynamic_cast below confirms.
class BlockFactory : public FileIOFactory {
 public:
  FileIO* create() override { return new BlockFileIO(); }
};

}  // namespace

TEST(FileIOFactory, OpensByExactMode) {
  const std::string path = jpegfixture::Scratch("f.bin");
  // A leftover from an earlier run would make the missing-file check fail.
  std::remove(path.c_str());
  {
    std::unique_ptr<FileIO> missing(defaultFileIOFactory.open(path, "r"));
    // A failed open still returns an object; the failure shows in its state, not as a null
    // pointer.
    ASSERT_NE(nullptr, missing);
    EXPECT_FALSE(missing->canRead());
  }
  {
    std::unique_ptr<FileIO> append(defaultFileIOFactory.open(path, "a"));
    ASSERT_NE(nullptr, append);
    EXPECT_TRUE(append->canWrite());
    // The result is a status, not a byte count; the size is checked through stat once the FileIO
    // is destroyed.
    EXPECT_EQ(0u, append->write("abc", 3));
  }
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(3, st.st_size);
  const struct {
    const char* mode;
    bool open;
  } cases[] = {{"r", true},  {"w", true}, {"a", true},  {"rw", false},
               {"R", false}, {"", false}, {"r+", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::unique_ptr<FileIO> file(defaultFileIOFactory.open(path, c.mode));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(c.open, file->isOpenFlag());
  }
  std::unique_ptr<FileIO> block(BlockFactory().open(path, "r"));
  ASSERT_NE(nullptr, dynamic_cast<BlockFileIO*>(block.get()));
  EXPECT_TRUE(block->canRead());

  const std::string moved = path + ".moved";
  EXPECT_EQ(0u, defaultFileIOFactory.rename(path.c_str(), moved.c_str()));
  // The source was moved by the call before, so the same rename now fails.
  EXPECT_EQ(3u, defaultFileIOFactory.rename(path.c_str(), moved.c_str()));
  EXPECT_EQ(0u, defaultFileIOFactory.remove(moved.c_str()));
  EXPECT_EQ(3u, defaultFileIOFactory.remove(moved.c_str()));
  EXPECT_EQ(3u, defaultFileIOFactory.remove(nullptr));
}

TEST(FileIOFactory, FailedRenameLeavesTheSystemsErrno) {
  const std::string path = jpegfixture::Scratch("g.bin");
  const struct {
    const char* name;
    const char* from;
    const char* to;
    int error;
  } cases[] = {{"null source", nullptr, path.c_str(), EFAULT},
               {"null target", path.c_str(), nullptr, EFAULT},
               {"missing source", "/nonexistent-dir/x", path.c_str(), ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that a value left by an earlier row cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(3u, defaultFileIOFactory.rename(c.from, c.to));
    EXPECT_EQ(c.error, errno);
  }
}
