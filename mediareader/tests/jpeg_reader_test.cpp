/*
 * Runs the JPEG reader on photos assembled in memory and written to scratch files, then checks its
 * result codes and public fields. The fixture helpers build the segments and EXIF entries, and
 * ParseBytes covers the common case of write, open and delete. Tests that use the file again after
 * the first open keep their own PhotoFile alive instead. The cases run from a complete camera
 * photo through photos that isolate one rule to truncated, damaged and contradictory data.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "quicktime64/FileIO.h"
#include "qvtest/jpeg_fixture.h"

using namespace jpegfixture;

namespace {

// Ties the scratch file to a scope, so it is removed even when a failed ASSERT returns early from
// the test.
struct PhotoFile {
  PhotoFile(const std::string& name, const Bytes& bytes) : path(Scratch(name)) { WriteFile(path, bytes); }
  ~PhotoFile() { std::remove(path.c_str()); }
  std::string path;
};

// Least significant byte first, whatever the host order: 0x01020304 becomes 04 03 02 01.
Bytes LittleWord(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

// Maker note: byte 0 a mode code, byte 1 the keymark flag, then two
// little-endian setting words.
Bytes MakerNote(uint8_t mode, uint8_t keymark, uint32_t w0, uint32_t w1) {
  // The note is 10 bytes long, with the words at offsets 2 and 6, so neither is aligned to four
  // bytes.
  Bytes note = {mode, keymark};
  Bytes a = LittleWord(w0), b = LittleWord(w1);
  note.insert(note.end(), a.begin(), a.end());
  note.insert(note.end(), b.begin(), b.end());
  return note;
}

// A photo description with the tags the camera test checks: texts in IFD 0, focal length and maker
// note in the EXIF IFD, and a position in the south and west.
ExifLayout CameraExif() {
  ExifLayout layout;
  layout.ifd0 = {Ascii(0x010E, "summit"), Ascii(0x010F, "Zelko Inc."), Ascii(0x0110, "ZX Cam"),
                 Ascii(0x0131, "TN4.01.00.00  \r\n"), Ascii(0x0132, "2026:12:13 10:11:12")};
  // Shifts bind tighter than the ors, so this word is 0x34201 and the next one 0xE704.
  const uint32_t w0 = 1u | 2u << 8 | 4u << 12 | 1u << 16 | 1u << 17;
  const uint32_t w1 = 2u << 1 | 1u << 8 | 3u << 9 | 14u << 12;
  layout.exif = {Short(0xA405, 24), Undefined(0x927C, MakerNote(13, 1, w0, w1))};
  layout.gps = {Ascii(1, "S"), Degrees(2, 33, 30, 36), Ascii(3, "W"), Degrees(4, 70, 15, 0)};
  return layout;
}

// The photo file is deleted on return, so a test that opens the same path again needs its own
// PhotoFile.
uint32_t ParseBytes(const Bytes& bytes, QVMediaFileReaderJPEG& reader, const std::string& name) {
  PhotoFile photo(name, bytes);
  return reader.open(photo.path);
}

}  // namespace

TEST(JpegReader, CameraPhotoYieldsItsFields) {
  PhotoFile photo("camera.jpg", Photo({Segment(0xFFE0, {'J', 'F', 'I', 'F', 0}),
                                       Segment(0xFFE1, ExifPayload(CameraExif()))},
                                      4000, 3000, 3000));
  QVMediaFileReaderJPEG reader;
  ASSERT_EQ(0u, reader.open(photo.path));
  int32_t w = 0, h = 0;
  EXPECT_EQ(0u, reader.getDimensions(&w, &h));
  EXPECT_EQ(4000, w);
  EXPECT_EQ(3000, h);
  EXPECT_EQ("2026:12:13 10:11:12", reader.dateTime);
  EXPECT_EQ(1, reader.fromMakerCamera);
  // The tag was written with trailing spaces and a line end; the reader is expected to trim them.
  EXPECT_EQ("TN4.01.00.00", reader.firmwareVersion);
  EXPECT_EQ(1, reader.productLine);
  EXPECT_EQ(4, reader.generation);
  EXPECT_EQ(1, reader.subModel);
  EXPECT_EQ("ZX Cam", reader.displayName);
  EXPECT_EQ("ZX Cam", reader.shortName);
  // The length includes the terminating NUL: six letters plus one.
  ASSERT_EQ(7u, reader.imageDescriptionLength);
  EXPECT_EQ(0, std::memcmp("summit", reader.imageDescription, 7));
  EXPECT_EQ(1, reader.hasGps);
  // The S and W references turn the coordinates negative: 33 degrees 30 minutes 36 seconds becomes
  // -33.51.
  EXPECT_NEAR(-(33 + 30 / 60.0 + 36 / 3600.0), reader.latitude, 1e-9);
  EXPECT_NEAR(-(70 + 15 / 60.0), reader.longitude, 1e-9);
  EXPECT_EQ(2, reader.fovClass);

  // Maker note: mode 13 gives settingI 1, then the word rules.
  EXPECT_EQ(2u, reader.settingWordCount);
  EXPECT_EQ(1u, reader.settingI);
  EXPECT_EQ(3u, reader.settingK);
  EXPECT_EQ(4u, reader.settingJ);
  EXPECT_EQ(20u, reader.settingH);
  EXPECT_EQ(0, reader.settingB);
  EXPECT_EQ(1u, reader.settingD);
  EXPECT_EQ(800u, reader.settingF);
  EXPECT_DOUBLE_EQ(2.0, reader.settingG);
  EXPECT_EQ(1u, reader.settingE);
  EXPECT_EQ(0, reader.settingA);
  EXPECT_EQ(2u, reader.settingC);

  // Preset to a value the call should not give, so an output left unwritten would be noticed.
  uint8_t flag = 9;
  EXPECT_EQ(0u, reader.getKeymark(&flag));
  EXPECT_EQ(1, flag);

  std::vector<uint8_t> scan(5120);
  uint32_t got = 0;
  EXPECT_EQ(0u, reader.readImageData(scan.data(), 5120, &got));
  // The buffer is larger than the scan, so the count reports the 3000 bytes present, not the 5120
  // requested.
  EXPECT_EQ(3000u, got);
  // At these two positions the scan bytes equal their index, which shows that the copy starts at
  // the first scan byte and not in a header.
  EXPECT_EQ(1, scan[1]);
  EXPECT_EQ(250, scan[250]);
  // Asking for no bytes needs no buffer.
  got = 9;
  EXPECT_EQ(0u, reader.readImageData(nullptr, 0, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(7u, reader.readImageData(nullptr, 16, &got));

  // A reader that is already open refuses another open with 10. After close the getters report
  // different codes, 2 for the dimensions and 12 for the keymark.
  EXPECT_EQ(10u, reader.open(photo.path));
  reader.close();
  EXPECT_EQ(2u, reader.getDimensions(&w, &h));
  EXPECT_EQ(12u, reader.getKeymark(&flag));
}

TEST(JpegReader, StructuralErrorsGiveTheirCodes) {
  ExifLayout magic43;
  magic43.magic = 43;
  Bytes badOrder = ExifPayload(ExifLayout());
  // Offsets 6 and 7 hold the TIFF byte order mark, right after the six-byte EXIF header; IM is
  // neither II nor MM.
  badOrder[6] = 'I';
  badOrder[7] = 'M';
  // A repeated SOI is an error of its own, 14, while the last row of the table shows that a
  // missing SOI is accepted.
  Bytes secondSoi = {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9};
  Bytes invalid = {0xFF, 0xD8, 0x12, 0x34, 0x00, 0x04, 0, 0, 0xFF, 0xD9};
  Bytes ff00 = {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x04, 0, 0, 0xFF, 0xD9};
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t result;
  } cases[] = {
      {"second SOI", secondSoi, 14},
      {"TIFF magic 43", Photo({Segment(0xFFE1, ExifPayload(magic43))}, 8, 8, 10), 15},
      {"byte order IM", Photo({Segment(0xFFE1, badOrder)}, 8, 8, 10), 16},
      {"invalid marker", invalid, 7},
      {"marker FF00", ff00, 7},
      {"empty file", {}, 7},
      {"one byte", {0xFF}, 7},
      {"no EOI", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0}, 7},
      {"no SOI first", {0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xD9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(c.result, ParseBytes(c.bytes, reader, "case.jpg"));
    // A parse error leaves the reader open, even for an empty file; the result code alone tells of
    // the failure.
    EXPECT_EQ(1, reader.isOpen);
  }
  QVMediaFileReaderJPEG missing;
  // An absent file gives the same 7 as a malformed one, so the code does not tell the two apart.
  EXPECT_EQ(7u, missing.open(Scratch("absent.jpg")));
}

TEST(JpegReader, SizeFromPixelDimensionsUnlessIfd0GivesIt) {
  ExifLayout pixel;
  // The photo itself is built with size 0 by 0, which leaves these two tags as the source of the
  // size.
  pixel.exif = {Long(0xA002, 640), Long(0xA003, 480)};
  QVMediaFileReaderJPEG a;
  ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(pixel))}, 0, 0, 10), a, "a.jpg"));
  EXPECT_EQ(640, a.width);
  EXPECT_EQ(480, a.height);

  ExifLayout both = pixel;
  // Both pairs are present and differ, so 1024 by 768 in the result proves that IFD 0 wins over
  // the pixel dimensions.
  both.ifd0 = {Short(0x0100, 1024), Short(0x0101, 768)};
  QVMediaFileReaderJPEG b;
  ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(both))}, 0, 0, 10), b, "b.jpg"));
  EXPECT_EQ(1024, b.width);
  EXPECT_EQ(768, b.height);

  // Big-endian SHORT values are read from the first two bytes.
  ExifLayout motorola;
  motorola.little = false;
  motorola.ifd0 = {Short(0x0100, 1024, false), Short(0x0101, 768, false)};
  QVMediaFileReaderJPEG c;
  ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(motorola))}, 0, 0, 10), c, "c.jpg"));
  // 1024 is stored as 04 00; read in the wrong byte order it would come out as 4, and 768 as 3.
  EXPECT_EQ(1024, c.width);
  EXPECT_EQ(768, c.height);
}

TEST(JpegReader, GpsNeedsAllFourTags) {
  ExifLayout layout;
  // The reference tags 1 and 3 are left out, so the hemisphere is unknown and the position does
  // not count as complete.
  layout.gps = {Degrees(2, 10, 0, 0), Degrees(4, 20, 0, 0)};
  QVMediaFileReaderJPEG reader;
  ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(layout))}, 8, 8, 10), reader, "g.jpg"));
  EXPECT_EQ(0, reader.hasGps);
  // The coordinates read stay in their fields, unsigned.
  EXPECT_DOUBLE_EQ(10.0, reader.latitude);
  EXPECT_DOUBLE_EQ(20.0, reader.longitude);
}

TEST(JpegReader, FieldOfViewClassFromFocalLength) {
  const struct {
    uint16_t focal;
    int32_t fov;
  } cases[] = {{14, 1}, {24, 2}, {50, 3}, {0, 1}};
  // A focal length of 0 falls into the same class as 14. The rows fix one value per class, not the
  // exact limits between them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focal);
    ExifLayout layout;
    layout.exif = {Short(0xA405, c.focal)};
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(layout))}, 8, 8, 10), reader, "f.jpg"));
    EXPECT_EQ(c.fov, reader.fovClass);
  }
}

TEST(JpegReader, MakerRecognisedByFiveLettersAnyCase) {
  const struct {
    const char* make;
    uint8_t maker;
  } cases[] = {{"zelko", 1}, {"ZELKO cam", 1}, {"Zelk", 0}, {"Other", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010F, c.make)};
    // One byte is too short to hold the keymark flag at offset 1; getKeymark must still succeed
    // and give 0, whichever maker is named.
    layout.exif = {Undefined(0x927C, {0x00})};
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(layout))}, 8, 8, 10), reader, "m.jpg"));
    EXPECT_EQ(c.maker, reader.fromMakerCamera);
    uint8_t flag = 7;
    EXPECT_EQ(0u, reader.getKeymark(&flag));
    EXPECT_EQ(0, flag);
  }
}

TEST(JpegReader, ParseOnCallersFileLeavesItOpen) {
  PhotoFile photo("borrowed.jpg", Photo({}, 16, 16, 100));
  FileIO io;
  ASSERT_EQ(0u, io.openRead(photo.path.c_str()));
  FileIO other;
  {
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(0u, reader.parse(&io));
    EXPECT_EQ(16, reader.width);
    // This FileIO was never opened, so parsing it fails.
    EXPECT_EQ(7u, reader.parse(&other));
    reader.close();
    // After parsing a caller's file, open is still refused with 10, even though close was called.
    EXPECT_EQ(10u, reader.open(photo.path));
  }
  // Checked after the inner scope, so neither close nor the reader's destructor may have closed
  // the caller's file.
  EXPECT_TRUE(io.isOpenFlag());
}

TEST(JpegReader, TruncatedAndDamagedPhotosGiveErrorsNotCrashes) {
  const Bytes whole =
      Photo({Segment(0xFFE1, ExifPayload(CameraExif())), Segment(0xFFE2, {'M', 'P', 'F', 0})}, 64, 48, 200);
  // The longest prefix tried has size minus 2 bytes, so at least the last two bytes of the photo
  // are missing in each round.
  for (size_t cut = 0; cut + 1 < whole.size(); cut += 3) {
    SCOPED_TRACE(cut);
    QVMediaFileReaderJPEG reader;
    const uint32_t rc =
        ParseBytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), reader, "t.jpg");
    EXPECT_NE(0u, rc);
  }
  // Overwrites one byte at a time with three values. The result of open is ignored, since some
  // changes are harmless; what counts is that the calls return and the read stays within its
  // buffer.
  for (size_t at = 0; at < whole.size(); ++at) {
    for (uint8_t value : {0x00, 0xFF, 0x7F}) {
      Bytes copy = whole;
      copy[at] = value;
      QVMediaFileReaderJPEG reader;
      PhotoFile photo("d.jpg", copy);
      reader.open(photo.path);
      int32_t w, h;
      reader.getScreennailDimensions(&w, &h);
      uint8_t scan[64];
      // Starts at 0 so that the limit check also holds when the read fails without setting it.
      uint32_t got = 0;
      reader.readImageData(scan, sizeof scan, &got);
      EXPECT_LE(got, sizeof scan);
    }
  }
}

TEST(JpegReader, ScanPastTheEndAndZeroDenominators) {
  // An SOS marker in the last two bytes: the jump to the size minus 2 would
  // land on it again; the walk ends with 7.
  {
    QVMediaFileReaderJPEG reader;
    // The FFE0 segment is empty, as its length of 2 counts just the length field, so the SOS sits
    // at offset 6, which is the file size 8 minus 2.
    EXPECT_EQ(7u, ParseBytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xDA}, reader, "sos.jpg"));
  }
  // An SOS whose header runs past the file's last two bytes: no scan data,
  // not a wrapped length of about 4 GiB.
  {
    // The SOS length 0x0100 puts the end of its header at 4 + 256 = 260, but the file has 18 bytes
    // and its last two start at 16. Unsigned, 16 - 260 would wrap around.
    Bytes bytes = {0xFF, 0xD8, 0xFF, 0xDA, 0x01, 0x00};
    bytes.resize(bytes.size() + 10, 0x11);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(0u, ParseBytes(bytes, reader, "short_sos.jpg"));
    EXPECT_EQ(0u, reader.scanDataLength);
  }
  // Seconds of 0/0: the coordinate keeps its degrees and minutes.
  {
    Bytes v;
    // Three numerator and denominator pairs: 33/1 degrees, 30/1 minutes and 0/0 seconds, giving 33
    // + 30/60 = 33.5 when the last pair is skipped.
    for (uint32_t x : {33u, 1u, 30u, 1u, 0u, 0u}) {
      Bytes w = LittleWord(x);
      v.insert(v.end(), w.begin(), w.end());
    }
    ExifLayout layout;
    // Written as a raw entry with tag 2, type 5 (RATIONAL) and count 3, because the seconds need a
    // zero denominator.
    layout.gps = {Ascii(1, "N"), Entry{2, 5, 3, v}, Ascii(3, "E"), Degrees(4, 20, 0, 0)};
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(0u, ParseBytes(Photo({Segment(0xFFE1, ExifPayload(layout))}, 8, 8, 10), reader, "z.jpg"));
    EXPECT_EQ(1, reader.hasGps);
    EXPECT_DOUBLE_EQ(33.5, reader.latitude);
    EXPECT_DOUBLE_EQ(20.0, reader.longitude);
  }
}
