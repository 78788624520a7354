// The bytes of a medium that its ZUMI is the hash of. One extractor per kind
// of file picks a small, fixed selection of bytes whatever the file size: for
// movies the heads of three video samples, some sound bytes and the media
// unique identifier; for photos the EXIF description and maker note and the
// start of the scan data; for session files ten telemetry samples. Other
// parties compute the same identifier for the same file, so the selection is
// a format and is reproduced bit for bit.
//
// Files are outside input: every size and offset taken from a file is checked
// against what the file holds and what was read, in 64 bits, and the bytes
// read stay bounded (a moov larger than the file is refused by the movie
// reader before anything is allocated for it).
//
// Ownership: an extractor hands a new ZumiBuffer to the caller, who deletes
// it. The path forms open and close their own files; the FileIO forms use the
// caller's open file and leave it open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FileIO;
class QuickTimeFileReader;

// Result codes of the extractors and of ZUMICalculator::calculate.
enum ZumiResult : uint32_t {
  kZumiOk = 0,
  kZumiNothingToHash = 1,
  kZumiNoOutput = 2,
  kZumiNoExtractor = 3,
  kZumiNoExtension = 4,
  // 5 to 12: results of the photo reader, see ZumiJpegResult.
  kZumiJpegScanRead = 6,
  kZumiJpegOpen = 8,
  // No video track, no media information or no samples, a session file that
  // cannot be opened, and every movie-layer code without a code of its own.
  kZumiMovieData = 13,
  // 14 to 19: movie-layer codes, see ZumiMovieResult.
  kZumiMovieOpen = 20,
  kZumiNoSound = 21,
  kZumiNoTelemetry = 22,
};

// A short text for a result code, for people reading a tool's output.
const char* ZumiResultText(uint32_t result);

struct ZumiBuffer {
  // `size` zero bytes.
  explicit ZumiBuffer(uint32_t size);
  // A copy of `size` bytes.
  ZumiBuffer(const uint8_t* bytes, uint32_t size);
  ~ZumiBuffer();
  ZumiBuffer(const ZumiBuffer&) = delete;
  ZumiBuffer& operator=(const ZumiBuffer&) = delete;

  uint8_t* data;
  uint32_t size;
};

// Pieces gathered one after another, then copied back to back once their
// total size is known.
class ZumiDataCollector {
 public:
  ZumiDataCollector() = default;
  virtual ~ZumiDataCollector();
  ZumiDataCollector(const ZumiDataCollector&) = delete;
  ZumiDataCollector& operator=(const ZumiDataCollector&) = delete;

  // Four bytes, most significant first.
  void addUInt32BE(uint32_t value);
  void addBytes(const uint8_t* bytes, uint32_t count);
  uint64_t totalSize() const;
  void copyTo(uint8_t* destination) const;

 private:
  std::vector<std::unique_ptr<ZumiBuffer>> pieces_;
};

class MediaUniqueDataExtractor {
 public:
  // The extension ("." included) is kept upper-cased (ASCII letters only).
  explicit MediaUniqueDataExtractor(const std::string& extension);
  virtual ~MediaUniqueDataExtractor();
  MediaUniqueDataExtractor(const MediaUniqueDataExtractor&) = delete;
  MediaUniqueDataExtractor& operator=(const MediaUniqueDataExtractor&) = delete;

  // 0 and a new buffer in *out, or a result code and *out null; a null `out`
  // gives kZumiNoOutput.
  virtual uint32_t extract(const std::string& path, ZumiBuffer** out) = 0;
  virtual uint32_t extract(FileIO* file, ZumiBuffer** out) = 0;

  const std::string& getExtension() const { return extension; }

 protected:
  std::string extension;
};

// ".JPG", ".JPEG", ".THM": BE scan length, the ImageDescription, the maker
// note with its Keymark byte blanked on the maker's photos, and up to 5120
// bytes of scan data.
class JPEGMediaExtractor : public MediaUniqueDataExtractor {
 public:
  using MediaUniqueDataExtractor::MediaUniqueDataExtractor;
  uint32_t extract(const std::string& path, ZumiBuffer** out) override;
  uint32_t extract(FileIO* file, ZumiBuffer** out) override;
};

// ".MP4", ".LRV", ".TRV", ".MOV": a 36-byte head of movie facts, up to 1024
// bytes of video samples 0, 300 and the last, up to 1024 sound bytes and the
// MUID payload. The movie reader reads atoms, `file` the sample bytes.
class MP4MediaExtractor : public MediaUniqueDataExtractor {
 public:
  using MediaUniqueDataExtractor::MediaUniqueDataExtractor;
  uint32_t extract(const std::string& path, ZumiBuffer** out) override;
  uint32_t extract(FileIO* file, ZumiBuffer** out) override;
  virtual uint32_t collect(QuickTimeFileReader& movie, FileIO* file, ZumiBuffer** out);
};

// ".SES": movie facts, the first five and the last five samples of the
// telemetry track and the MUID payload.
class SessionFileMediaExtractor : public MediaUniqueDataExtractor {
 public:
  using MediaUniqueDataExtractor::MediaUniqueDataExtractor;
  uint32_t extract(const std::string& path, ZumiBuffer** out) override;
  uint32_t extract(FileIO* file, ZumiBuffer** out) override;
  virtual uint32_t collect(QuickTimeFileReader& movie, ZumiBuffer** out);
};

// The size of the first top-level "mdat" atom (header included) found by
// walking the top-level atoms from offset 0; 0 when the walk meets no mdat,
// a short read, a size of 0 or below the header, or a first atom other than
// ftyp, moov, free, wide or mdat.
uint64_t ZumiTopLevelMdatSize(FileIO* file);

// The result code for a movie-layer code (a movie reader's or accessor's
// result, with 0x10000 added where the layer is the movie model).
uint32_t ZumiMovieResult(uint32_t movieCode);
// The result code for a result of the photo reader's parse.
uint32_t ZumiJpegResult(uint32_t parserCode);
