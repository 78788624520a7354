// ZUMICalculator turns a media file into its ZUMI: 32 lower-case hexadecimal
// digits, the CityHash128 of a fixed selection of the file's bytes. The
// extractor is chosen by the file-name extension (case ignored). A
// calculator holds no per-file state; one thread uses it at a time, and two
// calculators may read the same file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/ZumiExtractors.h"

class FileIO;
class HashAlgorithm;

class ZUMICalculator {
 public:
  // The CityHash hasher and the extractors of the eight known extensions.
  ZUMICalculator();
  virtual ~ZUMICalculator();
  ZUMICalculator(const ZUMICalculator&) = delete;
  ZUMICalculator& operator=(const ZUMICalculator&) = delete;

  // *zumi is emptied first and stays empty on failure; with `dump` the bytes
  // are printed to standard output before they are hashed. Result codes:
  // ZumiResult.
  uint32_t calculate(const std::string& path, std::string* zumi, bool dump);
  // The same for a caller's open file, kind 0 a movie, 1 a photo. *zumi is
  // left as it was when the extraction fails.
  uint32_t calculate(FileIO* file, int kind, std::string* zumi, bool dump);

  // Takes the extractor over; one registered for an equal extension before
  // is deleted.
  void registerExtractor(MediaUniqueDataExtractor* extractor);
  // The extractor of an upper-case extension ("." included), or null.
  MediaUniqueDataExtractor* findExtractor(const std::string& extension) const;
  // The hash of the buffer's bytes into *zumi; kZumiNothingToHash without a
  // buffer.
  uint32_t hashBuffer(const ZumiBuffer* buffer, std::string* zumi);

 private:
  uint32_t finish(ZumiBuffer* buffer, std::string* zumi, bool dump);

  std::vector<std::unique_ptr<MediaUniqueDataExtractor>> extractors;
  std::unique_ptr<HashAlgorithm> hasher;
};

// The dump of the bytes: a title line, the bytes as "0x%02x " ten to a line,
// and a closing rule followed by an empty line.
std::string ZumiDumpText(const uint8_t* data, uint32_t size);
