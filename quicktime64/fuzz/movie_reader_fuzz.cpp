// Fuzzes the movie file reader on a file held in memory: the top-level walk,
// the moov parse, then every sample read and the timecode read the parsed
// tables lead to. Reads must stay inside the file whatever the tables say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/memory_file.h"

using namespace LumagridQuickTime64Atom;

using qvtest::MemoryFileIO;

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
