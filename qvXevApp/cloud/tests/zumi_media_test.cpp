// ZUMIs of movies made with ffmpeg and photos made with ffmpeg and given
// their EXIF with exiftool, in a scratch folder. Each selection is held
// against the independent reading of tests/zumi_reference.py, and the
// identifier the zumi tool prints against CityHash128 of those bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

#include "cloud/ZUMICalculator.h"
#include "qvtest/sandbox.h"
#include "qvtest/temp_dir.h"
#include "zumi_support.h"

using namespace zumitest;

namespace {

// The zumi tool's command line; a cross-built tool runs under the emulator.
std::vector<std::string> ZumiTool(std::initializer_list<std::string> args) {
  std::vector<std::string> argv;
#ifdef ZUMI_EMULATOR
  argv.push_back(ZUMI_EMULATOR);
#endif
  argv.push_back(ZUMI_TOOL);
  argv.insert(argv.end(), args);
  return argv;
}

bool Runs(const std::vector<std::string>& argv) {
  int status = -1;
  qvtest::Run(argv, &status);
  return status == 0;
}

class ZumiMediaTest : public ::testing::Test {
 protected:
  // A test-pattern movie: `frames` frames at 30 fps of MPEG-4 video, with
  // AAC sound when asked, without the encoder's own metadata.
  std::string Movie(const std::string& leaf, int frames, bool sound, bool moovFirst = false) {
    const std::string path = dir.file(leaf);
    std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                     "-f",     "lavfi", "-i",    "testsrc=size=64x48:rate=30"};
    if (sound) {
      argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:a", "aac"});
    }
    argv.insert(argv.end(), {"-frames:v", std::to_string(frames), "-c:v", "mpeg4", "-shortest",
                             "-map_metadata", "-1", "-fflags", "+bitexact"});
    if (moovFirst) {
      argv.insert(argv.end(), {"-movflags", "+faststart"});
    }
    argv.push_back(path);
    EXPECT_TRUE(Runs(argv)) << "ffmpeg failed for " << leaf;
    return path;
  }

  // A test-pattern photo of the given size, quality 2 (bigger scans).
  std::string Photo(const std::string& leaf, const std::string& size) {
    const std::string path = dir.file(leaf);
    EXPECT_TRUE(Runs({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v",
                      "1", "-q:v", "2", path}));
    return path;
  }

  // Gives the photo its Make, ImageDescription and a maker note of the
  // given bytes (exiftool writes tag 0x927C through a user-defined tag).
  void Exif(const std::string& path, const std::string& make, const std::string& description,
            const Bytes& makerNote) {
    const std::string config = dir.file("makernote.cfg");
    TempDir::put(config,
                 "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => {\n"
                 "  0x927c => { Name => 'RawMakerNote', Writable => 'undef', WriteGroup => 'ExifIFD',"
                 " Binary => 1 },\n});\n1;\n");
    const std::string note = dir.file("makernote.bin");
    WriteAll(note, makerNote);
    EXPECT_TRUE(Runs({"exiftool", "-config", config, "-q", "-overwrite_original", "-Make=" + make,
                      "-ImageDescription=" + description, "-RawMakerNote<=" + note, path}));
  }

  // The zumi tool's identifier for the file.
  std::string ToolZumi(const std::string& path) {
    int status = -1;
    const std::string line = qvtest::Run(ZumiTool({path}), &status);
    EXPECT_EQ(status, 0) << line;
    return line.substr(0, line.find(' '));
  }

  // The selection matches the reference reading and the tool hashes it.
  Bytes Checked(const std::string& path) {
    uint32_t result = 99;
    const Bytes bytes = Extracted(path, &result);
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, Reference(path));
    EXPECT_EQ(ToolZumi(path), HashText(bytes));
    return bytes;
  }

  TempDir dir;
};

