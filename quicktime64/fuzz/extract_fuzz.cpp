// Track extraction of arbitrary bytes taken as a movie file: every input must
// end with a result, never a crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "qvtest/memory_file.h"

namespace {

using qvtest::MemoryFileIO;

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
  MemoryFileIO input(data + 1, size - 1);
  NullOutput output;
  QuickTime64FileUtilities::ExtractTracks(&input, &output, tracks == 0 ? 7 : tracks, nullptr);
  return 0;
}
