// The CGI writer's stream checked byte for byte against a layout built here,
// then read back through the movie file reader; the reader also meets the
// reference movie tests/data/tiny.mov and damaged copies of both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QuickTimeFileWriter.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/temp_dir.h"

using namespace LumagridQuickTime64Atom;

namespace {

using Writer = CGIBinWriter<StdOutFileWriter>;

// Memory sink behind a writer. write appends and returns 0, the success code, so a test can
// compare the whole stream as one string. The tests declare it before the writer that holds its
// address, so it is destroyed after that writer.
class StringFileIO : public FileIO {
 public:
  uint32_t write(const void* buffer, uint64_t length) override {
    bytes.append(static_cast<const char*>(buffer), length);
    return 0;
  }
  std::string bytes;
};

// Big-endian, as QuickTime stores its integers: U32(108) gives the bytes 00 00 00 6C. The cast to
// char keeps the low 8 bits of each shifted value.
std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The buffer works on the string's own storage; Serialised depends on this, since what it writes
// through the buffer must land in the string. Don't resize or destroy the string while the buffer
// is in use.
void Over(FileBuffer& buffer, std::string& bytes) {
  buffer.Attach(&bytes[0], bytes.size());
}

// The string gets its full length from movie.Size() before the write, because the attached buffer
// is not meant to grow it. EXPECT is used since gtest's ASSERT macros need a function that returns
// void.
std::string Serialised(MovieAtom& movie) {
  std::string bytes(movie.Size(), '\0');
  FileBuffer buffer;
  Over(buffer, bytes);
  EXPECT_EQ(0u, static_cast<uint32_t>(movie.Write(buffer)));
  return bytes;
}

// A writer with video, timecode and telemetry tracks, open on `output`.
void SetUpTracks(Writer& w, uint32_t defaultVideoDuration = 0) {
  // The order of the three tracks matters to the tests: video becomes tracks[0], timecode
  // tracks[1] with track ID 2, and telemetry tracks[2] with track ID 3. A timecode track is
  // refused until there is a video track. A failed ASSERT leaves this helper but does not stop the
  // calling test.
  ASSERT_EQ(0u, w.Open(nullptr));
  ASSERT_EQ(0u, w.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, FourCC("avc1"), FourCC("lumg"), 0, "H.264",
                                "Zelko AVC", defaultVideoDuration));
  ASSERT_EQ(0u, w.AddTimeCodeTrack(30000, 1001, 30, 64.0f, 16.0f, 32.0f));
  // The telemetry track builder of the support routines is not needed here:
  // the model's builder gives the same track.
  ASSERT_EQ(0u, static_cast<uint32_t>(
                    w.movie.AddMetadataTrack(QuickTimeFile::ZelkoMetadataTelemetryComponentName)));
  // The track was added to the model directly, so the writer's own fields for it are set by hand.
  // A duration of 10 at a time scale of 1000 makes a sample last 10 ms.
  w.hasMetadataTrack = true;
  w.metadataSampleDuration = 10;
  w.metadataTimeScale = 1000;
}

// One payload item. The kind picks which entry call records it and which write call sends it.
struct Sample {
  enum Kind { Video, TimeCode, Metadata } kind;
  std::string bytes;
};

