// Fuzzes the photo reader on a file held in memory: the marker walk, the EXIF
// block, the maker note decoding, the scan-data read and both screennail
// layouts. Reads must stay inside the file and the segment buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "qvtest/memory_file.h"

using qvtest::MemoryFileIO;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  QVMediaFileReaderJPEG reader;
  reader.parse(&file);
  int32_t w = 0, h = 0;
  reader.getDimensions(&w, &h);
  uint8_t flag = 0;
  reader.getKeymark(&flag);
  std::vector<uint8_t> scan(4096);
  uint32_t got = 0;
  reader.readImageData(scan.data(), static_cast<uint32_t>(scan.size()), &got);
  reader.getScreennailDimensions(&w, &h);
  ScreennailBuffer* copy = nullptr;
  if (reader.copyScreennail(&copy) == 0)
    reader.freeBuffer(copy);
  // The other layout on the same bytes.
  reader.firmwareVersion = reader.firmwareVersion.empty() || reader.firmwareVersion >= "TN4" ? "TN3" : "TN4";
  reader.screennailLoaded = 0;
  reader.screennailParsed = 0;
  reader.getScreennailDimensions(&w, &h);
  return 0;
}
