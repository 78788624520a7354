// Movies as ffmpeg and most muxers write them: tests/data/aac.mp4 holds one
// second of 32x32 H.264 video (10 frames) and AAC sound in a version-0 sound
// description, made with
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=10:duration=1
//          -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1
//          -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k
//          -map_metadata -1 -fflags +bitexact -flags:v +bitexact
//          -flags:a +bitexact aac.mp4
// Further movies are made with ffmpeg at test time, and outputs are read
// back with ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/movie_fixture.h"
#include "qvtest/sandbox.h"
#include "qvtest/temp_dir.h"

using namespace LumagridQuickTime64Atom;

namespace {

const std::string kInput = std::string(QT_TEST_DATA) + "/aac.mp4";

// Every sound packet of the first sound track, in order.
std::vector<std::vector<uint8_t>> SoundPackets(const std::string& path) {
  std::vector<std::vector<uint8_t>> packets;
  const std::vector<uint8_t> bytes = qtmovie::FileBytes(path);
  MovieAtom movie;
  if (!qtmovie::ParseMovie(bytes, &movie))
    return packets;
  for (uint32_t i = 0;; ++i) {
    uint64_t offset = 0;
    uint32_t size = 0;
    if (movie.GetCompressedSoundSampleLocation(0, i, &offset, &size) != 0 || offset + size > bytes.size())
      break;
    packets.emplace_back(bytes.begin() + static_cast<long>(offset),
                         bytes.begin() + static_cast<long>(offset + size));
  }
  return packets;
}

TEST(StandardMp4, VersionZeroSoundIsExtracted) {
  const std::vector<std::vector<uint8_t>> input = SoundPackets(kInput);
  ASSERT_GE(input.size(), 8u);
  {
    const uint32_t tracks = QuickTime64FileUtilities::kVideoTrack | QuickTime64FileUtilities::kSoundTrack;
    const std::string output = qtmovie::ScratchPath("extracted.mp4");
    ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(kInput, output, tracks, nullptr), 0u);
    const std::vector<std::vector<uint8_t>> copied = SoundPackets(output);
    // The output plans whole packets of the media duration.
    ASSERT_GE(copied.size(), input.size() - 1);
    for (size_t i = 0; i < copied.size(); ++i)
      EXPECT_EQ(copied[i], input[i]) << i;
    std::remove(output.c_str());
  }
}

TEST(StandardMp4, TwoCopiesOfOneMovieJoin) {
  const std::string copy = qtmovie::ScratchPath("copy.mp4");
  {
    const std::vector<uint8_t> bytes = qtmovie::FileBytes(kInput);
    FILE* file = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(kInput, copy, 1), 1);
  const std::string joined = qtmovie::ScratchPath("joined.mp4");
  ASSERT_EQ(QuickTime64FileUtilities::ConcatenateMovies({kInput, copy}, joined, nullptr), 0u);
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(joined.c_str()), 0u);
  uint32_t frames = 0;
  EXPECT_EQ(reader.GetVideoSampleCount(&frames), 0u);
  EXPECT_EQ(frames, 20u);
  EXPECT_GE(SoundPackets(joined).size(), 2 * SoundPackets(kInput).size() - 2);
  std::remove(copy.c_str());
  std::remove(joined.c_str());
}

// Runs a tool; its standard output, or "FAILED" when it did not exit 0.
std::string Tool(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string out = qvtest::Run(argv, &status);
  return status == 0 ? out : "FAILED";
}

// One second of 32x32 H.264 at 10 fps and/or AAC sound, as ffmpeg writes
// them by default (version-0 sound description, handler names of its own).
std::string Clip(const TempDir& dir, const std::string& leaf, bool video, bool sound) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  if (video)
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=1"});
  if (sound)
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1"});
  if (video)
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (sound)
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "16k"});
  argv.push_back(dir.file(leaf));
  EXPECT_NE(Tool(argv), "FAILED") << leaf;
  return dir.file(leaf);
}

// The streams of a file as ffprobe lists them: "type,codec,frames" lines.
std::string Streams(const std::string& path) {
  return Tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,nb_frames", "-of",
               "csv=p=0", path});
}

// Size and MD5 of every packet of one stream ("v" or "a"), in order, as
// ffmpeg's demuxer reads them from the file.
std::vector<std::string> Packets(const std::string& path, const std::string& stream) {
  std::vector<std::string> packets;
  std::istringstream lines(Tool(
      {"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-c", "copy", "-f", "framemd5", "-"}));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    // stream, dts, pts, duration, size, hash[, side data]: keep size and hash.
    std::istringstream fields(line);
    std::string field, packet;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
      if (i >= 4)
        packet += field;
    }
    packets.push_back(packet);
  }
  return packets;
}

