// The server's JPEG reader over photos built marker by marker: the QVMF
// block of signed APP6 segments, the keymark flag taken from it or from the
// MakerNote, the dimensions from EXIF or the frame, and the walk's result
// codes.
#include "jpeg_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qvtest/jpeg_fixture.h"

namespace {

using qvhttp::QVMediaFileReaderJPEG;

using Bytes = std::string;

// The length field is big-endian and counts its own two bytes but not the marker: the ten-byte
// scan header payload gives 12, written 00 0C. A payload must stay within 65,533 bytes to fit the
// field.
Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes out = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
               static_cast<char>((payload.size() + 2) & 0xff)};
  return out + payload;
}
// The signature is "Zelko" with its closing NUL, six bytes, so the length is passed explicitly;
// the plain literal would lose the NUL.
Bytes app6(const Bytes& payload) {
  return segment(0xE6, Bytes("Zelko", 6) + payload);
}
// A DEVC holding KFLG (type B, one sample) of the given value.
Bytes kflgBlock(char value) {
  // Twelve bytes: the key, type and sample size, a big-endian count of 1, the value, and three
  // zeros that pad the data to four bytes. Literals with a NUL inside need their length given, or
  // they would end at it.
  const Bytes kflg = Bytes("KFLG") + "B\x01" + Bytes("\x00\x01", 2) + value + Bytes(3, '\0');
  // Size 4 times count 3 makes the 12 bytes of the nested KFLG. A change to the length of kflg
  // needs a change here too.
  return Bytes("DEVC") + Bytes("\x00\x04\x00\x03", 4) + kflg;
}
const Bytes kSoi = "\xFF\xD8";
const Bytes kEoi = "\xFF\xD9";

class JpegReader : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side from writing the same file. Within
  // one process the path is reused, and opening the stream truncates what the case before left.
  void SetUp() override { path_ = ::testing::TempDir() + "jpegreader_" + std::to_string(getpid()) + ".JPG"; }
  void TearDown() override { unlink(path_.c_str()); }
  // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before a reader opens it.
  void write(const Bytes& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // Returns a copy of the reader's block, with an empty string for none. The checks are EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  Bytes block(QVMediaFileReaderJPEG& reader) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(reader.getQVMFData(&data, &length), 0);
    // A missing block must be reported by both outputs together: a null pointer with a length of
    // 0, never one without the other.
    EXPECT_EQ(data == nullptr, length == 0);
    return data != nullptr ? Bytes(reinterpret_cast<const char*>(data), length) : Bytes();
  }
  std::string path_;
};

