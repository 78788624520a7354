// Arbitrary bytes as a photo file fed to the EXIF loader, whole and in small
// pieces, with and without streaming, and the EXIF block handed to libexif.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "exif_loader.h"

namespace {

void feed(const uint8_t* data, size_t size, size_t piece, bool streaming) {
  QvExifLoader* loader = qvexif_loader_new();
  for (size_t at = 0; at < size;) {
    const size_t n = size - at < piece ? size - at : piece;
    if (qvexif_loader_write(loader, data + at, n, streaming) == 0) {
      break;
    }
    at += n;
  }
  if (ExifData* exif = qvexif_loader_get_data(loader)) {
    exif_data_unref(exif);
  }
  const uint8_t* block = nullptr;
  size_t length = 0;
  qvexif_loader_get_buf(loader, &block, &length);
  qvexif_loader_unref(loader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t piece = size > 0 ? 1 + data[0] % 31 : 1;
  for (bool streaming : {false, true}) {
    feed(data, size, 8192, streaming);
    feed(data, size, piece, streaming);
  }
  return 0;
}
