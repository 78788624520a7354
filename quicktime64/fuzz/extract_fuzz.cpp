// Track extraction of arbitrary bytes taken as a movie file: every input must
// end with a result, never a crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quicktime64/QuickTime64FileUtilities.h"

namespace {

// A readable file held in memory.
class MemoryInput : public FileIO {
 public:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {
    isOpen = 1;
    readable = 1;
  }
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offset) override {
    uint64_t count = 0;
    if (offset < size_) {
      count = length < size_ - offset ? length : size_ - offset;
      std::memcpy(buffer, data_ + offset, static_cast<size_t>(count));
    }
    if (bytesRead != nullptr)
      *bytesRead = count;
    return count == length ? 0 : 1;
  }
  uint32_t getFileSize(uint64_t* size) override {
    *size = size_;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Counts what would be sent and drops it.
class NullOutput : public FileIO {
 public:
  NullOutput() {
    isOpen = 1;
    writable = 1;
  }
  uint32_t write(const void*, uint64_t length) override {
    written += length;
    return 0;
  }
  uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte picks the track mask; the rest is the movie file.
  const uint32_t tracks = data[0] & 7u;
  MemoryInput input(data + 1, size - 1);
  NullOutput output;
  QuickTime64FileUtilities::ExtractTracks(&input, &output, tracks == 0 ? 7 : tracks, nullptr);
  return 0;
}