// Shares one recorded and streamed movie between a byte comparison and a read-back test. Produce
// works in two passes over the samples: it first records where each will lie in the file, then,
// once the header is out, sends them in the same order.
class CgiStreamTest : public ::testing::Test {
 protected:
  // Records, finalises, writes the header and streams the samples.
  void Produce(uint64_t headerSize, uint32_t brand) {
    Writer w(nullptr, &output);
    SetUpTracks(w);
    timeCode.Set(1, 0, 0, 0, "camera", 0);
    samples = {{Sample::Video, "video-zero"},
               {Sample::Video, std::string(20, 'v')},
               {Sample::TimeCode, ""},
               {Sample::Metadata, "telemetry"},
               {Sample::Video, std::string(30, 'w')}};
    // Sample offsets are absolute file positions stored in the moov, so the header size must be
    // fixed before the first entry is recorded. With 4096 the samples start at 4096, 4106, 4126,
    // 4130 and 4139, and the payload is 73 bytes.
    uint64_t offset = headerSize;
    for (Sample& s : samples) {
      if (s.kind == Sample::Video) {
        ASSERT_EQ(0u, w.AddVideoSampleEntry(offset, s.bytes.size(), 1001));
      }
      if (s.kind == Sample::TimeCode) {
        // The sample's bytes are filled in here, before the offset moves on, so that the next
        // sample is placed 4 bytes later. Left empty, the telemetry sample would be recorded at
        // the timecode's own position.
        ASSERT_EQ(0u, w.AddTimeCodeEntry(offset, &timeCode));
        s.bytes = U32(108000);  // 01:00:00:00 at 30 frames per second
      }
      if (s.kind == Sample::Metadata) {
        ASSERT_EQ(0u, w.AddMetadataSampleEntry(offset, s.bytes.size(), 10));
      }
      offset += s.bytes.size();
      payload += s.bytes;
    }
    // Finalises the movie. GetHeaderSize and WriteHeader return 3 until this has succeeded, and it
    // must follow the last entry so that the durations cover the whole set of samples.
    ASSERT_EQ(0u, w.AddEditLists(0.0, 0.0, 0.0));
    ASSERT_EQ(0u, w.GetHeaderSize(&minimum));
    // Strictly greater, because WriteHeader refuses a header of exactly the minimum size.
    ASSERT_GT(headerSize, minimum);
    ASSERT_EQ(0u, w.WriteHeader(payload.size(), headerSize, brand));
    // The header must fill exactly headerSize bytes, or the first sample would miss its recorded
    // offset.
    EXPECT_EQ(headerSize, output.bytes.size());
    for (Sample& s : samples) {
      FileBuffer buffer;
      Over(buffer, s.bytes);
      if (s.kind == Sample::Video) {
        ASSERT_EQ(0u, w.WriteVideoSample(buffer, 1001));
      }
      if (s.kind == Sample::TimeCode) {
        // The writer builds the 4 bytes from the timecode itself, so the attached buffer plays no
        // part here.
        ASSERT_EQ(0u, w.WriteTimeCode(&timeCode));
      }
      if (s.kind == Sample::Metadata) {
        ASSERT_EQ(0u, w.WriteZelkoMetadataTelemetrySample(buffer, 10));
      }
    }
    // Taken while the writer, a local of this function, still exists; the layout test needs these
    // bytes after it is gone.
    moov = Serialised(w.movie);
    EXPECT_EQ(0u, w.Close());
  }

  StringFileIO output;
  QuickTimeTimeCode timeCode;
  std::vector<Sample> samples;
  // payload is the samples joined in stream order; moov is the model's own serialisation, not a
  // slice of the output.
  std::string payload, moov;
  // The smallest header size as reported by GetHeaderSize, which WriteHeader must be given more
  // than.
  uint64_t minimum = 0;
};

TEST_F(CgiStreamTest, StreamMatchesTheLayout) {
  const uint64_t B = 4096;
  Produce(B, FourCC("avc1"));
  const uint64_t M = moov.size();
  // The ftyp atom is 32 bytes: size, type, major brand, minor version 1, then four compatible
  // brand slots, of which the last three are zero.
  std::string expected = U32(32) + "ftyp" + "avc1" + U32(1) + "avc1" + std::string(12, '\0');
  expected += moov;
  // The free atom takes up the slack: 32 for ftyp, M for moov, F for free and 8 for the mdat
  // header must add up to B, hence B - 40 - M.
  const uint64_t F = B - 40 - M;
  expected += U32(static_cast<uint32_t>(F)) + "free" + std::string(F - 8, '\0');
  // An mdat size counts its own 8-byte header, so 73 bytes of payload give 81.
  expected += U32(static_cast<uint32_t>(payload.size() + 8)) + "mdat";
  expected += payload;
  ASSERT_EQ(expected.size(), output.bytes.size());
  EXPECT_EQ(expected, output.bytes);
  // 48 is the 32-byte ftyp plus the 8-byte headers of free and mdat.
  EXPECT_EQ(M + 48, minimum);
}

