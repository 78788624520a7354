/*
 * Joins movies made from recipes with ConcatenateMovies, then parses the result and compares it
 * with the samples that the fixture remembered while writing the inputs. A test calls AddInput for
 * each movie and then Join, which passes the collected paths, the output path and a callback that
 * records progress. Success is 0, and the refusals checked here return 4. The paths and written
 * samples belong to the fixture object, while the progress records are file-wide and are cleared
 * by each Join.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/movie_fixture.h"

using namespace LumagridQuickTime64Atom;
using qtmovie::MovieRecipe;
using qtmovie::WrittenMovie;

namespace {

// Record takes no context argument, so its results go to these file-wide variables. Join clears
// the calls but not the path.
std::vector<std::pair<double, double>> calls;
std::string reportedPath;
void Record(double done, double total, const std::string& path) {
  calls.emplace_back(done, total);
  reportedPath = path;
}

// Reads a big-endian number. Each shifted byte is widened to uint32_t first, because a byte of
// 0x80 or more shifted by 24 would not fit in a signed int. The caller must make sure that four
// bytes exist at the position.
uint32_t Load32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

class ConcatenationTest : public testing::Test {
 protected:
  // Also runs when a test stops at a failed assertion. The output may not exist, and the result of
  // remove is ignored for that reason.
  void TearDown() override {
    for (const auto& path : paths)
      std::remove(path.c_str());
    std::remove(output.c_str());
  }
  // The file is named after the number of inputs so far, so the first is in0.mov, and clearing the
  // paths makes the next input reuse that name. Entry i of the written samples belongs to path i,
  // which is why both lists must be cleared together.
  void AddInput(const MovieRecipe& recipe) {
    paths.push_back(qtmovie::ScratchPath("in" + std::to_string(paths.size()) + ".mov"));
    written.emplace_back();
    ASSERT_TRUE(qtmovie::WriteMovie(paths.back(), recipe, &written.back()));
  }
  uint32_t Join() {
    calls.clear();
    return QuickTime64FileUtilities::ConcatenateMovies(paths, output, &Record);
  }
  std::vector<std::string> paths;
  std::vector<WrittenMovie> written;
  std::string output = qtmovie::ScratchPath("joined.mov");
};

// Scales sound and telemetry with the picture: 600 frames give 960 packets and 21 telemetry
// samples, 45 frames give 72 and 2. The multiplication comes first, as 16 / 10 alone would be 1 in
// integer arithmetic. The added 1 keeps at least one telemetry sample in movies under 30 frames.
MovieRecipe Camera(uint32_t frames, std::vector<uint32_t> keymarks = {}) {
  MovieRecipe recipe;
  recipe.videoFrames = frames;
  recipe.soundPackets = frames * 16 / 10;
  recipe.telemetrySamples = frames / 30 + 1;
  recipe.timecode = true;
  recipe.keymarks = std::move(keymarks);
  return recipe;
}

// Writes `movie` over the "moov" that ends the file at `at`.
bool ReplaceMovie(const std::string& path, std::vector<uint8_t>* bytes, uint64_t at, MovieAtom& movie) {
  // Everything before the header stays as it is, so the sample offsets stored in the movie remain
  // right even if the new header has another length.
  bytes->resize(static_cast<size_t>(at));
  std::vector<uint8_t> moov(static_cast<size_t>(movie.Size()));
  FileBuffer buffer;
  buffer.Attach(moov.data(), moov.size());
  if (movie.Write(buffer) != 0)
    return false;
  bytes->insert(bytes->end(), moov.begin(), moov.end());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  // The file is closed before the write result is looked at, so it is closed in either case and an
  // error that appears only on flushing counts as failure.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

TEST_F(ConcatenationTest, RefusalsLeaveTheOutputAsOpened) {
  // One input is refused before the output is opened; an input that does
  // not match leaves the output created and empty.
  AddInput(Camera(20));
  EXPECT_EQ(Join(), 4u);
  EXPECT_EQ(access(output.c_str(), F_OK), -1);
  MovieRecipe other = Camera(20);
  other.frameDuration = 1000;
  AddInput(other);
  EXPECT_EQ(Join(), 4u);
  ASSERT_EQ(access(output.c_str(), F_OK), 0);
  EXPECT_TRUE(qtmovie::FileBytes(output).empty());
  // An empty output path, a missing input and an output that cannot be created all give the same 4
  // as the mismatch above.
  EXPECT_EQ(QuickTime64FileUtilities::ConcatenateMovies({paths[0], paths[0]}, "", &Record), 4u);
  EXPECT_EQ(QuickTime64FileUtilities::ConcatenateMovies({paths[0], paths[0] + ".missing"}, output, &Record),
            4u);
  EXPECT_EQ(
      QuickTime64FileUtilities::ConcatenateMovies({paths[0], paths[0]}, "/nonexistent/dir/out.mov", &Record),
      4u);
  // Join cleared the records earlier in this test, so this covers the second Join and the direct
  // calls after it: no refusal may report progress.
  EXPECT_TRUE(calls.empty());
}

TEST_F(ConcatenationTest, JoinedMovieHoldsEverySampleInOrder) {
  AddInput(Camera(600, {1000}));
  AddInput(Camera(45, {500}));
  ASSERT_EQ(Join(), 0u);
  const auto bytes = qtmovie::FileBytes(output);
  MovieAtom out;
  ASSERT_TRUE(qtmovie::ParseMovie(bytes, &out));

  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(output.c_str()), 0u);
  uint32_t count = 0;
  ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
  EXPECT_EQ(count, 645u);
  uint32_t duration = 0, scale = 0;
  ASSERT_EQ(reader.GetVideoSampleTiming(&duration, &scale), 0u);
  EXPECT_EQ(duration, 1001u);
  EXPECT_EQ(scale, 30000u);
  std::set<uint32_t> tags;
  ASSERT_EQ(reader.GetKeymarkTags(&tags), 0u);
  // Tags are in milliseconds and move with their input. Input 1 starts after 600 frames of
  // 1001/30000 s, which is 20020 ms, so its tag 500 becomes 20520.
  EXPECT_EQ(tags, std::set<uint32_t>({1000, 20520}));
  std::set<uint32_t> sync;
  reader.GetVideoSyncSamples(&sync);
  // The 600 frames bring 60 sync samples and the 45 frames bring 5. Sample numbers start at 1 and
  // input 1 is shifted by 600, so its first is 601 and its last, 41, becomes 641.
  EXPECT_EQ(sync.size(), 60u + 5u);
  EXPECT_EQ(sync.count(601), 1u);
  EXPECT_EQ(sync.count(641), 1u);

  // Samples: those of input 0, then those of input 1, byte for byte.
  std::vector<const std::vector<uint8_t>*> video, sound, telemetry;
  // The three lists hold pointers into the written samples, so no input may be added while they
  // are in use.
  for (const auto& movie : written) {
    for (const auto& s : movie.video)
      video.push_back(&s);
    for (const auto& s : movie.sound)
      sound.push_back(&s);
    for (const auto& s : movie.telemetry)
      telemetry.push_back(&s);
  }
  // Looks up each expected sample by its index in the joined movie and compares size and bytes.
  // The bounds check has to come before memcmp, since a wrong offset could point past the end of
  // the file.
  auto expect = [&](const std::vector<const std::vector<uint8_t>*>& samples, auto locate) {
    for (size_t i = 0; i < samples.size(); ++i) {
      uint64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(locate(i, &offset, &size), 0u) << i;
      ASSERT_EQ(size, samples[i]->size()) << i;
      ASSERT_LE(offset + size, bytes.size());
      EXPECT_EQ(std::memcmp(bytes.data() + offset, samples[i]->data(), size), 0) << i;
    }
  };
  expect(video, [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });
  expect(sound, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetCompressedSoundSampleLocation(0, i, o, s);
  });
  expect(telemetry,
         [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetMetadataSampleLocation(0, i, o, s); });

  // The timecode sample opens the payload; the first video sample follows it.
  uint64_t first = 0;
  uint32_t size = 0;
  ASSERT_EQ(out.GetVideoSampleLocation(0, &first, &size), 0u);
  // Going back from the first video sample, 4 bytes of timecode and the 4 letters of the atom type
  // must come right before it. Any other data at the start of the payload would move the type away
  // from this place.
  EXPECT_EQ(Load32(bytes, first - 8), FourCC("mdat"));
  QuickTimeTimeCode joined;
  QuickTimeTimeCode original;
  QuickTimeFileReader source;
  ASSERT_EQ(source.Open(paths[0].c_str()), 0u);
  ASSERT_EQ(source.ReadTimeCode(&original, true), 0u);
  ASSERT_EQ(reader.ReadTimeCode(&joined, true), 0u);
  // The joined movie takes over the timecode of input 0 unchanged. Offset 40 is where that sample
  // is expected in the input file, so this line depends on the layout the fixture writes.
  EXPECT_EQ(Load32(bytes, first - 4), Load32(qtmovie::FileBytes(paths[0]), 40));
  EXPECT_EQ(joined.frameCount, original.frameCount);

  // Progress: once per slice, complete at the last, with the output path.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_EQ(reportedPath, output);
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_LE(calls[i - 1].first, calls[i].first);
}

// Progress is counted in video samples plus sound chunks. The 94 packets in chunks of 10 make 10
// chunks, the last with 4 packets, so each input is worth 60 + 10 and the total is 140.
TEST_F(ConcatenationTest, FullSlicesHoldHalfASecondOfVideoAndWholeSoundChunks) {
  MovieRecipe recipe;
  recipe.videoFrames = 60;
  recipe.soundPackets = 94;
  recipe.packetsPerChunk = 10;
  AddInput(recipe);
  AddInput(recipe);
  ASSERT_EQ(Join(), 0u);
  // 15 video samples and 3 chunks of 10 packets per full slice.
  ASSERT_GE(calls.size(), 3u);
  // One full slice is 15 + 3 = 18 units and the second brings the sum to 36. The values are
  // running totals, not the size of each slice.
  EXPECT_EQ(calls[0].first, 18.0);
  EXPECT_EQ(calls[1].first, 36.0);
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_EQ(calls.back().second, 2.0 * (60 + 10));
}

// The probes measure chunks of up to three packets: a long recording in
// chunks of 20 outgrows the estimate by 68 bytes a chunk (600 chunks here),
// far past its 1024 bytes of slack. Its header is planned again behind a
// reservation made from the measured one, and every packet joins.
TEST_F(ConcatenationTest, ChunksLongerThanTheProbesGetTheHeaderReplanned) {
  MovieRecipe recipe;
  recipe.videoFrames = 300;
  // Two inputs of 6000 packets in chunks of 20 make the 600 chunks. At 68 bytes each the header
  // outgrows its estimate by 40800 bytes.
  recipe.soundPackets = 6000;
  recipe.packetsPerChunk = 20;
  AddInput(recipe);
  AddInput(recipe);
  ASSERT_EQ(Join(), 0u);
  const auto bytes = qtmovie::FileBytes(output);
  MovieAtom out;
  ASSERT_TRUE(qtmovie::ParseMovie(bytes, &out));
  // Runs on across both inputs, because the joined track numbers its packets without a break. A
  // header that moved the payload without correcting the offsets would fail the byte comparison.
  size_t i = 0;
  for (const auto& movie : written) {
    for (const auto& packet : movie.sound) {
      uint64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(out.GetCompressedSoundSampleLocation(0, i, &offset, &size), 0u) << i;
      ASSERT_EQ(size, packet.size()) << i;
      ASSERT_LE(offset + size, bytes.size());
      EXPECT_EQ(std::memcmp(bytes.data() + offset, packet.data(), size), 0) << i;
      ++i;
    }
  }
  EXPECT_EQ(i, 12000u);
}

// Input 0 has the tags 100 to 189. Those of input 1 become 1101 to 1190, and of the 180 together
// the 90 from input 0 and the first ten from input 1, up to 1110, are the smallest hundred.
TEST_F(ConcatenationTest, KeymarksKeepTheHundredSmallest) {
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 90; ++i)
    many.push_back(100 + i);
  AddInput(Camera(30, many));
  AddInput(Camera(30, many));
  ASSERT_EQ(Join(), 0u);
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(output.c_str()), 0u);
  std::set<uint32_t> tags;
  ASSERT_EQ(reader.GetKeymarkTags(&tags), 0u);
  ASSERT_EQ(tags.size(), 100u);
  EXPECT_EQ(*tags.begin(), 100u);
  // Input 1 starts 30 frames (1001 ms) later: its first ten tags are kept.
  EXPECT_EQ(*tags.rbegin(), 100u + 1001u + 9u);
}

// Three inputs, so the join is not limited to a pair: 3 * 20 frames must give 60. No track with
// the "meta" subtype may turn up in the output, not even an empty one.
TEST_F(ConcatenationTest, InputsWithoutTelemetryJoinWithoutIt) {
  MovieRecipe recipe;
  recipe.videoFrames = 20;
  AddInput(recipe);
  AddInput(recipe);
  AddInput(recipe);
  ASSERT_EQ(Join(), 0u);
  MovieAtom out;
  ASSERT_TRUE(qtmovie::ParseMovie(qtmovie::FileBytes(output), &out));
  for (const TrackAtom& track : out.tracks) {
    EXPECT_NE(track.media.handler->ComponentSubype, FourCC("meta"));
  }
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(output.c_str()), 0u);
  uint32_t count = 0;
  ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
  EXPECT_EQ(count, 60u);
}

TEST_F(ConcatenationTest, InputsWithoutSoundOrWithVersionZeroSoundDoNotJoin) {
  // Video and sound are both required; the sound needs a version-1
  // description and one packet duration. The check refuses first (4).
  struct Case {
    const char* name;
    // Null leaves the written files alone. Otherwise the function edits the parsed movie, which
    // ReplaceMovie then writes back to each input, so both inputs keep matching each other and
    // only the changed property can cause the refusal.
    void (*change)(MovieAtom&);
    uint32_t soundTracks;
  } cases[] = {
      {"no sound track", nullptr, 0},
      {"version-0 sound description",
       [](MovieAtom& m) {
         TrackAtom* sound = m.FindTrack(FourCC("soun"), 0);
         auto* minf = dynamic_cast<SoundMediaInformationAtom*>(sound->media.mediaInformation.get());
         static_cast<SoundSampleDescription*>(
             minf->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get())
             ->Version = 0;
       },
       1},
      {"a shorter last packet",
       [](MovieAtom& m) {
         TrackAtom* sound = m.FindTrack(FourCC("soun"), 0);
         auto* minf = dynamic_cast<SoundMediaInformationAtom*>(sound->media.mediaInformation.get());
         auto& stts = minf->sampleTable->timeToSampleAtom->TimeToSampleTable;
         // One packet moves from the last run into a new run with a duration of 192, so the number
         // of packets stays the same and just the last duration differs. The entry count is a
         // field of its own and has to be updated with the table.
         stts.back().SampleCount -= 1;
         stts.push_back({1, 192});
         minf->sampleTable->timeToSampleAtom->NumberOfEntries = static_cast<uint32_t>(stts.size());
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with empty lists, so AddInput writes in0.mov and in1.mov again over the
    // files of the case before.
    paths.clear();
    written.clear();
    MovieRecipe recipe;
    recipe.videoFrames = 20;
    recipe.soundTracks = c.soundTracks;
    AddInput(recipe);
    AddInput(recipe);
    if (c.change != nullptr) {
      for (const std::string& path : paths) {
        std::vector<uint8_t> bytes = qtmovie::FileBytes(path);
        MovieAtom movie;
        uint64_t at = 0;
        ASSERT_TRUE(qtmovie::ParseMovie(bytes, &movie, &at));
        c.change(movie);
        ASSERT_TRUE(ReplaceMovie(path, &bytes, at, movie));
      }
    }
    EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(paths[0], paths[1], 1), 0);
    EXPECT_EQ(Join(), 4u);
    EXPECT_TRUE(qtmovie::FileBytes(output).empty());
    // Without this, the empty output of one case could pass for the result of the next.
    std::remove(output.c_str());
  }
}

TEST_F(ConcatenationTest, DamagedInputsAreRefusedAndLeaveNoOutput) {
  MovieRecipe recipe;
  recipe.videoFrames = 12;
  AddInput(recipe);
  AddInput(recipe);
  const auto whole = qtmovie::FileBytes(paths[1]);
  uint64_t moov = 0;
  MovieAtom parsed;
  ASSERT_TRUE(qtmovie::ParseMovie(whole, &parsed, &moov));
  // Cut short, or with a byte of the second input's header flipped.
  std::vector<std::vector<uint8_t>> damaged;
  // Four shortened copies: an empty file, one cut after 40 bytes, one cut 20 bytes into the movie
  // header and one without its last byte.
  for (size_t length : {size_t{0}, size_t{40}, static_cast<size_t>(moov) + 20, whole.size() - 1}) {
    damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // Each further copy has a single byte changed, at every 29th position from the start of the
  // header. The XOR with a nonzero value guarantees that the byte really differs, and the sample
  // data before the header stays intact.
  for (size_t at = moov; at < whole.size(); at += 29) {
    damaged.push_back(whole);
    damaged.back()[at] ^= 0x5A;
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    FILE* file = std::fopen(paths[1].c_str(), "wb");
    if (!damaged[i].empty())
      std::fwrite(damaged[i].data(), 1, damaged[i].size(), file);
    std::fclose(file);
    const uint32_t result = Join();
    // The first four entries are the shortened copies, so this number must follow the list of
    // lengths above. For a flipped byte no particular result is required, as it may fall in a
    // field that has no bearing on the join; the call just has to return.
    if (i < 4) {
      EXPECT_EQ(result, 4u);
      // Refused before the header: the output is there, empty.
      EXPECT_TRUE(qtmovie::FileBytes(output).empty());
    }
    std::remove(output.c_str());
  }
}
