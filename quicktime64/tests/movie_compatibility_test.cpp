/*
 * Writes pairs of small movies from recipes and asks CanConcatenateMovies whether each pair may be
 * joined, expecting 1 for yes and 0 for no. The table test starts both movies from the same base
 * recipe and changes one or both, so an answer can be traced to the settings named in the case.
 * The second test keeps one good file and pairs it with missing or shortened ones, in both orders.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "qvtest/movie_fixture.h"

using qtmovie::MovieRecipe;

namespace {

// The common starting point of each pair. Fields not set here keep the recipe's defaults, so two
// untouched copies must be accepted at level 1.
MovieRecipe Base() {
  MovieRecipe recipe;
  recipe.videoFrames = 20;
  recipe.soundPackets = 30;
  return recipe;
}

}  // namespace

TEST(CanConcatenateMovies, TableOfCases) {
  struct Case {
    const char* name;
    // An empty function leaves that movie as Base() made it, which the loop tests before calling.
    std::function<void(MovieRecipe&)> first;
    std::function<void(MovieRecipe&)> second;
    // Level 1 is the one level in the table that accepts a pair; identical movies get 0 at levels
    // 0 and 2.
    int level;
    int expected;
  } cases[] = {
      {"same settings", nullptr, nullptr, 1, 1},
      {"check level 0", nullptr, nullptr, 0, 0},
      {"check level 2", nullptr, nullptr, 2, 0},
      {"other sample counts are not compared", nullptr,
       [](MovieRecipe& r) {
         // Lengths may differ, 20 frames against 33 here, since joining movies of different
         // duration is the normal use.
         r.videoFrames = 33;
         r.soundPackets = 51;
       },
       1, 1},
      {"other frame rate", nullptr, [](MovieRecipe& r) { r.frameDuration = 1000; }, 1, 0},
      {"other size", nullptr, [](MovieRecipe& r) { r.width = 1280; }, 1, 0},
      {"other video format", nullptr,
       [](MovieRecipe& r) { r.videoFormat = LumagridQuickTime64Atom::FourCC("hvc1"); }, 1, 0},
      {"other sound rate", nullptr, [](MovieRecipe& r) { r.sampleRate = 44100; }, 1, 0},
      {"other number of sound tracks", nullptr, [](MovieRecipe& r) { r.soundTracks = 2; }, 1, 0},
      // Sound is required.
      {"no sound at all", [](MovieRecipe& r) { r.soundTracks = 0; },
       [](MovieRecipe& r) { r.soundTracks = 0; }, 1, 0},
      {"sound in one only", nullptr, [](MovieRecipe& r) { r.soundTracks = 0; }, 1, 0},
      {"no sound and another frame rate", [](MovieRecipe& r) { r.soundTracks = 0; },
       [](MovieRecipe& r) {
         r.soundTracks = 0;
         r.frameDuration = 1000;
       },
       1, 0},
      {"no video at all", [](MovieRecipe& r) { r.videoFrames = 0; },
       [](MovieRecipe& r) { r.videoFrames = 0; }, 1, 0},
      {"handler names of other length", nullptr, [](MovieRecipe& r) { r.videoHandler = "Zelko AVC2"; }, 1, 0},
      {"compressor names alike in their stored bytes",
       [](MovieRecipe& r) { r.compressor = std::string(40, 'a'); },
       [](MovieRecipe& r) { r.compressor = std::string(40, 'a') + "b"; }, 1, 1},
      {"timecode in one only", nullptr, [](MovieRecipe& r) { r.timecode = true; }, 1, 0},
      {"timecode in both", [](MovieRecipe& r) { r.timecode = true; },
       [](MovieRecipe& r) {
         // The start timecode may differ as long as both movies have a timecode track.
         r.timecode = true;
         r.timecodeFrame = 12345;
       },
       1, 1},
      {"telemetry in both at the same place", [](MovieRecipe& r) { r.telemetrySamples = 5; },
       [](MovieRecipe& r) { r.telemetrySamples = 9; }, 1, 1},
      {"telemetry at another place among the meta tracks", [](MovieRecipe& r) { r.telemetrySamples = 5; },
       [](MovieRecipe& r) {
         // Both movies have telemetry with equal settings, but another meta track now comes first
         // in one of them. The position among the meta tracks is compared too, so this is refused.
         r.telemetrySamples = 5;
         r.otherMetaFirst = true;
       },
       1, 0},
      {"telemetry of another sample duration", [](MovieRecipe& r) { r.telemetrySamples = 5; },
       [](MovieRecipe& r) {
         r.telemetrySamples = 5;
         r.telemetryDuration = 1000;
       },
       1, 0},
      {"telemetry in one only", nullptr, [](MovieRecipe& r) { r.telemetrySamples = 5; }, 1, 0},
      {"two telemetry tracks count as none", nullptr,
       [](MovieRecipe& r) {
         // The first movie has no telemetry at all. The pair is accepted because two such tracks
         // are treated as if there were none; a single one, as in the case before, is refused.
         r.telemetrySamples = 5;
         r.telemetryTracks = 2;
       },
       1, 1},
  };
  const std::string first = qtmovie::ScratchPath("first.mov");
  const std::string second = qtmovie::ScratchPath("second.mov");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieRecipe a = Base();
    MovieRecipe b = Base();
    if (c.first)
      c.first(a);
    if (c.second)
      c.second(b);
    ASSERT_TRUE(qtmovie::WriteMovie(first, a));
    ASSERT_TRUE(qtmovie::WriteMovie(second, b));
    EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(first, second, c.level), c.expected);
    // An accepted pair must also be accepted the other way round. Refused pairs are checked in the
    // listed order alone.
    if (c.expected == 1) {
      EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(second, first, c.level), 1);
    }
  }
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(CanConcatenateMovies, MissingAndDamagedFilesAreRefused) {
  const std::string good = qtmovie::ScratchPath("good.mov");
  const std::string cut = qtmovie::ScratchPath("cut.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(good, Base()));
  // The good file joins with itself, so the refusals below come from the missing or shortened
  // partner and not from the movie's settings.
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(good, good, 1), 1);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(good, good + ".missing", 1), 0);
  EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(good + ".missing", good, 1), 0);
  const auto bytes = qtmovie::FileBytes(good);
  // From nothing at all to a file that lacks its last three bytes. Since the movie header ends the
  // file, even that smallest cut leaves the header incomplete.
  for (size_t length : {size_t{0}, size_t{16}, bytes.size() / 2, bytes.size() - 3}) {
    SCOPED_TRACE(length);
    FILE* file = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, length, file);
    std::fclose(file);
    EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(good, cut, 1), 0);
    EXPECT_EQ(QuickTime64FileUtilities::CanConcatenateMovies(cut, good, 1), 0);
  }
  std::remove(good.c_str());
  std::remove(cut.c_str());
}