TEST_F(CgiStreamTest, StreamReadsBack) {
  const uint64_t B = 2048;
  Produce(B, 0);
  // A brand of 0 selects "qt  " for both the major brand at byte 8 and the first compatible brand
  // at byte 16.
  EXPECT_EQ(std::string("qt  "), output.bytes.substr(8, 4));
  EXPECT_EQ(std::string("qt  "), output.bytes.substr(16, 4));
  TempDir dir;
  std::string path = dir.file("out.mov");
  TempDir::put(path, output.bytes);

  QuickTimeFileReader reader;
  ASSERT_EQ(0u, reader.Open(path.c_str()));
  // The moov follows the 32-byte ftyp directly.
  EXPECT_EQ(32u, reader.moovPosition);
  FileBuffer out;
  // Video samples are counted on their own, so video indexes 0, 1 and 2 stand for items 0, 1 and 4
  // of the recorded list.
  std::string expectedVideo[] = {samples[0].bytes, samples[1].bytes, samples[4].bytes};
  for (uint64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(0u, reader.ReadVideoSample(i, out));
    EXPECT_EQ(expectedVideo[i], std::string(reinterpret_cast<const char*>(out.Cursor()), out.remaining));
  }
  // Past the last sample: the model's out-of-range code, the buffer untouched.
  const uint8_t* before = out.Cursor();
  EXPECT_EQ(0x10001u, reader.ReadVideoSample(3, out));
  EXPECT_EQ(before, out.Cursor());
  ASSERT_EQ(0u, reader.ReadMetadataSample(0, 0, out));
  EXPECT_EQ("telemetry", std::string(reinterpret_cast<const char*>(out.Cursor()), out.remaining));
  out.GenericBuffer::Free();

  QuickTimeTimeCode tc;
  // A wrong starting value, so the 108000 expected below must have been stored by the read.
  tc.frameCount = 5;
  ASSERT_EQ(0u, reader.ReadTimeCode(&tc, true));
  EXPECT_EQ(1u, tc.hours);
  EXPECT_EQ(0u, tc.minutes);
  EXPECT_EQ(0u, tc.seconds);
  EXPECT_EQ(0u, tc.frames);
  EXPECT_STREQ("camera", tc.name);
  EXPECT_EQ(108000u, tc.frameCount);

  // Finalised durations and edits.
  uint32_t duration = 0, scale = 0, mediaTime = 7;
  EXPECT_EQ(0u, reader.GetVideoSampleTiming(&duration, &scale));
  EXPECT_EQ(1001u, duration);
  EXPECT_EQ(30000u, scale);
  EXPECT_EQ(30000u, reader.movie.movieHeader.TimeScale);
  // Three samples of 1001. The movie's time scale equals the video's 30000, so the sum needs no
  // conversion.
  EXPECT_EQ(3003u, reader.movie.movieHeader.Duration);
  // mediaTime starts at 7, which shows that the 0 comes from the call.
  EXPECT_EQ(0u, reader.GetMetadataEditMediaTime(0, &mediaTime));
  EXPECT_EQ(0u, mediaTime);
  const TrackAtom& video = reader.movie.tracks[0];
  ASSERT_NE(nullptr, video.edit);
  ASSERT_EQ(1u, video.edit->editList->EditListTable.size());
  EXPECT_EQ(3003u, video.edit->editList->EditListTable[0].TrackDuration);
  // Media rate is a 16.16 fixed-point number, so 0x10000 is normal speed, 1.0.
  EXPECT_EQ(0x10000u, video.edit->editList->EditListTable[0].MediaRate);
  // Telemetry: 1 sample of 10 ms in a 30000 movie time scale; its edit
  // covers the track in the movie's time scale too, so a player keeps the
  // whole track beside the video.
  const TrackAtom& telemetry = reader.movie.tracks[2];
  // 10 units at 1000 per second become 10 * 30000 / 1000 = 300.
  EXPECT_EQ(300u, telemetry.trackHeader.Duration);
  ASSERT_NE(nullptr, telemetry.edit);
  ASSERT_EQ(1u, telemetry.edit->editList->EditListTable.size());
  EXPECT_EQ(300u, telemetry.edit->editList->EditListTable[0].TrackDuration);
  EXPECT_EQ(0u, telemetry.edit->editList->EditListTable[0].MediaTime);
}

