// Fuzzes the movie file reader on a file held in memory: the top-level walk,
// the moov parse, then every sample read and the timecode read the parsed
// tables lead to. Reads must stay inside the file whatever the tables say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "quicktime64/QuickTimeFileReader.h"

using namespace LumagridQuickTime64Atom;

namespace {

// A read-only file over the fuzzer's bytes.
class MemoryFileIO : public FileIO {
 public:
  MemoryFileIO(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    uint64_t available = position_ < size_ ? size_ - position_ : 0;
    uint64_t count = length < available ? length : available;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  QuickTimeFileReader reader;
  if (reader.reader.Open(&file) != 0)
    std::abort();
  FileBuffer buffer;
  uint32_t result = reader.ReadMovie(buffer);
  buffer.GenericBuffer::Free();
  if (result != 0)
    return 0;
  FileBuffer sample;
  for (uint64_t i = 0; i < 8; ++i) {
    if (reader.ReadVideoSample(i, sample) == 0 &&
        (sample.remaining < 0 ||
         sample.data_offset + static_cast<uint64_t>(sample.remaining) > sample.buffer_size))
      std::abort();
  }
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint64_t i = 0; i < 4; ++i) {
      reader.ReadCompressedSoundSample(k, i, sample);
      reader.ReadMetadataSample(k, i, sample);
    }
  }
  sample.GenericBuffer::Free();
  QuickTimeTimeCode timeCode;
  reader.ReadTimeCode(&timeCode, true);
  uint32_t value = 0;
  uint16_t small = 0;
  char name[32];
  std::set<uint32_t> tags;
  reader.GetVideoDimensions(&value, &value);
  reader.GetVideoCompressorName(name);
  reader.GetVideoSampleTiming(&value, &value);
  reader.GetSoundBitsPerSample(0, &small);
  reader.GetSoundSampleDuration(0, &value);
  reader.GetKeymarkTags(&tags);
  return 0;
}