TEST_F(ZumiMediaTest, MoviesMatchTheReferenceReading) {
  struct Case {
    const char* name;
    int frames;
    bool sound;
    bool moovFirst;
    Bytes muid;
  } cases[] = {
      {"300 frames, no sound", 300, false, false, {}},
      {"301 frames, no sound", 301, false, false, {}},
      {"300 frames with sound", 300, true, false, {}},
      {"301 frames with sound", 301, true, false, {}},
      {"one frame", 1, false, false, {}},
      {"moov before mdat", 40, true, true, {}},
      {"with a media unique identifier", 30, true, false, {'M', 'U', 'I', 'D', '-', 0, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Movie("movie.MP4", c.frames, c.sound, c.moovFirst);
    if (!c.muid.empty()) {
      ASSERT_TRUE(AppendMuid(path, c.muid));
    }
    const Bytes bytes = Checked(path);
    ASSERT_GE(bytes.size(), 36u);
    // Head: sample-300 size only with more than 300 frames, sound duration
    // only with sound, and the mdat found in every layout.
    EXPECT_EQ(Big32(bytes, 16) != 0, c.frames > 300);
    EXPECT_EQ(Big32(bytes, 24) != 0, c.sound);
    EXPECT_NE(Big32(bytes, 32), 0u);
    if (c.frames == 301) {
      // Sample 300 is also the last: its prefix comes twice.
      EXPECT_EQ(Big32(bytes, 16), Big32(bytes, 20));
      const uint32_t prefix = std::min<uint32_t>(Big32(bytes, 16), 1024);
      const size_t middle = 36 + std::min<uint32_t>(Big32(bytes, 12), 1024);
      EXPECT_TRUE(std::equal(bytes.begin() + middle, bytes.begin() + middle + prefix,
                             bytes.begin() + middle + prefix));
    }
    if (!c.muid.empty()) {
      EXPECT_TRUE(std::equal(c.muid.rbegin(), c.muid.rend(), bytes.rbegin()));
    }
  }
}

TEST_F(ZumiMediaTest, EveryMovieExtensionIsReadAsAMovie) {
  const std::string movie = Movie("clip.mp4", 10, true);
  const Bytes bytes = ReadAll(movie);
  for (const char* leaf : {"clip.LRV", "clip.trv", "clip.Mov"}) {
    const std::string path = dir.file(leaf);
    WriteAll(path, bytes);
    EXPECT_EQ(Zumi(path), Zumi(movie)) << leaf;
  }
}

TEST_F(ZumiMediaTest, KeymarkByteOfTheMakersPhotosDoesNotChangeTheZumi) {
  const Bytes note = {0x0b, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes marked = note;
  marked[1] = 0x01;
  struct Case {
    const char* make;
    bool same;
  } cases[] = {{"Zelko", true}, {"Zelko Camera Co.", true}, {"Other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string a = Photo("a.JPG", "160x120");
    const std::string b = Photo("b.jpg", "160x120");
    Exif(a, c.make, "a photo", note);
    Exif(b, c.make, "a photo", marked);
    const Bytes bytesA = Checked(a);
    const Bytes bytesB = Checked(b);
    EXPECT_EQ(Zumi(a) == Zumi(b), c.same);
    // The description (with its NUL) and the maker note follow the scan
    // length.
    const std::string description(bytesA.begin() + 4, bytesA.begin() + 12);
    EXPECT_EQ(description, std::string("a photo", 8));
    EXPECT_EQ(bytesB[12 + 1], c.same ? 0 : 1);
  }
}

TEST_F(ZumiMediaTest, ScanDataIsHashedUpTo5120Bytes) {
  struct Case {
    const char* name;
    std::string size;
    bool whole;
  } cases[] = {{"small photo", "32x24", true}, {"large photo", "640x480", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Photo("scan.jpeg", c.size);
    const Bytes bytes = Checked(path);
    const uint32_t scanLength = Big32(bytes, 0);
    // Without EXIF the selection is the scan length and the scan bytes.
    EXPECT_EQ(bytes.size(), 4 + std::min<uint32_t>(scanLength, 5120));
    EXPECT_EQ(scanLength < 5120, c.whole);
  }
}

TEST_F(ZumiMediaTest, ToolPrintsTheDumpBeforeTheZumiAndFailsForFilesWithout) {
  const std::string photo = Photo("dump.JPG", "32x24");
  const std::string movie = Movie("dump.mp4", 5, true);
  const Bytes photoBytes = Extracted(photo);
  const Bytes movieBytes = Extracted(movie);
  int status = -1;
  const std::string out = qvtest::Run(ZumiTool({"--dump", photo, movie}), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, ZumiDumpText(photoBytes.data(), static_cast<uint32_t>(photoBytes.size())) +
                     HashText(photoBytes) + "  " + photo + "\n" +
                     ZumiDumpText(movieBytes.data(), static_cast<uint32_t>(movieBytes.size())) +
                     HashText(movieBytes) + "  " + movie + "\n");
  // A file without an identifier: no line for it, the others still printed.
  EXPECT_EQ(qvtest::Run(ZumiTool({dir.file("missing.MP4"), photo}), &status),
            HashText(photoBytes) + "  " + photo + "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