// Walks one writer from unopened to closed and checks the code each refusal returns. The steps
// build on one another: the output must still be empty when the accepted WriteHeader runs, or the
// size check after it would fail.
TEST(CgiWriterTest, StateRefusalsAndHeaderRoom) {
  StringFileIO output;
  Writer w(nullptr, &output);
  uint64_t size = 0;
  std::string bytes = "abc";
  FileBuffer buffer;
  Over(buffer, bytes);
  QuickTimeTimeCode tc;
  EXPECT_EQ(0x20000u, w.AddVideoSampleEntry(0, 1, 1));
  EXPECT_EQ(0x20000u, w.WriteVideoSample(buffer, 1));
  EXPECT_EQ(0x20000u, w.AddVideoTrack(8, 8, 1, 1, 1, 1, 24, 0, 0, 0, "", "", 0));
  EXPECT_EQ(0u, w.WriteHeader(100, 4096, 0));  // not open: nothing written, success
  ASSERT_EQ(0u, w.Open(nullptr));
  EXPECT_EQ(0x20000u, w.Open(nullptr));
  // Refused here because no video track exists yet.
  EXPECT_EQ(0x20000u, w.AddTimeCodeTrack(30, 1, 30, 8.0f, 16.0f, 0.0f));
  EXPECT_EQ(4u, w.GetHeaderSize(nullptr));
  // A valid pointer still gets 3, since the movie has not been finalised.
  EXPECT_EQ(3u, w.GetHeaderSize(&size));
  EXPECT_EQ(3u, w.WriteHeader(100, 4096, 0));
  ASSERT_EQ(0u, w.AddVideoTrack(8, 8, 1, 30, 1, 1, 24, FourCC("avc1"), 0, 0, "", "", 0));
  EXPECT_EQ(0x20000u, w.AddVideoTrack(8, 8, 1, 30, 1, 1, 24, FourCC("avc1"), 0, 0, "", "", 0));
  EXPECT_EQ(0x20000u, w.AddVideoSampleEntry(0, 1, 0));  // both durations 0
  EXPECT_EQ(0x20000u, w.AddTimeCodeEntry(0, &tc));      // no timecode track
  EXPECT_EQ(0x20000u, w.AddMetadataSampleEntry(0, 1, 1));
  EXPECT_EQ(0x20000u, w.WriteTimeCode(&tc));
  EXPECT_EQ(0u, w.AddVideoSampleEntry(1000, 3, 1));
  // A buffer whose remaining count exceeds its valid length sends nothing.
  buffer.remaining = 4;
  EXPECT_EQ(0x20004u, w.WriteVideoSample(buffer, 1));
  EXPECT_EQ("", output.bytes);
  // Restores the true length, because the same buffer is sent again after the header.
  buffer.remaining = 3;

  ASSERT_EQ(0u, w.AddEditLists(1.5, 0.0, 0.0));
  // Finalising works once; a second call returns 3 and leaves the first edit, with its media time
  // of 45, in place.
  EXPECT_EQ(3u, w.AddEditLists(0.0, 0.0, 0.0));
  EXPECT_EQ(45u, w.movie.tracks[0].edit->editList->EditListTable[0].MediaTime);  // 1.5 s at 30
  ASSERT_EQ(0u, w.GetHeaderSize(&size));
  EXPECT_EQ(w.movie.Size() + 48, size);
  // The reported size is a bound that must be exceeded: size itself fails here, while size + 1
  // succeeds below.
  EXPECT_EQ(0x20001u, w.WriteHeader(100, size, 0));
  // There is room enough in this call and the next, so the refusal comes from the payload lengths,
  // 0 and 8.
  EXPECT_EQ(0x2000Cu, w.WriteHeader(0, size + 100, 0));
  EXPECT_EQ(0x2000Cu, w.WriteHeader(8, size + 100, 0));
  EXPECT_EQ(0x20001u, w.WriteHeader(100, 7, 0));
  EXPECT_EQ("", output.bytes);
  ASSERT_EQ(0u, w.WriteHeader(100, size + 1, 0));
  ASSERT_EQ(size + 1, output.bytes.size());
  // A 9-byte free atom with one zero byte of payload before the mdat header.
  std::string tail = output.bytes.substr(size + 1 - 17);
  EXPECT_EQ(U32(9) + "free" + std::string(1, '\0') + U32(108) + "mdat", tail);
  EXPECT_EQ(0u, w.WriteVideoSample(buffer, 1));
  EXPECT_EQ(0u, w.Close());
  EXPECT_EQ(0x20000u, w.WriteVideoSample(buffer, 1));
}

