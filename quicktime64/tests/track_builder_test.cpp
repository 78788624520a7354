// Building the tracks of a new movie and its sound edit lists.
#include <gtest/gtest.h>

#include <string>

#include "quicktime64/QuickTimeMovie.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// Nine characters; the handler atom's expected size below depends on this length.
const char kTelemetry[] = "Zelko MET";

// Adds a video track with square pixels unless told otherwise, and returns the builder's result, 0
// for success. The default compressor name has 11 characters, which a test checks through the
// stored count byte.
uint32_t AddVideo(MovieAtom& movie, uint32_t width, uint32_t height, uint32_t h = 1, uint32_t v = 1,
                  const char* compressor = "Lumagrid HD") {
  return movie.AddVideoTrack(width, height, h, v, 24, FourCC("avc1"), FourCC("lumg"), 0, compressor,
                             "Video Handler");
}

// Gives null when the track's media information is of another kind, so a wrong type shows up as a
// null pointer.
template <typename T>
T* Information(TrackAtom& track) {
  return dynamic_cast<T*>(track.media.mediaInformation.get());
}

// The track must be a video track with at least one sample description, because the steps in
// between are not checked. The result is null if the first entry is not a video entry.
VideoSampleDescription* VideoEntry(TrackAtom& track) {
  return dynamic_cast<VideoSampleDescription*>(
      Information<VideoMediaInformationAtom>(track)
          ->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0]
          .get());
}

TEST(VideoTrackBuilder, BuildsOneVideoTrack) {
  MovieAtom movie;
  ASSERT_EQ(AddVideo(movie, 1920, 1080), 0u);
  ASSERT_EQ(movie.tracks.size(), 1u);
  TrackAtom& track = movie.tracks[0];
  EXPECT_EQ(track.trackHeader.TrackID, 1u);
  EXPECT_EQ(movie.movieHeader.NextTrackNumber, 2u);
  // Track sizes are 16.16 fixed point, so whole pixels are shifted up by 16 bits.
  EXPECT_EQ(track.trackHeader.Width, 1920 << 16);
  EXPECT_EQ(track.trackHeader.Height, 1080 << 16);
  EXPECT_EQ(track.trackHeader.Volume, 0);
  EXPECT_EQ(track.trackHeader.flags[2], 0x0F);
  EXPECT_STREQ(track.media.handler->ComponentName.CStr(), "Video Handler");
  VideoSampleDescription* entry = VideoEntry(track);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Width, 1920);
  EXPECT_EQ(entry->Height, 1080);
  EXPECT_EQ(entry->clearApertureAtom->WidthN, 1920u);
  EXPECT_EQ(entry->clearApertureAtom->HeightN, 1080u);
  EXPECT_EQ(entry->pixelAspectAtom->Width, 1u);
  // 2.2 in 16.16 fixed point: 2 + 0x3333/0x10000.
  EXPECT_EQ(entry->gammaAtom->Gamma, 0x00023333);
  EXPECT_EQ(entry->colorAtom->ColorParamType, FourCC("nclc"));
  EXPECT_EQ(entry->DataFormat, FourCC("avc1"));
  EXPECT_EQ(entry->CompressorName[0], 11);
  EXPECT_TRUE(Information<VideoMediaInformationAtom>(track)->sampleTable->timeToSampleAtom);

  // A second video track is refused, and the refusal must leave the track list and the next track
  // number as they were.
  EXPECT_EQ(AddVideo(movie, 1920, 1080), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(movie.tracks.size(), 1u);
  EXPECT_EQ(movie.movieHeader.NextTrackNumber, 2u);

  // The built movie writes and reads back as the same bytes.
  const std::vector<uint8_t> bytes = Written(movie);
  // Comparing the bytes of a second write catches any field that is written but lost or changed on
  // reading.
  MovieAtom back;
  ReadWhole(back, bytes);
  EXPECT_EQ(Written(back), bytes);
}

