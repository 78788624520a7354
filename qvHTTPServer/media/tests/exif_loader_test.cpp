// The EXIF loader over JPEG files built segment by segment: the EXIF block
// across read pieces, screennails in one or several APP2 segments, the
// Multi-Picture index, and files that hold no screennail.
#include "exif_loader.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The big-endian length counts its own two bytes but not the marker: a payload of 16 gives 00 12.
// Payloads may hold at most 65533 bytes, which gives FF FF; a larger size would not fit the field.
Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
               static_cast<uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
// Neighbouring bytes differ by 7 modulo 256, so a shifted or dropped piece shows up in a
// comparison. For one seed a shorter pattern is a prefix of a longer one, which the truncation
// test relies on.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
const Bytes kSoi = {0xFF, 0xD8};

// An EXIF block ("Exif\0\0" and TIFF) carrying `thumbnail`.
Bytes exifBlock(const Bytes& thumbnail) {
  ExifData* data = exif_data_new();
  // The ExifData takes over this buffer and exif_data_unref frees it, so it has to come from
  // malloc rather than point into the vector.
  data->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
  memcpy(data->data, thumbnail.data(), thumbnail.size());
  data->size = static_cast<unsigned int>(thumbnail.size());
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  // The saved block belongs to the caller, so it is copied out before free.
  Bytes out(saved, saved + size);
  free(saved);
  exif_data_unref(data);
  return out;
}

class ExifLoader : public ::testing::Test {
 protected:
  // The process id keeps parallel test processes off each other's file. Tests in one process share
  // the path, and TearDown removes it even after a failed ASSERT.
  void SetUp() override { path_ = ::testing::TempDir() + "exifloader_" + std::to_string(getpid()) + ".JPG"; }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const Bytes& bytes) {
    // Opening truncates, so a test can write several files in turn; leaving the function closes
    // the stream, which flushes the bytes before the loader opens the path.
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The screennail answer as a phone sees it after the status line.
  std::string stream(bool* sent = nullptr) {
    // The first callback adds the BEGIN line and the second collects headers and image alike. An
    // empty result therefore shows that neither callback delivered anything, not even a start.
    QvExifLoader* loader = qvexif_loader_new();
    std::string out;
    const bool any = qvexif_stream_screennail(
        loader, path_.c_str(), [&out] { out += "BEGIN\n"; },
        [&out](const void* data, size_t length) {
          out.append(static_cast<const char*>(data), length);
          return true;
        });
    qvexif_loader_unref(loader);
    if (sent != nullptr) {
      *sent = any;
    }
    return out;
  }
  static std::string answer(const Bytes& image) {
    // The iterator pair keeps zero bytes, which the patterns contain; building the string from a
    // plain pointer would stop at the first one.
    return "BEGIN\nContent-Length: " + std::to_string(image.size()) + "\r\n\r\n" +
           std::string(image.begin(), image.end());
  }
  std::string path_;
};

TEST_F(ExifLoader, ThumbnailFromABlockAcrossPieces) {
  // The block starts 26 bytes into the file and is longer than 20000 bytes, so with pieces of 8192
  // it spans at least three.
  const Bytes thumbnail = pattern(20000, 3);
  write(cat({kSoi,
             segment(0xE0, pattern(16, 1)),
             segment(0xE1, exifBlock(thumbnail)),
             segment(0xDB, Bytes(64)),
             {0xFF, 0xC0, 0x00, 0x11}}));
  QvExifLoader* loader = qvexif_loader_new();
  qvexif_load_file(loader, path_.c_str());
  ExifData* data = qvexif_loader_get_data(loader);
  // The loader is released before the data is examined: the returned ExifData has its own
  // reference and must be released separately.
  qvexif_loader_unref(loader);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->size, thumbnail.size());
  EXPECT_EQ(Bytes(data->data, data->data + data->size), thumbnail);
  exif_data_unref(data);
}

// A second reference keeps the loader after one unref; a reset forgets the
// collected block (the references stay) and the loader scans afresh.
TEST_F(ExifLoader, ReferencesAndReset) {
  const Bytes thumbnail = pattern(500, 5);
  write(cat({kSoi, segment(0xE1, exifBlock(thumbnail)), {0xFF, 0xC0, 0x00, 0x11}}));
  QvExifLoader* loader = qvexif_loader_new();
  qvexif_loader_ref(loader);
  qvexif_loader_unref(loader);
  qvexif_load_file(loader, path_.c_str());
  const uint8_t* block = nullptr;
  size_t size = 0;
  qvexif_loader_get_buf(loader, &block, &size);
  EXPECT_NE(block, nullptr);
  EXPECT_GT(size, thumbnail.size());

  qvexif_loader_reset(loader);
  qvexif_loader_get_buf(loader, &block, &size);
  // Both outputs still held the values of the first call, so this shows that the getter overwrites
  // them when there is no block.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qvexif_loader_get_data(loader), nullptr);

  qvexif_load_file(loader, path_.c_str());
  ExifData* data = qvexif_loader_get_data(loader);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data->data, data->data + data->size), thumbnail);
  exif_data_unref(data);
  qvexif_loader_unref(loader);
  // These calls have no result to compare; the test passes if a null loader is simply ignored.
  qvexif_loader_ref(nullptr);
  qvexif_loader_reset(nullptr);
}

