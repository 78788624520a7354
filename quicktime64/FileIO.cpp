/*
 * Wraps one POSIX descriptor with open, read, write, seek and size calls, and adds a variant that
 * knows the file's preferred block size. The open calls set the flags that the transfer calls
 * check first, so a transfer in the wrong mode returns 3 without touching the descriptor, while 1
 * means a failed or short transfer. The offset variants seek and then run the plain transfer, so
 * they move the shared file pointer. The block variant probes the path for its block size before
 * opening and uses that size to accept reads that fall short by less than a block.
 */
#include "quicktime64/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// One system call never moves more than this; a longer request reports a
// short transfer instead of handing the kernel a length it would truncate.
constexpr uint64_t kMaxTransfer = 0x7FFFF000u;

// A request for 3221225472 bytes is cut to 2147479552, and read and write then see a count unequal
// to the length and return 1.
size_t transferLength(uint64_t length) {
  return static_cast<size_t>(length < kMaxTransfer ? length : kMaxTransfer);
}

}  // namespace

FileIO::~FileIO() {
  FileIO::close();
}

uint32_t FileIO::openRead(const char* path) {
  if (isOpen)
    close();
  if (path == nullptr)
    return 3;
  fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1)
    return 3;
  isOpen = 1;
  readable = 1;
  return 0;
}

uint32_t FileIO::openWrite(const char* path, int32_t fioows) {
  if (isOpen)
    close();
  if (path == nullptr)
    return 3;
  // With fioows 0 writes go to the end, with 1 the old contents are dropped; another value keeps
  // the contents and starts writing at offset 0.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (fioows == 0)
    flags |= O_APPEND;
  else if (fioows == 1)
    flags |= O_TRUNC;
  fd = ::open(path, flags, 0644);
  if (fd == -1)
    return 3;
  isOpen = 1;
  writable = 1;
  return 0;
}

uint32_t FileIO::openReadWrite(const char*, int32_t) {
  return 3;
}

uint32_t FileIO::close() {
  if (isOpen) {
    if (fd > 0)
      ::close(fd);
    fd = 0;
  }
  isOpen = 0;
  readable = 0;
  writable = 0;
  return 0;
}

uint32_t FileIO::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (isOpen != 1 || readable != 1)
    return 3;
  ssize_t n = ::read(fd, buffer, transferLength(length));
  // A failed call stores -1 here, which reads as all ones, so a caller that uses the count must
  // rule that value out.
  if (bytesRead != nullptr)
    *bytesRead = static_cast<uint64_t>(static_cast<int64_t>(n));
  if (n < 0 || static_cast<uint64_t>(n) != length)
    return 1;
  return 0;
}

// Seek and read are two steps on one shared position, so two threads must not use the same object
// at once. Afterwards the pointer stands behind the bytes read.
uint32_t FileIO::read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) {
  if (isOpen != 1 || readable != 1)
    return 3;
  // A larger offset would turn negative as off_t.
  if (offsetFromStart > static_cast<uint64_t>(INT64_MAX))
    return 3;
  if (::lseek(fd, static_cast<off_t>(offsetFromStart), SEEK_SET) == static_cast<off_t>(-1))
    return 3;
  return read(buffer, length, bytesRead);
}

uint32_t FileIO::write(const void* buffer, uint64_t length) {
  if (isOpen != 1 || writable != 1)
    return 3;
  ssize_t n = ::write(fd, buffer, transferLength(length));
  if (n < 0 || static_cast<uint64_t>(n) != length) {
    fprintf(stderr, "Error writing file %d\n", errno);
    return 1;
  }
  return 0;
}

uint32_t FileIO::writeAt(const void* buffer, uint64_t length, uint64_t offset) {
  if (isOpen != 1 || writable != 1)
    return 3;
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return 3;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
    return 3;
  return write(buffer, length);
}

