/*
 * Turns file-style writes into a forward-only stream handed to a sender, which for a real
 * connection loops over mg_write. Construction leaves the object open for writing, so no open call
 * has to come first. Writes pass one check of the open flags and then advance position_, the value
 * that positioned writes and seeks are compared with. What a pipe cannot do is logged and answered
 * with 3; 0 means success.
 */
#include "conn_file_io.h"

#include <cerrno>
#include <cinttypes>
#include <utility>

#include "qvLog.h"

namespace {

// mg_write takes an int-sized count: larger writes go in pieces.
constexpr uint64_t kPiece = 1u << 20;

}  // namespace

// A count of zero ends the loop like any other short count, so a connection that takes nothing
// cannot keep it spinning. A buffer of 2.5 MiB goes out as 1, 1 and 0.5 MiB. An error after some
// pieces gives -1, and the count sent so far is dropped.
int64_t QVMGConnFileIO::sendToConnection(mg_connection* conn, const void* data, uint64_t length) {
  uint64_t sent = 0;
  while (sent < length) {
    const uint64_t n = length - sent < kPiece ? length - sent : kPiece;
    const int rc = mg_write(conn, static_cast<const char*>(data) + sent, static_cast<size_t>(n));
    if (rc < 0) {
      return -1;
    }
    sent += static_cast<uint64_t>(rc);
    if (static_cast<uint64_t>(rc) != n) {
      break;
    }
  }
  return static_cast<int64_t>(sent);
}

QVMGConnFileIO::QVMGConnFileIO(mg_connection* conn)
    : QVMGConnFileIO(
          [conn](const void* data, uint64_t length) { return sendToConnection(conn, data, length); }) {}

QVMGConnFileIO::QVMGConnFileIO(Sender send) : send_(std::move(send)) {
  // write() refuses unless both flags are 1, and openWrite() does not set them.
  isOpen = 1;
  writable = 1;
}

QVMGConnFileIO::~QVMGConnFileIO() = default;

uint32_t QVMGConnFileIO::openRead(const char* path) {
  QV_KLOG(2, "QVMGConnFileIO::openRead(%s) not supported", path != nullptr ? path : "(null)");
  return 3;
}

// Succeeds without doing anything: the stream is open from construction, and one that was closed
// stays closed.
uint32_t QVMGConnFileIO::openWrite(const char*, int32_t) {
  return 0;
}

uint32_t QVMGConnFileIO::openReadWrite(const char* path, int32_t fioows) {
  QV_KLOG(2, "QVMGConnFileIO::openReadWrite(%s, fioows=%d) not supported", path != nullptr ? path : "(null)",
          fioows);
  return 3;
}

// Changes the object's own state; the connection is not touched and position_ keeps its value.
uint32_t QVMGConnFileIO::close() {
  isOpen = 0;
  readable = 0;
  writable = 0;
  fd = 0;
  return 0;
}

uint32_t QVMGConnFileIO::read(void*, uint64_t, uint64_t*) {
  QV_KLOG(2, "QVMGConnFileIO::read() not supported");
  return 3;
}

uint32_t QVMGConnFileIO::read(void*, uint64_t, uint64_t*, uint64_t) {
  QV_KLOG(2, "QVMGConnFileIO::read( ..., offsetFromStart) not supported");
  return 3;
}

uint32_t QVMGConnFileIO::write(const void* buffer, uint64_t length) {
  if (isOpen != 1 || writable != 1) {
    QV_KLOG(2, "QVMGConnFileIO::File not open or writable %d", errno);
    return 3;
  }
  // An empty write does not reach the sender. A short count is a failure just like a negative one.
  const int64_t sent = length == 0 ? 0 : send_(buffer, length);
  if (sent < 0 || static_cast<uint64_t>(sent) != length) {
    QV_KLOG(2, "QVMGConnFileIO::Error writing file. errno = %d", errno);
    return 3;
  }
  position_ += length;
  return 0;
}

// With position_ at 100, 20 bytes for offset 100 are sent and move it to 120; 20 more for offset
// 100 are then refused, since sent bytes cannot be replaced.
uint32_t QVMGConnFileIO::writeAt(const void* buffer, uint64_t length, uint64_t offset) {
  if (offset == position_) {
    QV_KLOG(3, "QVMGConnFileIO::Writing to current offset %llu bytes",
            static_cast<unsigned long long>(length));
    return write(buffer, length);
  }
  if (length != 0) {
    QV_KLOG(2, "QVMGConnFileIO::Attempting to write %llu bytes to offset %lld (current offset is %lld)",
            static_cast<unsigned long long>(length), static_cast<long long>(offset),
            static_cast<long long>(position_));
    return 3;
  }
  QV_KLOG(3, "QVMGConnFileIO::Writing %llu bytes to offset %lld (current offset is %lld)",
          static_cast<unsigned long long>(length), static_cast<long long>(offset),
          static_cast<long long>(position_));
  // With nothing to send the offset does not matter, but a closed stream still gives 3.
  return write(buffer, 0);
}

int64_t QVMGConnFileIO::getFilePointerOffset() {
  return static_cast<int64_t>(position_);
}

uint32_t QVMGConnFileIO::setFilePointerOffset(int64_t offset, int32_t method) {
  const long long current = static_cast<long long>(position_);
  switch (method) {
    case 0:
      // The sign is tested first because the cast would turn a negative offset into a huge
      // position.
      if (offset >= 0 && static_cast<uint64_t>(offset) == position_) {
        QV_KLOG(3, "QVMGConnFileIO::Attempting to set file offset to current (%lld)", current);
        return 0;
      }
      QV_KLOG(2, "QVMGConnFileIO::Attempting to set file offset to %lld (current %lld)",
              static_cast<long long>(offset), current);
      return 3;
    case 1:
      QV_KLOG(2, "QVMGConnFileIO::Attempting to change file offset by %lld (current %lld)",
              static_cast<long long>(offset), current);
      return 3;
    case 2:
      QV_KLOG(2, "QVMGConnFileIO::Attempting to set file offset to end (%lld) (current %lld)",
              static_cast<long long>(offset), current);
      return 3;
    default:
      QV_KLOG(2, "QVMGConnFileIO::setFilePointerOffset(%lld, %d) - Unrecognized method",
              static_cast<long long>(offset), method);
      return 3;
  }
}

uint32_t QVMGConnFileIO::getFileSize(uint64_t*) {
  QV_KLOG(2, "QVMGConnFileIO::getFileSize() inappropriately called");
  return 3;
}
