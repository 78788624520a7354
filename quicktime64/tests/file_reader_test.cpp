/*
 * Tests how a wanted byte range becomes a block-aligned window in a FileBuffer and how the two
 * readers fill it. The window starts at the wanted position rounded down to a block and ends at
 * the wanted end rounded up; data_offset then points at the first wanted byte. SyncFileReader
 * finishes the read inside Read, while AsyncFileReader queues it and hands over the outcome in
 * WaitForRead, once per buffer. An in-memory file records the requests and imitates short and
 * failed reads, and real temporary files cover opening by path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quicktime64/FileReader.h"

using namespace LumagridQuickTime64Atom;

namespace {

// A readable file in memory that records each positioned read and can be told
// to stop short or fail.
class MemoryFile : public FileIO {
 public:
  // Setting the inherited state directly makes the object pass as an open, readable file without
  // any descriptor behind it.
  explicit MemoryFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    isOpen = 1;
    readable = 1;
  }
  // Follows the plain FileIO rule: any count below the requested length gives 1, with the real
  // count reported. The call is recorded first, so failed reads show up in `calls` as well.
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offset) override {
    calls.push_back({offset, length});
    if (fail) {
      // The failure count is all ones, the largest uint64_t, so a reader that compared only the
      // count with what it needs would take the failure for success.
      if (bytesRead != nullptr)
        *bytesRead = static_cast<uint64_t>(-1);
      return 1;
    }
    uint64_t count = 0;
    if (offset < data.size()) {
      count = std::min<uint64_t>(length, data.size() - offset);
      if (limit != 0)
        count = std::min<uint64_t>(count, limit);
      std::memcpy(buffer, data.data() + offset, count);
    }
    if (bytesRead != nullptr)
      *bytesRead = count;
    return count == length ? 0 : 1;
  }
  void makeUnreadable() { readable = 0; }

  struct Call {
    uint64_t offset;
    uint64_t length;
  };
  std::vector<uint8_t> data;
  std::vector<Call> calls;
  // Most bytes one read may deliver; 0 means no cap.
  uint64_t limit = 0;
  bool fail = false;
};

// The i / 256 term keeps the bytes from repeating every 256: without it, data from a wrong block
// would look the same. With it, bytes 512 apart differ by 2.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Compares from data_offset, so both the file contents and the placement of the window have to be
// right.
bool StreamHolds(const FileBuffer& buffer, const std::vector<uint8_t>& file, uint64_t position, size_t size) {
  return std::memcmp(buffer.buffer + buffer.data_offset, file.data() + position, size) == 0;
}

}  // namespace

// For 100 bytes at 1000 with 512-byte blocks the window runs from 512 to 1536, giving a length of
// 1024 and a data offset of 1000 - 512 = 488. In the fifth case the end, 4100, lies just past one
// 4096 block, so two are needed. A size of 0 needs no window at all.
TEST(FileBufferWindow, CoversWholeBlocksAroundTheWantedBytes) {
  struct Case {
    size_t size;
    int64_t position;
    size_t block;
    uint64_t dataOffset;
    uint64_t full;
  } cases[] = {
      {100, 1000, 512, 488, 1024},   {512, 512, 512, 0, 512},      {1, 511, 512, 511, 512},
      {100, 1000, 4096, 1000, 4096}, {4000, 100, 4096, 100, 8192}, {0, 1024, 512, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.position << " block " << c.block);
    FileBuffer buffer;
    ASSERT_EQ(buffer.Alloc(c.size, c.position, c.block), GenericBuffer::NoError);
    EXPECT_EQ(buffer.data_offset, c.dataOffset);
    EXPECT_EQ(buffer.full_buffer_size, c.full);
    EXPECT_EQ(buffer.position, 0u);
    EXPECT_EQ(buffer.remaining, static_cast<int64_t>(c.size));
    EXPECT_EQ(buffer.valid_length, static_cast<int64_t>(c.size));
    if (c.full != 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.buffer) % 512, 0u);
      EXPECT_GE(buffer.buffer_size, c.full);
    }
  }
}

TEST(FileBufferWindow, RefusesNegativePositionsAndWindowsBeyond32Bits) {
  FileBuffer buffer;
  // A preset value, to show that refused calls leave the fields as they were.
  buffer.valid_length = 7;
  EXPECT_EQ(buffer.Alloc(10, -1, 512), GenericBuffer::AllocationFailed);
  // The explicit types select the overload taking size, position and block; a plain 0 as last
  // argument could also be read as a null pointer. A block size of 0 is refused.
  EXPECT_EQ(buffer.Alloc(size_t{10}, int64_t{0}, size_t{0}), GenericBuffer::AllocationFailed);
  // The wanted end, 4294967295 + 511, no longer fits into 32 bits.
  EXPECT_EQ(buffer.Alloc(static_cast<size_t>(UINT32_MAX), 511, 512), GenericBuffer::AllocationFailed);
  EXPECT_EQ(buffer.valid_length, 7);
  EXPECT_EQ(buffer.buffer, nullptr);
}

TEST(FileBufferWindow, AFailedAllocationLeavesTheStreamFieldsAlone) {
  // Refuses every request, plain or aligned. It is declared before the buffer that points to it
  // and therefore outlives it.
  struct NoMemory : GenericBufferAllocator {
    void* Allocate(size_t) override { return nullptr; }
    void Free(void*) override {}
    void* AllocateAligned(size_t, size_t) override { return nullptr; }
    void FreeAligned(void*, size_t) override {}
  } allocator;
  FileBuffer buffer;
  buffer.allocator = &allocator;
  buffer.data_offset = 3;
  buffer.valid_length = 9;
  EXPECT_EQ(buffer.Alloc(100, 1000, 512), GenericBuffer::AllocationFailed);
  EXPECT_EQ(buffer.buffer, nullptr);
  EXPECT_EQ(buffer.buffer_size, 0u);
  EXPECT_EQ(buffer.data_offset, 3u);
  EXPECT_EQ(buffer.valid_length, 9);

  MemoryFile file(Pattern(2000));
  SyncFileReader reader;
  ASSERT_EQ(reader.Open(&file), 0u);
  // The reader turns the failed allocation into 6 and does not touch the file.
  EXPECT_EQ(reader.Read(buffer, 1000, 100), 6u);
  EXPECT_TRUE(file.calls.empty());
}

TEST(FileBufferWindow, ReusesMemoryThatIsLargeEnough) {
  FileBuffer buffer;
  ASSERT_EQ(buffer.Alloc(1000, 0, 512), GenericBuffer::NoError);
  uint8_t* first = buffer.buffer;
  // Ten bytes at 700 need just the block from 512 to 1024, which fits into the 1024 bytes already
  // held; capacity stays while the window shrinks to 512.
  ASSERT_EQ(buffer.Alloc(10, 700, 512), GenericBuffer::NoError);
  EXPECT_EQ(buffer.buffer, first);
  EXPECT_EQ(buffer.buffer_size, 1024u);
  EXPECT_EQ(buffer.full_buffer_size, 512u);
}

TEST(SyncFileReader, ReadsTheWholeWindowAndLeavesTheCursorOnTheWantedByte) {
  auto bytes = Pattern(3000);
  MemoryFile file(bytes);
  SyncFileReader reader;
  ASSERT_EQ(reader.Open(&file), 0u);
  FileBuffer buffer;
  ASSERT_EQ(reader.Read(buffer, 1000, 100), 0u);
  ASSERT_EQ(file.calls.size(), 1u);
  EXPECT_EQ(file.calls[0].offset, 512u);
  EXPECT_EQ(file.calls[0].length, 1024u);
  EXPECT_EQ(buffer.data_offset, 488u);
  EXPECT_EQ(buffer.valid_length, 100);
  EXPECT_TRUE(StreamHolds(buffer, bytes, 1000, 100));
  uint8_t first = 0;
  ASSERT_EQ(buffer.ReadBytes(&first, 1), GenericBuffer::NoError);
  EXPECT_EQ(first, bytes[1000]);
  // The data arrived during Read, so waiting has nothing left to do and reports success.
  EXPECT_EQ(reader.WaitForRead(buffer), 0u);
}

// Success needs the 488 bytes ahead of the wanted ones plus the 100 themselves, 588 in all. A file
// of 1100 bytes delivers 1100 - 512 = 588, just enough; one of 1050 delivers 538 and gives 10.
TEST(SyncFileReader, OutcomeOfShortAndFailedReads) {
  // The window of 100 bytes at 1000 is 512..1535.
  struct Case {
    const char* name;
    size_t fileSize;
    uint64_t limit;
    bool fail;
    uint32_t result;
  } cases[] = {
      {"window runs past the end, wanted bytes all there", 1100, 0, false, 0},
      {"file ends inside the wanted bytes", 1050, 0, false, 10},
      // At least `size` bytes arrived, but they are not the wanted ones.
      {"fewer bytes than the head plus the size", 3000, 300, false, 10},
      {"read failed", 3000, 0, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(Pattern(c.fileSize));
    file.limit = c.limit;
    file.fail = c.fail;
    SyncFileReader reader;
    ASSERT_EQ(reader.Open(&file), 0u);
    FileBuffer buffer;
    EXPECT_EQ(reader.Read(buffer, 1000, 100), c.result);
    // This reader leaves the valid length at the wanted size even when the read fell short, so
    // callers must go by the result. The asynchronous reader sets it to 0 instead.
    EXPECT_EQ(buffer.valid_length, 100);
    if (c.result == 0) {
      EXPECT_TRUE(StreamHolds(buffer, file.data, 1000, 100));
    }
  }
}

// Result 1 means there is no file at all, 2 a file that cannot be read and 6 a window that could
// not be set up.
TEST(SyncFileReader, RefusesWithoutAReadableFile) {
  FileBuffer buffer;
  SyncFileReader none;
  EXPECT_EQ(none.Read(buffer, 0, 10), 1u);
  EXPECT_EQ(none.Open(static_cast<FileIO*>(nullptr)), 1u);
  EXPECT_EQ(none.Read(buffer, 0, 10), 1u);

  SyncFileReader missing("/nonexistent/dir/movie.mov");
  // A path that failed in the constructor shows up here as 2, while Open reports its own failure
  // as 1.
  EXPECT_EQ(missing.Read(buffer, 0, 10), 2u);
  EXPECT_EQ(missing.Open("/nonexistent/dir/movie.mov"), 1u);

  MemoryFile file(Pattern(100));
  file.makeUnreadable();
  SyncFileReader reader;
  ASSERT_EQ(reader.Open(&file), 0u);
  EXPECT_EQ(reader.Read(buffer, 0, 10), 2u);
  // Readability is checked before the window: the negative position gives 2 on this file and 6 on
  // the readable one below, which is never asked for data.
  EXPECT_EQ(reader.Read(buffer, -5, 10), 2u);

  MemoryFile readable(Pattern(100));
  ASSERT_EQ(reader.Open(&readable), 0u);
  EXPECT_EQ(reader.Read(buffer, -5, 10), 6u);
  EXPECT_TRUE(readable.calls.empty());
}

// A file passed in by pointer stays the caller's: neither Close nor the destructor closes it, and
// File still returns it after Close.
TEST(SyncFileReader, CloseLeavesAnAdoptedFileOpen) {
  MemoryFile file(Pattern(100));
  {
    SyncFileReader reader;
    ASSERT_EQ(reader.Open(&file), 0u);
    EXPECT_EQ(reader.Close(), 0u);
    EXPECT_EQ(reader.File(), &file);
  }
  EXPECT_TRUE(file.canRead());
}

TEST(SyncFileReader, ReadsARealFileByPath) {
  char path[] = "/tmp/qt_file_reader_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto bytes = Pattern(5000);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);

  SyncFileReader reader(path);
  ASSERT_NE(reader.File(), nullptr);
  EXPECT_GE(reader.BlockSize(), 512u);
  FileBuffer buffer;
  struct Case {
    int64_t position;
    size_t size;
  } cases[] = {{0, 16}, {4990, 10}, {1234, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(reader.Read(buffer, c.position, c.size), 0u);
    EXPECT_EQ(buffer.data_offset, static_cast<uint64_t>(c.position) % reader.BlockSize());
    EXPECT_TRUE(StreamHolds(buffer, bytes, c.position, c.size));
  }
  // Ten of the 20 wanted bytes lie past the end of the 5000-byte file.
  EXPECT_EQ(reader.Read(buffer, 4990, 20), 10u);
  std::remove(path);
}

TEST(AsyncFileReader, QueuesReadsAndCollectsThemPerBuffer) {
  auto bytes = Pattern(4000);
  MemoryFile file(bytes);
  AsyncFileReader reader(&file);
  FileBuffer first;
  FileBuffer second;
  ASSERT_EQ(reader.Read(first, 1000, 100), 0u);
  ASSERT_EQ(reader.Read(second, 3000, 900), 0u);
  // A buffer with an uncollected read cannot take another one; this is refused with 9 and the
  // queued read is not disturbed.
  EXPECT_EQ(reader.Read(first, 0, 10), 9u);
  // Reads may be collected in a different order from the one they were queued in.
  EXPECT_EQ(reader.WaitForRead(second), 0u);
  EXPECT_TRUE(StreamHolds(second, bytes, 3000, 900));
  EXPECT_EQ(reader.WaitForRead(first), 0u);
  EXPECT_EQ(first.data_offset, 488u);
  EXPECT_EQ(first.valid_length, 100);
  EXPECT_TRUE(StreamHolds(first, bytes, 1000, 100));
  // Collecting uses the read up, so a second wait answers 8, the same as for a buffer that was
  // never queued.
  EXPECT_EQ(reader.WaitForRead(first), 8u);
  FileBuffer never;
  EXPECT_EQ(reader.WaitForRead(never), 8u);
}

TEST(AsyncFileReader, ReadsARealFileByPath) {
  char path[] = "/tmp/qt_async_reader_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto bytes = Pattern(20000);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  {
    AsyncFileReader reader(path);
    EXPECT_GE(reader.BlockSize(), 512u);
    FileBuffer buffers[3];
    const int64_t positions[] = {0, 7777, 19990};
    const size_t sizes[] = {100, 5000, 10};
    // All three are queued before the first is collected, so the results must be kept apart by
    // buffer.
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(reader.Read(buffers[i], positions[i], sizes[i]), 0u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(reader.WaitForRead(buffers[i]), 0u);
      EXPECT_TRUE(StreamHolds(buffers[i], bytes, positions[i], sizes[i]));
    }
    FileBuffer tail;
    ASSERT_EQ(reader.Read(tail, 19990, 20), 0u);
    EXPECT_EQ(reader.WaitForRead(tail), 10u);
    EXPECT_EQ(tail.valid_length, 0);
  }
  std::remove(path);
}

TEST(AsyncFileReader, ShortAndFailedReadsClearTheValidLength) {
  struct Case {
    const char* name;
    uint64_t limit;
    bool fail;
    uint32_t result;
  } cases[] = {
      {"short", 300, false, 10},
      {"failed", 0, true, 10},
      {"complete", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(Pattern(3000));
    file.limit = c.limit;
    file.fail = c.fail;
    AsyncFileReader reader(&file);
    FileBuffer buffer;
    // Queueing succeeds even for the reads that will fail; the error appears at WaitForRead.
    ASSERT_EQ(reader.Read(buffer, 1000, 100), 0u);
    EXPECT_EQ(reader.WaitForRead(buffer), c.result);
    // On failure the valid length drops to 0, so stale or partial bytes are not offered as data,
    // and the cursor fields have to agree with it.
    EXPECT_EQ(buffer.valid_length, c.result == 0 ? 100 : 0);
    EXPECT_EQ(buffer.position + buffer.remaining, static_cast<uint64_t>(buffer.valid_length));
  }
}

TEST(AsyncFileReader, RefusesWithoutAFileAndDropsUncollectedReads) {
  FileBuffer buffer;
  {
    // The cast picks the path constructor over the one taking a FileIO. A null path counts as
    // having no file, hence 1 below and not 2.
    AsyncFileReader none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.Read(buffer, 0, 10), 1u);
    AsyncFileReader missing("/nonexistent/dir/movie.mov");
    EXPECT_EQ(missing.Read(buffer, 0, 10), 2u);
    EXPECT_EQ(missing.Open(static_cast<FileIO*>(nullptr)), 1u);
  }
  MemoryFile file(Pattern(100000));
  // Declared outside the block because the reads still write into these buffers while the reader
  // is being destroyed.
  FileBuffer buffers[8];
  {
    AsyncFileReader reader(&file);
    for (size_t i = 0; i < 8; ++i)
      ASSERT_EQ(reader.Read(buffers[i], static_cast<int64_t>(i) * 10000, 9000), 0u);
  }
  // All eight requests reached the file although none was collected, so the destructor must not
  // discard queued reads before they are carried out.
  EXPECT_EQ(file.calls.size(), 8u);
  EXPECT_TRUE(file.canRead());
}