// The positioning calls act only on a descriptor this object opened: a closed
// object holds 0 or -1, and 0 is standard input, which is not ours.
int64_t FileIO::getFilePointerOffset() {
  if (isOpen != 1)
    return -1;
  return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
}

uint32_t FileIO::setFilePointerOffset(int64_t offset, int32_t method) {
  if (method != SEEK_SET && method != SEEK_CUR && method != SEEK_END)
    return 3;
  if (isOpen != 1)
    return 3;
  if (::lseek(fd, static_cast<off_t>(offset), method) < 0)
    return 3;
  return 0;
}

bool FileIO::canRead() {
  return readable == 1;
}

bool FileIO::canWrite() {
  return writable == 1;
}

uint32_t FileIO::getFileSize(uint64_t* size) {
  if (isOpen != 1)
    return 3;
  // A regular file's size without moving the file pointer: one call, where
  // the seeks take three (movie readers ask before every sample).
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (size != nullptr)
      *size = static_cast<uint64_t>(info.st_size);
    return 0;
  }
  // For anything but a regular file the size is taken from the end offset. The old position is
  // restored afterwards, so a caller in the middle of a transfer goes on where it was.
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (size != nullptr)
    *size = static_cast<uint64_t>(static_cast<int64_t>(end));
  off_t back = ::lseek(fd, here < 0 ? 0 : here, SEEK_SET);
  if (here < 0 || end < 0 || back < 0)
    return 3;
  return 0;
}

BlockFileIO::~BlockFileIO() = default;

uint32_t BlockFileIO::getBlockSize(const char* path, uint32_t* blockSize) {
  if (path == nullptr)
    return 3;
  if (blockSize == nullptr)
    return 0;
  int probe = ::open(path, O_RDONLY | O_CLOEXEC);
  // A path that cannot be opened still counts as success with 512, so a file about to be created
  // gets through openWrite.
  if (probe == -1) {
    *blockSize = 512;
    return 0;
  }
  struct stat st;
  if (::fstat(probe, &st) == 0 && st.st_blksize > 0)
    *blockSize = static_cast<uint32_t>(st.st_blksize);
  else
    *blockSize = 512;
  ::close(probe);
  return 0;
}

uint32_t BlockFileIO::openRead(const char* path) {
  uint32_t result = getBlockSize(path, &blockSize);
  if (result != 0)
    return result;
  return FileIO::openRead(path);
}

uint32_t BlockFileIO::openWrite(const char* path, int32_t fioows) {
  uint32_t result = getBlockSize(path, &blockSize);
  if (result != 0)
    return result;
  return FileIO::openWrite(path, fioows);
}

uint32_t BlockFileIO::openReadWrite(const char* path, int32_t fioows) {
  uint32_t result = getBlockSize(path, &blockSize);
  if (result != 0)
    return result;
  return FileIO::openReadWrite(path, fioows);
}

// Turns a short read into success when less than one block is missing. With blockSize 4096 and
// length 8192, 5000 bytes leave 3192 missing and give 0, while 4000 bytes leave 4192 missing and
// give 1.
uint32_t BlockFileIO::shortReadRule(uint32_t result, uint64_t length, uint64_t bytesRead) const {
  if (result != 1)
    return result;
  // bytesRead is -1 (all ones) after a failed call, which the first test excludes.
  if (bytesRead == 0 || bytesRead > length)
    return 1;
  return length - bytesRead < blockSize ? 0 : 1;
}

uint32_t BlockFileIO::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  uint64_t count = 0;
  uint32_t result = FileIO::read(buffer, length, &count);
  if (bytesRead != nullptr)
    *bytesRead = count;
  return shortReadRule(result, length, count);
}

uint32_t BlockFileIO::read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) {
  uint64_t count = 0;
  uint32_t result = FileIO::read(buffer, length, &count, offsetFromStart);
  if (bytesRead != nullptr)
    *bytesRead = count;
  return shortReadRule(result, length, count);
}
