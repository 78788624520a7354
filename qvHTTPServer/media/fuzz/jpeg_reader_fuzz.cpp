// Arbitrary bytes as a photo walked by the server's JPEG reader, through a
// FileIO over memory: the marker walk, the QVMF block and its keymark flag.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg_reader.h"
#include "qvtest/memory_file.h"

using qvtest::MemoryFileIO;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileIO file(data, size);
  qvhttp::QVMediaFileReaderJPEG reader;
  reader.parse(&file);
  const uint8_t* block = nullptr;
  uint32_t length = 0;
  reader.getQVMFData(&block, &length);
  bool flag = false;
  reader.getKeymark(&flag);
  reader.close();
  return 0;
}
