// What the shutter leaves on the card, on files of the test's own: the
// recording state it reports, the movie duration the media database reads,
// the maker's atoms added to a movie and the screennail added to a photo,
// the medium a recording makes whatever mode it ends in, and what a stop
// keeps of media not finished (nothing).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camsimCapture.h"
#include "qvCsiKeys.h"

namespace camsim {
namespace {

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A literal with its zero bytes.
template <size_t N>
std::string bin(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string atom(const char* type, const std::string& payload) {
  return be32(static_cast<uint32_t>(8 + payload.size())) + std::string(type, 4) + payload;
}

// A version 0 movie header: time scale and duration at payload bytes 12 and 16.
std::string mvhd(uint32_t scale, uint32_t duration) {
  return atom("mvhd", std::string(4, '\0') + std::string(8, '\0') + be32(scale) + be32(duration) +
                          std::string(80, '\0'));
}

class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/camsim_capture_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

TEST_F(CaptureFiles, MovieDurationFromTheMovieHeader) {
  const std::string ftyp = atom("ftyp", bin("isom\0\0\0\0isom"));
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    uint32_t ms;
  } cases[] = {
      {"moov last", ftyp + atom("mdat", std::string(100, 'x')) + atom("moov", mvhd(1000, 20500)), true,
       20500},
      {"moov first", ftyp + atom("moov", mvhd(90000, 180000)) + atom("mdat", "x"), true, 2000},
      {"no time scale", ftyp + atom("moov", mvhd(0, 1000)), false, 0},
      {"no movie", ftyp + atom("mdat", "x"), false, 0},
      {"atom past the end", ftyp + be32(4000) + "moov" + mvhd(1000, 5000), false, 0},
      {"atom smaller than its header", ftyp + be32(3) + "moov", false, 0},
      {"truncated header", ftyp + atom("moov", atom("mvhd", bin("\0\0\0\0"))), false, 0},
      {"not a movie", "hello", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t ms = 0;
    EXPECT_EQ(c.ok, movieDurationMs(write("m.mp4", c.bytes), &ms));
    if (c.ok) {
      EXPECT_EQ(c.ms, ms);
    }
  }
  uint32_t ms = 7;
  EXPECT_FALSE(movieDurationMs(dir_ + "/absent.mp4", &ms));
  EXPECT_EQ(7u, ms) << "a duration that cannot be read leaves the value";
}

// A track: its header's size (16.16), its handler, time scale, first
// sample duration and, when given, its sample description.
std::string trak(const char* handler, uint32_t width, uint32_t height, uint32_t scale, uint32_t delta,
                 const std::string& stsd = "") {
  const std::string tkhd = atom("tkhd", std::string(76, '\0') + be32(width << 16) + be32(height << 16));
  const std::string hdlr =
      atom("hdlr", std::string(8, '\0') + std::string(handler, 4) + std::string(13, '\0'));
  const std::string mdhd =
      atom("mdhd", std::string(12, '\0') + be32(scale) + be32(1000) + std::string(4, '\0'));
  const std::string stts = atom("stts", std::string(4, '\0') + be32(1) + be32(90) + be32(delta));
  return atom("trak", tkhd + atom("mdia", mdhd + hdlr + atom("minf", atom("stbl", stsd + stts))));
}

TEST_F(CaptureFiles, MovieSizeAndFrameRateFromTheVideoTrack) {
  const std::string ftyp = atom("ftyp", bin("isom\0\0\0\0isom"));
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    MovieInfo want;
  } cases[] = {
      {"video after sound",
       ftyp + atom("moov",
                   mvhd(1000, 3000) + trak("soun", 0, 0, 48000, 1024) + trak("vide", 1280, 720, 15360, 512)),
       true,
       {3000, 1280, 720, 30, 1}},
      {"NTSC rate",
       ftyp + atom("moov", mvhd(1000, 2000) + trak("vide", 640, 360, 30000, 1001)),
       true,
       {2000, 640, 360, 30000, 1001}},
      {"no video track",
       ftyp + atom("moov", mvhd(1000, 2000) + trak("soun", 0, 0, 48000, 1024)),
       true,
       {2000, 0, 0, 0, 0}},
      {"no sample table",
       ftyp + atom("moov", mvhd(1000, 2000) + trak("vide", 640, 360, 0, 0)),
       true,
       {2000, 640, 360, 0, 0}},
      {"track past the movie",
       ftyp + atom("moov", mvhd(1000, 2000) + be32(4000) + "trak"),
       true,
       {2000, 0, 0, 0, 0}},
      {"no movie header", ftyp + atom("moov", trak("vide", 640, 360, 30, 1)), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovieInfo info;
    ASSERT_EQ(c.ok, readMovieInfo(write("m.mp4", c.bytes), &info));
    EXPECT_EQ(c.want.durationMs, info.durationMs);
    EXPECT_EQ(c.want.width, info.width);
    EXPECT_EQ(c.want.height, info.height);
    EXPECT_EQ(c.want.fpsNum, info.fpsNum);
    EXPECT_EQ(c.want.fpsDen, info.fpsDen);
  }
}

// A sample description: version and flags, the entry count, the entries.
std::string stsd(const std::string& entries) {
  return atom("stsd", std::string(4, '\0') + be32(1) + entries);
}

// A visual sample entry: 6 reserved bytes, the data reference index, 16
// bytes of zeros, width and height, 72 dpi both ways, a reserved word, one
// frame per sample, the 32-byte compressor name, depth 24 and -1; then its
// children.
std::string visualEntry(const char* type, const std::string& children) {
  const std::string fields = std::string(6, '\0') + bin("\0\1") + std::string(16, '\0') +
                             bin("\0\x20\0\x20") + bin("\0\x48\0\0\0\x48\0\0") + std::string(4, '\0') +
                             bin("\0\1") + std::string(32, '\0') + bin("\0\x18\xff\xff");
  return atom(type, fields + children);
}

// An H.264 decoder configuration: its version, profile_idc, the constraint
// flags, level_idc, the NAL length size (4) and no parameter sets.
std::string avcC(char version, char profile, char flags, char level) {
  return atom("avcC", std::string{version, profile, flags, level, '\xff', '\xe0', '\0'});
}

TEST_F(CaptureFiles, MovieProfileAndLevelFromTheDecoderConfiguration) {
  const std::string head = atom("ftyp", bin("isom\0\0\0\0isom"));
  auto movie = [&](const std::string& traks) { return head + atom("moov", mvhd(1000, 2000) + traks); };
  auto video = [](const std::string& description) { return trak("vide", 32, 32, 30, 1, description); };
  const std::string pasp = atom("pasp", be32(1) + be32(1));
  const struct {
    const char* name;
    std::string bytes;
    uint32_t profile;
    uint32_t level;
  } cases[] = {
      {"Constrained Baseline 3.1", movie(video(stsd(visualEntry("avc1", avcC(1, 66, '\xc0', 31))))), 66, 31},
      {"High 4.1 after another child", movie(video(stsd(visualEntry("avc1", pasp + avcC(1, 100, 0, 41))))),
       100, 41},
      {"parameter sets in the stream", movie(video(stsd(visualEntry("avc3", avcC(1, 77, 0x40, 40))))), 77,
       40},
      {"the video track's, not the sound's",
       movie(trak("soun", 0, 0, 48000, 1024, stsd(visualEntry("avc1", avcC(1, 100, 0, 51)))) +
             video(stsd(visualEntry("avc1", avcC(1, 66, '\xc0', 31))))),
       66, 31},
      {"no decoder configuration", movie(video(stsd(visualEntry("avc1", pasp)))), 0, 0},
      {"not H.264", movie(video(stsd(visualEntry("hvc1", avcC(1, 1, 0, 93))))), 0, 0},
      {"unknown configuration version", movie(video(stsd(visualEntry("avc1", avcC(2, 66, 0, 31))))), 0, 0},
      {"configuration cut short", movie(video(stsd(visualEntry("avc1", atom("avcC", bin("\x01\x42\xc0")))))),
       0, 0},
      {"entry shorter than its fields", movie(video(stsd(atom("avc1", std::string(40, '\0'))))), 0, 0},
      {"entry past the description",
       movie(video(atom("stsd", std::string(4, '\0') + be32(1) + be32(200) + "avc1"))), 0, 0},
      {"no sample description", movie(video("")), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovieInfo info;
    ASSERT_TRUE(readMovieInfo(write("m.mp4", c.bytes), &info));
    EXPECT_EQ(32u, info.width) << "the track was read";
    EXPECT_EQ(c.profile, info.avcProfile);
    EXPECT_EQ(c.level, info.avcLevel);
  }
}

TEST_F(CaptureFiles, PictureSizeFromTheFrameHeader) {
  const std::string app1 = "\xFF\xE1" + bin("\x00\x08") + "Exif" + bin("\0\0");
  const std::string dht = "\xFF\xC4" + bin("\x00\x03") + "x";
  auto sof = [](uint8_t marker, uint16_t w, uint16_t h) {
    return std::string{'\xFF',
                       static_cast<char>(marker),
                       0,
                       11,
                       8,
                       static_cast<char>(h >> 8),
                       static_cast<char>(h & 0xff),
                       static_cast<char>(w >> 8),
                       static_cast<char>(w & 0xff),
                       1,
                       1,
                       0x11,
                       0};
  };
  const std::string scan = "\xFF\xDA" + bin("\x00\x02") + "\xFF\xD9";
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    uint32_t w;
    uint32_t h;
  } cases[] = {
      {"baseline after EXIF and tables", "\xFF\xD8" + app1 + dht + sof(0xC0, 2000, 1500) + scan, true, 2000,
       1500},
      {"progressive", "\xFF\xD8" + sof(0xC2, 640, 480) + scan, true, 640, 480},
      {"scan before any frame", "\xFF\xD8" + app1 + scan + sof(0xC0, 1, 1), false, 0, 0},
      {"cut in the frame header", "\xFF\xD8" + sof(0xC0, 640, 480).substr(0, 6), false, 0, 0},
      {"not a JPEG", "hello world", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_EQ(c.ok, readPictureSize(write("p.jpg", c.bytes), &w, &h));
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
  }
}

TEST_F(CaptureFiles, MakerAtomsJoinTheLastMovieAtom) {
  const std::string head = atom("ftyp", bin("isom\0\0\0\0isom")) + atom("mdat", std::string(64, 'v'));
  const std::string path = write("v.mp4", head + atom("moov", mvhd(1000, 3000)));
  std::string why;
  ASSERT_TRUE(addMakerAtoms(path, "QV19.01.00.00", "QC1", &why)) << why;
  const std::string out = read(path);
  ASSERT_EQ(0u, out.compare(0, head.size(), head)) << "the samples stay where they were";
  const std::string moov = out.substr(head.size());
  EXPECT_EQ(be32(static_cast<uint32_t>(moov.size())), moov.substr(0, 4));
  EXPECT_NE(std::string::npos, moov.find(atom("FIRM", "QV19.01.00.00")));
  EXPECT_NE(std::string::npos, moov.find("CAME"));
  EXPECT_NE(std::string::npos, moov.find("MUID"));
  uint32_t ms = 0;
  EXPECT_TRUE(movieDurationMs(path, &ms));
  EXPECT_EQ(3000u, ms);

  // A movie whose movie atom is not last is left alone.
  const std::string early = head + atom("moov", mvhd(1000, 3000)) + atom("free", "");
  const std::string other = write("w.mp4", early);
  EXPECT_FALSE(addMakerAtoms(other, "x", "y", &why));
  EXPECT_EQ(early, read(other));
}

TEST_F(CaptureFiles, ScreennailIsPointedToByTheMultiPictureSegment) {
  const std::string exif = "\xFF\xE1" + bin("\x00\x08"
                                            "Exif\0\0");
  const std::string photo = "\xFF\xD8" + exif + "\xFF\xDA" + std::string("\x00\x04", 2) + "ab\xFF\xD9";
  const std::string small = "\xFF\xD8small\xFF\xD9";
  const std::string path = write("p.jpg", photo);
  std::string why;
  ASSERT_TRUE(addScreennail(path, write("s.jpg", small), &why)) << why;
  const std::string out = read(path);
  ASSERT_EQ(photo.size() + 94 + small.size(), out.size());
  const size_t segment = 2 + exif.size();
  EXPECT_EQ("\xFF\xE2", out.substr(segment, 2)) << "after the EXIF segment";
  EXPECT_EQ(std::string("MPF\0", 4), out.substr(segment + 4, 4));
  const std::string offset = out.substr(segment + 86, 4);
  EXPECT_EQ(be32(static_cast<uint32_t>(photo.size() + 94)), offset);
  EXPECT_EQ(small, out.substr(photo.size() + 94));

  EXPECT_FALSE(addScreennail(write("n.jpg", "not a jpeg"), path, &why));
}

TEST(Capture, RecordingStateFollowsTheVideoShutter) {
  char tmpl[] = "/tmp/camsim_capture_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  Capture capture({tmpl, "QV19.01.00.00", "QC1", "QV19"});
  CameraState idle = makeState(19);
  CameraState recording = idle;
  recording.status[190] = 1;
  std::vector<CsiValue> on = capture.observe(idle, recording, 1000);
  ASSERT_EQ(1u, on.size());
  EXPECT_EQ(CSI_RECORDING, on[0].key);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), on[0].value);
  EXPECT_TRUE(capture.observe(recording, recording, 1500).empty()) << "no change, no report";
  EXPECT_TRUE(capture.observe(idle, idle, 1500).empty());
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

// The names in a folder but "." and "..", sorted.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool haveMediaTools() {
  return std::system("ffmpeg -version >/dev/null 2>&1 && exiftool -ver >/dev/null 2>&1") == 0;
}

// A recording makes what the shutter that started it makes, whatever mode
// the camera is in when it ends (a stop ends it in any mode): a video
// started in video mode, or by the remote API's video-on in any mode, is a
// video with its LRV and THM; a series is a group of photos.
TEST_F(CaptureFiles, ARecordingMakesWhatItsShutterStartedWhateverTheModeAtItsEnd) {
  if (!haveMediaTools()) {
    GTEST_SKIP() << "ffmpeg or exiftool is not installed";
  }
  struct Case {
    const char* name;
    uint8_t modeAtEnd;
    Recording recording;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"a video ended in video mode", 0, Recording::kVideo, {"ZELK0001.LRV", "ZELK0001.MP4", "ZELK0001.THM"}},
      {"a video ended in photo mode", 1, Recording::kVideo, {"ZELK0001.LRV", "ZELK0001.MP4", "ZELK0001.THM"}},
      {"a video ended in multi-shot mode",
       2,
       Recording::kVideo,
       {"ZELK0001.LRV", "ZELK0001.MP4", "ZELK0001.THM"}},
      {"a series ended in video mode",
       0,
       Recording::kSeries,
       {"Z0010001.JPG", "Z0010002.JPG", "Z0010003.JPG"}},
  };
  // Each case on a card of its own, their writers at work together.
  std::vector<std::unique_ptr<Capture>> captures;
  for (const Case& c : cases) {
    const std::string dcim = dir_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(0, mkdir(dcim.c_str(), 0755));
    captures.push_back(std::make_unique<Capture>(CaptureConfig{dcim, "QV19.01.00.00", "QC1", "QV19"}));
    CameraState idle = makeState(19);
    CameraState recording = idle;
    startRecording(&recording, c.recording);
    recording.status[0] = c.modeAtEnd;
    CameraState ended = recording;
    ASSERT_TRUE(endRecording(&ended));
    captures.back()->observe(idle, recording, 1000);
    captures.back()->observe(recording, ended, 2000);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounded far above the seconds the writers take on loaded cores.
    ASSERT_EQ(0, captures[static_cast<size_t>(&c - cases)]->finish(120000));
    EXPECT_EQ(c.files, namesIn(dir_ + "/" + std::to_string(&c - cases) + "/100ZELKO"));
  }
}

// The real-time clock the shutter stamps media with, in ms since 1970.
int64_t realTimeMs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A moment as EXIF writes it, in local time: "YYYY:MM:DD HH:MM:SS", which
// sorts as the moments do.
std::string localExifTime(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  localtime_r(&seconds, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &t);
  return text;
}

// A movie's header times, each in seconds since 1904: the movie header's,
// then every track header's and media header's, in file order.
struct HeaderTime {
  std::string type;
  uint64_t created;
  uint64_t modified;
};

void collectHeaderTimes(const std::string& s, size_t from, size_t to, std::vector<HeaderTime>* out) {
  auto at = [&](size_t i, int bytes) {
    uint64_t v = 0;
    for (int b = 0; b < bytes; ++b) {
      v = v << 8 | static_cast<unsigned char>(s[i + b]);
    }
    return v;
  };
  for (size_t pos = from; pos + 8 <= to;) {
    const uint64_t size = at(pos, 4);
    if (size < 8 || size > to - pos) {
      return;
    }
    const std::string type = s.substr(pos + 4, 4);
    const size_t body = pos + 8;
    if (type == "moov" || type == "trak" || type == "mdia") {
      collectHeaderTimes(s, body, pos + size, out);
    } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 8 + 20) {
      const bool v1 = s[body] == 1;
      out->push_back({type, at(body + 4, v1 ? 8 : 4), at(body + (v1 ? 12 : 8), v1 ? 8 : 4)});
    }
    pos += size;
  }
}

