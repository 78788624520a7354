// What the server's JPEG still reader needs of the shared media file readers
// (not built yet): the interpretation of the EXIF TIFF structure (image
// file directory, GPS and EXIF directories, MakerNote copy) and of the
// MakerNote into photo fields. Until they exist, these stand-ins read
// nothing and leave the reader's fields as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegReaderExifFields {
  int32_t width = -1;
  int32_t height = -1;
  bool makerMake = false;
  std::vector<uint8_t> makerNote;
};

// The TIFF structure from its byte-order mark on; byte order and the number
// 42 are checked by the reader before. Stand-in: 0, nothing filled.
int mediareaderNeeds_interpretTiff(const uint8_t* tiff, size_t length, bool bigEndian,
                                   JpegReaderExifFields* out);
// The MakerNote into the photo fields. Stand-in: nothing.
void mediareaderNeeds_interpretMakerNote(const JpegReaderExifFields& fields);
