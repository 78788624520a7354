// Movies as ffmpeg and most muxers write them: tests/data/aac.mp4 holds one
// second of 32x32 H.264 video (10 frames) and AAC sound in a version-0 sound
// description, made with
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=10:duration=1
//          -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1
//          -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k
//          -map_metadata -1 -fflags +bitexact -flags:v +bitexact
//          -flags:a +bitexact aac.mp4
// Further movies are made with ffmpeg at test time, and outputs are read
// back with ffmpeg and ffprobe. Their video is extracted and joined; their
// sound, in a version-0 description with a shorter last packet, is not the
// camera's form: extraction with sound refuses it (0x60003) and so does the
// join (4), which needs sound.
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

TEST(StandardMp4, VersionZeroSoundIsRefused) {
  ASSERT_GE(SoundPackets(kInput).size(), 8u);
  const std::string output = qtmovie::ScratchPath("extracted.mp4");
  const uint32_t tracks = QuickTime64FileUtilities::kVideoTrack | QuickTime64FileUtilities::kSoundTrack;
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(kInput, output, tracks, nullptr), 0x60003u);
  EXPECT_TRUE(qtmovie::FileBytes(output).empty());
  // The video alone comes out whole.
  ASSERT_EQ(
      QuickTime64FileUtilities::ExtractTracks(kInput, output, QuickTime64FileUtilities::kVideoTrack, nullptr),
      0u);
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(output.c_str()), 0u);
  uint32_t frames = 0;
  EXPECT_EQ(reader.GetVideoSampleCount(&frames), 0u);
  EXPECT_EQ(frames, 10u);
  std::remove(output.c_str());

  // Two copies of the movie do not join.
  const std::string copy = qtmovie::ScratchPath("copy.mp4");
  {
    const std::vector<uint8_t> bytes = qtmovie::FileBytes(kInput);
    FILE* file = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(kInput, copy, 1), 0);
  const std::string joined = qtmovie::ScratchPath("joined.mp4");
  EXPECT_EQ(QuickTime64FileUtilities::ConcatenateMovies({kInput, copy}, joined, nullptr), 4u);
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

TEST(StandardMp4, TwoCopiesOfAMovieWithoutSoundDoNotJoin) {
  TempDir dir;
  const std::string first = Clip(dir, "silent.mp4", true, false);
  const std::string second = dir.file("silent-copy.mp4");
  TempDir::put(second, TempDir::get(first));
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(first, second, 1), 0);
  const std::string withSound = Clip(dir, "sound.mp4", true, true);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(first, withSound, 1), 0);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(withSound, first, 1), 0);
  const std::string joined = dir.file("joined.mp4");
  EXPECT_EQ(QuickTime64FileUtilities::ConcatenateMovies({first, second}, joined, nullptr), 4u);
  // Its video is extracted whole and decodes without a complaint.
  const std::string extracted = dir.file("extracted.mp4");
  ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(first, extracted, QuickTime64FileUtilities::kVideoTrack,
                                                    nullptr),
            0u);
  EXPECT_EQ(Streams(extracted), "h264,video,10\n");
  EXPECT_EQ(Packets(extracted, "v"), Packets(first, "v"));
  EXPECT_EQ(Tool({"ffmpeg", "-v", "error", "-i", extracted, "-f", "null", "-"}), "");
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

  // The movie lasts as long as its frames.
  const std::string format = "format=duration";
  double source =
      std::stod(Tool({"ffprobe", "-v", "error", "-show_entries", format, "-of", "csv=p=0", input}));
  double copy =
      std::stod(Tool({"ffprobe", "-v", "error", "-show_entries", format, "-of", "csv=p=0", extracted}));
  EXPECT_NEAR(copy, source, 0.01);
}

TEST(StandardMp4, SoundAloneIsRefused) {
  // Without video the maker-file test fails the sound reads too, and the
  // sound is not in the camera's form anyway.
  TempDir dir;
  for (bool video : {true, false}) {
    SCOPED_TRACE(video);
    const std::string input = Clip(dir, std::string(video ? "movie" : "sound") + ".mp4", video, true);
    const std::string output = dir.file("extracted.mp4");
    EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(input, output, QuickTime64FileUtilities::kSoundTrack,
                                                      nullptr),
              0x60003u);
    EXPECT_TRUE(qtmovie::FileBytes(output).empty());
  }
}

}  // namespace
