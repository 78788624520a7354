// Byte sinks of the movie writers. Each takes a file buffer and writes n bytes
// of it, starting at data + data offset, at most its valid length. The
// interface allows a write to stay pending until WaitForWrite, but every
// writer here completes its writes before returning.
//
// Results: 0 success; 1 Open failed; 2 the file is not open for writing;
// 4 the count exceeds the buffer, or the underlying write failed or was
// short; 6 the staging block could not be allocated.
#pragma once

#include <cstdint>

#include "quicktime64/FileIO.h"
#include "quicktime64/QuickTimeFileBuffer.h"

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual uint32_t Open(const char* path) = 0;
  virtual uint32_t Write(LumagridQuickTime64Atom::FileBuffer& buffer, uint32_t n) = 0;
  virtual uint32_t WaitForWrite() = 0;
  virtual uint32_t Close() = 0;
  virtual uint64_t Tell() = 0;
};

// Sends the bytes to a borrowed FileIO (an HTTP connection, for instance), or
// to standard output without one, and counts them.
class StdOutFileWriter : public FileWriter {
 public:
  StdOutFileWriter() = default;
  uint32_t Open(const char* path) override;
  uint32_t Write(LumagridQuickTime64Atom::FileBuffer& buffer, uint32_t n) override;
  uint32_t WaitForWrite() override;
  // The target stays open: it belongs to the caller.
  uint32_t Close() override;
  uint64_t Tell() override;
  // Null returns to standard output. The writer never opens, closes or
  // deletes the target.
  uint32_t SetFileIO(FileIO* target);

 private:
  uint64_t bytesWritten = 0;
  FileIO* target = nullptr;
};

// A plain writer to a file it opens by path (created or truncated).
class SyncFileWriter : public FileWriter {
 public:
  explicit SyncFileWriter(const char* path = nullptr);
  ~SyncFileWriter() override;
  uint32_t Open(const char* path) override;
  uint32_t Write(LumagridQuickTime64Atom::FileBuffer& buffer, uint32_t n) override;
  uint32_t WaitForWrite() override;
  uint32_t Close() override;
  uint64_t Tell() override;
  uint32_t WriteAt(LumagridQuickTime64Atom::FileBuffer& buffer, int64_t offset, uint32_t n);

 private:
  FileIO file;
};

// Writes a file in whole blocks through a staging block: system writes are
// whole granules or whole blocks, except the final partial block at Close.
class SyncBlockIOFileWriter : public FileWriter {
 public:
  explicit SyncBlockIOFileWriter(const char* path = nullptr,
                                 LumagridQuickTime64Atom::GenericBufferAllocator* allocator = nullptr);
  ~SyncBlockIOFileWriter() override;
  uint32_t Open(const char* path) override;
  uint32_t Write(LumagridQuickTime64Atom::FileBuffer& buffer, uint32_t n) override;
  uint32_t WaitForWrite() override;
  // Flushes the staged bytes, then closes; 4 and still open when the flush fails.
  uint32_t Close() override;
  // The file's position; staged bytes are not counted.
  uint64_t Tell() override;
  // Staged bytes are not flushed first: they go out with the next full block,
  // at the new position.
  uint32_t WriteAt(LumagridQuickTime64Atom::FileBuffer& buffer, int64_t offset, uint32_t n);

  uint32_t stagedBytes() const { return static_cast<uint32_t>(block.position); }
  uint32_t granuleSize() const { return granule; }
  uint32_t blockCapacity() const { return static_cast<uint32_t>(block.valid_length); }

 private:
  LumagridQuickTime64Atom::FileBuffer block;
  BlockFileIO file;
  uint32_t granule = 512;
};