// The display width is the coded width times horizontal over vertical spacing: 1440 * 4 / 3 =
// 1920. The compressor name is stored as a count byte and at most 31 characters, so a 40-character
// name is cut and a null one gives count 0.
TEST(VideoTrackBuilder, DisplaySizeAndNames) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t horizontal;
    uint32_t vertical;
    const char* compressor;
    uint32_t result;
    int32_t displayWidth;
    uint8_t count;
  };
  // Must outlive the table, which keeps the pointer from c_str().
  const std::string longName(40, 'c');
  const Case cases[] = {
      {"anamorphic", 1440, 1080, 4, 3, "abc", 0, 1920 << 16, 3},
      {"width 0", 0, 1080, 1, 1, "abc", 1, 0, 0},
      {"vertical spacing 0", 1920, 1080, 1, 0, "abc", 1, 0, 0},
      {"long compressor name", 640, 480, 1, 1, longName.c_str(), 0, 640 << 16, 31},
      {"no compressor name", 640, 480, 1, 1, nullptr, 0, 640 << 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieAtom movie;
    EXPECT_EQ(AddVideo(movie, c.width, c.height, c.horizontal, c.vertical, c.compressor), c.result);
    // Refused sizes leave no half-built track behind and use up no track number.
    if (c.result != 0) {
      EXPECT_TRUE(movie.tracks.empty());
      EXPECT_EQ(movie.movieHeader.NextTrackNumber, 1u);
      continue;
    }
    EXPECT_EQ(movie.tracks[0].trackHeader.Width, c.displayWidth);
    VideoSampleDescription* entry = VideoEntry(movie.tracks[0]);
    EXPECT_EQ(entry->CompressorName[0], c.count);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->CompressorName + 1), c.count),
              c.compressor ? std::string(c.compressor).substr(0, c.count) : std::string());
  }
}

TEST(SoundTrackBuilder, NumbersAndIndices) {
  MovieAtom movie;
  // Starting at 5 separates track IDs from positions: the tracks get IDs 5 and 6, while the
  // returned indices are 0 and 1.
  movie.movieHeader.NextTrackNumber = 5;
  int index = -1;
  ASSERT_EQ(movie.AddSoundTrack(2, 2, 16, 48000, FourCC("sowt"), 1, &index), 0u);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(movie.AddSoundTrack(1, 2, 16, 44100, FourCC("twos"), 2, &index), 0u);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(movie.tracks.size(), 2u);
  EXPECT_EQ(movie.tracks[0].trackHeader.TrackID, 5u);
  EXPECT_EQ(movie.tracks[1].trackHeader.TrackID, 6u);
  EXPECT_EQ(movie.tracks[0].media.mediaHeader.TimeScale, 48000u);
  EXPECT_EQ(movie.tracks[1].media.mediaHeader.TimeScale, 44100u);
  // Full volume, 1.0 in 8.8 fixed point; the video track has 0.
  EXPECT_EQ(movie.tracks[0].trackHeader.Volume, 0x100);
  EXPECT_EQ(Information<SoundMediaInformationAtom>(movie.tracks[0])->handler.ComponentSubype, FourCC("soun"));
  // An unsupported format must fail before anything changes, so the next number stays 7.
  EXPECT_EQ(movie.AddSoundTrack(2, 2, 16, 48000, FourCC("ulaw"), 1, &index), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(movie.tracks.size(), 2u);
  EXPECT_EQ(movie.movieHeader.NextTrackNumber, 7u);
}

TEST(TimeCodeTrackBuilder, ReferencedFromTheVideoTrack) {
  MovieAtom movie;
  // A timecode track needs a video track to refer to it, so the call fails while the movie is
  // empty.
  EXPECT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 1920.0f, 16.0f, 1064.0f), QuickTimeAtom::OutOfRange);
  ASSERT_EQ(AddVideo(movie, 1920, 1080), 0u);
  ASSERT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 1920.0f, 16.0f, 1064.0f), 0u);
  ASSERT_EQ(movie.tracks.size(), 2u);
  TrackAtom& timecode = movie.tracks[1];
  // Differs from the video track's 0x0F in the lowest bit, which is clear here.
  EXPECT_EQ(timecode.trackHeader.flags[2], 0x0E);
  // Element 7 of the matrix is the vertical shift in 16.16 fixed point. A strip 16 high placed at
  // 1064 ends at 1080, the bottom edge of the picture.
  EXPECT_EQ(timecode.trackHeader.Matrix[7], 1064 << 16);
  EXPECT_EQ(timecode.trackHeader.Height, 16 << 16);
  // The link is stored on the video track and names the timecode track by its ID, 2, not by its
  // index, 1.
  ASSERT_TRUE(movie.tracks[0].trackReference);
  const auto& reference = movie.tracks[0].trackReference->referenceTypes.at(0);
  EXPECT_EQ(reference.type, FourCC("tmcd"));
  EXPECT_EQ(reference.TrackID, std::vector<uint32_t>{2});
  // Once the video track has a timecode reference, another timecode track is refused with a
  // different code than in the empty movie.
  EXPECT_EQ(movie.AddTimeCodeTrack(30000, 1001, 30, 1920.0f, 16.0f, 1064.0f), QuickTimeAtom::NotApplicable);
  // The timecode sample goes to the referenced track.
  EXPECT_EQ(movie.AddTimeCodeSample(0x30, 4), 0u);
  uint32_t count = 0;
  EXPECT_EQ(Information<BaseMediaInformationAtom>(timecode)->GetSampleCount(&count), 0u);
  EXPECT_EQ(count, 1u);
}

