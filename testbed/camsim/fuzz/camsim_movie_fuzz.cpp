// What the media database reads from a movie file on the card (duration,
// picture size, frame rate, H.264 profile and level): any bytes, as a file,
// must give an answer or a refusal, never a read outside.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "camsimCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/camsim_movie_fuzz." + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  uint32_t ms = 0;
  camsim::movieDurationMs(path, &ms);
  std::remove(path.c_str());
  return 0;
}
