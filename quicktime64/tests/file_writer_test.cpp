/*
 * Exercises three writers that take their bytes from a FileBuffer, starting at its data offset.
 * StdOutFileWriter sends them to a given FileIO or to standard output, SyncFileWriter writes them
 * straight to a file, and SyncBlockIOFileWriter stages them and sends out whole blocks, with the
 * rest following on Close. A write needs an open target and a length within the valid length:
 * these tests expect 2 when the writer is closed and 4 when the buffer or the transfer is refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileWriter.h"
#include "qvtest/temp_dir.h"

using LumagridQuickTime64Atom::FileBuffer;

namespace {

// A buffer over `bytes` whose stream starts `offset` bytes in.
void bufferOver(FileBuffer& buffer, std::string& bytes, uint64_t offset = 0) {
  buffer.Attach(&bytes[0], bytes.size());
  buffer.data_offset = offset;
  // The valid length counts from the data offset: eight bytes with an offset of 2 leave six to
  // write.
  buffer.valid_length = static_cast<int64_t>(bytes.size() - offset);
  buffer.remaining = buffer.valid_length;
}

class RecordingFileIO : public FileIO {
 public:
  // Collects what would go to a file, or fails with 1 before taking anything, so `received` holds
  // accepted bytes only.
  uint32_t write(const void* buffer, uint64_t length) override {
    if (fail)
      return 1;
    received.append(static_cast<const char*>(buffer), length);
    return 0;
  }
  std::string received;
  bool fail = false;
};

TEST(StdOutFileWriterTest, SendsFromDataOffsetAndCounts) {
  RecordingFileIO target;
  StdOutFileWriter writer;
  EXPECT_EQ(0u, writer.SetFileIO(&target));
  EXPECT_EQ(0u, writer.Open("ignored"));
  std::string bytes = "..abcdef";
  FileBuffer buffer;
  bufferOver(buffer, bytes, 2);
  EXPECT_EQ(0u, writer.Write(buffer, 4));
  EXPECT_EQ(0u, writer.WaitForWrite());
  EXPECT_EQ("abcd", target.received);
  EXPECT_EQ(4u, writer.Tell());
  // A zero-length write counts as success.
  EXPECT_EQ(0u, writer.Write(buffer, 0));
  EXPECT_EQ(4u, writer.Tell());
  // One above the valid length: refused, nothing sent.
  EXPECT_EQ(4u, writer.Write(buffer, 7));
  EXPECT_EQ("abcd", target.received);
  target.fail = true;
  // A failure of the target also comes back as 4, and the count stays at the four bytes sent
  // before.
  EXPECT_EQ(4u, writer.Write(buffer, 2));
  EXPECT_EQ(4u, writer.Tell());
  EXPECT_EQ(0u, writer.Close());
  buffer.Free();
}

TEST(StdOutFileWriterTest, BufferThatDoesNotHoldItsValidLengthIsRefused) {
  RecordingFileIO target;
  StdOutFileWriter writer;
  writer.SetFileIO(&target);
  std::string bytes = "abc";
  FileBuffer buffer;
  bufferOver(buffer, bytes);
  buffer.valid_length = 100;  // larger than the memory it holds
  EXPECT_EQ(4u, writer.Write(buffer, 50));
  buffer.valid_length = -1;
  // A negative valid length is refused even for zero bytes, a length that otherwise succeeds.
  EXPECT_EQ(4u, writer.Write(buffer, 0));
  EXPECT_EQ("", target.received);
  buffer.Free();
}

TEST(SyncFileWriterTest, WritesAndRefusesWhenClosed) {
  TempDir dir;
  std::string path = dir.file("sync");
  SyncFileWriter writer;
  std::string bytes = "0123456789";
  FileBuffer buffer;
  bufferOver(buffer, bytes);
  // Before a successful Open a write gives 2, which differs from the 4 for a length beyond the
  // valid bytes.
  EXPECT_EQ(2u, writer.Write(buffer, 1));
  EXPECT_EQ(1u, writer.Open(dir.file("no/such/dir").c_str()));
  ASSERT_EQ(0u, writer.Open(path.c_str()));
  EXPECT_EQ(0u, writer.Write(buffer, 10));
  EXPECT_EQ(10u, writer.Tell());
  EXPECT_EQ(4u, writer.Write(buffer, 11));
  FileBuffer tail;
  // The stream of this buffer is "89". Written at file offset 1 it replaces "12", which gives
  // "0893456789".
  bufferOver(tail, bytes, 8);
  EXPECT_EQ(0u, writer.WriteAt(tail, 1, 2));
  EXPECT_EQ(0u, writer.Close());
  EXPECT_EQ("0893456789", TempDir::get(path));
  EXPECT_EQ(2u, writer.Write(buffer, 1));
  buffer.Free();
  tail.Free();
}

// Different seeds give the pieces different bytes, so a lost or swapped piece shows up in the
// comparison.
std::string pattern(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

TEST(SyncBlockIOFileWriterTest, StagesAndWritesWholeBlocks) {
  TempDir dir;
  std::string path = dir.file("blocks");
  TempDir::put(path, "old contents");
  SyncBlockIOFileWriter writer(path.c_str());
  EXPECT_EQ(512u, writer.granuleSize());
  uint32_t capacity = writer.blockCapacity();
  // The path already exists, so the block size comes from the file system. The numbers below hold
  // only for 4096.
  if (capacity != 4096)
    GTEST_SKIP() << "file system block size " << capacity;

  std::string first = pattern(100, 1), second = pattern(5000, 2);
  FileBuffer a, b;
  bufferOver(a, first);
  bufferOver(b, second);
  EXPECT_EQ(0u, writer.Write(a, 100));
  EXPECT_EQ(100u, writer.stagedBytes());
  EXPECT_EQ("", TempDir::get(path));  // truncated, nothing written yet
  EXPECT_EQ(0u, writer.Write(b, 5000));
  // 3,996 fill the block, 4,096 go out, then 512 directly, 492 staged.
  EXPECT_EQ(492u, writer.stagedBytes());
  // After the block is filled 1,004 bytes are left: too few for another block, but one whole
  // 512-byte granule can go out without staging.
  EXPECT_EQ(4096u + 512u, TempDir::get(path).size());
  // Tell counts what has been written and leaves out the staged bytes, which reach the file on
  // Close.
  EXPECT_EQ(4096u + 512u, writer.Tell());
  EXPECT_EQ(0u, writer.Close());
  EXPECT_EQ(first + second, TempDir::get(path));
  a.Free();
  b.Free();
}

TEST(SyncBlockIOFileWriterTest, ExactRoomFlushesTheBlock) {
  TempDir dir;
  std::string path = dir.file("exact");
  SyncBlockIOFileWriter writer;
  ASSERT_EQ(0u, writer.Open(path.c_str()));
  // A file that did not exist gets 512-byte blocks.
  ASSERT_EQ(512u, writer.blockCapacity());
  std::string one = pattern(12, 3), two = pattern(500, 4), three = pattern(1030, 5);
  FileBuffer a, b, c;
  bufferOver(a, one);
  bufferOver(b, two);
  bufferOver(c, three);
  EXPECT_EQ(0u, writer.Write(a, 12));
  // 12 + 500 fills the 512-byte block exactly, and it goes out at once instead of waiting for the
  // next write.
  EXPECT_EQ(0u, writer.Write(b, 500));
  EXPECT_EQ(0u, writer.stagedBytes());
  EXPECT_EQ(512u, TempDir::get(path).size());
  EXPECT_EQ(0u, writer.Write(c, 1030));
  // 1030 is two blocks of 512 plus 6 bytes, which stay staged.
  EXPECT_EQ(6u, writer.stagedBytes());
  EXPECT_EQ(4u, writer.Write(c, 1031));
  EXPECT_EQ(0u, writer.Close());
  EXPECT_EQ(one + two + three, TempDir::get(path));
  EXPECT_EQ(2u, writer.Write(a, 1));
  EXPECT_EQ(1u, writer.Open(nullptr));
  a.Free();
  b.Free();
  c.Free();
}

TEST(SyncBlockIOFileWriterTest, WriteAtKeepsStagedBytesForTheNextBlock) {
  TempDir dir;
  std::string path = dir.file("at");
  SyncBlockIOFileWriter writer;
  ASSERT_EQ(0u, writer.Open(path.c_str()));
  std::string head = pattern(1024, 6), staged = pattern(10, 7), more = pattern(502, 8);
  FileBuffer h, s, m;
  bufferOver(h, head);
  bufferOver(s, staged);
  bufferOver(m, more);
  EXPECT_EQ(0u, writer.Write(h, 1024));
  EXPECT_EQ(0u, writer.Write(s, 10));
  // Moving to offset 0 does not drop the 10 staged bytes. They come first, the 502 new ones
  // complete the block of 512, and it lands at 0 over the first half of the head.
  EXPECT_EQ(0u, writer.WriteAt(m, 0, 502));
  EXPECT_EQ(0u, writer.stagedBytes());
  std::string expected = staged + more + head.substr(512);
  EXPECT_EQ(expected, TempDir::get(path));
  EXPECT_EQ(0u, writer.Close());
  h.Free();
  s.Free();
  m.Free();
}

}  // namespace

namespace {

TEST(StdOutFileWriterTest, WithoutTargetWritesToStandardOutput) {
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  // Output still buffered by stdio has to leave before descriptor 1 is redirected, or it would end
  // up in the pipe.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(pipeEnds[1], 1), 0);
  StdOutFileWriter writer;
  std::string bytes = "to stdout";
  FileBuffer buffer;
  bufferOver(buffer, bytes);
  uint32_t result = writer.Write(buffer, 9);
  // Flushed again while descriptor 1 is still the pipe. The checks on the result wait until
  // standard output is restored, because test messages go there too.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // With descriptor 1 restored this closes the last write end, so the read below returns 0 if
  // nothing was written instead of blocking forever.
  close(pipeEnds[1]);
  char got[16] = {};
  ssize_t n = read(pipeEnds[0], got, sizeof got);
  close(pipeEnds[0]);
  EXPECT_EQ(0u, result);
  EXPECT_EQ(9, n);
  EXPECT_EQ("to stdout", std::string(got, n > 0 ? n : 0));
  EXPECT_EQ(9u, writer.Tell());
}

}  // namespace
