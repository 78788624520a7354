// Movies as ffmpeg and most muxers write them: tests/data/aac.mp4 holds one
// second of 32x32 H.264 video (10 frames) and AAC sound in a version-0 sound
// description, made with
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=10:duration=1
//          -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1
//          -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k
//          -map_metadata -1 -fflags +bitexact -flags:v +bitexact
//          -flags:a +bitexact aac.mp4
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "movie_fixture.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"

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

}  // namespace
