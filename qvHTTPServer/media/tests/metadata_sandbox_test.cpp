// The metadata path through the real server, the phone asking about files
// on the sandbox's card (/tmp/fuse_d/DCIM): a video's THM thumbnail, a
// photo's EXIF thumbnail, EXIF as JSON, screennail and QVMF block, a movie's
// tracks and QVMF block, and the requests that must be refused. Photos are
// built here segment by segment, their EXIF blocks with libexif (the server's
// photo reader also reads their dimensions and MakerNote keymark); movies
// come from the movie library's test fixture.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "jpeg_reader.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "qvtest/csi_double.h"
#include "qvtest/movie_fixture.h"

namespace {

using Bytes = std::string;
using httptest::Phone;
using httptest::Response;

constexpr const char* kDir = "/tmp/fuse_d/DCIM/100ZELKO/";

std::string url(const std::string& query) {
  return "http://" + std::string(httptest::kCamera) + "/qv/qvMediaMetadata" + query;
}

Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes out = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
               static_cast<char>((payload.size() + 2) & 0xff)};
  return out + payload;
}
Bytes pattern(size_t size, int seed) {
  Bytes out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(i * 13 + seed);
  }
  return out;
}
const Bytes kSoi = "\xFF\xD8";
const Bytes kEoi = "\xFF\xD9";

void addEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, const Bytes& bytes) {
  ExifEntry* entry = exif_entry_new();
  entry->tag = tag;
  entry->format = format;
  entry->components = bytes.size() / exif_format_get_size(format);
  entry->size = static_cast<unsigned int>(bytes.size());
  entry->data = static_cast<unsigned char*>(malloc(bytes.size()));
  memcpy(entry->data, bytes.data(), bytes.size());
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_unref(entry);
}

// "Exif\0\0" and TIFF with Make, a DCF path as ImageDescription, a 100-byte
// MakerNote and a thumbnail.
Bytes exifBlock(const Bytes& thumbnail) {
  ExifData* data = exif_data_new();
  addEntry(data, EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, Bytes("Zelko", 6));
  addEntry(data, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, EXIF_FORMAT_ASCII,
           Bytes("DCIM\\100ZELKO\\A\"B", 18));
  addEntry(data, EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, pattern(100, 1));
  data->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
  memcpy(data->data, thumbnail.data(), thumbnail.size());
  data->size = static_cast<unsigned int>(thumbnail.size());
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  Bytes out(reinterpret_cast<char*>(saved), size);
  free(saved);
  exif_data_unref(data);
  return out;
}

void put(const std::string& name, const Bytes& bytes) {
  std::ofstream(kDir + name, std::ios::binary) << bytes;
}

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    ASSERT_EQ(system("rm -rf /tmp/fuse_d && mkdir -p /tmp/fuse_d/DCIM/100ZELKO"), 0);
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
  }
  std::unique_ptr<httptest::ServerScope> server_;
};

const Bytes kThumbnail = pattern(5000, 7);
const Bytes kScreennail = pattern(30000, 3);
const Bytes kQvmf = pattern(1000, 5);

Bytes photo(bool withQvmf) {
  Bytes file = kSoi + segment(0xE1, exifBlock(kThumbnail)) + segment(0xE2, kScreennail);
  if (withQvmf) {
    file += segment(0xE6, Bytes("Zelko", 6) + kQvmf);
  }
  return file + segment(0xDA, Bytes(10, '\0')) + pattern(100, 9) + kEoi;
}

