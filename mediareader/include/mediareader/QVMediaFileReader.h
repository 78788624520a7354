// Readers that answer questions about the camera's media files without
// decoding them. Results are u32 codes, 0 for success.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class FileIO;

class QVMediaFileReader {
 public:
  virtual ~QVMediaFileReader() = default;
  virtual uint32_t open(const std::string& path) = 0;
  virtual uint32_t close() = 0;
};

// Classifies a path by the first extension found anywhere in its lower-case
// form: 1 .mov, 2 .avi, 3 .mp4, 7 .mxf, 5 .mts, 6 .m2ts, 4 .m2t, 8 .jpg/.jpeg.
// 3 for a null type or no match (type 0).
uint32_t getMediaTypeFromPath(const std::string& path, uint32_t* type);