TEST(CgiWriterTest, FinalisingAfterAFailureFindsTheEarlierEditsInPlace) {
  StringFileIO output;
  Writer w(nullptr, &output);
  SetUpTracks(w);
  ASSERT_EQ(0u, w.AddVideoSampleEntry(100, 5, 1001));
  // The timecode reference now names the telemetry track: not a "tmcd" track.
  w.movie.tracks[0].trackReference->referenceTypes[0].TrackID[0] = 3;
  // The failure comes after the video track has already been given its edit list, so the call
  // leaves a partly changed movie behind, as the checks below show.
  EXPECT_EQ(0x20008u, w.AddEditLists(0.0, 0.0, 0.0));
  EXPECT_FALSE(w.isFinalised);
  ASSERT_NE(nullptr, w.movie.tracks[0].edit);
  EXPECT_EQ(1001u, w.movie.tracks[0].edit->editList->EditListTable[0].TrackDuration);
  w.movie.tracks[0].trackReference->referenceTypes[0].TrackID[0] = 2;
  // Mending the reference, track ID 2 being the timecode track, does not make the call repeatable:
  // the video edit from the failed attempt is still there and the same code comes back. The movie
  // stays unfinalised, so the header size remains unavailable.
  EXPECT_EQ(0x20008u, w.AddEditLists(0.0, 0.0, 0.0));
  uint64_t size = 0;
  EXPECT_EQ(3u, w.GetHeaderSize(&size));
}

TEST(CgiWriterTest, SoundPacketsBeyondFourGigabytes) {
  StringFileIO output;
  Writer w(nullptr, &output);
  ASSERT_EQ(0u, w.Open(nullptr));
  EXPECT_EQ(0x20000u, w.AddCompressedAudioPacketEntry(0, 0, 10, 1024));
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.AddSoundTrack(2, 2, 16, 48000, FourCC("mp4a"), 1, nullptr)));
  w.hasSoundTrack = true;
  // Just past what a 32-bit chunk offset can hold.
  const uint64_t far = 0x100000000ull + 4096;
  ASSERT_EQ(0u, w.AddCompressedAudioPacketEntry(0, 4096, 10, 1024));
  const std::vector<uint32_t> packets{20, 30};
  // The packets of one call lie back to back: 20 bytes at far, then 30 bytes at far + 20.
  ASSERT_EQ(0u, w.AddCompressedAudioEntries(0, far, 1024, &packets));
  // A null list and an empty one get the same code, and neither adds a packet.
  EXPECT_EQ(0x10000u + 10, w.AddCompressedAudioEntries(0, far, 1024, nullptr));
  const std::vector<uint32_t> none;
  EXPECT_EQ(0x10000u + 10, w.AddCompressedAudioEntries(0, far, 1024, &none));
  EXPECT_EQ(0x10001u, w.AddCompressedAudioPacketEntry(1, 0, 10, 1024));
  ASSERT_EQ(0u, w.AddEditLists(0.0, 0.0, 0.0));
  // 60 is the sum of the three packets, 10 + 20 + 30, and 4096 is the offset recorded for the
  // first.
  ASSERT_EQ(0u, w.WriteHeader(60, 4096, 0));
  // Just the first packet's bytes follow the header, so the file ends at 4106 and packets 1 and 2
  // point far beyond it.
  std::string bytes = output.bytes + std::string(10, 'a');

  // The moov holds 64-bit chunk offsets; the reader finds them, and refuses
  // to read past the end of the file without allocating for it.
  TempDir dir;
  std::string path = dir.file("far.mov");
  TempDir::put(path, bytes);
  QuickTimeFileReader reader;
  ASSERT_EQ(0u, reader.Open(path.c_str()));
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_EQ(0u, static_cast<uint32_t>(reader.movie.GetCompressedSoundSampleLocation(0, 2, &offset, &size)));
  EXPECT_EQ(far + 20, offset);
  EXPECT_EQ(30u, size);
  FileBuffer out;
  ASSERT_EQ(0u, reader.ReadCompressedSoundSample(0, 0, out));
  EXPECT_EQ(std::string(10, 'a'), std::string(reinterpret_cast<const char*>(out.Cursor()), out.remaining));
  EXPECT_EQ(0x1000Au, reader.ReadCompressedSoundSample(0, 1, out));
  out.GenericBuffer::Free();
}

