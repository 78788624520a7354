/*
 * Checks how the JPEG reader finds, loads and measures the screennail, a preview JPEG stored
 * inside a photo. The helpers build photos in memory in two layouts: App2Photo splits the preview
 * over APP2 segments, and MpfPhoto appends it to the file and stores its offset in an MPF segment.
 * The firmware text in the photo's EXIF data decides which layout the reader expects, so each
 * photo has to pair the two correctly. PhotoFile then puts the bytes on disk for a reader to open.
 * The failure tests damage one part of such a photo and check the result code and what the reader
 * holds afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "qvtest/jpeg_fixture.h"

using namespace jpegfixture;

namespace {

// Writes the photo at once and removes it at scope end, so each block or loop round can use its
// own file.
struct PhotoFile {
  PhotoFile(const std::string& name, const Bytes& bytes) : path(Scratch(name)) { WriteFile(path, bytes); }
  ~PhotoFile() { std::remove(path.c_str()); }
  std::string path;
};

Bytes MakerExif(const std::string& firmware) {
  ExifLayout layout;
  // Tags 0x010F and 0x0131 are the EXIF make and software texts; the second carries the firmware
  // version.
  layout.ifd0 = {Ascii(0x010F, "Zelko"), Ascii(0x0131, firmware)};
  return Segment(0xFFE1, ExifPayload(layout));
}

// A small preview whose IFD0 says 320 x 240 and whose SOF0 says 640 x 480.
Bytes Preview() {
  ExifLayout layout;
  // The two sizes differ on purpose: 320 x 240 in an answer proves that it came from IFD0 and not
  // from the frame header.
  layout.ifd0 = {Short(0x0100, 320), Short(0x0101, 240)};
  return Photo({Segment(0xFFE1, ExifPayload(layout))}, 640, 480, 40);
}

// The preview split over APP2 segments, then padding so every segment has a
// full read window behind it.
Bytes App2Photo(const Bytes& preview, size_t piece, const Bytes& afterFirstPiece = {}) {
  // The firmware segment goes ahead of the pieces, so a reader walking the file knows the layout
  // before it meets the first APP2.
  std::vector<Bytes> segments = {MakerExif("TN3.02.00.00")};
  // The last piece takes what is left: 250 bytes in pieces of 100 give 100, 100 and 50.
  for (size_t at = 0; at < preview.size(); at += piece) {
    const size_t n = std::min(piece, preview.size() - at);
    segments.push_back(Segment(
        0xFFE2, Bytes(preview.begin() + static_cast<long>(at), preview.begin() + static_cast<long>(at + n))));
    // Puts the extra segment between the first and second piece, while the parts are still being
    // collected.
    if (at == 0 && !afterFirstPiece.empty())
      segments.push_back(afterFirstPiece);
  }
  segments.push_back(Segment(0xFFE0, Bytes(65000, 0)));
  segments.push_back(Segment(0xFFE0, Bytes(65000, 0)));
  return Photo(segments, 4000, 3000, 100);
}

// The preview appended after the main image, found through an MPF segment.
Bytes MpfPhoto(const Bytes& preview, const std::string& firmware, int64_t offsetDelta = 0) {
  Bytes mpf = {'M', 'P', 'F', 0};
  // With the 2 marker and 2 length bytes the whole segment takes 128 bytes, which leaves room for
  // the offset field at byte 86.
  mpf.resize(128 - 4, 0);
  Bytes photo = Photo({MakerExif(firmware), Segment(0xFFE2, mpf)}, 4000, 3000, 100);
  // The preview is appended right at the photo's present end, so that size is its offset from the
  // file's start. This must be read before the insert below.
  const int64_t offset = static_cast<int64_t>(photo.size()) + offsetDelta;
  size_t app2 = 0;
  // Stops at the first APP2 marker, which is the MPF segment because only the EXIF segment stands
  // before it.
  for (size_t i = 0; i + 1 < photo.size(); ++i) {
    if (photo[i] == 0xFF && photo[i + 1] == 0xE2) {
      app2 = i;
      break;
    }
  }
  // Stored with the high byte first: an offset of 1000 becomes 0, 0, 3, 0xE8.
  for (int i = 0; i < 4; ++i)
    photo[app2 + 86 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
  photo.insert(photo.end(), preview.begin(), preview.end());
  return photo;
}

// Points the MPF segment of a photo built by MpfPhoto at `offset`.
void SetMpfOffset(Bytes& photo, uint32_t offset) {
  // Also looks for the letters M and P after the length bytes, so a chance FF E2 elsewhere in the
  // photo does not match.
  for (size_t i = 0; i + 8 < photo.size(); ++i) {
    if (photo[i] == 0xFF && photo[i + 1] == 0xE2 && photo[i + 4] == 'M' && photo[i + 5] == 'P') {
      for (int b = 0; b < 4; ++b)
        photo[i + 86 + b] = static_cast<uint8_t>(offset >> (24 - 8 * b));
      return;
    }
  }
}

}  // namespace

TEST(Screennail, LayoutsByFirmwareAndSizeFromIfd0) {
  const Bytes preview = Preview();
  struct Case {
    const char* name;
    Bytes photo;
  } cases[] = {{"APP2 TN3", App2Photo(preview, 100)},
               {"MPF TN4", MpfPhoto(preview, "TN4.01.00.00")},
               {"MPF TP1", MpfPhoto(preview, "TP1.01.00.00")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoFile photo("s.jpg", c.photo);
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    int32_t w = 0, h = 0;
    EXPECT_EQ(0u, reader.getScreennailDimensions(&w, &h));
    // The size from IFD0 wins over the 640 x 480 of the frame header.
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    ScreennailBuffer* own = reader.getScreennail();
    ASSERT_NE(nullptr, own);
    ASSERT_EQ(preview.size(), own->size);
    EXPECT_EQ(0, std::memcmp(preview.data(), own->data, preview.size()));
    ScreennailBuffer* copy = nullptr;
    ASSERT_EQ(0u, reader.copyScreennail(&copy));
    // After the copy is freed, the reader's own buffer must still hold the whole preview, so the
    // copy has to be memory of its own.
    EXPECT_EQ(0u, reader.freeBuffer(copy));
    EXPECT_EQ(preview.size(), reader.getScreennail()->size);
    EXPECT_EQ(0, std::memcmp(preview.data(), reader.getScreennail()->data, preview.size()));
  }
}

TEST(Screennail, FailuresGiveTheirCodes) {
  int32_t w = 0, h = 0;
  {
    // Parts adding up to one byte over the cap.
    Bytes big = {0xFF, 0xD8};
    // The resize counts the two bytes already there, so 1048575 plus the two end bytes makes
    // 1048577, one above the cap of 1048576.
    big.resize(1048577 - 2, 0x11);
    big.push_back(0xFF);
    big.push_back(0xD9);
    // This makes 16 pieces of 65000 bytes and one of 8577. Each stays below 65533, the most a JPEG
    // segment can hold.
    PhotoFile photo("big.jpg", App2Photo(big, 65000));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    EXPECT_EQ(18u, reader.getScreennailDimensions(&w, &h));
  }
  {
    // Moving the offset on by the preview's own length points it at the end of the file, where
    // nothing is left to read.
    PhotoFile photo("end.jpg", MpfPhoto(Preview(), "TN4.01.00.00", static_cast<int64_t>(Preview().size())));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    EXPECT_EQ(18u, reader.getScreennailDimensions(&w, &h));
  }
  {
    Bytes notJpeg = Preview();
    notJpeg[1] = 0x00;
    PhotoFile photo("nosoi.jpg", MpfPhoto(notJpeg, "TN4.01.00.00"));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    // Loading succeeds although the start marker is broken; only the walk for the dimensions
    // notices it.
    EXPECT_EQ(0u, reader.loadScreennail());
    EXPECT_EQ(18u, reader.getScreennailDimensions(&w, &h));
  }
  {
    PhotoFile photo("noapp2.jpg", Photo({MakerExif("TN4.01.00.00")}, 8, 8, 10));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    EXPECT_EQ(18u, reader.loadScreennail());
    ScreennailBuffer* copy = nullptr;
    EXPECT_EQ(18u, reader.copyScreennail(&copy));
    // After a failed load getScreennail still returns a buffer object, but its data pointer is
    // null.
    EXPECT_EQ(nullptr, reader.getScreennail()->data);
  }
  {
    PhotoFile photo("nofw.jpg", Photo({Segment(0xFFE2, {1, 2})}, 8, 8, 10));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    // Without a firmware text the reader cannot tell the layout, which has its own code, 13.
    EXPECT_EQ(13u, reader.loadScreennail());
  }
  QVMediaFileReaderJPEG closed;
  EXPECT_EQ(12u, closed.loadScreennail());
  EXPECT_EQ(0u, closed.freeBuffer(nullptr));
}

TEST(Screennail, App2SegmentOfLengthOneWhileCollectingGives18) {
  // Its payload length (length - 2) is negative: the size cap refuses it.
  PhotoFile photo("short.jpg", App2Photo(Preview(), 100, {0xFF, 0xE2, 0x00, 0x01}));
  QVMediaFileReaderJPEG reader;
  // The file walk stops at the bytes after the short segment (7); the
  // firmware and the first APP2 are known by then.
  EXPECT_EQ(7u, reader.open(photo.path));
  // Read straight from the member, to prove that the failed open got far enough for the load below
  // to start collecting.
  ASSERT_EQ("TN3.02.00.00", reader.firmwareVersion);
  // Capture starts after open, so messages from the stopped file walk do not mix with those of the
  // load.
  testing::internal::CaptureStderr();
  EXPECT_EQ(18u, reader.loadScreennail());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "Screennail size larger than max Screennail size of 1048576"));
  EXPECT_EQ(nullptr, reader.getScreennail()->data);
}

TEST(Screennail, NegativeMpfOffsetIsAFailedRead) {
  Bytes bytes = MpfPhoto(Preview(), "TN4.01.00.00");
  // As a signed 32-bit number this is -2147483648, a place before the file's start.
  SetMpfOffset(bytes, 0x80000000u);
  PhotoFile photo("negative.jpg", bytes);
  QVMediaFileReaderJPEG reader;
  ASSERT_EQ(0u, reader.open(photo.path));
  EXPECT_EQ(7u, reader.loadScreennail());
  EXPECT_EQ(0, reader.screennailLoaded);
  EXPECT_EQ(nullptr, reader.getScreennail()->data);
  int32_t w = 0, h = 0;
  // The load itself gave 7, but asking for the dimensions of a screennail that cannot be loaded
  // gives 18.
  EXPECT_EQ(18u, reader.getScreennailDimensions(&w, &h));
}

TEST(Screennail, WalkReportsOnlyAnExifSegmentThatRunsPastTheBytes) {
  // SOI, SOF0 of 640 x 480, then an APP1 whose length runs past the held
  // bytes: an EXIF one is a read error, any other APP1 is skipped.
  const struct {
    const char* name;
    const char* tag;
    bool reported;
  } cases[] = {{"Exif", "Exif", true}, {"XMP", "http", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes preview = {0xFF, 0xD8};
    const Bytes sof = Sof0(640, 480);
    preview.insert(preview.end(), sof.begin(), sof.end());
    // The length 0x40 claims 62 bytes of payload, but only 10 follow: the four tag letters and the
    // six bytes added last.
    preview.insert(preview.end(), {0xFF, 0xE1, 0x00, 0x40});
    preview.insert(preview.end(), c.tag, c.tag + 4);
    preview.insert(preview.end(), {0, 0, 'I', 'I', 0xFF, 0xD9});
    PhotoFile photo("past.jpg", MpfPhoto(preview, "TN4.01.00.00"));
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, reader.open(photo.path));
    int32_t w = 0, h = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, reader.getScreennailDimensions(&w, &h));
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares both ways, so the XMP case fails if the message does appear. The text is matched
    // literally, number included, so rewording the message breaks this test.
    EXPECT_EQ(c.reported, err.find("File Read error @ line:1713") != std::string::npos) << err;
    // Without a readable IFD0 the size comes from the frame header, in the reported case as well.
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
  }
}
