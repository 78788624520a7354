#pragma once
// A read-only FileIO over bytes held in memory, for fuzz targets and tests of
// the media readers: every read is served from the buffer, never from a file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quicktime64/FileIO.h"

namespace qvtest {

class MemoryFileIO : public FileIO {
 public:
  MemoryFileIO(const uint8_t* data, size_t size) : data_(data), size_(size) {
    isOpen = 1;
    readable = 1;
  }
  // Short reads at the end of the bytes give 1, as a short read(2) does.
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    const uint64_t available = position_ < size_ ? size_ - position_ : 0;
    const uint64_t count = length < available ? length : available;
    if (count != 0)
      std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    if (bytesRead != nullptr)
      *bytesRead = count;
    return count == length ? 0 : 1;
  }
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) override {
    position_ = offsetFromStart;
    return read(buffer, length, bytesRead);
  }
  int64_t getFilePointerOffset() override { return static_cast<int64_t>(position_); }
  // method: 0 from the start, 1 from the position, 2 from the end; a target
  // before the start or beyond the 64-bit range is refused (3).
  uint32_t setFilePointerOffset(int64_t offset, int32_t method) override {
    const int64_t base = method == 2   ? static_cast<int64_t>(size_)
                         : method == 1 ? static_cast<int64_t>(position_)
                                       : 0;
    if (offset < -base || offset > INT64_MAX - base)
      return 3;
    position_ = static_cast<uint64_t>(base + offset);
    return 0;
  }
  bool canRead() override { return true; }
  uint32_t getFileSize(uint64_t* size) override {
    *size = size_;
    return 0;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace qvtest