// A photo's EXIF date tags as exiftool reads them, by name: IFD0's
// "ModifyDate" (DateTime, 0x0132) and the EXIF IFD's "DateTimeOriginal".
std::vector<std::pair<std::string, std::string>> exifDates(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> tags;
  FILE* p = popen(("exiftool -s -IFD0:ModifyDate -ExifIFD:DateTimeOriginal '" + path + "'").c_str(), "r");
  if (p == nullptr) {
    return tags;
  }
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string text(line);
    const size_t colon = text.find(" : ");
    if (colon != std::string::npos) {
      tags.emplace_back(text.substr(0, text.find(' ')), text.substr(colon + 3, text.find('\n') - colon - 3));
    }
  }
  pclose(p);
  return tags;
}

// Every medium carries the moment it was captured, each format in its
// own convention: a video and its LRV the start of the recording in the
// movie header and in every track's and media's header (the telemetry
// track's too), in UTC seconds since 1904; a photo and each photo of a
// series its own moment in IFD0's DateTime beside DateTimeOriginal, in
// local time, a series' first photo at the shutter's press and the others
// half a second apart. The clock is read around each press, and the
// recordings end a second later, so a stamp taken at the end is told apart.
TEST_F(CaptureFiles, MediaCarryTheMomentOfTheirCapture) {
  if (!haveMediaTools()) {
    GTEST_SKIP() << "ffmpeg or exiftool is not installed";
  }
  const std::string video = dir_ + "/video";
  const std::string series = dir_ + "/series";
  const std::string photo = dir_ + "/photo";
  std::vector<std::unique_ptr<Capture>> captures;
  for (const std::string& dcim : {video, series, photo}) {
    ASSERT_EQ(0, mkdir(dcim.c_str(), 0755));
    captures.push_back(std::make_unique<Capture>(CaptureConfig{dcim, "QV19.01.00.00", "QC1", "QV19"}));
  }
  const CameraState idle = makeState(19);
  CameraState recordingVideo = idle;
  startRecording(&recordingVideo, Recording::kVideo);
  CameraState recordingSeries = idle;
  recordingSeries.status[0] = 2;
  startRecording(&recordingSeries, Recording::kSeries);

  const int64_t pressedFrom = realTimeMs();
  captures[0]->observe(idle, recordingVideo, 1000);
  captures[1]->observe(idle, recordingSeries, 1000);
  const int64_t pressedTo = realTimeMs();
  while (realTimeMs() / 1000 == pressedTo / 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  CameraState videoEnded = recordingVideo;
  ASSERT_TRUE(endRecording(&videoEnded));
  captures[0]->observe(recordingVideo, videoEnded, 2000);
  CameraState seriesEnded = recordingSeries;
  ASSERT_TRUE(endRecording(&seriesEnded));
  captures[1]->observe(recordingSeries, seriesEnded, 2000);

  CameraState photoMode = idle;
  photoMode.status[0] = 1;
  CameraState shot = photoMode;
  writeField(shot.status.data(), 93, 4, readField(shot.status.data(), 93, 4) + 1);
  const int64_t shotFrom = realTimeMs();
  captures[2]->observe(photoMode, shot, 3000);
  const int64_t shotTo = realTimeMs();
  for (const auto& capture : captures) {
    // Bounded far above the seconds the writers take on loaded cores.
    ASSERT_EQ(0, capture->finish(120000));
  }

  // Seconds since 1904 of the moments in ms since 1970.
  auto movieSeconds = [](int64_t ms) { return static_cast<uint64_t>(ms / 1000) + 2082844800u; };
  const struct {
    const char* name;
    size_t tracks;
  } movies[] = {{"ZELK0001.MP4", 3}, {"ZELK0001.LRV", 2}};
  for (const auto& m : movies) {
    SCOPED_TRACE(m.name);
    std::vector<HeaderTime> times;
    const std::string bytes = read(video + "/100ZELKO/" + m.name);
    collectHeaderTimes(bytes, 0, bytes.size(), &times);
    ASSERT_EQ(1 + 2 * m.tracks, times.size()) << "a movie header, and a track and media header a track";
    for (const HeaderTime& t : times) {
      SCOPED_TRACE(t.type);
      EXPECT_LE(movieSeconds(pressedFrom), t.created);
      EXPECT_GE(movieSeconds(pressedTo), t.created);
      EXPECT_EQ(t.created, t.modified);
    }
  }

  const struct {
    std::string path;
    int64_t from;
    int64_t to;
  } photos[] = {
      {photo + "/100ZELKO/ZELK0001.JPG", shotFrom, shotTo},
      {series + "/100ZELKO/Z0010001.JPG", pressedFrom, pressedTo},
      {series + "/100ZELKO/Z0010002.JPG", pressedFrom + 500, pressedTo + 500},
      {series + "/100ZELKO/Z0010003.JPG", pressedFrom + 1000, pressedTo + 1000},
  };
  for (const auto& p : photos) {
    SCOPED_TRACE(p.path);
    const auto tags = exifDates(p.path);
    ASSERT_EQ(2u, tags.size()) << "DateTime and DateTimeOriginal";
    EXPECT_EQ("ModifyDate", tags[0].first);
    EXPECT_EQ(tags[1].second, tags[0].second) << "DateTime is DateTimeOriginal";
    EXPECT_LE(localExifTime(p.from), tags[0].second);
    EXPECT_GE(localExifTime(p.to), tags[0].second);
  }
}

// Only the unfinished files of the shutter's writers go, in the card's
// media folders; a user's media, the finished ones and look-alikes stay.
TEST_F(CaptureFiles, UnfinishedMediaAreRemovedAndNothingElse) {
  struct File {
    const char* path;
    bool removed;
  };
  const File files[] = {
      {"100ZELKO/.ZELK0020.MP4.part", true},      {"100ZELKO/.ZELK0020.LRV.part", true},
      {"100ZELKO/.ZELK0020.THM.part", true},      {"100ZELKO/.ZELK0020.MP4.part.new", true},
      {"100ZELKO/.ZELK0021.JPG.part", true},      {"100ZELKO/.ZELK0021.SN.part", true},
      {"100ZELKO/.ZELK0021.TN.part", true},       {"100ZELKO/.ZELK0021.JPG.part_exiftool_tmp", true},
      {"101ZELKO/.Z0030022.JPG.part", true},      {"101ZELKO/.Z0030023.SN.part", true},
      {"100ZELKO/ZELK0019.MP4", false},           {"100ZELKO/ZELK0019.LRV", false},
      {"100ZELKO/ZELK0020.MP4.part", false},      {"100ZELKO/.ZELK0020.MP4", false},
      {"100ZELKO/.ZELK0020.MOV.part", false},     {"100ZELKO/.ZELK020.MP4.part", false},
      {"100ZELKO/.GOPR0020.MP4.part", false},     {"100ZELKO/.ZELK0020.MP4.partial", false},
      {"100ZELKO/.ZELK0020.MP4.part.old", false}, {"100ZELKO/notes.txt", false},
      {"MISC/.ZELK0020.MP4.part", false},         {"100OTHER/.ZELK0020.MP4.part", false},
  };
  const std::string dcim = dir_ + "/DCIM";
  mkdir(dcim.c_str(), 0755);
  for (const File& f : files) {
    const std::string path = dcim + "/" + f.path;
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    write("DCIM/" + std::string(f.path), "bytes");
  }
  const std::vector<std::string> removed = removeUnfinished(dcim);
  std::vector<std::string> expected;
  for (const File& f : files) {
    struct stat st;
    const bool there = stat((dcim + "/" + f.path).c_str(), &st) == 0;
    EXPECT_EQ(f.removed, !there) << f.path;
    if (f.removed) {
      expected.push_back(f.path);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, removed);
  EXPECT_TRUE(removeUnfinished(dir_ + "/no card").empty());
}

// A medium still being written when a stop gives up on it is not kept:
// its writer and the programs it runs end, and none of its files stays.
TEST_F(CaptureFiles, AbandonedWritersEndAndLeaveNothing) {
  if (!haveMediaTools()) {
    GTEST_SKIP() << "ffmpeg or exiftool is not installed";
  }
  const std::string dcim = dir_ + "/DCIM";
  ASSERT_EQ(0, mkdir(dcim.c_str(), 0755));
  write("DCIM/keep.txt", "a user's file");
  Capture capture({dcim, "QV19.01.00.00", "QC1", "QV19"});
  CameraState idle = makeState(19);
  CameraState recording = idle;
  startRecording(&recording, Recording::kVideo);
  CameraState ended = recording;
  ASSERT_TRUE(endRecording(&ended));
  capture.observe(idle, recording, 0);
  // Ten minutes of video: far more than anything finishes here.
  capture.observe(recording, ended, 600000);
  // Once the writer's first file is there, its encoder is at work.
  const std::string part = dcim + "/100ZELKO/.ZELK0001.MP4.part";
  struct stat st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stat(part.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(0, stat(part.c_str(), &st)) << "the writer did not start";
  std::vector<std::string> removed;
  EXPECT_EQ(1, capture.abandon(&removed));
  EXPECT_EQ(std::vector<std::string>{"100ZELKO/.ZELK0001.MP4.part"}, removed);
  EXPECT_EQ(0, capture.reap());
  EXPECT_EQ(std::vector<std::string>{}, namesIn(dcim + "/100ZELKO"));
  EXPECT_EQ((std::vector<std::string>{"100ZELKO", "keep.txt"}), namesIn(dcim));
  // The encoder ended with its writer: no process runs on this card any
  // more (one that ended but is not yet reaped has no command line).
  auto encoders = [&] {
    int n = 0;
    for (const std::string& pid : namesIn("/proc")) {
      // Read with plain reads: a process may end while it is read.
      std::string cmdline;
      const int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char buf[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buf, sizeof buf)) > 0) {
          cmdline.append(buf, static_cast<size_t>(got));
        }
        close(fd);
      }
      n += cmdline.find(dir_) != std::string::npos ? 1 : 0;
    }
    return n;
  };

  // A process killed runs no more of its own code, but on loaded cores
  // it may take a moment to be torn down.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (encoders() > 0 && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(0, encoders());
  EXPECT_EQ(std::vector<std::string>{}, namesIn(dcim + "/100ZELKO"));
  EXPECT_EQ(0, capture.abandon(&removed)) << "nothing left to end";
  EXPECT_TRUE(removed.empty());
}

}  // namespace
}  // namespace camsim
