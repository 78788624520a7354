/*
 * Checks the writer calls that fill its movie in memory, and the one that sends a raw buffer to
 * the output. The writers get null in place of their outputs, except where a MemorySink collects
 * the bytes, and the tests set isOpen by hand. Adding tracks and setting user data are refused
 * with 0x20000 before that. Codec configuration also needs its track first: without one the
 * setters answer 0x2000a. Results are read straight from writer.movie.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QuickTimeFileWriter.h"
#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeSampleTable.h"

using namespace LumagridQuickTime64Atom;
using Writer = CGIBinWriter<StdOutFileWriter>;

namespace {

// Collects what a writer sends.
class MemorySink : public FileIO {
 public:
  // Nothing opens the sink, so it declares itself open and writable.
  MemorySink() {
    isOpen = 1;
    writable = 1;
  }
  uint32_t write(const void* bytes, uint64_t length) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + length);
    return 0;
  }
  std::vector<uint8_t> data;
};

// Tries video first and takes anything else for sound, so it must be given a track of one of these
// two kinds. The result refers into the track and is good only as long as the track is.
SampleDescriptionAtom& DescriptionsOf(TrackAtom& track) {
  auto* info = track.media.mediaInformation.get();
  if (auto* video = dynamic_cast<VideoMediaInformationAtom*>(info))
    return video->sampleTable->sampleDescriptionAtom;
  return dynamic_cast<SoundMediaInformationAtom*>(info)->sampleTable->sampleDescriptionAtom;
}

}  // namespace

TEST(WriterSupport, TrackBuildersNeedAnOpenWriterAndAddEachKindOnce) {
  Writer writer(nullptr, nullptr);
  EXPECT_EQ(writer.AddSoundTrack(1, 2, 2, 16, 48000, FourCC("mp4a"), 2), 0x20000u);
  EXPECT_EQ(writer.AddMetadataTrack(1001, 1000, 1001), 0x20000u);
  writer.isOpen = true;
  // A first argument of 0 succeeds without adding a track but still sets hasSoundTrack, which is
  // why the next call is refused.
  EXPECT_EQ(writer.AddSoundTrack(0, 2, 2, 16, 48000, FourCC("mp4a"), 2), 0u);
  EXPECT_TRUE(writer.hasSoundTrack);
  EXPECT_TRUE(writer.movie.tracks.empty());
  EXPECT_EQ(writer.AddSoundTrack(1, 2, 2, 16, 48000, FourCC("mp4a"), 2), 0x20000u);

  Writer three(nullptr, nullptr);
  three.isOpen = true;
  // The first argument is the number of tracks to add, so the metadata track comes fourth, at
  // index 3.
  ASSERT_EQ(three.AddSoundTrack(3, 2, 2, 16, 48000, FourCC("mp4a"), 2), 0u);
  EXPECT_EQ(three.movie.tracks.size(), 3u);
  ASSERT_EQ(three.AddMetadataTrack(1001, 1000, 3003), 0u);
  EXPECT_EQ(three.metadataDefaultSampleDuration, 3003u);
  EXPECT_EQ(three.metadataTimeScale, 1000u);
  ASSERT_EQ(three.movie.tracks.size(), 4u);
  EXPECT_STREQ(three.movie.tracks[3].media.handler->ComponentName.CStr(), "Zelko MET");
  EXPECT_EQ(three.AddMetadataTrack(1001, 1000, 3003), 0x20000u);
}

TEST(WriterSupport, CodecConfigurationReplacesTheDescriptionsChild) {
  Writer writer(nullptr, nullptr);
  writer.isOpen = true;
  const uint8_t esdsBytes[] = {9, 8, 7};
  GenericSoundCompressionAtom esds(esdsBytes, sizeof esdsBytes);
  // The writer is open but has no tracks; the setter must report this and not create one.
  EXPECT_EQ(writer.SetSoundCompressionAtom(esds), 0x2000au);
  const uint8_t avcBytes[] = {1, 2, 3, 4};
  AVCCAtom avcC(avcBytes, sizeof avcBytes);
  EXPECT_EQ(writer.SetVideoAvcCAtom(avcC), 0x2000au);
  EXPECT_TRUE(writer.movie.tracks.empty());

  ASSERT_EQ(writer.AddVideoTrack(640, 480, 1001, 30000, 1, 1, 24, FourCC("avc1"), FourCC("lumg"), 0, "c", "h",
                                 1001),
            0u);
  ASSERT_EQ(writer.AddSoundTrack(1, 2, 2, 16, 48000, FourCC("mp4a"), 2), 0u);
  auto& video = dynamic_cast<VideoSampleDescription&>(
      *DescriptionsOf(writer.movie.tracks[0]).SampleDescriptionTable[0]);
  // A child of the same fourcc is planted among the unparsed ones. The setter has to remove it, or
  // the description would hold two avcC atoms.
  video.unparsedChildren[FourCC("avcC")].data = {0xEE};
  ASSERT_EQ(writer.SetVideoAvcCAtom(avcC), 0u);
  ASSERT_TRUE(video.avccAtom);
  EXPECT_EQ(video.avccAtom->data, std::vector<uint8_t>(avcBytes, avcBytes + 4));
  EXPECT_EQ(video.unparsedChildren.count(FourCC("avcC")), 0u);

  auto& sound = dynamic_cast<SoundSampleDescription&>(
      *DescriptionsOf(writer.movie.tracks[1]).SampleDescriptionTable[0]);
  // The sound description keeps such children in extensionAtoms, so the same check looks there.
  sound.extensionAtoms[FourCC("esds")].data = {0xEE};
  ASSERT_EQ(writer.SetSoundCompressionAtom(esds), 0u);
  ASSERT_TRUE(sound.compressionAtom);
  EXPECT_EQ(sound.compressionAtom->data, std::vector<uint8_t>(esdsBytes, esdsBytes + 3));
  EXPECT_EQ(sound.extensionAtoms.count(FourCC("esds")), 0u);
  EXPECT_EQ(writer.SetVideoColorParamType(FourCC("nclx")), 0u);
}

TEST(WriterSupport, UserDataAndRawBuffers) {
  MemorySink sink;
  Writer writer(nullptr, &sink);
  UserDataAtom userData;
  userData.keymarkTagAtom.reset(new ZelkoKeymarkTagAtom());
  userData.keymarkTagAtom->count = 1;
  userData.keymarkTagAtom->tags[0] = 42;
  EXPECT_EQ(writer.SetUserData(userData), 0x20000u);
  writer.isOpen = true;
  ASSERT_EQ(writer.SetUserData(userData), 0u);
  ASSERT_TRUE(writer.movie.userData && writer.movie.userData->keymarkTagAtom);
  EXPECT_EQ(writer.movie.userData->keymarkTagAtom->tags[0], 42u);

  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  FileBuffer buffer;
  buffer.Attach(bytes, sizeof bytes);
  // With the position at 3 of 10, seven bytes are sent, counted from the start of the buffer.
  buffer.Seek(3);
  ASSERT_EQ(writer.WriteBuffer(buffer), 0u);
  EXPECT_EQ(sink.data, std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6}));
}
