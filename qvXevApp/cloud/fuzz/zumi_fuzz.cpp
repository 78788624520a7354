// Fuzzes the ZUMI extractors on a file held in memory: the same bytes go to
// the photo extractor (marker walk, EXIF, scan data), the session-file
// extractor (movie walk, telemetry samples) and the movie extractor (video
// samples, sound chunks, the top-level mdat walk). Reads must stay inside
// the file and every selection inside its buffer, whatever the file says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CityHash.h"
#include "cloud/ZUMICalculator.h"
#include "qvtest/memory_file.h"

namespace {

using qvtest::MemoryFileIO;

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
