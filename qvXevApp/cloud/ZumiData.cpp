/*
 * Shared pieces under the photo, movie and session-file extractors. An extractor gathers selected
 * bytes as pieces in a collector, asks for the total, allocates one ZumiBuffer of that size and
 * has the pieces copied into it back to back. The mdat walk supplies a size that the movie and
 * session selections include, and the two mapping functions turn reader codes into the result
 * codes that the text table is indexed by.
 */
#include <cstring>

#include "cloud/ZumiExtractors.h"
#include "quicktime64/FileIO.h"
#include "qvByteOrder.h"

namespace {

// Top-level atoms looked at before the walk gives up: a camera's movie has a
// handful, so this only bounds what a crafted file of tiny atoms can make
// the walk read.
constexpr int kMaxTopLevelAtoms = 4096;

bool AllowedFirstAtom(const uint8_t* type) {
  for (const char* name : {"ftyp", "moov", "free", "wide", "mdat"}) {
    if (std::memcmp(type, name, 4) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* ZumiResultText(uint32_t result) {
  // Indexed by result code, so the order must follow ZumiResult: entry 13 is kZumiMovieData, entry
  // 22 kZumiNoTelemetry.
  static const char* const kTexts[] = {
      "success",
      "nothing to hash",
      "no output argument or no file",
      "no extractor for the extension",
      "the path has no extension",
      "photo format not supported",
      "photo read error or scan data unreadable",
      "photo or movie format error",
      "photo cannot be opened or holds no scan data",
      "photo with a misplaced SOI",
      "photo with a bad TIFF byte order",
      "photo with a bad TIFF magic number",
      "photo layout error",
      "session file cannot be opened, or no usable video or telemetry samples",
      "movie model error",
      "movie model error (3)",
      "movie model error (4)",
      "movie model error (5)",
      "not a movie: no moov found",
      "movie file cannot be read",
      "movie cannot be opened",
      "sound track without sound bytes",
      "session file without a telemetry track",
  };
  return result < sizeof kTexts / sizeof kTexts[0] ? kTexts[result] : "unknown result";
}

// Size 0 still allocates one byte, so data is never null. The zero fill matters: the movie
// extractor leaves the tail untouched after a short read.
ZumiBuffer::ZumiBuffer(uint32_t size) : data(new uint8_t[size == 0 ? 1 : size]()), size(size) {}

ZumiBuffer::ZumiBuffer(const uint8_t* bytes, uint32_t size)
    : data(new uint8_t[size == 0 ? 1 : size]), size(size) {
  if (size != 0) {
    std::memcpy(data, bytes, size);
  }
}

ZumiBuffer::~ZumiBuffer() {
  delete[] data;
}

ZumiDataCollector::~ZumiDataCollector() = default;

void ZumiDataCollector::addUInt32BE(uint32_t value) {
  // Shifts fix the byte order whatever the host: 0x12345678 is stored as 12 34 56 78.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  addBytes(bytes, 4);
}

void ZumiDataCollector::addBytes(const uint8_t* bytes, uint32_t count) {
  pieces_.emplace_back(new ZumiBuffer(bytes, count));
}

uint64_t ZumiDataCollector::totalSize() const {
  // Summed in 64 bits so that a caller can compare the total with UINT32_MAX before narrowing it.
  uint64_t total = 0;
  for (const auto& piece : pieces_) {
    total += piece->size;
  }
  return total;
}

// The destination must have room for totalSize() bytes; pieces land in the order they were added.
void ZumiDataCollector::copyTo(uint8_t* destination) const {
  for (const auto& piece : pieces_) {
    if (piece->size != 0) {
      std::memcpy(destination, piece->data, piece->size);
      destination += piece->size;
    }
  }
}

MediaUniqueDataExtractor::MediaUniqueDataExtractor(const std::string& ext) : extension(ext) {
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

MediaUniqueDataExtractor::~MediaUniqueDataExtractor() = default;

uint64_t ZumiTopLevelMdatSize(FileIO* file) {
  uint64_t position = 0;
  for (int atom = 0; atom < kMaxTopLevelAtoms; ++atom) {
    uint8_t header[16];
    uint64_t got = 0;
    // All 16 bytes are required even for an 8-byte header, so an atom starting in the file's last
    // 15 bytes ends the walk with 0.
    file->read(header, sizeof header, &got, position);
    // A failed read reports -1 as its count.
    if (got != sizeof header) {
      return 0;
    }
    uint64_t size = qv_load_be32(header);
    // Size 1 means the real size is the 64-bit value after the type: words 1 and 0x10 give
    // 0x100000010.
    if (size == 1) {
      size = static_cast<uint64_t>(qv_load_be32(header + 8)) << 32 | qv_load_be32(header + 12);
    }
    // A size of 0 ("to the end of the file") ends the walk. Any other size
    // is taken at its word, also one below its own header: the identifier
    // must come out as every other reader of the file computes it.
    if (size == 0) {
      return 0;
    }
    if (atom == 0 && !AllowedFirstAtom(header + 4)) {
      return 0;
    }
    if (std::memcmp(header + 4, "mdat", 4) == 0) {
      return size;
    }
    // Without this check the sum could wrap and send the walk back to an earlier offset.
    if (size > UINT64_MAX - position) {
      return 0;
    }
    position += size;
  }
  return 0;
}

// Codes 1, 2 and 5 are matched without the 0x10000 offset. An accessor's 1 arrives as 0x10001 and
// so becomes 13, not 18.
uint32_t ZumiMovieResult(uint32_t movieCode) {
  switch (movieCode) {
    case 0:
      return kZumiOk;
    case 5:
      return 7;
    case 0x10000:
      return 14;
    case 0x30000:
      return 15;
    case 0x40000:
      return 16;
    case 0x50000:
      return 17;
    case 1:
      return 18;
    case 2:
      return 19;
    default:
      return kZumiMovieData;
  }
}

uint32_t ZumiJpegResult(uint32_t parserCode) {
  switch (parserCode) {
    case 0:
      return kZumiOk;
    case 8:
      return 5;
    case 7:
      return kZumiJpegScanRead;
    case 4:
      return 7;
    case 14:
      return 9;
    case 16:
      return 10;
    case 15:
      return 11;
    case 17:
      return 12;
    default:
      return kZumiJpegOpen;
  }
}
