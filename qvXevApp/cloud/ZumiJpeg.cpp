#include <memory>

#include "cloud/ZumiExtractors.h"
#include "mediareader/QVMediaFileReaderJPEG.h"
#include "quicktime64/FileIO.h"

namespace {

constexpr uint32_t kScanBytes = 5120;

}  // namespace

uint32_t JPEGMediaExtractor::extract(const std::string& path, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  std::unique_ptr<FileIO> file(new FileIO());
  if (file->openRead(path.c_str()) != 0) {
    return kZumiJpegOpen;
  }
  const uint32_t result = extract(file.get(), out);
  file->close();
  return result;
}

uint32_t JPEGMediaExtractor::extract(FileIO* file, ZumiBuffer** out) {
  if (out == nullptr || file == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  QVMediaFileReaderJPEG reader;
  const uint32_t parsed = reader.parse(file);
  if (parsed != 0) {
    return ZumiJpegResult(parsed);
  }
  const uint32_t scanLength = reader.scanDataLength;
  if (scanLength == 0) {
    return kZumiJpegOpen;
  }
  const uint32_t wanted = scanLength < kScanBytes ? scanLength : kScanBytes;
  uint8_t scan[kScanBytes];
  uint32_t got = 0;
  if (reader.readImageData(scan, wanted, &got) != 0 || got < wanted) {
    return kZumiJpegScanRead;
  }

  const uint32_t description = reader.imageDescription != nullptr ? reader.imageDescriptionLength : 0;
  const uint32_t makerNote = reader.makerNote != nullptr ? reader.makerNoteLength : 0;
  ZumiDataCollector collector;
  collector.addUInt32BE(scanLength);
  if (description != 0) {
    collector.addBytes(reader.imageDescription, description);
  }
  if (makerNote != 0) {
    // Byte 1 of the maker's own maker note carries the Keymark flag, which
    // the user may change after capture: it must not change the identity.
    ZumiBuffer copy(reader.makerNote, makerNote);
    if (reader.fromMakerCamera && makerNote >= 2) {
      copy.data[1] = 0;
    }
    collector.addBytes(copy.data, copy.size);
  }
  collector.addBytes(scan, wanted);
  // The pieces come from one EXIF segment of at most 64 KiB and 5 KiB of
  // scan data, so the total fits 32 bits.
  std::unique_ptr<ZumiBuffer> buffer(new ZumiBuffer(static_cast<uint32_t>(collector.totalSize())));
  collector.copyTo(buffer->data);
  *out = buffer.release();
  return kZumiOk;
}
