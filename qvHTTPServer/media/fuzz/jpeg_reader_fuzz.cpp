// Arbitrary bytes as a photo walked by the server's JPEG reader, through a
// FileIO over memory: the marker walk, the QVMF block and its keymark flag.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg_reader.h"

namespace {

class MemoryFileIO : public FileIO {
 public:
  MemoryFileIO(const uint8_t* data, size_t size) : data_(data), size_(size) {
    isOpen = 1;
    readable = 1;
  }
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offset) override {
    const uint64_t available = offset < size_ ? size_ - offset : 0;
    const uint64_t n = length < available ? length : available;
    if (n > 0) {
      memcpy(buffer, data_ + offset, static_cast<size_t>(n));
    }
    position_ = offset + n;
    if (bytesRead != nullptr) {
      *bytesRead = n;
    }
    return n == length ? 0 : 1;
  }
  int64_t getFilePointerOffset() override { return static_cast<int64_t>(position_); }
  uint32_t setFilePointerOffset(int64_t offset, int32_t method) override {
    if (method == 0 && offset >= 0) {
      position_ = static_cast<uint64_t>(offset);
    } else if (method == 2) {
      position_ = size_ + static_cast<uint64_t>(offset);
    } else {
      return 3;
    }
    return 0;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  qvhttp::QVMediaFileReaderJPEG reader;
  reader.parse(&file);
  const uint8_t* block = nullptr;
  uint32_t length = 0;
  reader.getQVMFData(&block, &length);
  bool flag = false;
  reader.getKeymark(&flag);
  reader.close();
  return 0;
}