TEST(StandardMp4, TwoCopiesOfAMovieWithoutSoundJoin) {
  TempDir dir;
  const std::string first = Clip(dir, "silent.mp4", true, false);
  const std::string second = dir.file("silent-copy.mp4");
  TempDir::put(second, TempDir::get(first));
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(first, second, 1), 1);
  // A movie with sound and one without do not join.
  const std::string withSound = Clip(dir, "sound.mp4", true, true);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(first, withSound, 1), 0);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(withSound, first, 1), 0);

  const std::string joined = dir.file("joined.mp4");
  ASSERT_EQ(QuickTime64FileUtilities::ConcatenateMovies({first, second}, joined, nullptr), 0u);
  EXPECT_EQ(Streams(joined), "h264,video,20\n");
  const std::vector<std::string> once = Packets(first, "v");
  ASSERT_EQ(once.size(), 10u);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Packets(joined, "v"), twice);
  // The joined movie decodes without a complaint.
  EXPECT_EQ(Tool({"ffmpeg", "-v", "error", "-i", joined, "-f", "null", "-"}), "");
}

// Every packet of the video stream as ffprobe lists it: pts, dts, duration
// and size, in order. A track whose headers or edit list end before its last
// sample loses the packets past that end.
std::vector<std::string> VideoPacketTimes(const std::string& path) {
  std::vector<std::string> packets;
  std::istringstream lines(Tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts,dts,duration,size", "-of", "csv=p=0", path}));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      packets.push_back(line);
  }
  return packets;
}

// A rate the track's time scale does not divide: ffmpeg gives the frames
// deltas of 256 and 257 at 59.94 fps in 15360 units. The extracted and the
// joined tracks last as long as the sum of their deltas, so every packet
// stays in them.
TEST(StandardMp4, UnevenSampleDeltasKeepEveryFrame) {
  TempDir dir;
  const std::string input = dir.file("uneven.mp4");
  ASSERT_NE(Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc=size=32x32:rate=60000/1001:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-video_track_timescale", "15360", input}),
            "FAILED");
  const std::vector<std::string> original = VideoPacketTimes(input);
  ASSERT_GE(original.size(), 150u);
  const std::string extracted = dir.file("extracted.mp4");
  ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(input, extracted, QuickTime64FileUtilities::kVideoTrack,
                                                    nullptr),
            0u);
  EXPECT_EQ(VideoPacketTimes(extracted), original);

  const std::string second = dir.file("uneven-copy.mp4");
  TempDir::put(second, TempDir::get(input));
  const std::string joined = dir.file("joined.mp4");
  ASSERT_EQ(QuickTime64FileUtilities::ConcatenateMovies({input, second}, joined, nullptr), 0u);
  EXPECT_EQ(VideoPacketTimes(joined).size(), 2 * original.size());
  // The movie lasts as long as its frames: twice the source's duration.
  const std::string format = "format=duration";
  double once = std::stod(Tool({"ffprobe", "-v", "error", "-show_entries", format, "-of", "csv=p=0", input}));
  double both =
      std::stod(Tool({"ffprobe", "-v", "error", "-show_entries", format, "-of", "csv=p=0", joined}));
  EXPECT_NEAR(both, 2 * once, 0.01);
}

TEST(StandardMp4, SoundAloneIsExtracted) {
  TempDir dir;
  struct Case {
    const char* name;
    bool video;
  } cases[] = {{"sound of a movie", true}, {"sound recorded alone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = Clip(dir, std::string(c.video ? "movie" : "sound") + ".mp4", c.video, true);
    const std::string output = dir.file("extracted.mp4");
    ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(input, output, QuickTime64FileUtilities::kSoundTrack,
                                                      nullptr),
              0u);
    const std::vector<std::string> original = Packets(input, "a");
    const std::vector<std::string> copied = Packets(output, "a");
    EXPECT_EQ(Streams(output), "aac,audio," + std::to_string(copied.size()) + "\n");
    // Whole packets of the media duration: at most the last, partial one is left out.
    ASSERT_GE(original.size(), 8u);
    ASSERT_GE(copied.size(), original.size() - 1);
    ASSERT_LE(copied.size(), original.size());
    for (size_t i = 0; i < copied.size(); ++i)
      EXPECT_EQ(copied[i], original[i]) << i;
  }
}

}  // namespace