TEST(MetadataTrackBuilder, TelemetryTrackLayout) {
  MovieAtom movie;
  ASSERT_EQ(movie.AddMetadataTrack(kTelemetry), 0u);
  EXPECT_EQ(movie.AddMetadataTrack(kTelemetry), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(movie.AddMetadataTrack("MET"), QuickTimeAtom::OutOfRange);
  ASSERT_EQ(movie.tracks.size(), 1u);
  TrackAtom& track = movie.tracks[0];
  // 32 fixed bytes of the handler atom plus ten for the nine-character name.
  EXPECT_EQ(track.media.handler->Size(), 42u);
  auto* minf = Information<BaseMediaInformationAtom>(track);
  ASSERT_NE(minf, nullptr);
  EXPECT_FALSE(minf->handler);
  // 16 bytes for the table's header, flags and entry count, and a 16-byte base entry with nothing
  // after it.
  EXPECT_EQ(minf->sampleTable->sampleDescriptionAtom.Size(), 32u);
  EXPECT_EQ(minf->dataInformation->dataReference.DataReferences.size(), 1u);
  ASSERT_EQ(movie.AddMetadataSamples(0, 0x100, 64, 1001), 0u);
  uint64_t offset = 0;
  uint32_t size = 0;
  // The first sample must lie exactly at the offset and with the size given to AddMetadataSamples.
  EXPECT_EQ(movie.GetMetadataSampleLocation(0, 0, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x100u);
  EXPECT_EQ(size, 64u);
  const std::vector<uint8_t> bytes = Written(movie);
  MovieAtom back;
  ReadWhole(back, bytes);
  EXPECT_EQ(Written(back), bytes);
}

// A movie of time scale 600 with one sound track of `samples` samples of
// duration 1024 at 48000 Hz.
MovieAtom SoundMovie(uint32_t samples) {
  MovieAtom movie;
  // With a time scale and duration already set, AddEditLists keeps the 600; the test that zeroes
  // both gets the sound track's values instead.
  movie.movieHeader.TimeScale = 600;
  movie.movieHeader.Duration = 1;
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a movie.
  EXPECT_EQ(movie.AddSoundTrack(2, 2, 16, 48000, FourCC("mp4a"), 1, nullptr), 0u);
  // With 0 samples the sound track stays empty, which the removal test needs.
  if (samples != 0) {
    std::vector<uint32_t> packets(samples, 100);
    EXPECT_EQ(movie.AddCompressedSoundSamples(0, 0x30, 1024, packets), 0u);
  }
  return movie;
}

TEST(EditListBuilder, SoundDurationsAndEdit) {
  struct Case {
    double offset;
    uint32_t mediaTime;
  };
  // The offset is in seconds and becomes media time at 48000 per second, so 0.5 gives 24000. A
  // negative offset counts as 0.
  const Case cases[] = {{0.0, 0}, {0.5, 24000}, {-1.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    MovieAtom movie = SoundMovie(100);
    ASSERT_EQ(movie.AddEditLists(c.offset), 0u);
    TrackAtom& track = movie.tracks[0];
    // 100 samples of 1024 make 102400 media units. In movie time that is 102400 * 600 / 48000 =
    // 1280, and a start offset does not shorten it.
    EXPECT_EQ(track.media.mediaHeader.Duration, 102400u);
    EXPECT_EQ(track.trackHeader.Duration, 1280u);
    ASSERT_TRUE(track.edit && track.edit->editList);
    ASSERT_EQ(track.edit->editList->EditListTable.size(), 1u);
    EXPECT_EQ(track.edit->editList->EditListTable[0].TrackDuration, 1280u);
    EXPECT_EQ(track.edit->editList->EditListTable[0].MediaTime, c.mediaTime);
    // Normal speed, 1.0 in 16.16 fixed point.
    EXPECT_EQ(track.edit->editList->EditListTable[0].MediaRate, 0x10000u);
    EXPECT_EQ(movie.movieHeader.TimeScale, 600u);  // the movie's duration was set
  }
}

TEST(EditListBuilder, EmptySoundTracksAreRemoved) {
  MovieAtom movie = SoundMovie(0);
  // Two empty sound tracks stand side by side, so a removal loop that steps over the element after
  // an erased one would leave the second behind.
  ASSERT_EQ(movie.AddSoundTrack(2, 2, 16, 48000, FourCC("mp4a"), 1, nullptr), 0u);
  ASSERT_EQ(AddVideo(movie, 64, 64), 0u);
  // The call changes the movie even though it returns an error: both sound tracks are gone and the
  // video track remains.
  EXPECT_EQ(movie.AddEditLists(0.0), QuickTimeAtom::OutOfRange);
  ASSERT_EQ(movie.tracks.size(), 1u);
  EXPECT_EQ(movie.tracks[0].media.handler->ComponentSubype, FourCC("vide"));
}

TEST(EditListBuilder, Failures) {
  MovieAtom twice = SoundMovie(10);
  twice.tracks[0].edit.reset(new EditAtom());
  twice.tracks[0].edit->editList.reset(new EditListAtom());
  // One existing entry is enough for the call to be refused, and the track's edit atom is dropped
  // as well.
  twice.tracks[0].edit->editList->EditListTable.emplace_back();
  EXPECT_EQ(twice.AddEditLists(0.0), QuickTimeAtom::NotAllowed);
  EXPECT_FALSE(twice.tracks[0].edit);

  MovieAtom noScale = SoundMovie(10);
  noScale.tracks[0].media.mediaHeader.TimeScale = 0;
  EXPECT_EQ(noScale.AddEditLists(0.0), QuickTimeAtom::NoTimeScale);

  MovieAtom twoDurations = SoundMovie(10);
  // Ten samples of 1024 followed by one of 512: sound tracks with mixed sample durations are
  // refused.
  EXPECT_EQ(twoDurations.AddCompressedSoundSamples(0, 0x1000, 512, {100}), 0u);
  EXPECT_EQ(twoDurations.AddEditLists(0.0), QuickTimeAtom::NotAllowed);
}

TEST(EditListBuilder, MovieDurationTakenFromTheFirstSoundTrack) {
  MovieAtom movie = SoundMovie(100);
  movie.movieHeader.TimeScale = 0;
  movie.movieHeader.Duration = 0;
  ASSERT_EQ(movie.AddEditLists(0.0), 0u);
  EXPECT_EQ(movie.movieHeader.TimeScale, 48000u);
  EXPECT_EQ(movie.movieHeader.Duration, 102400u);
  // Movie and media now share the time scale 48000, so the duration carries over without
  // conversion.
  EXPECT_EQ(movie.tracks[0].trackHeader.Duration, 102400u);
}

}  // namespace
}  // namespace qttest