TEST(CgiWriterTest, LargePayloadUsesTheLongMdatHeader) {
  StringFileIO output;
  Writer w(nullptr, &output);
  ASSERT_EQ(0u, w.Open(nullptr));
  ASSERT_EQ(0u, w.AddEditLists(0.0, 0.0, 0.0));  // no tracks: finalised at once
  uint64_t size = 0;
  ASSERT_EQ(0u, w.GetHeaderSize(&size));
  // With a header added, this length no longer fits a 32-bit atom size. No payload is sent; the
  // test looks at the header alone.
  const uint64_t payload = 0x100000000ull;
  ASSERT_EQ(0u, w.WriteHeader(payload, 1024, FourCC("avc1")));
  ASSERT_EQ(1024u, output.bytes.size());
  // A size field of 1 announces a 64-bit size after the type. That size is 0x100000000 + 16,
  // written as a high word of 1 and a low word of 16.
  EXPECT_EQ(U32(1) + "mdat" + U32(1) + U32(16), output.bytes.substr(1024 - 16));
  // The mdat header takes 16 bytes here instead of 8, and the free atom shrinks to match.
  const uint64_t F = 1024 - 32 - w.movie.Size() - 16;
  EXPECT_EQ(U32(static_cast<uint32_t>(F)) + "free", output.bytes.substr(32 + w.movie.Size(), 8));
}

TEST(CgiWriterTest, DefaultDurationOverridesTheCallers) {
  StringFileIO output;
  Writer w(nullptr, &output);
  SetUpTracks(w, 3003);
  // A duration of 0 is accepted because the track has a default; without one the same call is
  // refused with 0x20000.
  EXPECT_EQ(0u, w.AddVideoSampleEntry(100, 5, 0));
  EXPECT_EQ(0u, w.AddVideoSampleEntry(105, 5, 1001));
  QuickTimeFile::TimeToSampleEntries stts;
  ASSERT_EQ(0u, w.GetVideoTimeToSample(&stts));
  // Both samples took the default 3003, so they share one run-length entry of count 2.
  ASSERT_EQ(1u, stts.size());
  EXPECT_EQ(2u, stts[0].SampleCount);
  EXPECT_EQ(3003u, stts[0].SampleDuration);
  // A second telemetry track makes the telemetry track ambiguous.
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.AddMetadataTrack("Zelko MET second")));
  EXPECT_EQ(3u, w.AddMetadataSampleEntry(0, 1, 1));
}

// This writer records and sends a sample in one call, taking the offset from the bytes it has
// already sent, so the test passes no offsets.
TEST(PropertyWriterTest, RecordsSamplesWhereTheirBytesLand) {
  StringFileIO output;
  QuickTimeFilePropertyWriter<StdOutFileWriter> w(nullptr, &output);
  ASSERT_EQ(0u, w.Open(nullptr));
  ASSERT_EQ(0u, w.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, FourCC("avc1"), 0, 0, "", "", 0));
  ASSERT_EQ(0u, w.AddTimeCodeTrack(30000, 1001, 30, 64.0f, 16.0f, 32.0f));
  std::string a = "first sample", b = "second";
  FileBuffer fa, fb;
  Over(fa, a);
  Over(fb, b);
  ASSERT_EQ(0u, w.WriteVideoSample(fa, 1001));
  QuickTimeTimeCode tc;
  tc.Set(1, 0, 0, 0, "tc", 1);  // drop frame
  ASSERT_EQ(0u, w.WriteTimeCode(&tc));
  // A second timecode sample is refused before anything is sent: the output below holds one
  // timecode value.
  EXPECT_EQ(0x20000u, w.WriteTimeCode(&tc));
  ASSERT_EQ(0u, w.WriteVideoSample(fb, 1001));
  // Drop frame skips 2 numbers in 54 of the hour's 60 minutes: 108000 - 108 = 107892.
  EXPECT_EQ(a + U32(107892) + b, output.bytes);
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.GetVideoSampleLocation(1, &offset, &size)));
  // 12 bytes of the first sample and 4 of the timecode put the second video sample at 16.
  EXPECT_EQ(a.size() + 4, offset);
  EXPECT_EQ(b.size(), size);
}

