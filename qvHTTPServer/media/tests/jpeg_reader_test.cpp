// The server's JPEG reader over photos built marker by marker: the QVMF
// block of signed APP6 segments, the keymark flag taken from it, and the
// walk's result codes.
#include "jpeg_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

using Bytes = std::string;

Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes out = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
               static_cast<char>((payload.size() + 2) & 0xff)};
  return out + payload;
}
Bytes app6(const Bytes& payload) {
  return segment(0xE6, Bytes("Zelko", 6) + payload);
}
// A DEVC holding KFLG (type B, one sample) of the given value.
Bytes kflgBlock(char value) {
  const Bytes kflg = Bytes("KFLG") + "B\x01" + Bytes("\x00\x01", 2) + value + Bytes(3, '\0');
  return Bytes("DEVC") + Bytes("\x00\x04\x00\x03", 4) + kflg;
}
const Bytes kSoi = "\xFF\xD8";
const Bytes kEoi = "\xFF\xD9";

class JpegReader : public ::testing::Test {
 protected:
  void SetUp() override { path_ = ::testing::TempDir() + "jpegreader_" + std::to_string(getpid()) + ".JPG"; }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const Bytes& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  Bytes block(QVMediaFileReaderJPEG& reader) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(reader.getQVMFData(&data, &length), 0);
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
    EXPECT_EQ(reader.open(path_.c_str()), 10);
    reader.close();
    EXPECT_EQ(block(reader), "");
  }
}

TEST_F(JpegReader, FrameSizeScanAndScreennailOffset) {
  const Bytes file = kSoi + segment(0xE2, "MPF") + segment(0xC0, Bytes("\x08\x01\x10\x02\x20\x03", 6)) +
                     segment(0xDA, Bytes(10, '\0')) + Bytes(50, '\x11') + kEoi;
  write(file);
  QVMediaFileReaderJPEG reader;
  ASSERT_EQ(reader.open(path_.c_str()), 0);
  EXPECT_EQ(reader.height(), 0x0110);
  EXPECT_EQ(reader.width(), 0x0220);
  EXPECT_EQ(reader.screennailOffset(), 2);
  EXPECT_EQ(reader.scanStart(), 2u + 7 + 10 + 14);
  EXPECT_EQ(reader.scanLength(), 50u);
}

TEST_F(JpegReader, WalkResults) {
  struct Case {
    const char* name;
    Bytes file;
    int rc;
  };
  const Case cases[] = {
      {"second start of image", kSoi + kSoi + kEoi, 14},
      {"invalid marker", kSoi + Bytes("\x12\x34\x00\x04", 4) + kEoi, 7},
      {"no end of image", kSoi + segment(0xE0, "JFIF"), 7},
      {"ends inside APP6", (kSoi + app6(Bytes(100, 'q'))).substr(0, 60), 7},
      {"TIFF byte order", kSoi + segment(0xE1, Bytes("Exif\0\0XX\0\x2a", 10)) + kEoi, 16},
      {"TIFF number", kSoi + segment(0xE1, Bytes("Exif\0\0II\x2b\0", 10)) + kEoi, 15},
      {"TIFF header", kSoi + segment(0xE1, Bytes("Exif\0\0MM\0\x2a\0\0\0\x08", 14)) + kEoi, 0},
      {"empty file", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    QVMediaFileReaderJPEG reader;
    EXPECT_EQ(reader.open(path_.c_str()), c.rc);
  }
  QVMediaFileReaderJPEG missing;
  EXPECT_EQ(missing.open("/nonexistent/photo.JPG"), 7);
}

TEST_F(JpegReader, KeymarkFromTheBlock) {
  QVMediaFileReaderJPEG never;
  bool flag = true;
  EXPECT_EQ(never.getKeymark(&flag), 12);
  EXPECT_FALSE(flag);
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
    flag = !c.flag;
    EXPECT_EQ(reader.getKeymark(&flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
}

}  // namespace
