/*
 * Tests track extraction end to end: a fixture movie is written to a scratch file, extracted with
 * a track mask (1 video, 2 sound, 4 telemetry) into an in-memory stream, and the resulting bytes
 * are parsed back and compared with the samples the fixture recorded while writing. Byte offsets,
 * slice order and progress reports are checked along with the contents. The stream only appends,
 * so a test that extracts more than once must clear it between runs, while progress is kept in
 * static state that must be reset before each measured call. Further tests feed damaged, oversized
 * and refusing files, and the last one exercises the sample reader directly.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// The output stream: collects every write, refuses any other access.
class StreamSink : public FileIO {
 public:
  // No file is opened behind this object, so it marks itself open and writable.
  StreamSink() {
    isOpen = 1;
    writable = 1;
  }
  uint32_t write(const void* bytes, uint64_t length) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + length);
    // Counts calls, not bytes, so a test can tell a few large blocks from one write per sample.
    ++writes;
    return 0;
  }
  // Output must be strictly sequential: a positioned write fails the test at once and also hands
  // the extractor an error code.
  uint32_t writeAt(const void*, uint64_t, uint64_t) override {
    ADD_FAILURE() << "the output stream was sought";
    return 3;
  }
  std::vector<uint8_t> data;
  int writes = 0;
};

// Record is passed as a bare callback with no object, so what it sees has to live in static
// members. These outlast a single test, hence the clearing of calls before an extraction whose
// reports are counted.
struct Progress {
  static std::vector<std::pair<double, double>> calls;
  static std::string name;
  static void Record(double done, double total, const std::string& label) {
    calls.emplace_back(done, total);
    name = label;
  }
};
std::vector<std::pair<double, double>> Progress::calls;
std::string Progress::name;

// Reads a big-endian word, so 00 00 01 00 gives 256. The caller must ensure that at + 3 is inside
// the vector. The bytes are widened to unsigned before shifting, which keeps a first byte of 0x80
// or more out of a signed int's sign bit.
uint32_t Load32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Each test gets a new fixture and so starts with an empty sink; the static progress record is the
// part that carries over.
class ExtractionTest : public testing::Test {
 protected:
  // Runs after a fatal assertion too. Tests that build their own movie assign its path to input so
  // that it is removed here; other scratch files are theirs to delete.
  void TearDown() override { std::remove(input.c_str()); }

  // Writes the input movie and extracts `tracks` from it into `sink`.
  uint32_t Extract(const MovieRecipe& recipe, uint32_t tracks, bool withProgress = true) {
    input = qtmovie::ScratchPath("input.mov");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
    FileIO file;
    EXPECT_EQ(file.openRead(input.c_str()), 0u);
    // Makes the recorded reports those of this extraction alone. The sink is not cleared here, so
    // a caller extracting a second time has to do that first.
    Progress::calls.clear();
    return QuickTime64FileUtilities::ExtractTracks(&file, &sink, tracks,
                                                   withProgress ? &Progress::Record : nullptr);
  }

  MovieAtom Output() {
    MovieAtom movie;
    // The parse works on the collected bytes, so sample locations taken from the returned movie
    // are offsets into sink.data.
    EXPECT_TRUE(qtmovie::ParseMovie(sink.data, &movie));
    return movie;
  }

  // The first payload byte of the output: mdat's header ends there.
  uint64_t Reservation() const {
    uint64_t at = 0;
    // Both header words, size and type, must lie inside the data before they are read. Atoms other
    // than mdat are stepped over by their 32-bit size.
    while (at + 8 <= sink.data.size()) {
      if (Load32(sink.data, at + 4) == FourCC("mdat"))
        return at + 8;
      at += Load32(sink.data, at);
    }
    // Zero can stand for "no mdat", since a real payload starts at offset 8 or later.
    return 0;
  }

  template <typename Locate>
  void ExpectSamples(const std::vector<std::vector<uint8_t>>& samples, size_t count, Locate locate) {
    // The callback fills in offset and size for a sample index and returns 0 on success. The size
    // is compared first and the range checked next, so that memcmp stays inside both buffers. A
    // failed ASSERT leaves only this helper; the calling test goes on. The samples vector must
    // hold at least count entries.
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      uint64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(locate(i, &offset, &size), 0u);
      ASSERT_EQ(size, samples[i].size());
      ASSERT_LE(offset + size, sink.data.size());
      EXPECT_EQ(std::memcmp(sink.data.data() + offset, samples[i].data(), size), 0);
    }
  }

  std::string input;
  WrittenMovie written;
  StreamSink sink;
};

// A track without a handler gives 0, which shows up as a mismatch in the comparison instead of a
// null dereference.
uint32_t KindOf(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

}  // namespace

// Bad arguments give 4 without any progress report, unlike the later failures, which report once.
// The input is never opened here, so the empty mask is refused on its own account.
TEST_F(ExtractionTest, RefusesMissingObjectsAndAnEmptyMask) {
  FileIO file;
  Progress::calls.clear();
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(nullptr, &sink, 7, &Progress::Record), 4u);
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(&file, nullptr, 7, &Progress::Record), 4u);
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(&file, &sink, 0, &Progress::Record), 4u);
  EXPECT_TRUE(Progress::calls.empty());
  EXPECT_TRUE(sink.data.empty());
}

// The timecode track has no mask bit of its own here: mask 7 yields four tracks. Their order
// (video, timecode, sound, telemetry) is what the fixed indexes 0 and 2 in the duration checks
// below rely on.
TEST_F(ExtractionTest, AllTracksOfACameraMovieParseBackWithTheirSamples) {
  MovieRecipe recipe;
  recipe.videoFrames = 45;
  recipe.soundPackets = 70;
  recipe.telemetrySamples = 3;
  recipe.timecode = true;
  recipe.keymarks = {1500};
  ASSERT_EQ(Extract(recipe, 7), 0u);
  MovieAtom out = Output();
  ASSERT_EQ(out.tracks.size(), 4u);
  const uint32_t kinds[] = {FourCC("vide"), FourCC("tmcd"), FourCC("soun"), FourCC("meta")};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(KindOf(out.tracks[i]), kinds[i]) << i;
  ASSERT_TRUE(out.userData && out.userData->keymarkTagAtom);
  EXPECT_EQ(out.userData->keymarkTagAtom->tags[0], 1500u);

  // ftyp avc1, then the payload: the timecode sample, then the first video sample.
  EXPECT_EQ(Load32(sink.data, 4), FourCC("ftyp"));
  EXPECT_EQ(Load32(sink.data, 8), FourCC("avc1"));
  const uint64_t reservation = Reservation();
  ASSERT_NE(reservation, 0u);
  // The mdat size counts its own 8-byte header and reaches exactly to the end of the output, so
  // everything else, the moov included, comes before the payload.
  EXPECT_EQ(Load32(sink.data, reservation - 8), sink.data.size() - reservation + 8);
  EXPECT_EQ(Load32(sink.data, reservation), recipe.timecodeFrame);
  uint64_t first = 0;
  uint32_t size = 0;
  ASSERT_EQ(out.GetVideoSampleLocation(0, &first, &size), 0u);
  // The timecode sample takes the first 4 payload bytes, which puts video sample 0 right behind
  // it.
  EXPECT_EQ(first, reservation + 4);

  ExpectSamples(written.video, recipe.videoFrames,
                [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });
  ExpectSamples(written.sound, recipe.soundPackets, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetCompressedSoundSampleLocation(0, i, o, s);
  });
  ExpectSamples(written.telemetry, recipe.telemetrySamples, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetMetadataSampleLocation(0, i, o, s);
  });

  // Durations: video in its own time scale, sound by packets of 1024.
  EXPECT_EQ(out.tracks[0].media.mediaHeader.TimeScale, recipe.videoTimeScale);
  EXPECT_EQ(out.tracks[0].media.mediaHeader.Duration, recipe.videoFrames * recipe.frameDuration);
  // With 70 packets this is 70 * 1024 = 71680.
  EXPECT_EQ(out.tracks[2].media.mediaHeader.Duration, recipe.soundPackets * 1024);

  // Read again through the movie-file layer: the same video format.
  const std::string copy = qtmovie::ScratchPath("copy.mov");
  FILE* file = std::fopen(copy.c_str(), "wb");
  std::fwrite(sink.data.data(), 1, sink.data.size(), file);
  std::fclose(file);
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(copy.c_str()), 0u);
  uint32_t duration = 0, scale = 0, width = 0, height = 0, count = 0;
  EXPECT_EQ(reader.GetVideoSampleTiming(&duration, &scale), 0u);
  EXPECT_EQ(reader.GetVideoDimensions(&width, &height), 0u);
  EXPECT_EQ(reader.GetVideoSampleCount(&count), 0u);
  EXPECT_EQ(duration, recipe.frameDuration);
  EXPECT_EQ(scale, recipe.videoTimeScale);
  EXPECT_EQ(width, recipe.width);
  EXPECT_EQ(count, recipe.videoFrames);
  QuickTimeTimeCode timeCode;
  EXPECT_EQ(reader.ReadTimeCode(&timeCode, true), 0u);
  // The codec configurations travel with the tracks.
  QuickTimeFileReader source;
  ASSERT_EQ(source.Open(input.c_str()), 0u);
  // Each configuration is fetched from the input and from the copy through the same reader calls:
  // avcC from the video description, esds from the sound description.
  for (uint32_t fourcc : {FourCC("avcC"), FourCC("esds")}) {
    const bool video = fourcc == FourCC("avcC");
    uint8_t expected[64] = {};
    uint8_t actual[64] = {};
    uint64_t expectedSize = 0;
    uint64_t actualSize = 0;
    ASSERT_EQ(
        video ? source.GetVideoSampleDescriptionExtension(fourcc, expected, sizeof expected, &expectedSize)
              : source.GetSoundSampleDescriptionExtension(fourcc, expected, sizeof expected, &expectedSize),
        0u);
    ASSERT_EQ(video ? reader.GetVideoSampleDescriptionExtension(fourcc, actual, sizeof actual, &actualSize)
                    : reader.GetSoundSampleDescriptionExtension(fourcc, actual, sizeof actual, &actualSize),
              0u);
    EXPECT_GT(expectedSize, 0u);
    EXPECT_EQ(actualSize, expectedSize);
    // Both buffers start zeroed, so comparing all 64 bytes also covers the tail behind the
    // configuration, which must have stayed untouched.
    EXPECT_EQ(std::memcmp(actual, expected, sizeof actual), 0);
  }
  std::remove(copy.c_str());
}

TEST_F(ExtractionTest, EachTrackNeedsOnlyItsOwnCodecConfiguration) {
  // Video of a movie without sound, and sound of a movie whose video has no avcC.
  MovieRecipe silent;
  silent.videoFrames = 20;
  silent.soundTracks = 0;
  ASSERT_EQ(Extract(silent, 1), 0u);
  MovieAtom out = Output();
  ASSERT_EQ(out.tracks.size(), 1u);
  EXPECT_EQ(KindOf(out.tracks[0]), FourCC("vide"));
  ExpectSamples(written.video, silent.videoFrames,
                [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });

  // The sink appends; without this the second movie would follow the first and the parse would see
  // both.
  sink.data.clear();
  MovieRecipe noAvcC;
  noAvcC.videoFrames = 20;
  noAvcC.avcC = false;
  ASSERT_EQ(Extract(noAvcC, 2), 0u);
  out = Output();
  ASSERT_EQ(out.tracks.size(), 1u);
  EXPECT_EQ(KindOf(out.tracks[0]), FourCC("soun"));
  ExpectSamples(written.sound, noAvcC.soundPackets, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetCompressedSoundSampleLocation(0, i, o, s);
  });
}

// The expected payload is video 0-14, sound 0-23, video 15-29, sound 24-46. Checking the two seams
// is enough: video 15 starts where packet 23 ends, and packet 24 starts where video 29 ends.
TEST_F(ExtractionTest, SlicesInterleaveHalfSecondsOfVideoWithTheSoundOfTheSameTime) {
  MovieRecipe recipe;
  recipe.videoFrames = 30;
  recipe.soundPackets = 47;
  ASSERT_EQ(Extract(recipe, 3), 0u);
  MovieAtom out = Output();
  uint64_t video15 = 0, sound23 = 0, sound24 = 0, video29 = 0;
  uint32_t size23 = 0, size29 = 0, unused = 0;
  ASSERT_EQ(out.GetVideoSampleLocation(15, &video15, &unused), 0u);
  ASSERT_EQ(out.GetVideoSampleLocation(29, &video29, &size29), 0u);
  ASSERT_EQ(out.GetCompressedSoundSampleLocation(0, 23, &sound23, &size23), 0u);
  ASSERT_EQ(out.GetCompressedSoundSampleLocation(0, 24, &sound24, &unused), 0u);
  EXPECT_EQ(video15, sound23 + size23);
  EXPECT_EQ(sound24, video29 + size29);
  // One report per slice, the last one complete, none after it.
  ASSERT_EQ(Progress::calls.size(), 2u);
  // Progress counts samples of all kinds together: 15 frames + 24 packets = 39 after the first
  // slice, and 30 + 47 = 77 in total.
  EXPECT_EQ(Progress::calls[0], std::make_pair(39.0, 77.0));
  EXPECT_EQ(Progress::calls[1], std::make_pair(77.0, 77.0));
  EXPECT_EQ(Progress::name, "outputFile");
}

TEST_F(ExtractionTest, TelemetryFollowsItsOwnClockAcrossSlices) {
  MovieRecipe recipe;
  recipe.videoFrames = 90;
  recipe.telemetrySamples = 6;
  ASSERT_EQ(Extract(recipe, 5), 0u);
  // Samples copied per slice: 15 video each, telemetry 0, 0, 1, 0, 1, rest.
  std::vector<double> done;
  for (const auto& call : Progress::calls)
    done.push_back(call.first);
  // Running totals, not per-slice counts. The last slice copies 15 frames and the 4 telemetry
  // samples still left, 77 + 19 = 96.
  EXPECT_EQ(done, std::vector<double>({15, 30, 46, 61, 77, 96}));
  MovieAtom out = Output();
  ExpectSamples(written.telemetry, 6, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetMetadataSampleLocation(0, i, o, s);
  });
}

TEST_F(ExtractionTest, ZeroFrameDurationAndTelemetryTimeScale) {
  // A telemetry track of time scale 0 gets no samples until the video is
  // used up, then all of them.
  MovieRecipe recipe;
  recipe.videoFrames = 20;
  recipe.telemetrySamples = 3;
  recipe.telemetryTimeScale = 0;
  ASSERT_EQ(Extract(recipe, 5), 0u);
  std::vector<double> done;
  for (const auto& call : Progress::calls)
    done.push_back(call.first);
  // The first slice is 15 frames with no telemetry; the second takes the remaining 5 frames and
  // all 3 telemetry samples, 15 + 8 = 23.
  EXPECT_EQ(done, std::vector<double>({15, 23}));
  MovieAtom out = Output();
  ExpectSamples(written.video, recipe.videoFrames,
                [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });
  ExpectSamples(written.telemetry, recipe.telemetrySamples, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetMetadataSampleLocation(0, i, o, s);
  });

  // A video whose media duration is below its frame count has frame
  // duration 0: its read succeeds, and the writer refuses entries without a
  // duration when the first probe is measured, before anything is written.
  sink.data.clear();
  MovieRecipe still;
  still.videoFrames = 20;
  still.frameDuration = 0;
  EXPECT_EQ(Extract(still, 1), 0x20000u);
  EXPECT_TRUE(sink.data.empty());
}

// The movie holds another meta track besides the telemetry, yet the output must have a single
// track with the telemetry's samples. With no video to slice by, all 4 samples go out under one
// report.
TEST_F(ExtractionTest, TelemetryIsFoundAmongTheMetaTracksByName) {
  MovieRecipe recipe;
  recipe.videoFrames = 10;
  recipe.telemetrySamples = 4;
  recipe.otherMetaFirst = true;
  ASSERT_EQ(Extract(recipe, 4), 0u);
  MovieAtom out = Output();
  ASSERT_EQ(out.tracks.size(), 1u);
  ExpectSamples(written.telemetry, 4, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetMetadataSampleLocation(0, i, o, s);
  });
  ASSERT_EQ(Progress::calls.size(), 1u);
  EXPECT_EQ(Progress::calls[0], std::make_pair(4.0, 4.0));
}

// The input's handler name is set to something else, so the name found in the output cannot have
// been copied from it.
TEST_F(ExtractionTest, MakerFilesGetTheMakersNames) {
  MovieRecipe recipe;
  recipe.videoFrames = 5;
  recipe.videoHandler = "Other video";
  recipe.compressor = "other";
  ASSERT_EQ(Extract(recipe, 3), 0u);
  MovieAtom out = Output();
  ASSERT_FALSE(out.tracks.empty());
  std::string name;
  ASSERT_EQ(QuickTimeFile::GetVideoHandlerName(out, name), 0u);
  EXPECT_EQ(name, "Zelko AVC");
}

// The number of output tracks is left open from one upwards; what is fixed is that each of them is
// sound and that the first holds all 12 packets.
TEST_F(ExtractionTest, OnlyTheFirstSoundTrackReceivesPackets) {
  MovieRecipe recipe;
  recipe.videoFrames = 5;
  recipe.soundTracks = 2;
  recipe.soundPackets = 12;
  ASSERT_EQ(Extract(recipe, 2), 0u);
  MovieAtom out = Output();
  // The edit-list step of the movie drops sound tracks without samples.
  ASSERT_GE(out.tracks.size(), 1u);
  for (const TrackAtom& track : out.tracks)
    EXPECT_EQ(KindOf(track), FourCC("soun"));
  ExpectSamples(written.sound, 12, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetCompressedSoundSampleLocation(0, i, o, s);
  });
}

// The result depends on the mask as well as on the defect: the same empty video handler name gives
// 0x60002 when video is asked for and 0x60003 when only sound is.
TEST_F(ExtractionTest, FailuresWriteNothingAndReportOnce) {
  struct Case {
    const char* name;
    void (*change)(MovieRecipe&);
    uint32_t tracks;
    uint32_t result;
  } cases[] = {
      {"no telemetry track", [](MovieRecipe&) {}, 4, 0x20000},
      {"two telemetry tracks", [](MovieRecipe& r) { r.telemetrySamples = 3, r.telemetryTracks = 2; }, 5,
       0x20000},
      {"empty video handler name", [](MovieRecipe& r) { r.videoHandler = ""; }, 1, 0x60002},
      {"empty video handler name, sound only", [](MovieRecipe& r) { r.videoHandler = ""; }, 2, 0x60003},
      {"no sound track", [](MovieRecipe& r) { r.soundTracks = 0; }, 2, 0x60003},
      {"no video track, video asked", [](MovieRecipe& r) { r.videoFrames = 0; }, 3, 0x60002},
      // Without video the maker-file test is one of the sound reads, and a
      // movie without a video track fails it.
      {"no video track, sound only", [](MovieRecipe& r) { r.videoFrames = 0; }, 2, 0x60003},
      {"no known track with user data", [](MovieRecipe&) {}, 8, 0x60001},
      {"no known track without user data", [](MovieRecipe& r) { r.userData = false; }, 8, 0x2000c},
      {"video without time scale", [](MovieRecipe& r) { r.videoTimeScale = 0; }, 1, 0x60002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieRecipe recipe;
    // Set before the change is applied, so that a case can override it, as those without a video
    // track do with 0.
    recipe.videoFrames = 8;
    c.change(recipe);
    sink.data.clear();
    EXPECT_EQ(Extract(recipe, c.tracks), c.result);
    EXPECT_TRUE(sink.data.empty());
    ASSERT_EQ(Progress::calls.size(), 1u);
    // A failure still ends the progress display: done equals total, in a single call.
    EXPECT_EQ(Progress::calls[0], std::make_pair(1.0, 1.0));
  }
}

TEST_F(ExtractionTest, DamagedInputsGiveErrors) {
  MovieRecipe recipe;
  recipe.videoFrames = 12;
  input = qtmovie::ScratchPath("whole.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
  const auto whole = qtmovie::FileBytes(input);
  const std::string cut = qtmovie::ScratchPath("cut.mov");
  // Every length tried is below the full size, so each copy really is truncated and must be
  // refused with nothing written. The step keeps the number of copies small.
  for (size_t length = 0; length < whole.size(); length += 997) {
    SCOPED_TRACE(length);
    FILE* file = std::fopen(cut.c_str(), "wb");
    std::fwrite(whole.data(), 1, length, file);
    std::fclose(file);
    FileIO in;
    ASSERT_EQ(in.openRead(cut.c_str()), 0u);
    sink.data.clear();
    EXPECT_NE(QuickTime64FileUtilities::ExtractTracks(&in, &sink, 7, nullptr), 0u);
    EXPECT_TRUE(sink.data.empty());
  }
  // Bytes flipped inside the moov: errors or a movie, never a crash.
  uint64_t moov = 0;
  MovieAtom parsed;
  ASSERT_TRUE(qtmovie::ParseMovie(whole, &parsed, &moov));
  for (size_t at = moov; at < whole.size(); at += 13) {
    auto damaged = whole;
    // Inverting all eight bits guarantees that the byte changes.
    damaged[at] ^= 0xFF;
    FILE* file = std::fopen(cut.c_str(), "wb");
    std::fwrite(damaged.data(), 1, damaged.size(), file);
    std::fclose(file);
    FileIO in;
    ASSERT_EQ(in.openRead(cut.c_str()), 0u);
    sink.data.clear();
    // The result is ignored on purpose: some flipped bytes still leave an extractable movie, so
    // the test only demands that the call returns.
    QuickTime64FileUtilities::ExtractTracks(&in, &sink, 7, nullptr);
  }
  std::remove(cut.c_str());
}

TEST_F(ExtractionTest, PathFormWritesTheOutputInPlace) {
  MovieRecipe recipe;
  recipe.videoFrames = 6;
  input = qtmovie::ScratchPath("in.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
  const std::string output = qtmovie::ScratchPath("out.mov");
  // Capture covers just the missing-input call, whose message is part of the expected behaviour,
  // and has to be ended before the next check.
  testing::internal::CaptureStderr();
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(input + ".missing", output, 3, nullptr), 0x10000u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WHOA\n");
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(input, "/nonexistent/dir/out.mov", 3, nullptr), 0x20000u);

  // The output is opened with truncation first: a failing extraction leaves
  // what it wrote, here nothing (the first probe refuses the missing
  // telemetry track before the header).
  FILE* file = std::fopen(output.c_str(), "wb");
  std::fputs("old", file);
  std::fclose(file);
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(input, output, 4, nullptr), 0x20000u);
  EXPECT_TRUE(qtmovie::FileBytes(output).empty());

  // The same output path works after the failed attempt, and the parsed file holds just the video
  // and sound tracks.
  ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(input, output, 3, nullptr), 0u);
  MovieAtom movie;
  ASSERT_TRUE(qtmovie::ParseMovie(qtmovie::FileBytes(output), &movie));
  EXPECT_EQ(movie.tracks.size(), 2u);
  std::remove(output.c_str());
}

TEST_F(ExtractionTest, PayloadsBeyondFourGigabytesAreRefusedBeforeWriting) {
  MovieRecipe recipe;
  recipe.videoFrames = 6;
  input = qtmovie::ScratchPath("huge.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
  auto bytes = qtmovie::FileBytes(input);
  // The video track's sample sizes claim 2.25 GiB per sample.
  const uint8_t stsz[] = {'s', 't', 's', 'z'};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(stsz), std::end(stsz)) - bytes.begin();
  // Counted from the type, the entries start after type, version and flags, common size and count,
  // 4 bytes each, so at + 16. Three 4-byte entries end at + 28. A failed search gives at equal to
  // the file size and stops here.
  ASSERT_LT(static_cast<size_t>(at) + 28, bytes.size());
  for (int i = 0; i < 3; ++i) {
    const size_t entry = static_cast<size_t>(at) + 16 + 4 * i;
    // Big-endian 0x90000000 is 2,415,919,104 bytes. Two such samples already make 4.5 GiB, more
    // than a 32-bit size can hold.
    bytes[entry] = 0x90;
    bytes[entry + 1] = bytes[entry + 2] = bytes[entry + 3] = 0;
  }
  FILE* file = std::fopen(input.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  FileIO in;
  ASSERT_EQ(in.openRead(input.c_str()), 0u);
  EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(&in, &sink, 3, nullptr), 0x20001u);
  EXPECT_TRUE(sink.data.empty());
}

// An input that counts its reads and an output that refuses writes after a
// number of bytes.
class CountingInput : public FileIO {
 public:
  // Counts the call and passes it on unchanged, so the extraction sees the real file.
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    ++reads;
    return FileIO::read(buffer, length, bytesRead);
  }
  using FileIO::read;
  int reads = 0;
};

// A write that would pass the limit is refused whole, with nothing stored, so data never exceeds
// the limit. The refusal does not stick: with limit 100, a refused write of 150 bytes could be
// followed by an accepted one of 40.
class RefusingSink : public StreamSink {
 public:
  explicit RefusingSink(size_t limit) : limit_(limit) {}
  uint32_t write(const void* bytes, uint64_t length) override {
    if (data.size() + length > limit_)
      return 1;
    return StreamSink::write(bytes, length);
  }

 private:
  size_t limit_;
};

TEST_F(ExtractionTest, SmallSamplesAreReadAheadAndWrittenInLargeBlocks) {
  MovieRecipe recipe;
  recipe.videoFrames = 900;
  recipe.soundPackets = 1400;
  recipe.width = 64;
  recipe.height = 48;
  input = qtmovie::ScratchPath("input.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
  CountingInput file;
  ASSERT_EQ(file.openRead(input.c_str()), 0u);
  ASSERT_EQ(QuickTime64FileUtilities::ExtractTracks(&file, &sink, 3, nullptr), 0u);
  MovieAtom out = Output();
  ExpectSamples(written.video, recipe.videoFrames,
                [&](size_t i, uint64_t* o, uint32_t* s) { return out.GetVideoSampleLocation(i, o, s); });
  ExpectSamples(written.sound, recipe.soundPackets, [&](size_t i, uint64_t* o, uint32_t* s) {
    return out.GetCompressedSoundSampleLocation(0, i, o, s);
  });
  // 2300 samples: a few dozen reads and writes, not one each.
  EXPECT_LT(file.reads, 100);
  EXPECT_LT(sink.writes, 10);
}

TEST_F(ExtractionTest, AFailedWriteIsReportedAlsoWhenHeldBack) {
  MovieRecipe recipe;
  recipe.videoFrames = 300;
  input = qtmovie::ScratchPath("input.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(input, recipe, &written));
  // A complete run gives the reference bytes. The lambda returns a copy and the sink keeps its
  // contents, which the Reservation call below still needs.
  const std::vector<uint8_t> whole = [&] {
    FileIO file;
    EXPECT_EQ(file.openRead(input.c_str()), 0u);
    EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(&file, &sink, 3, nullptr), 0u);
    return sink.data;
  }();
  // The header carries the time of writing; the payload compares whole.
  const uint64_t payload = Reservation();
  ASSERT_GT(payload, 0u);
  // Refused in the header block, among the samples, and at the very end.
  for (size_t limit : {size_t{100}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(limit);
    RefusingSink refusing(limit);
    FileIO file;
    ASSERT_EQ(file.openRead(input.c_str()), 0u);
    // Only the upper half of the code is compared, as the lower half may differ with the point of
    // failure.
    EXPECT_EQ(QuickTime64FileUtilities::ExtractTracks(&file, &refusing, 3, nullptr) & 0xFFFF0000u, 0x20000u);
    ASSERT_LE(refusing.data.size(), limit);
    if (refusing.data.size() > payload) {
      // What was accepted before the refusal must be a prefix of the complete payload: no gap and
      // no reordering.
      EXPECT_TRUE(std::equal(refusing.data.begin() + static_cast<long>(payload), refusing.data.end(),
                             whole.begin() + static_cast<long>(payload)));
    }
  }
}

// Samples read in any order, of several kinds in turn, are those of the file.
TEST(MovieReaderSamples, AnyOrderGivesTheFilesBytes) {
  MovieRecipe recipe;
  recipe.videoFrames = 400;
  recipe.soundPackets = 600;
  recipe.width = 64;
  recipe.height = 48;
  const std::string path = qtmovie::ScratchPath("order.mov");
  WrittenMovie written;
  ASSERT_TRUE(qtmovie::WriteMovie(path, recipe, &written));
  QuickTimeFileReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0u);
  FileBuffer buffer;
  // Video and sound reads share one buffer, so each read must replace what the other left. After a
  // read, remaining is the sample's size and Cursor points at its first byte.
  auto expectVideo = [&](uint64_t i) {
    ASSERT_EQ(reader.ReadVideoSample(i, buffer), 0u) << i;
    ASSERT_EQ(static_cast<size_t>(buffer.remaining), written.video[i].size()) << i;
    EXPECT_EQ(std::memcmp(buffer.Cursor(), written.video[i].data(), written.video[i].size()), 0) << i;
  };
  auto expectSound = [&](uint64_t i) {
    ASSERT_EQ(reader.ReadCompressedSoundSample(0, i, buffer), 0u) << i;
    ASSERT_EQ(static_cast<size_t>(buffer.remaining), written.sound[i].size()) << i;
    EXPECT_EQ(std::memcmp(buffer.Cursor(), written.sound[i].data(), written.sound[i].size()), 0) << i;
  };
  for (uint64_t i = 0; i < 400; ++i) {
    expectVideo(i);
    // The sound runs 200 packets ahead of the video, 200 to 599, which alternates between distant
    // places in the file.
    expectSound(i + 200);
  }
  // Tests before decrementing, so the unsigned index goes from 399 down to 0 without wrapping.
  for (uint64_t i = 400; i-- > 0;)
    expectVideo(i);
  // A fixed scatter that repeats on each run: 5, 196, 63 and so on. The modulo 600 keeps it within
  // the sound packets, and i % 400 within the frames.
  for (uint64_t step = 0, i = 5; step < 300; ++step, i = (i * 37 + 11) % 600) {
    expectSound(i);
    expectVideo(i % 400);
  }
  // Past the last sample: refused, and the reader still reads.
  EXPECT_NE(reader.ReadVideoSample(400, buffer), 0u);
  expectVideo(399);
  std::remove(path.c_str());
}
