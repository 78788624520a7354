/*
 * Checks the queries and setters of the in-memory movie model without touching a file. The fixture
 * adds tracks through the movie's own builders in a chosen order; the tests then ask the model, or
 * reach down into the atoms to alter a field and see which code comes back. Metadata and sound
 * indexes count only tracks of that kind, while the timecode index is a position among all tracks.
 * Several tests preload an output with an odd value such as 77 to show whether a failing call
 * wrote to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeFile.h"

using namespace LumagridQuickTime64Atom;

namespace {

constexpr uint32_t kSowt = FourCC("sowt");

// Builds models track by track with the movie's own builders.
class ModelTest : public ::testing::Test {
 protected:
  MovieAtom& movie() { return model.movie; }
  // An ASSERT that fails in this helper returns from the helper only; the test body goes on, so
  // look at the first failure reported.
  void AddVideo(uint32_t samples, uint32_t mediaDuration, uint32_t timeScale) {
    ASSERT_EQ(0u, movie().AddVideoTrack(1920, 1080, 1, 1, 24, FourCC("avc1"), FourCC("lumg"), 0, "H.264",
                                        "Zelko AVC"));
    for (uint32_t i = 0; i < samples; ++i) {
      uint32_t size = 100 + i;
      // Each call adds a single sample of 100 + i bytes that lasts 1001 units. Equal durations
      // matter to the time-to-sample test, which expects them to come back as one entry.
      ASSERT_EQ(0u, movie().AddVideoSamples(1000 + i * 1000, 1, &size, 1001));
    }
    // The track is looked up by its handler, so this works whatever tracks were added before it.
    // Duration and scale are set after the samples so that the queries see exactly the values the
    // test asked for.
    TrackAtom* video = movie().FindTrack(FourCC("vide"), 0);
    video->media.mediaHeader.Duration = mediaDuration;
    video->media.mediaHeader.TimeScale = timeScale;
  }
  // The two channels, 16 bits and 48000 Hz given here are the values SoundAccessors reads back.
  void AddSound(uint32_t format) {
    ASSERT_EQ(0u, movie().AddSoundTrack(2, 2, 16, 48000, format, 1, nullptr));
  }
  void AddMeta(const char* name) { ASSERT_EQ(0u, movie().AddMetadataTrack(name)); }

  QuickTimeFile model;
};

// Mixes the kinds so that a track's number among its own kind differs from its place in the list:
// the metadata tracks sit at places 1 and 3 but are addressed as 0 and 1.
TEST_F(ModelTest, TrackSelectionFollowsStoredOrder) {
  AddSound(kSowt);
  AddMeta("Other data");
  AddVideo(3, 3003, 30000);
  AddMeta("Zelko MET v2");
  ASSERT_EQ(4u, movie().tracks.size());
  // Index 1 is the second metadata track, the fourth in the list. It gets two samples of 40 bytes,
  // at 5000 and 5040.
  ASSERT_EQ(0u, movie().AddMetadataSamples(1, 5000, 40, 1));
  ASSERT_EQ(0u, movie().AddMetadataSamples(1, 5040, 40, 1));

  uint32_t count = 99;
  EXPECT_EQ(0u, model.GetMetadataSampleCount(1, &count));
  EXPECT_EQ(2u, count);
  // "Other data" exists but has no samples, so the call succeeds with 0. Index 2 is past the last
  // metadata track and gives code 2 instead.
  EXPECT_EQ(0u, model.GetMetadataSampleCount(0, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(2u, model.GetMetadataSampleCount(2, &count));
  EXPECT_EQ(0u, model.GetVideoSampleCount(&count));
  EXPECT_EQ(3u, count);

  // The leftover 7 must be gone afterwards: the search replaces the list instead of appending to
  // it, and empties it when nothing matches.
  std::vector<uint32_t> found{7};
  EXPECT_EQ(0u, model.FindTracksByHandlerName(QuickTimeFile::ZelkoMetadataTelemetryComponentName, &found));
  // The match is reported as 1, its number among the metadata tracks, not as 3, its place in the
  // list. The result can therefore be passed straight to the metadata queries.
  EXPECT_EQ(std::vector<uint32_t>{1}, found);
  EXPECT_EQ(0u, model.FindTracksByHandlerName("nothing like it", &found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(1u, model.FindTracksByHandlerName("x", nullptr));

  uint32_t tracks = 0;
  EXPECT_EQ(0u, model.GetSoundTrackCount(&tracks));
  EXPECT_EQ(1u, tracks);
  EXPECT_EQ(1u, model.GetSoundTrackCount(nullptr));
}

TEST_F(ModelTest, VideoSampleTiming) {
  // 300 samples over a media duration of 300300 give 300300 / 300 = 1001 per sample, the same
  // duration the samples were added with.
  AddVideo(300, 300300, 30000);
  uint32_t duration = 0, scale = 0;
  EXPECT_EQ(0u, model.GetVideoSampleTiming(&duration, &scale));
  EXPECT_EQ(1001u, duration);
  EXPECT_EQ(30000u, scale);
  // Both outputs are optional, and leaving them out is not an error.
  EXPECT_EQ(0u, model.GetVideoSampleTiming(nullptr, nullptr));

  // No video track and a video track without samples both give 2, and the second case shows that
  // the outputs keep their old values.
  QuickTimeFile empty;
  EXPECT_EQ(2u, empty.GetVideoSampleTiming(&duration, &scale));
  ASSERT_EQ(0u, empty.movie.AddVideoTrack(64, 64, 1, 1, 24, FourCC("avc1"), 0, 0, "", ""));
  duration = scale = 77;
  EXPECT_EQ(2u, empty.GetVideoSampleTiming(&duration, &scale));
  EXPECT_EQ(77u, duration);
  EXPECT_EQ(77u, scale);
}

TEST_F(ModelTest, VideoDescriptionQueries) {
  AddVideo(1, 1001, 30000);
  uint32_t width = 0, height = 0, vendor = 0, format = 0;
  uint16_t depth = 0, version = 9;
  EXPECT_EQ(0u, model.GetVideoDimensions(&width, &height));
  EXPECT_EQ(1920u, width);
  EXPECT_EQ(1080u, height);
  EXPECT_EQ(0u, model.GetVideoDepth(&depth));
  EXPECT_EQ(24u, depth);
  EXPECT_EQ(0u, model.GetVideoVendor(&vendor));
  EXPECT_EQ(FourCC("lumg"), vendor);
  EXPECT_EQ(0u, model.GetVideoVersion(&version));
  EXPECT_EQ(0u, version);
  EXPECT_EQ(0u, model.GetVideoFormat(&format));
  EXPECT_EQ(FourCC("avc1"), format);
  char name[32];
  // Filling the buffer with 'x' makes a missing terminator show up, since the string would then
  // run on past "H.264".
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(0u, model.GetVideoCompressorName(name));
  EXPECT_STREQ("H.264", name);
  EXPECT_EQ(0u, model.GetVideoCompressorName(nullptr));

  // A count byte that claims more than the field holds stops at 31.
  auto* video = dynamic_cast<VideoMediaInformationAtom*>(movie().tracks[0].media.mediaInformation.get());
  auto* description = dynamic_cast<VideoSampleDescription*>(
      video->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  // The first byte of the field is the length and the other 31 hold the text. With a claim of 200
  // the copy has to be cut to 31 characters, which leaves room for the terminator in the 32-byte
  // buffer.
  description->CompressorName[0] = 200;
  std::memset(description->CompressorName + 1, 'c', 31);
  EXPECT_EQ(0u, model.GetVideoCompressorName(name));
  EXPECT_EQ(std::string(31, 'c'), std::string(name));

  // Extension atoms: size query, short capacity, copy.
  UnparsedAtom child;
  child.type = FourCC("avcC");
  child.data = {1, 2, 3, 4, 5};
  description->unparsedChildren[FourCC("avcC")] = child;
  uint8_t bytes[8] = {};
  uint64_t size = 0;
  // A capacity of 0 asks for the size only: it reports 5 and copies nothing, even though a buffer
  // is passed.
  EXPECT_EQ(0u, model.GetVideoSampleDescriptionExtension(FourCC("avcC"), bytes, 0, &size));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(0u, bytes[0]);
  // Four bytes are too few for five, and the call fails without a partial copy, so the first byte
  // is still 0.
  EXPECT_EQ(1u, model.GetVideoSampleDescriptionExtension(FourCC("avcC"), bytes, 4, &size));
  EXPECT_EQ(0u, bytes[0]);
  EXPECT_EQ(0u, model.GetVideoSampleDescriptionExtension(FourCC("avcC"), bytes, sizeof bytes, &size));
  EXPECT_EQ(5u, bytes[4]);
  EXPECT_EQ(1u, model.GetVideoSampleDescriptionExtension(FourCC("hvcC"), bytes, sizeof bytes, &size));
  // The size output is required here, however large the buffer is.
  EXPECT_EQ(1u, model.GetVideoSampleDescriptionExtension(FourCC("avcC"), bytes, sizeof bytes, nullptr));
  // A configuration held as the entry's own atom is not a child atom.
  description->unparsedChildren.clear();
  // The bytes are the five copied out above. The lookup searches only the unparsed children, so it
  // misses this atom and answers as if the type were absent.
  description->avccAtom.reset(new AVCCAtom(bytes, 5));
  EXPECT_EQ(1u, model.GetVideoSampleDescriptionExtension(FourCC("avcC"), bytes, sizeof bytes, &size));

  // A media information that is not video: the two families of codes.
  movie().tracks[0].media.mediaInformation.reset(new BaseMediaInformationAtom());
  EXPECT_EQ(2u, model.GetVideoDimensions(&width, &height));
  EXPECT_EQ(0x1000Au, model.GetVideoVendor(&vendor));
  movie().tracks[0].media.mediaInformation.reset();
  // The vendor query gives the same code whether the media information is of another type or
  // missing altogether.
  EXPECT_EQ(0x1000Au, model.GetVideoVendor(&vendor));
  EXPECT_EQ(0x10002u, model.GetVideoFormat(&format));
  // Unlike the queries that leave their output alone on failure, this one sets the format to 0.
  EXPECT_EQ(0u, format);
  std::set<uint32_t> sync{42};
  // Asking for sync samples without video information counts as success and leaves the caller's
  // set as it was, so a result of 0 does not prove that the set was filled.
  EXPECT_EQ(0u, model.GetVideoSyncSamples(&sync));
  EXPECT_EQ(std::set<uint32_t>{42}, sync);
}

TEST_F(ModelTest, MovieWithoutVideo) {
  AddSound(kSowt);
  std::set<uint32_t> sync{1, 2};
  EXPECT_EQ(0u, model.GetVideoSyncSamples(&sync));
  EXPECT_EQ((std::set<uint32_t>{1, 2}), sync);
  // Storing sync samples in a movie without video is also reported as success.
  EXPECT_EQ(0u, model.SetVideoSyncSamples(&sync));
  uint32_t value = 5;
  uint16_t depth = 0;
  EXPECT_EQ(2u, model.GetVideoDimensions(&value, &value));
  EXPECT_EQ(2u, model.GetVideoDepth(&depth));
  EXPECT_EQ(2u, model.GetVideoSampleCount(&value));
  EXPECT_EQ(2u, model.GetVideoColorParameterType(&value));
  EXPECT_EQ(2u, model.GetVideoPixelAspectRatio(&value, &value));
  EXPECT_EQ(0x10002u, model.GetVideoFormat(&value));
  EXPECT_EQ(0x10002u, model.GetVideoVendor(&value));
  // Set again because GetVideoFormat zeroes its output when it fails; the check below needs a
  // known value.
  value = 5;
  EXPECT_EQ(2u, model.GetTimeCodeTrackIndex(&value));
  EXPECT_EQ(5u, value);
}

TEST_F(ModelTest, VideoTablesRoundTripThroughTheModel) {
  AddVideo(4, 4004, 30000);
  std::set<uint32_t> sync{1, 3};
  EXPECT_EQ(0u, model.SetVideoSyncSamples(&sync));
  std::set<uint32_t> more{4};
  // Append adds to the stored table: {1, 3} followed by {4} comes back as {1, 3, 4}.
  EXPECT_EQ(0u, model.AppendVideoSyncSamples(&more));
  std::set<uint32_t> got;
  EXPECT_EQ(0u, model.GetVideoSyncSamples(&got));
  EXPECT_EQ((std::set<uint32_t>{1, 3, 4}), got);
  QuickTimeFile::TimeToSampleEntries stts;
  EXPECT_EQ(0u, model.GetVideoTimeToSample(&stts));
  // Four samples of equal duration are held as one run, with count 4 and duration 1001.
  ASSERT_EQ(1u, stts.size());
  EXPECT_EQ(4u, stts[0].SampleCount);
  EXPECT_EQ(1001u, stts[0].SampleDuration);
}

TEST_F(ModelTest, TimeCodeTrackByReference) {
  AddVideo(2, 2002, 30000);
  // Besides the new track this creates the reference in the video track through which the timecode
  // queries find it. The test edits that reference further down.
  ASSERT_EQ(0u, movie().AddTimeCodeTrack(30000, 1001, 30, 1920.0f, 16.0f, 1064.0f));
  ASSERT_EQ(0u, movie().AddTimeCodeSample(4000, 4));
  uint32_t index = 0, scale = 0, frameDuration = 0;
  uint8_t fps = 0;
  EXPECT_EQ(0u, model.GetTimeCodeTrackIndex(&index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ(0u, model.GetTimeCodeTimeScale(&scale));
  EXPECT_EQ(30000u, scale);
  EXPECT_EQ(0u, model.GetTimeCodeFrameDuration(&frameDuration));
  EXPECT_EQ(1001u, frameDuration);
  EXPECT_EQ(0u, model.GetTimeCodeFrameCount(&fps));
  EXPECT_EQ(30u, fps);

  EXPECT_EQ(0u, model.SetTimeCodeName("reel 7"));
  EXPECT_EQ(0u, model.SetTimeCodeDropFrame());
  // The setters are checked on the sample description itself, reached through the timecode track's
  // base media information.
  auto* base = dynamic_cast<BaseMediaInformationAtom*>(movie().tracks[1].media.mediaInformation.get());
  auto* tmcd = dynamic_cast<TimeCodeSampleDescription*>(
      base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  ASSERT_NE(nullptr, tmcd->nameAtom);
  EXPECT_STREQ("reel 7", tmcd->nameAtom->text.CStr());
  // The length counts the six characters of "reel 7" and not the terminator.
  EXPECT_EQ(6u, tmcd->nameAtom->length);
  // Drop frame is the lowest bit of Flags. Only that bit is tested, so other flags may be set as
  // well.
  EXPECT_EQ(1u, tmcd->Flags & 1u);
  EXPECT_EQ(0u, model.ClearTimeCodeDropFrame());
  EXPECT_EQ(0u, tmcd->Flags & 1u);
  // A null name is accepted: the name atom stays in place with length 0.
  EXPECT_EQ(0u, model.SetTimeCodeName(nullptr));
  EXPECT_EQ(0u, tmcd->nameAtom->length);

  // References to ID 0, or to an ID no track carries, leave the track absent
  // and the index untouched.
  auto& ids = movie().tracks[0].trackReference->referenceTypes[0].TrackID;
  for (uint32_t bad : {0u, 3u, 99u}) {
    SCOPED_TRACE(bad);
    ids[0] = bad;
    index = 77;
    EXPECT_EQ(2u, model.GetTimeCodeTrackIndex(&index));
    EXPECT_EQ(77u, index);
    EXPECT_EQ(2u, model.GetTimeCodeTimeScale(&scale));
    EXPECT_EQ(2u, model.SetTimeCodeName("x"));
    EXPECT_EQ(2u, model.SetTimeCodeDropFrame());
  }
  // A reference to the video track itself is not a timecode track.
  ids[0] = 1;
  // The track is found this time but has no timecode description, hence 10 and not the 2 used for
  // an absent track.
  EXPECT_EQ(10u, model.SetTimeCodeName("x"));
}

TEST_F(ModelTest, TimeCodeReferenceNamesATrackIdNotAPosition) {
  // Track IDs that are not positions: the tracks of a movie whose numbering
  // starts at 5, with a sound track placed before the timecode track and a
  // metadata track removed from in front of everything.
  movie().movieHeader.NextTrackNumber = 4;
  AddMeta("Removed later");
  AddVideo(2, 2002, 30000);
  AddSound(kSowt);
  ASSERT_EQ(0u, movie().AddTimeCodeTrack(30000, 1001, 25, 1920.0f, 16.0f, 1064.0f));
  movie().tracks.erase(movie().tracks.begin());
  ASSERT_EQ(3u, movie().tracks.size());
  ASSERT_EQ(7u, movie().tracks[2].trackHeader.TrackID);

  uint32_t index = 0;
  uint8_t fps = 0;
  EXPECT_EQ(0u, model.GetTimeCodeTrackIndex(&index));
  EXPECT_EQ(2u, index);
  EXPECT_EQ(0u, model.GetTimeCodeFrameCount(&fps));
  EXPECT_EQ(25u, fps);
  EXPECT_EQ(&movie().tracks[2], movie().FindTimeCodeTrack());
  // The new sample must go into the track found by ID at position 2, and not into the sound track
  // before it.
  ASSERT_EQ(0u, movie().AddTimeCodeSample(4000, 4));
  uint32_t count = 0;
  EXPECT_EQ(0u, movie().tracks[2].media.mediaInformation->GetSampleCount(&count));
  EXPECT_EQ(1u, count);
}

TEST_F(ModelTest, MetadataEditMediaTime) {
  AddMeta("Zelko MET");
  uint32_t time = 9;
  // There is one metadata track, so index 1 is absent and the output keeps its 9. A null output at
  // a valid index gives 2 as well.
  EXPECT_EQ(2u, model.GetMetadataEditMediaTime(1, &time));
  EXPECT_EQ(9u, time);
  EXPECT_EQ(2u, model.GetMetadataEditMediaTime(0, nullptr));
  // A track with no edit atom counts as starting at media time 0, which is a success.
  EXPECT_EQ(0u, model.GetMetadataEditMediaTime(0, &time));
  EXPECT_EQ(0u, time);
  TrackAtom& track = movie().tracks[0];
  // An edit atom without a list is an error, yet the output is still set to 0. With an empty list
  // the code becomes 1, and once there is an entry its media time, 1234, is returned.
  track.edit.reset(new EditAtom());
  time = 9;
  EXPECT_EQ(2u, model.GetMetadataEditMediaTime(0, &time));
  EXPECT_EQ(0u, time);
  track.edit->editList.reset(new EditListAtom());
  EXPECT_EQ(1u, model.GetMetadataEditMediaTime(0, &time));
  EditListAtom::EditListTableEntry entry;
  entry.MediaTime = 1234;
  track.edit->editList->EditListTable.push_back(entry);
  EXPECT_EQ(0u, model.GetMetadataEditMediaTime(0, &time));
  EXPECT_EQ(1234u, time);

  uint32_t duration = 0, scale = 0;
  // Without samples there is no duration per sample, so this gives 2. After one sample is added,
  // the media duration of 3000 belongs to it alone.
  EXPECT_EQ(2u, model.GetMetadataSampleTiming(0, &duration, &scale));
  ASSERT_EQ(0u, movie().AddMetadataSamples(0, 100, 10, 1));
  track.media.mediaHeader.Duration = 3000;
  track.media.mediaHeader.TimeScale = 1000;
  EXPECT_EQ(0u, model.GetMetadataSampleTiming(0, &duration, &scale));
  EXPECT_EQ(3000u, duration);
  EXPECT_EQ(1000u, scale);
}

TEST_F(ModelTest, SoundAccessors) {
  AddVideo(1, 1001, 30000);
  AddSound(FourCC("mp4a"));
  AddMeta("Zelko MET");
  AddSound(kSowt);
  // Tracks 1 and 3 are the sound tracks, addressed below as 0 and 1, so this duration is read back
  // through sound index 1.
  movie().tracks[3].media.mediaHeader.Duration = 4800;

  uint32_t format = 0, value = 0;
  bool classIs2 = false;
  EXPECT_EQ(0u, model.GetSoundFormat(0, &format, &classIs2));
  EXPECT_EQ(FourCC("mp4a"), format);
  EXPECT_TRUE(classIs2);
  EXPECT_EQ(0u, model.GetSoundFormat(1, &format, &classIs2));
  EXPECT_EQ(kSowt, format);
  EXPECT_FALSE(classIs2);
  EXPECT_EQ(0x10001u, model.GetSoundFormat(2, &format, &classIs2));
  // With no output wanted the call succeeds even for track 7, which does not exist, while
  // GetSoundMediaDuration rejects a null output with 1.
  EXPECT_EQ(0u, model.GetSoundFormat(7, nullptr, nullptr));
  EXPECT_EQ(0u, model.GetSoundMediaDuration(1, &value));
  EXPECT_EQ(4800u, value);
  EXPECT_EQ(1u, model.GetSoundMediaDuration(1, nullptr));
  EXPECT_EQ(1u, model.GetSoundMediaDuration(2, &value));
  EXPECT_EQ(0u, model.GetSoundChannelCount(1, &value));
  EXPECT_EQ(2u, value);
  uint16_t bits = 0;
  EXPECT_EQ(0u, model.GetSoundBitsPerSample(1, &bits));
  EXPECT_EQ(16u, bits);
  // For a sound track past the end, the channel and chunk counts give 1, while the format and
  // sample rate queries give 0x10001.
  EXPECT_EQ(1u, model.GetSoundChannelCount(2, &value));
  EXPECT_EQ(1u, model.GetSoundChunkCount(2, &value));
  EXPECT_EQ(0u, model.GetSoundSampleRate(1, &value));
  EXPECT_EQ(48000u, value);
  EXPECT_EQ(0x10001u, model.GetSoundSampleRate(5, &value));

  // Two time-to-sample entries: no constant duration, output untouched.
  auto* sound = dynamic_cast<SoundMediaInformationAtom*>(movie().tracks[3].media.mediaInformation.get());
  ASSERT_NE(nullptr, sound);
  ASSERT_NE(nullptr, sound->sampleTable->timeToSampleAtom);
  auto& stts = sound->sampleTable->timeToSampleAtom->TimeToSampleTable;
  stts.clear();
  stts.resize(2);
  stts[0].SampleCount = stts[1].SampleCount = 1;
  stts[0].SampleDuration = 1;
  stts[1].SampleDuration = 2;
  // The entry count is stored apart from the table, so it has to be updated by hand whenever the
  // vector is resized.
  sound->sampleTable->timeToSampleAtom->NumberOfEntries = 2;
  value = 1234;
  EXPECT_EQ(8u, model.GetSoundSampleDuration(1, &value));
  EXPECT_EQ(1234u, value);

  // The handler stays, so the track still counts as sound track 0, but there is no description
  // left to read. The two queries report that with different codes.
  movie().tracks[1].media.mediaInformation.reset();
  EXPECT_EQ(2u, model.GetSoundChannelCount(0, &value));
  EXPECT_EQ(0x10002u, model.GetSoundFormat(0, &format, nullptr));
}

TEST_F(ModelTest, UserDataCopiesAndKeymarks) {
  UserDataAtom out;
  // Three separate failures: no destination, no user data in the movie, and no keymarks to read.
  EXPECT_EQ(0x10001u, model.GetUserData(nullptr));
  EXPECT_EQ(0x10008u, model.GetUserData(&out));
  std::set<uint32_t> tags;
  EXPECT_EQ(0x10003u, model.GetKeymarkTags(&tags));

  movie().userData.reset(new UserDataAtom());
  movie().userData->keymarkTagAtom.reset(new ZelkoKeymarkTagAtom());
  ZelkoKeymarkTagAtom& keymarks = *movie().userData->keymarkTagAtom;
  // With a count of 3 the tags 500, 100 and 500 come back as {100, 500}: the set drops the
  // duplicate and sorts, and the 900 in the fourth slot is not read.
  keymarks.count = 3;
  keymarks.tags[0] = 500;
  keymarks.tags[1] = 100;
  keymarks.tags[2] = 500;
  keymarks.tags[3] = 900;  // beyond the count
  EXPECT_EQ(0x10001u, model.GetKeymarkTags(nullptr));
  EXPECT_EQ(0u, model.GetKeymarkTags(&tags));
  EXPECT_EQ((std::set<uint32_t>{100, 500}), tags);
  keymarks.count = 1000;  // a count past the 100 slots stays inside them
  EXPECT_EQ(0u, model.GetKeymarkTags(&tags));

  // The destination loses maker atoms the source lacks.
  out.firmwareAtom.reset(new ZelkoFirmwareAtom());
  EXPECT_EQ(0u, model.GetUserData(&out));
  EXPECT_EQ(nullptr, out.firmwareAtom);
  ASSERT_NE(nullptr, out.keymarkTagAtom);
  // The copied atom keeps the slots in stored order, 500 first, and the next check shows that it
  // is an object of its own, not shared with the movie.
  EXPECT_EQ(500u, out.keymarkTagAtom->tags[0]);
  EXPECT_NE(&keymarks, out.keymarkTagAtom.get());
}

TEST(TimeCodeRecordTest, SetKeepsFrameCountAndOwnsName) {
  QuickTimeTimeCode record;
  record.frameCount = 77;
  // A writable array, changed after Set, proves that the record holds its own copy of the text.
  char name[] = "source";
  record.Set(1, 2, 3, 4, name, 1);
  name[0] = 'X';
  EXPECT_STREQ("source", record.name);
  EXPECT_EQ(77u, record.frameCount);
  EXPECT_EQ(1u, record.flags);
  // The copy has the same text at another address, so changing or destroying one record leaves the
  // other's name intact.
  QuickTimeTimeCode copy = record;
  EXPECT_STREQ("source", copy.name);
  EXPECT_NE(record.name, copy.name);
  // A null name clears the pointer to null; it does not become an empty string.
  record.Set(0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(nullptr, record.name);
}

}  // namespace
