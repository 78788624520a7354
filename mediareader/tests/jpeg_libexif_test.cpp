// Photos whose EXIF block is written by the system EXIF library, so the
// reader is checked against an encoder other than the test's own.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "qvtest/jpeg_fixture.h"

using namespace jpegfixture;

namespace {

// Builds the entry by hand, with the text allocated from the same ExifMem as the entry so that the
// library can free both. The terminating NUL is counted: "ZELKO" is stored as 6 components.
void AddAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const char* text) {
  ExifMem* mem = exif_mem_new_default();
  ExifEntry* entry = exif_entry_new_mem(mem);
  const size_t size = std::strlen(text) + 1;
  entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
  std::memcpy(entry->data, text, size);
  entry->size = static_cast<unsigned int>(size);
  entry->components = size;
  entry->format = EXIF_FORMAT_ASCII;
  entry->tag = tag;
  exif_content_add_entry(data->ifd[ifd], entry);
  // The IFD holds its own reference after the add, so the local ones are dropped here.
  exif_entry_unref(entry);
  exif_mem_unref(mem);
}

void AddLong(ExifData* data, ExifIfd ifd, ExifTag tag, ExifLong value) {
  ExifEntry* entry = exif_entry_new();
  // The entry must belong to an IFD before exif_entry_initialize, which takes the byte order from
  // the parent data and does nothing for an entry without a parent.
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_initialize(entry, tag);
  if (entry->format != EXIF_FORMAT_LONG || entry->data == nullptr) {
    // Some tags start as SHORT; store the value in the form the tag has.
    exif_set_short(entry->data, exif_data_get_byte_order(data), static_cast<ExifShort>(value));
  } else {
    exif_set_long(entry->data, exif_data_get_byte_order(data), value);
  }
  exif_entry_unref(entry);
}

// Returns a serialized EXIF block in the given byte order, with text tags in IFD 0 and the pixel
// size in the EXIF IFD.
Bytes LibExifBlock(ExifByteOrder order) {
  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, order);
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "ZELKO");
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MODEL, "Trail Cam");
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_SOFTWARE, "TP1.05.00.00");
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2026:12:13 08:09:10");
  AddLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, 2048);
  AddLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, 1536);
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  // The library allocates the buffer and leaves it to the caller, hence the copy into Bytes and
  // the free.
  exif_data_save_data(data, &bytes, &size);
  Bytes out(bytes, bytes + size);
  std::free(bytes);
  exif_data_unref(data);
  return out;
}

}  // namespace

TEST(JpegReaderLibExif, ReadsBlocksInBothByteOrders) {
  for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
    SCOPED_TRACE(order);
    const Bytes block = LibExifBlock(order);
    ASSERT_GT(block.size(), 6u);
    // The saved block already carries the six-byte EXIF header, so it goes into the APP1 segment
    // unchanged.
    ASSERT_EQ(0, std::memcmp(block.data(), "Exif\0\0", 6));
    const std::string path = Scratch("libexif.jpg");
    // The photo is built with size 0 by 0, so the expected 2048 by 1536 can come only from the
    // EXIF tags.
    WriteFile(path, Photo({Segment(0xFFE1, block)}, 0, 0, 64));
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(0u, reader.open(path));
    std::remove(path.c_str());
    EXPECT_EQ(2048, reader.width);
    EXPECT_EQ(1536, reader.height);
    EXPECT_EQ("2026:12:13 08:09:10", reader.dateTime);
    EXPECT_EQ(1, reader.fromMakerCamera);
    EXPECT_EQ("TP1.05.00.00", reader.firmwareVersion);
    EXPECT_EQ(2, reader.productLine);
    EXPECT_EQ(1, reader.generation);
    EXPECT_EQ(5, reader.subModel);
    EXPECT_EQ("Trail Cam", reader.displayName);
  }
}
