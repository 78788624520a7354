/*
 * Checks edits made in place to a movie file: header times, the video matrix and the keymark tags.
 * The fixture writes a new movie for each test and parses it to learn where its atoms lie; a test
 * then calls a utility by path and compares the file's bytes before and after, so a write outside
 * the expected field is caught. Atom starts are relative to the movie atom, whose own file
 * position must be added. The utilities also depend on a shared lock flag, which the last test
 * clears and has to restore.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "qvtest/movie_fixture.h"

using namespace LumagridQuickTime64Atom;
using qtmovie::FileBytes;
using qtmovie::MovieRecipe;
using qtmovie::ParseMovie;

namespace {

// Reads four bytes, most significant first. There is no bounds check, so the caller must make sure
// that at + 3 lies inside the file.
uint32_t Load32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

void Store(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncating matters when a shorter version is stored: the tail of the old file would otherwise
  // remain and undo the cut.
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Byte positions where two equally long files differ.
std::set<uint64_t> Differences(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  std::set<uint64_t> positions;
  // A change in length is reported, but the common part is still compared so that the positions
  // can be printed.
  EXPECT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i])
      positions.insert(i);
  }
  return positions;
}

class PatchingTest : public testing::Test {
 protected:
  void SetUp() override {
    path = qtmovie::ScratchPath("movie.mov");
    MovieRecipe recipe;
    recipe.videoFrames = 12;
    recipe.soundPackets = 20;
    // Keymarks are included so that the file has a tag atom to patch; the tests do not add one.
    recipe.keymarks = {5000, 1000};
    ASSERT_TRUE(qtmovie::WriteMovie(path, recipe));
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Reads the file again on each call and so shows its present state. Positions taken before a
  // patch stay valid after it, because the edits do not change the file's length.
  MovieAtom Parsed(uint64_t* moovPosition = nullptr) {
    MovieAtom movie;
    EXPECT_TRUE(ParseMovie(FileBytes(path), &movie, moovPosition));
    return movie;
  }

  // File position of the first byte after an atom's 8-byte header.
  static uint64_t Body(uint64_t moov, const QuickTimeAtom& atom) { return moov + atom.start + 8; }

  std::string path;
};

}  // namespace

TEST_F(PatchingTest, SettingTimesChangesExactlyTheTimeFieldsOfEveryHeader) {
  uint64_t moov = 0;
  MovieAtom movie = Parsed(&moov);
  ASSERT_EQ(movie.tracks.size(), 2u);
  std::set<uint64_t> allowed;
  auto allow = [&](const QuickTimeAtom& atom) {
    // In the version-0 movie, track and media headers alike, the body starts with 4 bytes of
    // version and flags, then creation time in bytes 4 to 7 and modification time in 8 to 11.
    for (uint64_t i = 4; i < 12; ++i)
      allowed.insert(Body(moov, atom) + i);
  };
  allow(movie.movieHeader);
  for (const TrackAtom& track : movie.tracks) {
    allow(track.trackHeader);
    allow(track.media.mediaHeader);
  }
  const auto before = FileBytes(path);
  // The bytes within each value all differ, so a wrong byte order or swapped fields would show
  // when they are read back.
  ASSERT_EQ(QuickTime64FileUtilities::SetCreationAndModificationTimes(path, 0x11223344, 0x55667788), 0u);
  const auto after = FileBytes(path);
  // This checks that nothing else changed. A time byte that already had the new value is simply
  // not listed; the parse below proves that the times were written.
  for (uint64_t position : Differences(before, after))
    EXPECT_EQ(allowed.count(position), 1u) << position;

  MovieAtom patched = Parsed();
  EXPECT_EQ(patched.movieHeader.creationTime, 0x11223344u);
  EXPECT_EQ(patched.movieHeader.modificationTime, 0x55667788u);
  for (const TrackAtom& track : patched.tracks) {
    EXPECT_EQ(track.trackHeader.creationTime, 0x11223344u);
    EXPECT_EQ(track.media.mediaHeader.modificationTime, 0x55667788u);
  }
  uint32_t creation = 0;
  uint32_t modification = 0;
  EXPECT_EQ(QuickTime64FileUtilities::GetCreationAndModificationTimes(path, &creation, &modification), 0u);
  EXPECT_EQ(creation, 0x11223344u);
  EXPECT_EQ(modification, 0x55667788u);
  // Both outputs may be left out.
  EXPECT_EQ(QuickTime64FileUtilities::GetCreationAndModificationTimes(path, nullptr, nullptr), 0u);

  // One field at a time leaves the other alone.
  ASSERT_EQ(QuickTime64FileUtilities::SetModificationTime(path, 7), 0u);
  ASSERT_EQ(QuickTime64FileUtilities::SetCreationTime(path, 9), 0u);
  EXPECT_EQ(QuickTime64FileUtilities::GetCreationTime(path, &creation), 0u);
  EXPECT_EQ(QuickTime64FileUtilities::GetModificationTime(path, &modification), 0u);
  EXPECT_EQ(creation, 9u);
  EXPECT_EQ(modification, 7u);
  // The single-field setters reach the headers of later tracks too, not just the movie header.
  EXPECT_EQ(Parsed().tracks[1].media.mediaHeader.creationTime, 9u);
}

// Headers are patched in the order movie, then track header and media header for each track. A
// failure stops there without undoing what was written, so after an error the file can hold a mix
// of old and new times.
TEST_F(PatchingTest, ATrackHeaderThatCannotBePatchedEndsTheWalkAfterTheEarlierHeaders) {
  uint64_t moov = 0;
  MovieAtom movie = Parsed(&moov);
  // A version-1 header has 64-bit times at other places: not patched.
  auto bytes = FileBytes(path);
  // The version is the first byte after the 8-byte atom header of the second track's header.
  bytes[moov + movie.tracks[1].trackHeader.start + 8] = 1;
  Store(path, bytes);
  EXPECT_EQ(QuickTime64FileUtilities::SetCreationTime(path, 0xABCDEF01), 0x10002u);
  const auto after = FileBytes(path);
  EXPECT_EQ(Load32(after, Body(moov, movie.movieHeader) + 4), 0xABCDEF01u);
  EXPECT_EQ(Load32(after, Body(moov, movie.tracks[0].trackHeader) + 4), 0xABCDEF01u);
  EXPECT_EQ(Load32(after, Body(moov, movie.tracks[0].media.mediaHeader) + 4), 0xABCDEF01u);
  // Both headers of the second track must keep their old bytes, including the media header, which
  // could have been patched but comes after the failure.
  EXPECT_EQ(Load32(after, Body(moov, movie.tracks[1].trackHeader) + 4),
            Load32(bytes, Body(moov, movie.tracks[1].trackHeader) + 4));
  EXPECT_EQ(Load32(after, Body(moov, movie.tracks[1].media.mediaHeader) + 4),
            Load32(bytes, Body(moov, movie.tracks[1].media.mediaHeader) + 4));
}

TEST_F(PatchingTest, RotationsTurnTheMatrixAndComeBackAfterFourSteps) {
  uint32_t code = 99;
  ASSERT_EQ(QuickTime64FileUtilities::GetVideoRotation(path, &code), 0u);
  EXPECT_EQ(code, 0u);
  // One matrix is reported under two numberings, rotation and orientation. Each clockwise step is
  // a quarter turn: (1, 0, 0, 1) becomes (0, 1, -1, 0), then (-1, 0, 0, -1), then (0, -1, 1, 0),
  // and then the start again.
  struct Step {
    uint32_t rotation;
    uint32_t orientation;
    float a, b, c, d;
  };
  const Step clockwise[] = {
      {4, 2, 0, 1, -1, 0}, {3, 3, -1, 0, 0, -1}, {1, 5, 0, -1, 1, 0}, {0, 0, 1, 0, 0, 1}};
  for (const Step& step : clockwise) {
    SCOPED_TRACE(step.rotation);
    ASSERT_EQ(QuickTime64FileUtilities::RotateVideoClockwise(path), 0u);
    float m[9] = {};
    ASSERT_EQ(QuickTime64FileUtilities::GetVideoMatrix(path, m), 0u);
    // Exact comparison is fine here, since 0, 1 and -1 survive the conversion to fixed point and
    // back without rounding.
    EXPECT_EQ(m[0], step.a);
    EXPECT_EQ(m[1], step.b);
    EXPECT_EQ(m[3], step.c);
    EXPECT_EQ(m[4], step.d);
    EXPECT_EQ(m[2], 0.0f);
    EXPECT_EQ(m[8], 1.0f);
    EXPECT_EQ(QuickTime64FileUtilities::GetVideoRotation(path, &code), 0u);
    EXPECT_EQ(code, step.rotation);
    EXPECT_EQ(QuickTime64FileUtilities::GetVideoOrientation(path, &code), 0u);
    EXPECT_EQ(code, step.orientation);
  }
  // The same codes in reverse: from 0 back through 1, 3 and 4 to 0.
  const uint32_t counterClockwise[] = {1, 3, 4, 0};
  for (uint32_t expected : counterClockwise) {
    ASSERT_EQ(QuickTime64FileUtilities::RotateVideoCounterClockwise(path), 0u);
    EXPECT_EQ(QuickTime64FileUtilities::GetVideoRotation(path, &code), 0u);
    EXPECT_EQ(code, expected);
  }
}

TEST_F(PatchingTest, MatrixWritesOnlyTheNineValuesAndRefusesUnknownRotations) {
  uint64_t moov = 0;
  MovieAtom movie = Parsed(&moov);
  // In a version-0 track header the matrix starts 40 bytes into the body and takes 36 bytes, nine
  // values of 4.
  const uint64_t matrix = Body(moov, movie.tracks[0].trackHeader) + 40;
  const auto before = FileBytes(path);
  // Rotation 7 has no matrix, so the call fails with 6 before it writes anything.
  EXPECT_EQ(QuickTime64FileUtilities::SetVideoRotation(path, 7), 6u);
  EXPECT_EQ(FileBytes(path), before);

  const float m[9] = {0.5f, -0.25f, 0.0f, 2.0f, 1.0f, 0.5f, 10.0f, -3.5f, 1.0f};
  ASSERT_EQ(QuickTime64FileUtilities::SetVideoMatrix(path, m), 0u);
  const auto after = FileBytes(path);
  for (uint64_t position : Differences(before, after)) {
    EXPECT_TRUE(position >= matrix && position < matrix + 36) << position;
  }
  // Values are stored with 16 fraction bits, except the third of each row, which has 30. So 0.5 is
  // 0x8000 in the first place but 0x20000000 in the sixth, and -3.5 becomes 0xFFFC8000 in two's
  // complement.
  const uint32_t expected[9] = {0x8000,     0xFFFFC000, 0,          0x20000,   0x10000,
                                0x20000000, 0xA0000,    0xFFFC8000, 0x40000000};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(Load32(after, matrix + 4 * i), expected[i]) << i;
  float back[9] = {};
  ASSERT_EQ(QuickTime64FileUtilities::GetVideoMatrix(path, back), 0u);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(back[i], m[i]) << i;
  // A scaled and skewed matrix matches none of the known rotations: the code is 6 and the output
  // is set to 0.
  uint32_t code = 99;
  EXPECT_EQ(QuickTime64FileUtilities::GetVideoRotation(path, &code), 6u);
  EXPECT_EQ(code, 0u);
}

TEST_F(PatchingTest, KeymarkTagsFillTheSlotsAscending) {
  uint64_t moov = 0;
  MovieAtom movie = Parsed(&moov);
  ASSERT_TRUE(movie.userData && movie.userData->keymarkTagAtom);
  // The atom's body is a 4-byte count followed by 100 slots of 4 bytes, 404 bytes in all, which is
  // the range allowed to change below.
  const uint64_t count = Body(moov, *movie.userData->keymarkTagAtom);
  struct Case {
    std::set<uint32_t> tags;
    uint32_t storedCount;
  };
  // 120 tags from 100000 down to 40500. The set sorts them, so the 100 slots receive the lowest
  // ones, 40500 to 90000, while the stored count is still 120.
  std::set<uint32_t> many;
  for (uint32_t i = 0; i < 120; ++i)
    many.insert(100000 - i * 500);
  // The cases run on the same file in this order, so the empty set also shows that the slots
  // filled by the 120 tags are cleared.
  const Case cases[] = {{{3000, 1000, 2000}, 3}, {many, 120}, {{}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedCount);
    const auto before = FileBytes(path);
    ASSERT_EQ(QuickTime64FileUtilities::SetKeymarkTags(path, c.tags), 0u);
    const auto after = FileBytes(path);
    for (uint64_t position : Differences(before, after)) {
      EXPECT_TRUE(position >= count && position < count + 404) << position;
    }
    EXPECT_EQ(Load32(after, count), c.storedCount);
    auto tag = c.tags.begin();
    for (uint64_t slot = 0; slot < 100; ++slot) {
      // Slots after the last tag must read 0, so no tag from an earlier write is left behind.
      const uint32_t expected = tag != c.tags.end() ? *tag++ : 0;
      EXPECT_EQ(Load32(after, count + 4 + slot * 4), expected) << slot;
    }
  }
}

TEST_F(PatchingTest, MissingTracksAndBadArguments) {
  EXPECT_EQ(QuickTime64FileUtilities::GetVideoMatrix(path, nullptr), 4u);
  EXPECT_EQ(QuickTime64FileUtilities::GetVideoRotation(path, nullptr), 4u);
  EXPECT_EQ(QuickTime64FileUtilities::GetVideoOrientation(path, nullptr), 4u);
  uint32_t time = 0;
  // A file that cannot be opened gives the same code for reading and writing.
  EXPECT_EQ(QuickTime64FileUtilities::GetCreationTime(path + ".missing", &time), 0x10001u);
  EXPECT_EQ(QuickTime64FileUtilities::SetCreationTime(path + ".missing", 1), 0x10001u);

  const std::string other = qtmovie::ScratchPath("plain.mov");
  MovieRecipe recipe;
  // A movie with neither video nor user data. Rotation 0 is valid in itself, so the failures below
  // come from the missing track, and the keymark call fails because there is no tag atom to fill.
  recipe.videoFrames = 0;
  recipe.userData = false;
  ASSERT_TRUE(qtmovie::WriteMovie(other, recipe));
  float m[9];
  EXPECT_EQ(QuickTime64FileUtilities::GetVideoMatrix(other, m), 0x10002u);
  EXPECT_EQ(QuickTime64FileUtilities::SetVideoRotation(other, 0), 0x10002u);
  EXPECT_EQ(QuickTime64FileUtilities::RotateVideoClockwise(other), 0x10002u);
  EXPECT_EQ(QuickTime64FileUtilities::SetKeymarkTags(other, {1}), 0x10008u);
  std::remove(other.c_str());
}

TEST_F(PatchingTest, DamagedFilesGiveErrorsAndAreNotWritten) {
  const auto whole = FileBytes(path);
  uint64_t moov = 0;
  Parsed(&moov);
  // The cuts leave an empty file, less than one atom header, a short start, everything before the
  // movie atom, its header plus one byte, part of its contents, and all but the last byte.
  const uint64_t cuts[] = {0, 7, 20, moov, moov + 9, moov + 200, whole.size() - 1};
  for (uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    Store(path, bytes);
    // Only a nonzero result is required, since the code may depend on where the cut falls. The
    // comparison after the three calls shows that they fail before they write.
    EXPECT_NE(QuickTime64FileUtilities::SetCreationAndModificationTimes(path, 1, 2), 0u);
    EXPECT_NE(QuickTime64FileUtilities::SetKeymarkTags(path, {1, 2}), 0u);
    EXPECT_NE(QuickTime64FileUtilities::RotateVideoClockwise(path), 0u);
    EXPECT_EQ(FileBytes(path), bytes);
  }
}

TEST_F(PatchingTest, WithoutTheLockNothingIsTouched) {
  const auto before = FileBytes(path);
  // The flag is shared by the whole process and must be true again before this test ends, or later
  // calls in other tests would also give 3.
  QuickTime64FileUtilities::haveFileAccessLock = false;
  uint32_t value = 0;
  // An identity matrix and valid arguments throughout, so that the 3 can only come from the lock
  // check.
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return QuickTime64FileUtilities::GetModificationTime(path, &value); },
      [&] { return QuickTime64FileUtilities::GetCreationTime(path, &value); },
      [&] { return QuickTime64FileUtilities::GetCreationAndModificationTimes(path, &value, &value); },
      [&] { return QuickTime64FileUtilities::GetVideoMatrix(path, m); },
      [&] { return QuickTime64FileUtilities::GetVideoRotation(path, &value); },
      [&] { return QuickTime64FileUtilities::GetVideoOrientation(path, &value); },
      [&] { return QuickTime64FileUtilities::SetVideoMatrix(path, m); },
      [&] { return QuickTime64FileUtilities::SetVideoRotation(path, 3); },
      [&] { return QuickTime64FileUtilities::RotateVideoCounterClockwise(path); },
      [&] { return QuickTime64FileUtilities::RotateVideoClockwise(path); },
      [&] { return QuickTime64FileUtilities::SetCreationTime(path, 1); },
      [&] { return QuickTime64FileUtilities::SetModificationTime(path, 1); },
      [&] { return QuickTime64FileUtilities::SetCreationAndModificationTimes(path, 1, 1); },
      [&] { return QuickTime64FileUtilities::SetKeymarkTags(path, {1}); },
  };
  // EXPECT and not ASSERT: an early return here would skip the line that restores the flag.
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i](), 3u) << i;
  QuickTime64FileUtilities::haveFileAccessLock = true;
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(InitFileAccessLock(nullptr), 0);
}
