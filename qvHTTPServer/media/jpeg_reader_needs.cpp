/*
 * Empty definitions: no argument is read, so the caller's fields keep their values.
 */
#include "jpeg_reader_needs.h"

int mediareaderNeeds_interpretTiff(const uint8_t*, size_t, bool, JpegReaderExifFields*) {
  return 0;
}

void mediareaderNeeds_interpretMakerNote(const JpegReaderExifFields&) {}
