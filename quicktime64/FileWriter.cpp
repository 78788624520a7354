/*
 * Writes bytes from file buffers to standard output or a borrowed target, straight to a file, or
 * to a file through a staging block. Each Write gets its source pointer from sourceBytes, which
 * refuses a count the buffer cannot supply. The staging writer keeps position plus remaining equal
 * to the block's capacity and does not leave the block full between calls. Up to a block less one
 * byte can therefore be waiting in memory, and the file is complete only after Close, which the
 * destructor also calls.
 */
#include "FileWriter.h"

#include <cstdio>
#include <cstring>

using LumagridQuickTime64Atom::FileBuffer;
using LumagridQuickTime64Atom::GenericBuffer;

namespace {

// The n bytes a writer may take from a buffer: within its valid length and
// inside the memory it holds. Null when they are not all there.
const uint8_t* sourceBytes(const FileBuffer& buffer, uint32_t n) {
  // The sign is tested first, because a negative length cast to unsigned would admit nearly any
  // count.
  if (buffer.valid_length < 0 || n > static_cast<uint64_t>(buffer.valid_length))
    return nullptr;
  // Zero bytes still need a non-null answer, since the callers take null as a failure.
  if (n == 0)
    return buffer.buffer != nullptr ? buffer.buffer : reinterpret_cast<const uint8_t*>("");
  // The offset test comes before the subtraction so that it cannot wrap. With buffer_size 1000 and
  // data_offset 200, n may be at most 800.
  if (buffer.buffer == nullptr || buffer.data_offset > buffer.buffer_size ||
      n > buffer.buffer_size - buffer.data_offset)
    return nullptr;
  return buffer.buffer + buffer.data_offset;
}

}  // namespace

uint32_t StdOutFileWriter::Open(const char*) {
  return 0;
}

uint32_t StdOutFileWriter::Write(FileBuffer& buffer, uint32_t n) {
  const uint8_t* source = sourceBytes(buffer, n);
  if (source == nullptr)
    return 4;
  if (target != nullptr) {
    if (n != 0 && target->write(source, n) != 0)
      return 4;
    bytesWritten += n;
    return 0;
  }
  size_t sent = n == 0 ? 0 : fwrite(source, 1, n, stdout);
  // Bytes that did go out are counted even when the write falls short.
  bytesWritten += sent;
  return sent == n ? 0 : 4;
}

uint32_t StdOutFileWriter::WaitForWrite() {
  return 0;
}

uint32_t StdOutFileWriter::Close() {
  return 0;
}

uint64_t StdOutFileWriter::Tell() {
  return bytesWritten;
}

uint32_t StdOutFileWriter::SetFileIO(FileIO* newTarget) {
  target = newTarget;
  return 0;
}

SyncFileWriter::SyncFileWriter(const char* path) {
  if (path != nullptr)
    Open(path);
}

SyncFileWriter::~SyncFileWriter() {
  SyncFileWriter::Close();
}

uint32_t SyncFileWriter::Open(const char* path) {
  return file.openWrite(path, 1) == 0 ? 0 : 1;
}

uint32_t SyncFileWriter::Write(FileBuffer& buffer, uint32_t n) {
  if (!file.isOpenFlag() || !file.canWrite())
    return 2;
  const uint8_t* source = sourceBytes(buffer, n);
  if (source == nullptr)
    return 4;
  return file.write(source, n) == 0 ? 0 : 4;
}

uint32_t SyncFileWriter::WaitForWrite() {
  return 0;
}

uint32_t SyncFileWriter::Close() {
  file.close();
  return 0;
}

// Without an open file this is -1 cast to unsigned, the largest 64-bit value.
uint64_t SyncFileWriter::Tell() {
  return static_cast<uint64_t>(file.getFilePointerOffset());
}

uint32_t SyncFileWriter::WriteAt(FileBuffer& buffer, int64_t offset, uint32_t n) {
  if (file.setFilePointerOffset(offset, 0) != 0)
    return 4;
  return Write(buffer, n);
}

SyncBlockIOFileWriter::SyncBlockIOFileWriter(const char* path,
                                             LumagridQuickTime64Atom::GenericBufferAllocator* allocator) {
  block.allocator = allocator;
  if (path != nullptr)
    Open(path);
  granule = 512;
}

SyncBlockIOFileWriter::~SyncBlockIOFileWriter() {
  SyncBlockIOFileWriter::Close();
  // Close returns early when its flush fails, so the descriptor is closed here for that case.
  file.close();
  block.GenericBuffer::Free();
}

uint32_t SyncBlockIOFileWriter::Open(const char* path) {
  if (path == nullptr)
    return 1;
  uint32_t blockSize = 512;
  BlockFileIO::getBlockSize(path, &blockSize);
  if (blockSize == 0)
    blockSize = 512;
  granule = blockSize;
  // The block is allocated before the file is opened, so a failed allocation leaves the old file
  // contents alone.
  if (block.GenericBuffer::Alloc(blockSize, 512, nullptr) != GenericBuffer::NoError)
    return 6;
  block.data_offset = 0;
  block.position = 0;
  block.remaining = blockSize;
  block.valid_length = blockSize;
  return file.openWrite(path, 1) == 0 ? 0 : 1;
}

uint32_t SyncBlockIOFileWriter::Write(FileBuffer& buffer, uint32_t n) {
  if (!file.isOpenFlag() || !file.canWrite())
    return 2;
  const uint8_t* source = sourceBytes(buffer, n);
  if (source == nullptr)
    return 4;
  const uint64_t capacity = static_cast<uint64_t>(block.valid_length);
  // With capacity and granule 4096, position 4000 and n 10000, 96 bytes fill and send the block,
  // 8192 go straight from the source and 1712 are staged.
  if (block.position != 0) {
    const uint64_t room = static_cast<uint64_t>(block.remaining);
    if (n < room) {
      std::memcpy(block.buffer + block.position, source, n);
      block.position += n;
      block.remaining -= n;
      return 0;
    }
    std::memcpy(block.buffer + block.position, source, static_cast<size_t>(room));
    if (file.write(block.buffer, capacity) != 0)
      return 4;
    source += room;
    n -= static_cast<uint32_t>(room);
    block.position = 0;
    block.remaining = static_cast<int64_t>(capacity);
  }
  if (n == 0)
    return 0;
  // Direct writes in whole granules; the rest must fit the block even when
  // the granule is larger than a small block.
  uint64_t unit = granule != 0 && granule <= capacity ? granule : capacity;
  uint64_t direct = n / unit * unit;
  if (direct != 0 && file.write(source, direct) != 0)
    return 4;
  uint64_t rest = n - direct;
  if (rest != 0)
    std::memcpy(block.buffer, source + direct, static_cast<size_t>(rest));
  block.position = rest;
  block.remaining = static_cast<int64_t>(capacity - rest);
  return 0;
}

uint32_t SyncBlockIOFileWriter::WaitForWrite() {
  return 0;
}

uint32_t SyncBlockIOFileWriter::Close() {
  if (block.position != 0 && file.isOpenFlag()) {
    if (file.write(block.buffer, block.position) != 0)
      return 4;
  }
  block.position = 0;
  block.remaining = block.valid_length;
  file.close();
  return 0;
}

uint64_t SyncBlockIOFileWriter::Tell() {
  return static_cast<uint64_t>(file.getFilePointerOffset());
}

uint32_t SyncBlockIOFileWriter::WriteAt(FileBuffer& buffer, int64_t offset, uint32_t n) {
  if (file.setFilePointerOffset(offset, 0) != 0)
    return 4;
  return Write(buffer, n);
}
