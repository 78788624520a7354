/*
 * Merges tracks of two scratch movies into a third file and checks the result by parsing it back.
 * The fixture writes one movie with picture and sound and another with telemetry, timecode and a
 * keymark; a test picks kinds of data by number, merges, and compares track order, sample bytes
 * and result codes with what was written. Progress reports go through Record into file-level
 * variables, so they have to be cleared between merges. The last test skips the merge and hands
 * the rebuild step a writer that is already open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MovieRebuild.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/movie_fixture.h"

using namespace LumagridQuickTime64Atom;
using qtmovie::MovieRecipe;
using qtmovie::WrittenMovie;

namespace {

// Shared by all tests in the process. Merge clears this list before it runs; a test that calls
// MergeTracks directly must clear it itself, or reports of an earlier merge are counted too.
std::vector<std::pair<double, double>> calls;
std::string reportedName;
void Record(double done, double total, const std::string& name) {
  calls.emplace_back(done, total);
  reportedName = name;
}

// A track without a handler gives 0, which equals none of the expected codes, so the comparison
// fails instead of dereferencing null.
uint32_t KindOf(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

class MergeTest : public testing::Test {
 protected:
  void SetUp() override {
    MovieRecipe picture;
    picture.videoFrames = 40;
    picture.soundPackets = 60;
    picture.videoHandler = "Other video";
    // No user data here, so a keymark found in the output can only have come from the other movie.
    picture.userData = false;
    ASSERT_TRUE(qtmovie::WriteMovie(av, picture, &avWritten));
    MovieRecipe metadata;
    metadata.videoFrames = 40;
    metadata.telemetrySamples = 3;
    metadata.timecode = true;
    metadata.keymarks = {700};
    ASSERT_TRUE(qtmovie::WriteMovie(meta, metadata, &metaWritten));
  }
  // Some tests never create the output; remove then just fails and its result is ignored.
  void TearDown() override {
    std::remove(av.c_str());
    std::remove(meta.c_str());
    std::remove(output.c_str());
  }
  // The defaults 0.0 and DBL_MAX stand for the whole movie. A narrower range such as a start of
  // 0.5 or an end of 60.0 is refused with 7.
  uint32_t Merge(const std::string& a, const std::string& m, std::set<int> kinds, double start = 0.0,
                 double end = DBL_MAX) {
    calls.clear();
    return QuickTime64FileUtilities::MergeTracks(a, m, output, kinds, start, end, &Record);
  }
  std::string av = qtmovie::ScratchPath("av.mov");
  std::string meta = qtmovie::ScratchPath("meta.mov");
  std::string output = qtmovie::ScratchPath("merged.mov");
  WrittenMovie avWritten;
  WrittenMovie metaWritten;
};

}  // namespace

TEST_F(MergeTest, GuardsComeBeforeAnyFile) {
  struct Case {
    const char* name;
    std::string a, m, out;
    std::set<int> kinds;
    double start, end;
    uint32_t result;
  } cases[] = {
      {"both inputs empty", "", "", "x", {1}, 0.0, DBL_MAX, 4},
      {"output empty", "a", "m", "", {1}, 0.0, DBL_MAX, 4},
      {"no kinds", "a", "m", "x", {}, 0.0, DBL_MAX, 4},
      {"start inside the movie", "a", "m", "x", {1}, 0.5, DBL_MAX, 7},
      {"end inside the movie", "a", "m", "x", {1}, 0.0, 60.0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // Only whether the table's output is empty counts. "x" is replaced by the scratch path, so the
    // check below can look for a file that must not have been created.
    const std::string out = c.out.empty() ? "" : output;
    EXPECT_EQ(QuickTime64FileUtilities::MergeTracks(c.a, c.m, out, c.kinds, c.start, c.end, &Record),
              c.result);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(access(output.c_str(), F_OK), -1);
  }
  // The inputs are good here, but the output's directory does not exist; the code is the same 4 as
  // for an empty path.
  EXPECT_EQ(
      QuickTime64FileUtilities::MergeTracks(av, meta, "/nonexistent/dir/x.mov", {1}, 0.0, DBL_MAX, &Record),
      4u);
}

TEST_F(MergeTest, PictureAndSoundWithTheOtherMoviesTelemetryUserDataAndTimecode) {
  ASSERT_EQ(Merge(av, meta, {1, 2, 3}), 0u);
  const auto bytes = qtmovie::FileBytes(output);
  MovieAtom out;
  ASSERT_TRUE(qtmovie::ParseMovie(bytes, &out));
  ASSERT_EQ(out.tracks.size(), 4u);
  // The timecode track is placed directly after the picture and before the sound, although it
  // comes from the second movie.
  const uint32_t kinds[] = {FourCC("vide"), FourCC("tmcd"), FourCC("soun"), FourCC("meta")};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(KindOf(out.tracks[i]), kinds[i]) << i;
  ASSERT_TRUE(out.userData && out.userData->keymarkTagAtom);
  EXPECT_EQ(out.userData->keymarkTagAtom->tags[0], 700u);
  // The range is checked against the file size before memcmp reads it. A failing ASSERT leaves
  // only this lambda, so the checks of the other tracks still run.
  auto check = [&](const std::vector<std::vector<uint8_t>>& samples, auto locate) {
    for (size_t i = 0; i < samples.size(); ++i) {
      uint64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(locate(i, &offset, &size), 0u) << i;
      ASSERT_EQ(size, samples[i].size());
      ASSERT_LE(offset + size, bytes.size());
      EXPECT_EQ(std::memcmp(bytes.data() + offset, samples[i].data(), size), 0) << i;
    }
  };
  check(avWritten.video,
        [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });
  check(avWritten.sound,
        [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetCompressedSoundSampleLocation(0, i, o, s); });
  check(metaWritten.telemetry,
        [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetMetadataSampleLocation(0, i, o, s); });
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(output.c_str()), 0u);
  QuickTimeTimeCode timeCode;
  EXPECT_EQ(reader.ReadTimeCode(&timeCode, true), 0u);
  ASSERT_FALSE(calls.empty());
  // The final report must have reached its total, and it carries the output path as the name.
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_EQ(reportedName, output);
}

TEST_F(MergeTest, TableOfSelections) {
  MovieRecipe mute;
  mute.videoFrames = 10;
  mute.soundTracks = 0;
  const std::string silent = qtmovie::ScratchPath("silent.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(silent, mute));
  // Expected tracks are listed in output order. Kind 1 adds telemetry, even with no picture movie;
  // 9 is ignored, so picture and sound come through alone; 2 and 3 fail when the first path is
  // empty, with 6 and 0x2000c.
  struct Case {
    const char* name;
    std::string a, m;
    std::set<int> kinds;
    uint32_t result;
    std::vector<uint32_t> tracks;
  } cases[] = {
      {"telemetry only", "", meta, {1}, 0, {FourCC("meta")}},
      {"only unknown kinds", av, meta, {9}, 0, {FourCC("vide"), FourCC("soun")}},
      {"user data without anything to carry it", "", meta, {2}, 6, {}},
      {"timecode needs the picture", "", meta, {3}, 0x2000c, {}},
      {"no sound in the picture movie", silent, meta, {1}, 0, {FourCC("vide"), FourCC("meta")}},
      {"empty metadata path", av, "", {1}, 0x10001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the last case's output first proves that a file found after a failure was created
    // by this merge.
    std::remove(output.c_str());
    EXPECT_EQ(Merge(c.a, c.m, c.kinds), c.result);
    if (c.result != 0) {
      // Opened (truncated) before the inputs; nothing written before the header.
      ASSERT_EQ(access(output.c_str(), F_OK), 0);
      EXPECT_TRUE(qtmovie::FileBytes(output).empty());
      // A failed merge still reports progress exactly once.
      ASSERT_EQ(calls.size(), 1u);
      continue;
    }
    MovieAtom out;
    ASSERT_TRUE(qtmovie::ParseMovie(qtmovie::FileBytes(output), &out));
    std::vector<uint32_t> kinds;
    for (const TrackAtom& track : out.tracks)
      kinds.push_back(KindOf(track));
    EXPECT_EQ(kinds, c.tracks);
  }
  std::remove(silent.c_str());
}

// An output writer found open ends the rebuild before anything is written;
// merge's line names its output path, extraction's names none.
TEST(RebuildOutput, AWriterFoundOpenIsNamedInTheLine) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    movierebuild::RebuildInput in;
    in.progressName = "/card/out.mp4";
    in.lineNamesOutput = named;
    movierebuild::OutputWriter writer(nullptr, nullptr);
    // Only the flag is set, with no file behind the writer, so the rebuild must stop on the flag
    // alone.
    writer.isOpen = true;
    // Capture has to start before the rebuild prints and is ended by GetCapturedStdout, so the two
    // calls must stay paired in each round.
    testing::internal::CaptureStdout();
    EXPECT_EQ(movierebuild::Rebuild(in, writer, nullptr), 0x20000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              named ? "Failed to open the output file /card/out.mp4\n" : "Failed to open the output file\n");
  }
}