TEST(PropertyWriterTest, SoundAndTelemetrySamples) {
  StringFileIO output;
  QuickTimeFilePropertyWriter<StdOutFileWriter> w(nullptr, &output);
  ASSERT_EQ(0u, w.Open(nullptr));
  std::string pcm(40, 'p'), telemetry = "gps";
  FileBuffer fp, ft;
  Over(fp, pcm);
  Over(ft, telemetry);
  // Refused without sending, as the final output shows two copies of the pcm data and not three.
  EXPECT_EQ(0x20000u, w.WriteAudioFrames(fp, 0, 10));
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.AddSoundTrack(2, 2, 16, 48000, FourCC("sowt"), 1, nullptr)));
  w.hasSoundTrack = true;
  ASSERT_EQ(0u, w.WriteAudioFrames(fp, 0, 10));
  EXPECT_EQ(0x10001u, w.WriteAudioFrames(fp, 1, 10));  // no second sound track: the bytes went out
  EXPECT_EQ(0x20000u, w.WriteZelkoMetadataTelemetrySample(ft, 5));
  ASSERT_EQ(0u, static_cast<uint32_t>(
                    w.movie.AddMetadataTrack(QuickTimeFile::ZelkoMetadataTelemetryComponentName)));
  w.hasMetadataTrack = true;
  // A zero duration is refused before the bytes go out.
  EXPECT_EQ(0x20000u, w.WriteZelkoMetadataTelemetrySample(ft, 0));
  ASSERT_EQ(0u, w.WriteZelkoMetadataTelemetrySample(ft, 5));
  EXPECT_EQ(pcm + pcm + telemetry, output.bytes);
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.GetMetadataSampleLocation(0, 0, &offset, &size)));
  // Two runs of 40 bytes come first. The second belonged to a failed call, yet it counts, because
  // offsets follow the bytes sent and not the samples recorded.
  EXPECT_EQ(80u, offset);
  EXPECT_EQ(3u, size);
  // A second telemetry track: the bytes are sent, the sample is not recorded.
  ASSERT_EQ(0u, static_cast<uint32_t>(w.movie.AddMetadataTrack("Zelko MET 2")));
  EXPECT_EQ(3u, w.WriteZelkoMetadataTelemetrySample(ft, 5));
  EXPECT_EQ(pcm + pcm + telemetry + telemetry, output.bytes);
}

TEST(TimeCodeSampleTest, NonDropAndDropFrameNumbers) {
  // Drop frame skips fps / 15 frame numbers a minute at the NTSC rates and
  // nothing at the others.
  struct Case {
    // Flags of 1 mean drop frame. At 30 the skip is 2 a minute except in each tenth minute, so
    // 0:01:00:02 is 1802 - 2 = 1800 and ten minutes are 18000 - 18 = 17982. At 60 the skip is 4,
    // giving 3604 - 4 = 3600. At 25 and 24 the flag changes nothing.
    uint8_t h, m, s, f;
    uint32_t flags, expected;
    uint8_t fps;
  } cases[] = {{1, 0, 0, 0, 0, 108000, 30}, {1, 0, 0, 0, 1, 107892, 30}, {0, 1, 0, 2, 1, 1800, 30},
               {0, 10, 0, 0, 1, 17982, 30}, {1, 0, 0, 0, 1, 215784, 60}, {0, 1, 0, 4, 1, 3600, 60},
               {0, 10, 0, 0, 1, 35964, 60}, {1, 0, 0, 0, 1, 90000, 25},  {0, 1, 0, 0, 1, 1440, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    StringFileIO output;
    Writer w(nullptr, &output);
    ASSERT_EQ(0u, w.Open(nullptr));
    ASSERT_EQ(0u, w.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, FourCC("avc1"), 0, 0, "", "", 0));
    // The missing track is reported ahead of the null pointer; once the track exists, the same
    // call returns 4.
    EXPECT_EQ(0x20000u, w.WriteTimeCode(nullptr));
    ASSERT_EQ(0u, w.AddTimeCodeTrack(c.fps * 1000u, 1001, c.fps, 64.0f, 16.0f, 32.0f));
    EXPECT_EQ(4u, w.WriteTimeCode(nullptr));
    QuickTimeTimeCode tc;
    tc.Set(c.h, c.m, c.s, c.f, nullptr, c.flags);
    ASSERT_EQ(0u, w.WriteTimeCode(&tc));
    ASSERT_EQ(0u, w.WriteTimeCode(&tc));  // the byte-only form may repeat
    EXPECT_EQ(U32(c.expected) + U32(c.expected), output.bytes);
    // WriteTimeCode depends on the video track's reference to the timecode track; with the
    // reference gone it returns 0x20002 although the track itself is still in the movie.
    w.movie.tracks[0].trackReference.reset();
    EXPECT_EQ(0x20002u, w.WriteTimeCode(&tc));
  }
}

}  // namespace