// A raw file that begins with "FUJIFILM" carries its JPEG at the offset
// named by the big-endian word at byte 84: the scan skips there.
Bytes rawFile(uint32_t jpegAt, const Bytes& jpeg) {
  Bytes out = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'};
  // The filler 0x30 brings the offset word to byte 84 and contains no 0xFF that could look like a
  // marker.
  out.resize(84, 0x30);
  out.push_back(static_cast<uint8_t>(jpegAt >> 24));
  out.push_back(static_cast<uint8_t>(jpegAt >> 16));
  out.push_back(static_cast<uint8_t>(jpegAt >> 8));
  out.push_back(static_cast<uint8_t>(jpegAt));
  // jpegAt must be at least 88, or this would cut into the offset word. For 88 it adds nothing;
  // for 10000 it adds 9912 bytes of filler.
  out.resize(jpegAt, 0x30);
  return cat({out, jpeg});
}

TEST_F(ExifLoader, RawFileWithAnEmbeddedJpeg) {
  const Bytes thumbnail = pattern(700, 4);
  const Bytes image = pattern(3000, 8);
  const Bytes jpeg =
      cat({kSoi, segment(0xE1, exifBlock(thumbnail)), segment(0xE2, image), {0xFF, 0xC0, 0x00, 0x11}});
  // The JPEG right behind the offset word, and one past the first piece.
  for (uint32_t at : {88u, 10000u}) {
    SCOPED_TRACE(at);
    write(rawFile(at, jpeg));
    QvExifLoader* loader = qvexif_loader_new();
    qvexif_load_file(loader, path_.c_str());
    ExifData* data = qvexif_loader_get_data(loader);
    qvexif_loader_unref(loader);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data->data, data->data + data->size), thumbnail);
    exif_data_unref(data);
    EXPECT_EQ(stream(), answer(image));
  }
}

TEST_F(ExifLoader, NoExifNoData) {
  write(cat({kSoi, segment(0xE0, pattern(16, 1)), {0xFF, 0xC0, 0, 0x11}}));
  QvExifLoader* loader = qvexif_loader_new();
  qvexif_load_file(loader, path_.c_str());
  EXPECT_EQ(qvexif_loader_get_data(loader), nullptr);
  qvexif_loader_unref(loader);
  // Without a loader there is no data, and loading into null must return quietly.
  EXPECT_EQ(qvexif_loader_get_data(nullptr), nullptr);
  qvexif_load_file(nullptr, path_.c_str());
}

TEST_F(ExifLoader, ScreennailInOneSegment) {
  const Bytes image = pattern(30000, 9);
  write(cat({kSoi, segment(0xE1, exifBlock(pattern(100, 1))), segment(0xE2, image), {0xFF, 0xD9}}));
  // The segment is shorter than the maximum, so the image ends with it and the end marker FF D9 is
  // not part of the answer.
  EXPECT_EQ(stream(), answer(image));
}

TEST_F(ExifLoader, ScreennailAcrossFullSegments) {
  // 65533 bytes plus the two length bytes make 65535, the largest segment. A full one means that
  // the image goes on in the next APP2, so the answer is 66533 bytes with no marker or length
  // bytes between the parts.
  const Bytes first = pattern(65533, 1);
  const Bytes second = pattern(1000, 2);
  write(cat({kSoi,
             segment(0xE1, exifBlock(pattern(100, 1))),
             segment(0xE2, first),
             segment(0xE2, second),
             {0xFF, 0xC0, 0, 0x11}}));
  EXPECT_EQ(stream(), answer(cat({first, second})));
}

TEST_F(ExifLoader, ExifSegmentEndingAtAPieceBoundary) {
  // SOI (2) + APP1 marker and length (4) + 8186 payload bytes = 8192.
  Bytes exif = exifBlock(pattern(100, 1));
  // The zeros pad the block to the exact size; the 100-byte thumbnail keeps it well below 8186, so
  // nothing is cut off.
  exif.resize(8186, 0);
  const Bytes image = pattern(5000, 4);
  const Bytes file = cat({kSoi, segment(0xE1, exif), segment(0xE2, image)});
  // Confirms the layout before the loader runs: the APP2 marker must be the very first thing in
  // the second piece.
  ASSERT_EQ(file[8192], 0xFF);
  ASSERT_EQ(file[8193], 0xE2);
  write(file);
  EXPECT_EQ(stream(), answer(image));
}

