// Fuzzes the photo reader on a file held in memory: the marker walk, the EXIF
// block, the maker note decoding, the scan-data read and both screennail
// layouts. Reads must stay inside the file and the segment buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "quicktime64/FileIO.h"

namespace {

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
    if (base + offset < 0)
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
  size_t size_;
  uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  QVMediaFileReaderJPEG reader;
  reader.parse(&file);
  int32_t w = 0, h = 0;
  reader.getDimensions(&w, &h);
  uint8_t flag = 0;
  reader.getKeymark(&flag);
  std::vector<uint8_t> scan(4096);
  uint32_t got = 0;
  reader.readImageData(scan.data(), static_cast<uint32_t>(scan.size()), &got);
  reader.getScreennailDimensions(&w, &h);
  ScreennailBuffer* copy = nullptr;
  if (reader.copyScreennail(&copy) == 0)
    reader.freeBuffer(copy);
  // The other layout on the same bytes.
  reader.firmwareVersion = reader.firmwareVersion.empty() || reader.firmwareVersion >= "TN4" ? "TN3" : "TN4";
  reader.screennailLoaded = 0;
  reader.screennailParsed = 0;
  reader.getScreennailDimensions(&w, &h);
  return 0;
}