TEST_F(JpegReader, QvmfBlocks) {
  struct Case {
    const char* name;
    Bytes file;
    Bytes block;
  };
  // "signature only" expects the same answer as no block at all, since nothing follows the six
  // signature bytes. In "second wins" the later block replaces the earlier one and is not appended
  // to it.
  const Case cases[] = {
      {"one block", kSoi + app6("telemetry!") + kEoi, "telemetry!"},
      {"none", kSoi + segment(0xE0, "JFIF") + kEoi, ""},
      {"other signature", kSoi + segment(0xE6, Bytes("Other", 6) + "data") + kEoi, ""},
      {"signature only", kSoi + app6("") + kEoi, ""},
      {"second wins", kSoi + app6("first") + app6("second") + kEoi, "second"},
      {"after the scan header",
       kSoi + app6("x") + segment(0xC0, Bytes("\x08\x00\x10\x00\x20\x03", 6)) +
           segment(0xDA, Bytes(10, '\0')) + Bytes(50, '\x11') + kEoi,
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(reader.open(path_.c_str()), 0);
    EXPECT_EQ(block(reader), c.block);
    // A reader that is already open refuses another open with 10 and must be closed first. After
    // close the block is gone as well.
    EXPECT_EQ(reader.open(path_.c_str()), 10);
    reader.close();
    EXPECT_EQ(block(reader), "");
  }
}

TEST_F(JpegReader, FrameSizeScanAndScreennailOffset) {
  // In a frame header the height comes before the width: after the precision byte 08, 01 10 is 272
  // lines and 02 20 is 544 columns.
  const Bytes file = kSoi + segment(0xE2, "MPF") + segment(0xC0, Bytes("\x08\x01\x10\x02\x20\x03", 6)) +
                     segment(0xDA, Bytes(10, '\0')) + Bytes(50, '\x11') + kEoi;
  write(file);
  QVMediaFileReaderJPEG reader;
  ASSERT_EQ(reader.open(path_.c_str()), 0);
  EXPECT_EQ(reader.height(), 0x0110);
  EXPECT_EQ(reader.width(), 0x0220);
  EXPECT_EQ(reader.screennailOffset(), 2);
  // SOI takes 2 bytes, the "MPF" segment 4 + 3 = 7, the frame 4 + 6 = 10 and the scan header 4 +
  // 10 = 14, so scan data starts at 33. The length of 50 leaves out the EOI marker.
  EXPECT_EQ(reader.scanStart(), 2u + 7 + 10 + 14);
  EXPECT_EQ(reader.scanLength(), 50u);
}

TEST_F(JpegReader, WalkResults) {
  struct Case {
    const char* name;
    Bytes file;
    int rc;
  };
  // Result 16 covers both an unknown byte order and a header that ends before its directory
  // offset; 15 is for a number other than 42, here 0x2b. The last TIFF case passes although its
  // offset of 8 points to where the payload ends. The cut APP6 keeps 60 of 112 bytes, fewer than
  // its length field announces.
  const Case cases[] = {
      {"second start of image", kSoi + kSoi + kEoi, 14},
      {"invalid marker", kSoi + Bytes("\x12\x34\x00\x04", 4) + kEoi, 7},
      {"no end of image", kSoi + segment(0xE0, "JFIF"), 7},
      {"ends inside APP6", (kSoi + app6(Bytes(100, 'q'))).substr(0, 60), 7},
      {"TIFF byte order", kSoi + segment(0xE1, Bytes("Exif\0\0XX\0\x2a", 10)) + kEoi, 16},
      {"TIFF number", kSoi + segment(0xE1, Bytes("Exif\0\0II\x2b\0\x08\0\0\0", 14)) + kEoi, 15},
      {"TIFF header cut short", kSoi + segment(0xE1, Bytes("Exif\0\0II\x2a\0", 10)) + kEoi, 16},
      {"TIFF header", kSoi + segment(0xE1, Bytes("Exif\0\0MM\0\x2a\0\0\0\x08", 14)) + kEoi, 0},
      {"empty file", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(reader.open(path_.c_str()), c.rc);
  }
  // A file that cannot be opened gives 7, the same code as an empty one or one without an end of
  // image.
  QVMediaFileReaderJPEG missing;
  EXPECT_EQ(missing.open("/nonexistent/photo.JPG"), 7);
}

TEST_F(JpegReader, KeymarkFromTheBlock) {
  QVMediaFileReaderJPEG never;
  // Starts as true so that the check below proves the failing call writes false to it.
  bool flag = true;
  EXPECT_EQ(never.getKeymark(&flag), 12);
  EXPECT_FALSE(flag);
  // Both outputs start with values a result without a block cannot have, so the last call must
  // clear them. A null argument gives 3 and leaves the other output alone, which is why length is
  // still 7 after the first call.
  const uint8_t* data = reinterpret_cast<const uint8_t*>("x");
  uint32_t length = 7;
  EXPECT_EQ(never.getQVMFData(nullptr, &length), 3);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(never.getQVMFData(&data, nullptr), 3);
  EXPECT_EQ(never.getQVMFData(&data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);

  struct Case {
    const char* name;
    Bytes file;
    bool flag;
  };
  // A KFLG of 2 reads as false, so a nonzero value is not enough. A block without KFLG, or no
  // block, is still a success with a false flag.
  const Case cases[] = {
      {"KFLG 1", kSoi + app6(kflgBlock(1)) + kEoi, true},
      {"KFLG 2", kSoi + app6(kflgBlock(2)) + kEoi, false},
      {"no KFLG", kSoi + app6(Bytes("DEVC\0\0\0\0", 8)) + kEoi, false},
      {"no block", kSoi + kEoi, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(reader.open(path_.c_str()), 0);
    // Preset to the opposite of the expected value, so a call that returns 0 without writing the
    // flag fails the case.
    flag = !c.flag;
    EXPECT_EQ(reader.getKeymark(&flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
}

Bytes text(const jpegfixture::Bytes& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}
Bytes exifSegment(const jpegfixture::ExifLayout& layout) {
  // The fixture takes the whole marker, 0xFFE1, where segment() above takes just its second byte.
  return text(jpegfixture::Segment(0xFFE1, jpegfixture::ExifPayload(layout)));
}
// SOI, the segments, a start of frame (unless width is 0), the scan, EOI.
Bytes photo(const std::vector<Bytes>& segments, uint16_t width, uint16_t height) {
  std::vector<jpegfixture::Bytes> raw;
  for (const Bytes& s : segments) {
    raw.emplace_back(s.begin(), s.end());
  }
  return text(jpegfixture::Photo(raw, width, height, 40));
}
// Mode byte, keymark byte, two setting words.
jpegfixture::Entry makerNote(uint8_t keymark) {
  // Tag 0x927C is the EXIF MakerNote. The keymark is the second of ten bytes, so a reader has to
  // check the note's length before using it.
  return jpegfixture::Undefined(0x927C, {13, keymark, 1, 0, 0, 0, 2, 0, 0, 0});
}

TEST_F(JpegReader, DimensionsFromExifBeforeTheFrame) {
  using namespace jpegfixture;
  ExifLayout ifd0;
  // Directory 0 and the EXIF directory get different sizes, and the frame a third one, so the
  // result shows which source was used.
  ifd0.ifd0 = {Long(0x0100, 4000), Long(0x0101, 3000)};
  ifd0.exif = {Long(0xA002, 640), Long(0xA003, 480)};
  ExifLayout pixel;
  pixel.exif = {Short(0xA002, 1920), Short(0xA003, 1080)};
  ExifLayout motorola;
  // The byte order is set for the layout and again for each entry; the two must agree or the
  // values would be read with their bytes swapped.
  motorola.little = false;
  motorola.ifd0 = {Short(0x0100, 1024, false), Short(0x0101, 768, false)};
  ExifLayout widthOnly;
  widthOnly.ifd0 = {Long(0x0100, 800)};
  struct Case {
    const char* name;
    Bytes file;
    int32_t width;
    int32_t height;
  };
  // Width and height are looked up separately: "height from the frame" takes 800 from EXIF and 8
  // from the frame. With no source at all both are -1, and open still succeeds.
  const Case cases[] = {
      {"directory 0 over pixel dimensions and frame", photo({exifSegment(ifd0)}, 16, 8), 4000, 3000},
      {"pixel dimensions", photo({exifSegment(pixel)}, 16, 8), 1920, 1080},
      {"big-endian", photo({exifSegment(motorola)}, 16, 8), 1024, 768},
      {"height from the frame", photo({exifSegment(widthOnly)}, 16, 8), 800, 8},
      {"no EXIF", photo({}, 16, 8), 16, 8},
      {"neither", photo({exifSegment(ExifLayout())}, 0, 0), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(reader.open(path_.c_str()), 0);
    EXPECT_EQ(reader.width(), c.width);
    EXPECT_EQ(reader.height(), c.height);
  }
}

TEST_F(JpegReader, KeymarkFromTheMakerNoteUnlessABlock) {
  using namespace jpegfixture;
  // The make belongs to directory 0 and the MakerNote to the EXIF directory, so the reader has to
  // combine the two to decide on the flag.
  const auto exif = [](const std::string& make, uint8_t keymark) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010F, make)};
    layout.exif = {makerNote(keymark)};
    return exifSegment(layout);
  };
  ExifLayout noMake;
  noMake.exif = {makerNote(1)};
  ExifLayout shortNote;
  shortNote.ifd0 = {Ascii(0x010F, "Zelko Inc.")};
  shortNote.exif = {Undefined(0x927C, {13})};
  struct Case {
    const char* name;
    Bytes file;
    bool flag;
  };
  // Only the low bit of the keymark byte counts: 3 gives true, 2 gives false. Once a block is
  // present it decides alone, so one without KFLG gives false even over a maker bit of 1.
  const Case cases[] = {
      {"maker bit 1", photo({exif("Zelko Inc.", 1)}, 8, 8), true},
      {"maker bit 1, make in capitals", photo({exif("ZELKO", 3)}, 8, 8), true},
      {"maker bit 0", photo({exif("Zelko Inc.", 2)}, 8, 8), false},
      {"another make", photo({exif("Other Co.", 1)}, 8, 8), false},
      {"no make", photo({exifSegment(noMake)}, 8, 8), false},
      {"MakerNote of one byte", photo({exifSegment(shortNote)}, 8, 8), false},
      {"block KFLG 1 over maker bit 0", photo({exif("Zelko Inc.", 0), app6(kflgBlock(1))}, 8, 8), true},
      {"block without KFLG over maker bit 1",
       photo({exif("Zelko Inc.", 1), app6(Bytes("DEVC\0\0\0\0", 8))}, 8, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    ASSERT_EQ(reader.open(path_.c_str()), 0);
    bool flag = !c.flag;
    EXPECT_EQ(reader.getKeymark(&flag), 0);
    EXPECT_EQ(flag, c.flag);
    reader.close();
    // Set to true again because a closed reader must answer like one never opened: result 12 and
    // the flag cleared.
    flag = true;
    EXPECT_EQ(reader.getKeymark(&flag), 12);
    EXPECT_FALSE(flag);
  }
}

// A bad TIFF header ends the walk, but what came before stays and the
// reader counts as parsed.
TEST_F(JpegReader, BadExifKeepsTheEarlierBlock) {
  jpegfixture::ExifLayout bad;
  bad.magic = 43;
  // The "late" block would replace the first if the walk went on past the bad EXIF, because the
  // last block wins. Finding the first one proves the walk stopped there.
  write(photo({app6(kflgBlock(1)), exifSegment(bad), app6("late")}, 8, 8));
  QVMediaFileReaderJPEG reader;
  EXPECT_EQ(reader.open(path_.c_str()), 15);
  EXPECT_EQ(block(reader), kflgBlock(1));
  bool flag = false;
  EXPECT_EQ(reader.getKeymark(&flag), 0);
  EXPECT_TRUE(flag);
}

}  // namespace