TEST_F(ExifLoader, MultiPictureIndex) {
  // The offset word sits at payload byte 82 (4 + 78), and 0x0007A120 is 500000. It is counted from
  // the start of the file, and the image runs from there to the end, here 200000 bytes.
  Bytes index = cat({{'M', 'P', 'F', 0}, Bytes(78, 0), {0x00, 0x07, 0xA1, 0x20}});  // offset 500000
  Bytes file = cat({kSoi, segment(0xE1, exifBlock(pattern(100, 1))), segment(0xE2, index)});
  const Bytes tail = pattern(700000 - file.size(), 5);
  file.insert(file.end(), tail.begin(), tail.end());
  ASSERT_EQ(file.size(), 700000u);
  write(file);
  EXPECT_EQ(stream(), answer(Bytes(file.begin() + 500000, file.end())));
}

// The handler finds the screennail under its mutex and sends it after: what
// is found stays usable once the loader is gone, the file named by an MPF
// index even once its name is removed.
TEST_F(ExifLoader, ScreennailFoundThenSentApart) {
  const auto sendTo = [](QvScreennail* found) {
    std::string out;
    qvexif_send_screennail(found, [&out](const void* data, size_t length) {
      out.append(static_cast<const char*>(data), length);
      return true;
    });
    return out;
  };
  Bytes index = cat({{'M', 'P', 'F', 0}, Bytes(78, 0), {0x00, 0x07, 0xA1, 0x20}});  // offset 500000
  Bytes file = cat({kSoi, segment(0xE2, index)});
  const Bytes tail = pattern(600000 - file.size(), 5);
  file.insert(file.end(), tail.begin(), tail.end());
  write(file);
  QvScreennail found;
  QvExifLoader* loader = qvexif_loader_new();
  ASSERT_TRUE(qvexif_find_screennail(loader, path_.c_str(), &found));
  qvexif_loader_unref(loader);
  // On POSIX this removes only the name; the file stays readable through the handle kept in found.
  unlink(path_.c_str());
  EXPECT_NE(found.file, nullptr);
  // The file has 600000 bytes and the image starts at 500000, which leaves 100000.
  EXPECT_EQ(found.length, 100000u);
  // Sending has no start callback, unlike streaming, so the BEGIN line is added here to match
  // answer().
  EXPECT_EQ("BEGIN\n" + sendTo(&found), answer(Bytes(file.begin() + 500000, file.end())));
  // Sending gives up the file, so the same record can take the next result.
  EXPECT_EQ(found.file, nullptr);

  const Bytes image = pattern(30000, 9);
  write(cat({kSoi, segment(0xE2, image), {0xFF, 0xD9}}));
  loader = qvexif_loader_new();
  ASSERT_TRUE(qvexif_find_screennail(loader, path_.c_str(), &found));
  qvexif_loader_unref(loader);
  // An image held in the segments themselves needs no open file; it is kept in the record and
  // outlives the loader.
  EXPECT_EQ(found.file, nullptr);
  EXPECT_EQ("BEGIN\n" + sendTo(&found), answer(image));

  // Found and never sent: released, with nothing left open.
  loader = qvexif_loader_new();
  ASSERT_TRUE(qvexif_find_screennail(loader, path_.c_str(), &found));
  qvexif_loader_unref(loader);
  qvexif_release_screennail(&found);
  EXPECT_TRUE(found.image.empty());
}

TEST_F(ExifLoader, NothingToStream) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes beyond = cat({{'M', 'P', 'F', 0}, Bytes(78, 0), {0x7F, 0, 0, 0}});
  // The cases fail at different points: a frame header comes before the APP2 segment, a 64-byte
  // index ends before its offset word at byte 82, an offset of 0x7F000000 lies far past the end,
  // and a segment length of 1 cannot even cover its own two bytes.
  const Case cases[] = {
      {"frame before APP2", cat({kSoi,
                                 segment(0xE1, exifBlock(pattern(10, 1))),
                                 {0xFF, 0xC0, 0, 0x11},
                                 segment(0xE2, pattern(100, 1))})},
      {"short index", cat({kSoi, segment(0xE2, cat({{'M', 'P', 'F', 0}, Bytes(60, 0)}))})},
      {"index beyond the file", cat({kSoi, segment(0xE2, beyond)})},
      {"only EXIF", cat({kSoi, segment(0xE1, exifBlock(pattern(10, 1))), {0xFF, 0xD9}})},
      {"length below two", cat({kSoi, {0xFF, 0xE2, 0x00, 0x01}, pattern(100, 1)})},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    // Starts as true, so the false checked below must come from the call.
    bool sent = true;
    EXPECT_EQ(stream(&sent), "");
    EXPECT_FALSE(sent);
  }
  // A missing file gives the same empty answer as one without a screennail.
  unlink(path_.c_str());
  EXPECT_EQ(stream(), "");
}

TEST_F(ExifLoader, TruncatedScreennailSendsWhatTheFileHolds) {
  Bytes file = cat({kSoi, segment(0xE2, pattern(3000, 1))});
  // The segment still announces 3000 bytes, but of the 3006 in the file 2006 remain, 6 of them
  // SOI, marker and length. Content-Length must state the 2000 that can be sent, not the announced
  // size.
  file.resize(file.size() - 1000);
  write(file);
  EXPECT_EQ(stream(), answer(pattern(2000, 1)));
}

}  // namespace
