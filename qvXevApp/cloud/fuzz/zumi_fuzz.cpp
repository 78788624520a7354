// Fuzzes the ZUMI extractors on a file held in memory: the same bytes go to
// the photo extractor (marker walk, EXIF, scan data), the session-file
// extractor (movie walk, telemetry samples) and the movie extractor (video
// samples, sound chunks, the top-level mdat walk). Reads must stay inside
// the file and every selection inside its buffer, whatever the file says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cloud/ZUMICalculator.h"
#include "quicktime64/FileIO.h"

namespace {

// A read-only file over the fuzzer's bytes.
class MemoryFileIO : public FileIO {
 public:
  MemoryFileIO(const uint8_t* data, size_t size) : data_(data), size_(size) {}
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

void Run(MediaUniqueDataExtractor& extractor, const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  ZumiBuffer* out = nullptr;
  const uint32_t result = extractor.extract(&file, &out);
  std::unique_ptr<ZumiBuffer> owned(out);
  // A result and a buffer go together; every byte of the buffer is readable.
  if ((result == 0) != (out != nullptr))
    std::abort();
  if (owned) {
    CityHash hasher;
    if (hasher.hash(owned->data, owned->size).size() != 32)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JPEGMediaExtractor photo(".JPG");
  SessionFileMediaExtractor session(".SES");
  MP4MediaExtractor movie(".MP4");
  Run(photo, data, size);
  Run(session, data, size);
  Run(movie, data, size);
  return 0;
}
