/*
 * Runs FileIO and BlockFileIO against real files in a temporary directory. The calls answer 0 for
 * success, 1 for a transfer that came up short and 3 for a refusal, such as a wrong open state or
 * a bad argument. Most tests open a file, transfer bytes and then compare the count, the file
 * pointer or the contents on disk. The two classes differ in how they judge a short read, and the
 * last test checks that the offset forms are built on the virtual plain forms.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "quicktime64/FileIO.h"
#include "qvtest/temp_dir.h"

namespace {

class FileIOTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture object for each test, so tests do not see one another's
  // files.
  TempDir dir;
};

TEST_F(FileIOTest, MissingPathLeavesObjectClosed) {
  FileIO file;
  EXPECT_EQ(3u, file.openRead(dir.file("missing").c_str()));
  EXPECT_FALSE(file.isOpenFlag());
  EXPECT_FALSE(file.canRead());
  EXPECT_FALSE(file.canWrite());
  EXPECT_EQ(-1, file.descriptor());
  char byte;
  // The preset 7 shows that a refused read leaves the caller's count untouched; a caller must look
  // at the result before using it.
  uint64_t got = 7;
  EXPECT_EQ(3u, file.read(&byte, 1, &got));
  EXPECT_EQ(7u, got);
  // A failed open keeps -1 after close, and positioning never reaches a
  // descriptor that is not ours.
  EXPECT_EQ(0u, file.close());
  EXPECT_EQ(-1, file.descriptor());
  EXPECT_EQ(-1, file.getFilePointerOffset());
  EXPECT_EQ(3u, file.setFilePointerOffset(0, 0));
  uint64_t size = 0;
  EXPECT_EQ(3u, file.getFileSize(&size));
  EXPECT_EQ(3u, file.openRead(nullptr));
}

TEST_F(FileIOTest, OpenWriteModes) {
  // Two bytes are written over ten digits, so the outcome tells the modes apart: 12 characters
  // when appended, 2 when truncated, 10 when overwritten in place.
  struct Case {
    const char* name;
    int32_t fioows;
    const char* expected;
  } cases[] = {
      {"append", 0, "0123456789ab"},
      {"truncate", 1, "ab"},
      {"overwrite keeps the tail", 2, "ab23456789"},
      {"any other value overwrites too", 7, "ab23456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("w");
    // The path is shared by the cases, so the ten digits are put back before each open.
    TempDir::put(path, "0123456789");
    FileIO file;
    ASSERT_EQ(0u, file.openWrite(path.c_str(), c.fioows));
    EXPECT_TRUE(file.canWrite());
    EXPECT_FALSE(file.canRead());
    EXPECT_EQ(0u, file.write("ab", 2));
    file.close();
    EXPECT_EQ(c.expected, TempDir::get(path));
  }
}

TEST_F(FileIOTest, NewFilesAreReadableButNotWritableByOthersNorExecutable) {
  // With a umask of 0 the mode on disk is exactly the one the open call asked for. The old mask is
  // restored before the first ASSERT, since a failing ASSERT returns from the test and would leave
  // the process with no mask.
  const mode_t previous = ::umask(0);
  const std::string path = dir.file("created");
  FileIO file;
  const uint32_t opened = file.openWrite(path.c_str(), 1);
  ::umask(previous);
  ASSERT_EQ(0u, opened);
  file.close();
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so those have to
  // be clear too.
  EXPECT_EQ(0644u, info.st_mode & 07777);
}

TEST_F(FileIOTest, StateChecksAndReopen) {
  std::string path = dir.file("f");
  TempDir::put(path, "hello");
  FileIO file;
  char buffer[8];
  EXPECT_EQ(3u, file.write("x", 1));
  EXPECT_EQ(3u, file.read(buffer, 1, nullptr));
  // Opening for both directions is refused even for an existing file, and the object stays closed.
  EXPECT_EQ(3u, file.openReadWrite(path.c_str(), 1));
  EXPECT_FALSE(file.isOpenFlag());

  ASSERT_EQ(0u, file.openWrite(dir.file("out").c_str(), 1));
  EXPECT_EQ(3u, file.read(buffer, 1, nullptr));
  // Opening for reading closes the written file first.
  ASSERT_EQ(0u, file.openRead(path.c_str()));
  EXPECT_TRUE(file.canRead());
  EXPECT_FALSE(file.canWrite());
  EXPECT_EQ(3u, file.write("x", 1));
  EXPECT_EQ(3u, file.writeAt("x", 1, 0));
  // Only 0, 1 and 2 are used as origins in these tests; 3 is refused and the pointer stays at 0.
  EXPECT_EQ(3u, file.setFilePointerOffset(0, 3));
  EXPECT_EQ(0, file.getFilePointerOffset());
}

TEST_F(FileIOTest, ShortReadsAndBlockRule) {
  std::string path = dir.file("sixty");
  TempDir::put(path, std::string(60, 'x'));
  std::vector<char> buffer(2048);

  FileIO plain;
  ASSERT_EQ(0u, plain.openRead(path.c_str()));
  uint64_t got = 0;
  // The plain class reports any shortfall as 1 but still delivers the 60 bytes and their count.
  // The file pointer is now at the end, which the next two reads rely on.
  EXPECT_EQ(1u, plain.read(buffer.data(), 100, &got, 0));
  EXPECT_EQ(60u, got);
  // Zero bytes at the end: the count equals the length.
  EXPECT_EQ(0u, plain.read(buffer.data(), 0, &got));
  EXPECT_EQ(0u, got);
  // Nothing left at all: a short read of a whole block or more.
  EXPECT_EQ(1u, plain.read(buffer.data(), 10, &got));
  EXPECT_EQ(0u, got);

  BlockFileIO block;
  ASSERT_EQ(0u, block.openRead(path.c_str()));
  EXPECT_GE(block.blockSizeOf(), 512u);
  // The block class accepts a short read if something arrived and less than one block is missing:
  // here 40 bytes, below the minimum block of 512.
  EXPECT_EQ(0u, block.read(buffer.data(), 100, &got, 0));
  EXPECT_EQ(60u, got);
  EXPECT_EQ(0u, block.read(buffer.data(), 100, &got, 10));
  EXPECT_EQ(50u, got);
  // At the end of the file nothing is read: still a failure.
  EXPECT_EQ(1u, block.read(buffer.data(), 100, &got));
  EXPECT_EQ(0u, got);

  std::string bigger = dir.file("three-hundred");
  TempDir::put(bigger, std::string(300, 'y'));
  ASSERT_EQ(0u, plain.openRead(bigger.c_str()));
  ASSERT_EQ(0u, block.openRead(bigger.c_str()));
  uint32_t blockSize = block.blockSizeOf();
  // Of 300 + blockSize bytes exactly one block is missing, which fails; asking for one byte less
  // leaves blockSize - 1 missing, which passes. The separate vector is needed because the block
  // size may exceed the 2048 bytes above.
  uint64_t wholeBlockShort = 300 + blockSize;
  EXPECT_EQ(1u, plain.read(buffer.data(), 1024, &got, 0));
  EXPECT_EQ(300u, got);
  std::vector<char> large(wholeBlockShort);
  EXPECT_EQ(1u, block.read(large.data(), wholeBlockShort, &got, 0));
  EXPECT_EQ(300u, got);
  EXPECT_EQ(0u, block.read(large.data(), wholeBlockShort - 1, &got, 0));
}

TEST_F(FileIOTest, PositionsAndSize) {
  std::string path = dir.file("pos");
  TempDir::put(path, "0123456789");
  FileIO file;
  ASSERT_EQ(0u, file.openRead(path.c_str()));
  EXPECT_EQ(0u, file.setFilePointerOffset(3, 0));
  uint64_t size = 0;
  // Asking for the size must not disturb the pointer, which is still 3 afterwards.
  EXPECT_EQ(0u, file.getFileSize(&size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(3, file.getFilePointerOffset());
  // Origin 1 counts from the current position, 3 + 2 = 5, and origin 2 from the end, 10 - 1 = 9.
  EXPECT_EQ(0u, file.setFilePointerOffset(2, 1));
  EXPECT_EQ(5, file.getFilePointerOffset());
  EXPECT_EQ(0u, file.setFilePointerOffset(-1, 2));
  EXPECT_EQ(9, file.getFilePointerOffset());
  EXPECT_EQ(3u, file.setFilePointerOffset(-20, 0));
  char c = 0;
  EXPECT_EQ(0u, file.read(&c, 1, nullptr, 4));
  EXPECT_EQ('4', c);
}

TEST_F(FileIOTest, WriteAtBeyondFourGigabytes) {
  // 64-bit offsets: a sparse file with one byte past 4 GiB.
  std::string path = dir.file("sparse");
  FileIO file;
  ASSERT_EQ(0u, file.openWrite(path.c_str(), 1));
  // This is 4 GiB plus 16. An offset cut to 32 bits would write at 16 and give a file of 17 bytes,
  // which the size check below would catch.
  const uint64_t far = 0x100000010ull;
  if (file.writeAt("z", 1, far) != 0)
    GTEST_SKIP() << "file system without large sparse files";
  uint64_t size = 0;
  EXPECT_EQ(0u, file.getFileSize(&size));
  EXPECT_EQ(far + 1, size);
  ASSERT_EQ(0u, file.openRead(path.c_str()));
  char c = 0;
  uint64_t got = 0;
  EXPECT_EQ(0u, file.read(&c, 1, &got, far));
  EXPECT_EQ('z', c);
}

TEST_F(FileIOTest, BlockSizeProbe) {
  uint32_t blockSize = 99;
  // A null path fails and leaves the 99 alone, whereas a null result pointer is accepted.
  EXPECT_EQ(3u, BlockFileIO::getBlockSize(nullptr, &blockSize));
  EXPECT_EQ(99u, blockSize);
  EXPECT_EQ(0u, BlockFileIO::getBlockSize(dir.file("x").c_str(), nullptr));
  // For a path that does not exist yet the probe answers 512, and opening the new file for writing
  // gives the same size.
  EXPECT_EQ(0u, BlockFileIO::getBlockSize(dir.file("new").c_str(), &blockSize));
  EXPECT_EQ(512u, blockSize);

  BlockFileIO block;
  EXPECT_EQ(0u, block.blockSizeOf());
  ASSERT_EQ(0u, block.openWrite(dir.file("new").c_str(), 1));
  EXPECT_EQ(512u, block.blockSizeOf());
  EXPECT_EQ(3u, block.openReadWrite(dir.file("new").c_str(), 1));
}

// A subclass that replaces only the plain forms still receives the offset
// forms' transfers.
class CountingFileIO : public FileIO {
 public:
  uint32_t write(const void* buffer, uint64_t length) override {
    ++writes;
    return FileIO::write(buffer, length);
  }
  // Overriding this form hides the base class's other read overloads, so the using declaration
  // below is needed for the test to call the offset form on this type.
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    ++reads;
    return FileIO::read(buffer, length, bytesRead);
  }
  using FileIO::read;
  int writes = 0;
  int reads = 0;
};

TEST_F(FileIOTest, OffsetFormsGoThroughVirtualPlainForms) {
  std::string path = dir.file("v");
  CountingFileIO file;
  ASSERT_EQ(0u, file.openWrite(path.c_str(), 1));
  EXPECT_EQ(0u, file.writeAt("abc", 3, 2));
  EXPECT_EQ(1, file.writes);
  ASSERT_EQ(0u, file.openRead(path.c_str()));
  char buffer[3];
  EXPECT_EQ(0u, file.read(buffer, 3, nullptr, 2));
  EXPECT_EQ(1, file.reads);
  // Writing three bytes at offset 2 of an empty file leaves a gap that reads back as two zero
  // bytes.
  EXPECT_EQ(std::string(2, '\0') + "abc", TempDir::get(path));
}

}  // namespace