TEST_F(Metadata, ThumbnailsOfVideoAndPhoto) {
  put("ZELK0001.MP4", pattern(64, 1));
  put("ZELK0001.THM", pattern(20000, 2));
  put("ZELK0002.JPG", photo(false));
  Response r = Phone({url("?p=100ZELKO/ZELK0001.MP4")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r.Header("Content-Length"), "20000");
  EXPECT_EQ(r.body, pattern(20000, 2));
  // The screennail of a video is its thumbnail too.
  EXPECT_EQ(Phone({url("?p=100ZELKO/ZELK0001.MP4&t=scr")}).body, pattern(20000, 2));

  r = Phone({url("?p=100ZELKO/ZELK0002.JPG")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Length"), "5000");
  EXPECT_EQ(r.body, kThumbnail);
}

TEST_F(Metadata, ExifAsJson) {
  put("ZELK0002.JPG", photo(false));
  put("ZELK0003.JPG", kSoi + segment(0xE0, Bytes("JFIF\0", 5)) + kEoi);
  const Response r = Phone({url("?p=100ZELKO/ZELK0002.JPG&t=exif")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  cJSON* json = cJSON_Parse(r.body.c_str());
  ASSERT_NE(json, nullptr) << r.body;
  const cJSON* exif = cJSON_GetObjectItemCaseSensitive(json, "exif");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(exif, "Make")->valuestring, "Zelko");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(exif, "ImageDescription")->valuestring,
               "DCIM\\100ZELKO\\A\"B");
  const cJSON* note = cJSON_GetObjectItemCaseSensitive(exif, "MakerNote");
  ASSERT_NE(note, nullptr) << r.body;
  std::string hex;
  for (unsigned char c : pattern(64, 1)) {
    char two[3];
    snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_EQ(note->valuestring, hex);
  cJSON_Delete(json);
  EXPECT_NE(r.body.find("\"ImageDescription\":\"DCIM\\\\100ZELKO\\\\A\\\"B\""), std::string::npos) << r.body;

  const Response none = Phone({url("?p=100ZELKO/ZELK0003.JPG&t=exif")});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"exif\":{}}\n");
}

TEST_F(Metadata, ScreennailAndQvmfOfAPhoto) {
  put("ZELK0002.JPG", photo(false));
  put("ZELK0004.JPG", photo(true));
  Response r = Phone({url("?p=100ZELKO/ZELK0004.JPG&t=scr")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Length"), "30000");
  EXPECT_EQ(r.body, kScreennail);

  r = Phone({url("?p=100ZELKO/ZELK0004.JPG&t=qvmf")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.Header("Content-Length"), "1000");
  EXPECT_EQ(r.body, kQvmf);

  r = Phone({url("?p=100ZELKO/ZELK0002.JPG&t=qvmf")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.body, "");
}

// "Exif\0\0" and TIFF as the camera writes it: Make, the pixel dimensions in
// the EXIF directory and a MakerNote whose byte 1 carries the keymark bit.
Bytes cameraExif(uint32_t width, uint32_t height, uint8_t keymark) {
  ExifData* data = exif_data_new();
  const ExifByteOrder order = exif_data_get_byte_order(data);
  const auto longValue = [order](uint32_t value) {
    unsigned char four[4];
    exif_set_long(four, order, value);
    return Bytes(reinterpret_cast<char*>(four), 4);
  };
  addEntry(data, EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, Bytes("Zelko Inc.", 11));
  addEntry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, longValue(width));
  addEntry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, longValue(height));
  addEntry(data, EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED,
           Bytes("\x0d", 1) + static_cast<char>(keymark) + pattern(30, 4));
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  Bytes out(reinterpret_cast<char*>(saved), size);
  free(saved);
  exif_data_unref(data);
  return out;
}

// The handler opens the photo through the shared EXIF interpretation: a
// camera photo gives its block, a broken TIFF header the reader's code; the
// same files read with the server's reader give the EXIF dimensions over
// the frame's and the MakerNote keymark.
TEST_F(Metadata, CameraPhotoThroughTheExifReader) {
  const Bytes frame = segment(0xC0, Bytes("\x08\x00\x08\x00\x10\x03", 6));
  const auto camera = [&](uint8_t keymark, bool withQvmf) {
    Bytes file = kSoi + segment(0xE1, cameraExif(4000, 3000, keymark)) + frame;
    if (withQvmf) {
      file += segment(0xE6, Bytes("Zelko", 6) + kQvmf);
    }
    return file + segment(0xDA, Bytes(10, '\0')) + pattern(100, 9) + kEoi;
  };
  put("ZELK0005.JPG", camera(1, true));
  put("ZELK0006.JPG", camera(0, false));
  put("ZELK0007.JPG", kSoi + segment(0xE1, Bytes("Exif\0\0IM\0\x2a\0\0\0\x08", 14)) + kEoi);

  Response r = Phone({url("?p=100ZELKO/ZELK0005.JPG&t=qvmf")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, kQvmf);
  r = Phone({url("?p=100ZELKO/ZELK0006.JPG&t=qvmf")});
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, "");
  r = Phone({url("?p=100ZELKO/ZELK0007.JPG&t=qvmf")});
  EXPECT_EQ(r.status, 500) << r.head;
  EXPECT_EQ(r.body, "{ \"message\": \"Proprietary QT file reader open failed with 16\" }");

  put("ZELK0008.JPG", camera(1, false));
  struct Case {
    const char* name;
    bool keymark;
  };
  const Case cases[] = {{"ZELK0006.JPG", false}, {"ZELK0008.JPG", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvhttp::QVMediaFileReaderJPEG reader;
    ASSERT_EQ(reader.open((kDir + std::string(c.name)).c_str()), 0);
    EXPECT_EQ(reader.width(), 4000);
    EXPECT_EQ(reader.height(), 3000);
    bool flag = !c.keymark;
    EXPECT_EQ(reader.getKeymark(&flag), 0);
    EXPECT_EQ(flag, c.keymark);
  }
}

// A camera-like movie on the card; `qvmf`, when not empty, goes into its user
// data as the QVMF atom (the moov is the file's last atom, so it is written
// again in place).
void putMovie(const std::string& name, const qtmovie::MovieRecipe& recipe, const Bytes& qvmf = Bytes()) {
  using namespace LumagridQuickTime64Atom;
  const std::string path = kDir + name;
  ASSERT_TRUE(qtmovie::WriteMovie(path, recipe));
  if (qvmf.empty()) {
    return;
  }
  std::vector<uint8_t> bytes = qtmovie::FileBytes(path);
  MovieAtom movie;
  uint64_t moovAt = 0;
  ASSERT_TRUE(qtmovie::ParseMovie(bytes, &movie, &moovAt));
  ASSERT_NE(movie.userData, nullptr);
  movie.userData->qvmfAtom.reset(new ZelkoQVMFAtom());
  movie.userData->qvmfAtom->data.assign(qvmf.begin(), qvmf.end());
  std::vector<uint8_t> moov(static_cast<size_t>(movie.Size()));
  FileBuffer buffer;
  ASSERT_EQ(buffer.Attach(moov.data(), moov.size()), 0u);
  ASSERT_EQ(movie.Write(buffer), 0u);
  bytes.resize(static_cast<size_t>(moovAt));
  bytes.insert(bytes.end(), moov.begin(), moov.end());
  put(name, Bytes(bytes.begin(), bytes.end()));
}

// The extraction stamps its movie, track and media headers with the time of
// writing: zero those stamps so two extractions a second apart compare.
std::vector<uint8_t> withoutTimes(std::vector<uint8_t> bytes) {
  for (const char* type : {"mvhd", "tkhd", "mdhd"}) {
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
      if (std::memcmp(&bytes[at], type, 4) != 0 || at + 8 >= bytes.size()) {
        continue;
      }
      const size_t stamps = bytes[at + 4] == 1 ? 16 : 8;  // version 1: 64-bit times
      for (size_t i = at + 8; i < at + 8 + stamps && i < bytes.size(); ++i) {
        bytes[i] = 0;
      }
    }
  }
  return bytes;
}

qtmovie::MovieRecipe cameraMovie() {
  qtmovie::MovieRecipe recipe;
  recipe.telemetrySamples = 20;
  recipe.timecode = true;
  return recipe;
}

TEST_F(Metadata, TracksOfAMovie) {
  putMovie("ZELK0010.MP4", cameraMovie());
  put("ZELK0001.MP4", pattern(64, 1));
  struct Case {
    const char* names;
    uint32_t flags;
    size_t tracks;  // in the answer's movie: video comes with its timecode
  };
  const Case cases[] = {
      {"video", 1, 2},
      {"%22audio,telemetry%22", 6, 2},
      {"telemetry,subtitle", 4, 1},
      {"video,audio,telemetry", 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    const std::string reference = "/tmp/reference.MP4";
    ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(std::string(kDir) + "ZELK0010.MP4", reference, c.flags,
                                                      nullptr),
              0u);
    const std::vector<uint8_t> expected = qtmovie::FileBytes(reference);
    const Response r = Phone({url("?p=100ZELKO/ZELK0010.MP4&t=tracks&trackNames=" + std::string(c.names))});
    ASSERT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.Header("Content-Length"), "");
    EXPECT_EQ(withoutTimes(std::vector<uint8_t>(r.body.begin(), r.body.end())), withoutTimes(expected));
    LumagridQuickTime64Atom::MovieAtom movie;
    ASSERT_TRUE(qtmovie::ParseMovie(std::vector<uint8_t>(r.body.begin(), r.body.end()), &movie));
    EXPECT_EQ(movie.tracks.size(), c.tracks);
  }
  // Not a movie: the extraction fails before a byte of the answer is out.
  const Response bad = Phone({url("?p=100ZELKO/ZELK0001.MP4&t=tracks&trackNames=video")});
  EXPECT_EQ(bad.status, 500) << bad.head;
  EXPECT_EQ(bad.body, "{ }\r\n");

  // A movie without a telemetry track: asked for it, alone or beside the
  // tracks it has, the same 500; its own tracks come as ever.
  qtmovie::MovieRecipe plain = cameraMovie();
  plain.telemetrySamples = 0;
  putMovie("ZELK0011.MP4", plain);
  const struct {
    const char* names;
    int status;
    size_t tracks;
  } lacking[] = {{"telemetry", 500, 0}, {"video,audio,telemetry", 500, 0}, {"video,audio", 200, 3}};
  for (const auto& c : lacking) {
    SCOPED_TRACE(c.names);
    const Response r = Phone({url("?p=100ZELKO/ZELK0011.MP4&t=tracks&trackNames=" + std::string(c.names))});
    ASSERT_EQ(r.status, c.status) << r.head;
    if (c.status != 200) {
      EXPECT_EQ(r.body, "{ }\r\n");
      continue;
    }
    LumagridQuickTime64Atom::MovieAtom movie;
    ASSERT_TRUE(qtmovie::ParseMovie(std::vector<uint8_t>(r.body.begin(), r.body.end()), &movie));
    EXPECT_EQ(movie.tracks.size(), c.tracks);
  }
}

TEST_F(Metadata, QvmfOfAMovie) {
  qtmovie::MovieRecipe bare = cameraMovie();
  bare.userData = false;
  putMovie("ZELK0010.MP4", cameraMovie(), kQvmf);
  putMovie("ZELK0011.MP4", cameraMovie());
  putMovie("ZELK0012.MP4", bare);
  put("ZELK0001.MP4", pattern(64, 1));
  const std::vector<uint8_t> whole = qtmovie::FileBytes(std::string(kDir) + "ZELK0011.MP4");
  ASSERT_GT(whole.size(), 100u);
  put("ZELK0013.MP4", Bytes(whole.begin(), whole.end() - 100));
  struct Case {
    const char* name;
    int status;
    Bytes body;
  };
  const Case cases[] = {
      {"ZELK0010.MP4", 200, kQvmf},
      {"ZELK0011.MP4", 200, ""},  // user data without QVMF
      {"ZELK0012.MP4", 200, ""},  // no user data
      {"ZELK0001.MP4", 500, "{ \"message\": \"Proprietary QT file reader open failed with 1\" }"},
      // The moov claims more than the file holds.
      {"ZELK0013.MP4", 500, "{ \"message\": \"Proprietary QT file reader open failed with 65546\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Phone({url("?p=100ZELKO/" + std::string(c.name) + "&t=qvmf")});
    ASSERT_EQ(r.status, c.status) << r.head;
    if (c.status == 200) {
      EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size()));
    }
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(Metadata, RefusedRequests) {
  put("ZELK0002.JPG", photo(false));
  put("ZELK0001.MP4", pattern(64, 1));
  put("NOTES001.TXT", "text");
  std::ofstream("/tmp/outside.JPG", std::ios::binary) << photo(false);
  ASSERT_EQ(symlink("/tmp/outside.JPG", (std::string(kDir) + "LINK0001.JPG").c_str()), 0);
  struct Case {
    const char* query;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"", 404, "{ }\r\n"},
      {"?p=100ZELKO/../100ZELKO/ZELK0002.JPG", 400, "{ }\r\n"},
      {"?p=100ZELKO/%2e%2e/x.JPG", 400, "{ }\r\n"},
      {"?t=dur", 400, "{ }\r\n"},
      {"?t=exif&t=scr&p=100ZELKO/ZELK0002.JPG", 400, "{ }\r\n"},
      {"?t=&p=100ZELKO/ZELK0002.JPG", 400, "{ }\r\n"},
      {"?p=", 400, "{ }\r\n"},
      {"?p=100ZELKO/ZELK0009.JPG", 404, "{ }\r\n"},
      {"?p=100ZELKO/NOTES001.TXT", 404, "{ }\r\n"},
      {"?p=100ZELKO/LINK0001.JPG", 404, "{ }\r\n"},
      {"?p=100ZELKO/ZELK0009.MP4&t=qvmf", 404, "{ \"message\": \"Unknown Error.\" }"},
      {"?p=100ZELKO/ZELK0001.MP4&t=tracks", 400, "{ }\r\n"},
      {"?p=100ZELKO/ZELK0001.MP4&t=tracks&trackNames=ab", 500, "{ }\r\n"},
      {"?p=100ZELKO/ZELK0001.MP4&t=tracks&trackNames=%22subtitle%22", 400, "{ }\r\n"},
      {"?p=100ZELKO/ZELK0001.MP4", 404, "{ }\r\n"},  // no THM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Response r = Phone({url(c.query)});
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, c.body);
  }
  // A value outside the table goes to the media database, "p" or not.
  const Response db = Phone({url("?t=v4info")});
  EXPECT_NE(db.status, 0);
  EXPECT_NE(db.body, "{ }\r\n");
}

// A value ends at its first decoded "%00": "ZELK0002.JPG%00.txt" names the
// photo, "exif%00x" asks for its EXIF, "%00" alone is an empty value.
TEST_F(Metadata, AFieldValueEndsAtItsFirstNul) {
  put("ZELK0002.JPG", photo(false));
  put("ZELK0001.MP4", pattern(64, 1));
  const Response thumbnailFirst = Phone({url("?p=100ZELKO/ZELK0002.JPG")});
  ASSERT_EQ(thumbnailFirst.status, 200);
  const Response cut = Phone({url("?p=100ZELKO/ZELK0002.JPG%00.txt")});
  EXPECT_EQ(cut.status, 200) << cut.head;
  EXPECT_EQ(cut.body, thumbnailFirst.body);
  const Response exifFirst = Phone({url("?t=exif&p=100ZELKO/ZELK0002.JPG")});
  ASSERT_EQ(exifFirst.status, 200);
  const Response exifCut = Phone({url("?t=exif%00x&p=100ZELKO/ZELK0002.JPG%00/x")});
  EXPECT_EQ(exifCut.status, 200) << exifCut.head;
  EXPECT_EQ(exifCut.body, exifFirst.body);
  const Response empty = Phone({url("?p=%00")});
  EXPECT_EQ(empty.status, 400) << empty.head;
  EXPECT_EQ(empty.body, "{ }\r\n");
  // The fields that only the media database reads end at their NUL too:
  // the answer is that of the value before it.
  const Response upload = Phone({url("?p=100ZELKO/ZELK0002.JPG&t=upload&status=1%00x")});
  const Response plain = Phone({url("?p=100ZELKO/ZELK0002.JPG&t=upload&status=1")});
  EXPECT_EQ(upload.status, plain.status) << upload.head;
  EXPECT_EQ(upload.body, plain.body);
  // NULs only at the end: the same photo.
  const Response trailing = Phone({url("?p=100ZELKO/ZELK0002.JPG%00")});
  EXPECT_EQ(trailing.status, 200) << trailing.head;
  EXPECT_EQ(trailing.body, thumbnailFirst.body);
  const Response trailingExif = Phone({url("?t=exif%00&p=100ZELKO/ZELK0002.JPG%00%00")});
  EXPECT_EQ(trailingExif.status, 200) << trailingExif.head;
  EXPECT_EQ(trailingExif.body, exifFirst.body);
}

}  // namespace
