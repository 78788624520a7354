// Sample description entries and the "stsd" container: reading, sizing,
// writing, building and copying.
#include <gtest/gtest.h>

#include <memory>

#include "quicktime64/QuickTimeSampleTable.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// The 16 base bytes of an entry.
Bytes Base(uint32_t size, const char* format) {
  // The size goes in exactly as passed and is not worked out from what follows, so a test can
  // declare a length that disagrees with the bytes it appends. The last field is the data
  // reference index, 1.
  return Bytes().u32(size).code(format).zeros(6).u16(1);
}

// The 70 fixed bytes of a video entry.
Bytes VideoFields() {
  // The numeric fields take 34 bytes, the name 32 (a length byte, 11 characters, 20 zeros of
  // padding) and the two closing fields 4, which makes 70. A longer name needs less padding, or
  // the children no longer start at byte 86. The resolutions are 16.16 fixed point, so 72 << 16 is
  // 72.0.
  Bytes b;
  b.u16(1).u16(0).code("lumg").u32(0).u32(1023).u16(1920).u16(1080).u32(72 << 16).u32(72 << 16).u32(0).u16(1);
  b.u8(11).text("Lumagrid HD").zeros(20);
  return b.u16(24).u16(0xFFFF);
}

// Builds a colour child whose length depends on its form. The fourth letter decides: "nclx"
// carries one more byte after the three 16-bit indexes, so it is 19 bytes long where "nclc" is 18.
Bytes Colr(const char* kind) {
  Bytes b = Bytes().u32(kind[3] == 'x' ? 19 : 18).code("colr").code(kind).u16(1).u16(1).u16(1);
  return kind[3] == 'x' ? b.u8(0x80) : b;
}

// Only the width and height are set, so every other byte of the expected entry pins a default of
// the constructor, the "LGHD" format and the compressor name included. The total is 16 base bytes,
// 70 fixed bytes and a 4-byte zero terminator, which is written even when there are no children.
TEST(VideoEntry, NoChildrenWrites90Bytes) {
  VideoSampleDescription video;
  video.Width = 1920;
  video.Height = 1080;
  const std::vector<uint8_t> bytes = Written(video);
  EXPECT_EQ(bytes, Base(90, "LGHD").append(VideoFields()).u32(0).data);
}

// The colour form decides which of the other children are written at all. All five are attached in
// each case, but the aspect ratio and field atoms reach the output only with "nclc"; with another
// form they are left out of both the size and the bytes.
TEST(VideoEntry, ChildOrderFollowsTheColourForm) {
  struct Case {
    const char* colour;
    uint64_t size;
    std::vector<uint32_t> order;
  };
  // The sizes start from the 90 bytes of a childless entry. For "nclc" the children add 18 + 16 +
  // 10 + 12 + 40 = 96, giving 186. For "nclx" they add 19 + 12 + 40 = 71, giving 161, and "prof"
  // is one byte shorter because its colour atom has no trailing byte.
  const Case cases[] = {
      {"nclc", 186, {FourCC("colr"), FourCC("pasp"), FourCC("fiel"), FourCC("gama"), FourCC("clap")}},
      {"nclx", 161, {FourCC("colr"), FourCC("gama"), FourCC("clap")}},
      // Any colour form but nclc: not the QuickTime form either.
      {"prof", 160, {FourCC("colr"), FourCC("gama"), FourCC("clap")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    VideoSampleDescription video;
    video.colorAtom = std::make_unique<VideoSampleDescription::ColorAtom>();
    video.colorAtom->ColorParamType = FourCC(c.colour);
    video.pixelAspectAtom = std::make_unique<VideoSampleDescription::PixelAspectAtom>();
    video.fieldsAtom = std::make_unique<VideoSampleDescription::FieldsAtom>();
    video.gammaAtom = std::make_unique<VideoSampleDescription::GammaAtom>();
    video.clearApertureAtom = std::make_unique<VideoSampleDescription::ClearApertureAtom>();
    EXPECT_EQ(video.Size(), c.size);
    const std::vector<uint8_t> bytes = Written(video);
    std::vector<uint32_t> order;
    // Walks the children by their own size fields, from the end of the fixed bytes at 86 up to the
    // 4-byte terminator, which the bound leaves out so that it isn't taken for a child header.
    for (size_t at = 86; at + 8 <= bytes.size() - 4;) {
      order.push_back(Load32(&bytes[at + 4]));
      at += Load32(&bytes[at]);
    }
    EXPECT_EQ(order, c.order);
  }
}

// The same decoder configuration can be present twice: as raw bytes kept from a read and as an
// atom set by the caller. The caller's atom wins, and the kept one is removed from the map, so the
// entry can't end up with two "avcC" children.
TEST(VideoEntry, HeldDecoderConfigurationReplacesTheReadOne) {
  VideoSampleDescription video;
  UnparsedAtom stored;
  stored.type = FourCC("avcC");
  stored.data.assign(12, 7);
  video.unparsedChildren.emplace(FourCC("avcC"), stored);
  const uint8_t config[32] = {1, 2, 3};
  video.avccAtom = std::make_unique<AVCCAtom>(config, sizeof config);
  // 32 configuration bytes plus an 8-byte header make 40. Counting the kept child too would add
  // another 20 and give 150.
  EXPECT_EQ(video.Size(), 90u + 40u);
  // Sizing alone drops the read one.
  EXPECT_TRUE(video.unparsedChildren.empty());
  const std::vector<uint8_t> bytes = Written(video);
  EXPECT_EQ(bytes.size(), 130u);
  EXPECT_TRUE(video.unparsedChildren.empty());
}

TEST(VideoEntry, ReadKeepsKnownAndOtherChildrenAndStopsAtTheTerminator) {
  // A reader leaves this child in the map of unparsed children under its type; it does not turn it
  // into avccAtom. That is why the count is checked in unparsedChildren below.
  const Bytes avcc = Bytes().u32(12).code("avcC").raw({1, 0x64, 0, 0x28});
  const Bytes children = Bytes().append(Colr("nclc")).append(avcc).u32(0);
  const Bytes entry =
      Base(static_cast<uint32_t>(86 + children.size()), "avc1").append(VideoFields()).append(children);
  // The four bytes after the entry belong to nobody. They show that reading ends at the declared
  // size of 86 + 18 + 12 + 4 = 120 and does not run on into what follows.
  Fixture f(Bytes().append(entry).u32(0xAAAAAAAA));
  VideoSampleDescription video;
  ASSERT_EQ(video.Read(f.buffer), 0u);
  EXPECT_EQ(f.buffer.position, entry.size());
  ASSERT_TRUE(video.colorAtom);
  EXPECT_EQ(video.unparsedChildren.count(FourCC("avcC")), 1u);
  EXPECT_EQ(video.Width, 1920);
  // Written back byte for byte, the terminator included.
  EXPECT_EQ(Written(video), entry.data);
}

// Unparsed children are held in a map keyed by type, so a repeated type keeps a single element.
// The payloads 1 and 2 tell the two apart, and the stored data is the payload alone, without the 8
// header bytes.
TEST(VideoEntry, FirstOfTwoUnknownChildrenIsKept) {
  const Bytes children = Bytes().u32(9).code("abcd").u8(1).u32(9).code("abcd").u8(2).u32(0);
  const Bytes entry =
      Base(static_cast<uint32_t>(86 + children.size()), "avc1").append(VideoFields()).append(children);
  VideoSampleDescription video;
  ReadWhole(video, entry.data);
  ASSERT_EQ(video.unparsedChildren.size(), 1u);
  EXPECT_EQ(video.unparsedChildren.begin()->second.data, std::vector<uint8_t>{1});
}

TEST(VideoEntry, TruncatedEntryFails) {
  // The entry declares 100 bytes but only 86 + 12 = 98 are there, and its child declares 20 bytes
  // while having 12. A failed read must put the buffer back where it started and leave the child
  // unset.
  const Bytes entry = Base(100, "avc1").append(VideoFields()).u32(20).code("pasp").u32(1);
  Fixture f(entry);
  VideoSampleDescription video;
  EXPECT_EQ(video.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
  EXPECT_FALSE(video.pixelAspectAtom);
}

TEST(SoundEntry, SizesByVersion) {
  struct Case {
    uint16_t version;
    uint64_t size;
  };
  // Version 0 is 16 base bytes plus 20 sound fields. Version 1 adds four 32-bit fields, giving 52,
  // and version 2 adds 36 bytes to the version 0 layout, giving 72.
  const Case cases[] = {{0, 36}, {1, 52}, {2, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SoundSampleDescription sound;
    sound.Version = c.version;
    EXPECT_EQ(sound.Size(), c.size);
    const std::vector<uint8_t> bytes = Written(sound);
    SoundSampleDescription back;
    ReadWhole(back, bytes);
    EXPECT_EQ(back.Version, c.version);
    EXPECT_EQ(Written(back), bytes);
    // An attached wave atom with default contents adds 30 bytes: its own 8-byte header, a 12-byte
    // format atom and a 10-byte endian atom. The growth is the same for each of the three
    // versions.
    sound.waveAtom = std::make_unique<SoundSampleDescription::WaveAtom>();
    EXPECT_EQ(sound.Size(), c.size + 30);
  }
}

// In version 2 the real rate is the 64-bit double. The older 16.16 rate field holds only
// 0x00010000, which is 1.0, so a reader that took the rate from there would get 1 Hz.
TEST(SoundEntry, VersionTwoRoundTripsItsDoubleRate) {
  const Bytes entry = Base(72, "lpcm")
                          .u16(2)
                          .u16(0)
                          .u32(0)
                          .u16(3)
                          .u16(16)
                          .u16(0xFFFE)
                          .u16(0)
                          .u32(0x00010000)
                          .u32(72)                     // size of struct only
                          .u64(0x40E7700000000000ull)  // 48000.0
                          .u32(2)
                          .u32(0x7F000000)
                          .u32(24)
                          .u32(12)
                          .u32(6)
                          .u32(1);
  SoundSampleDescription sound;
  ReadWhole(sound, entry.data);
  EXPECT_EQ(sound.AudioSampleRate, 48000.0);
  // The field is signed: the stored 0xFFFE is -2.
  EXPECT_EQ(sound.CompressionID, -2);
  EXPECT_EQ(Written(sound), entry.data);
}

TEST(SoundEntry, VersionThreeFails) {
  // All 36 bytes of the common layout are present, so it is the version number that makes the read
  // fail, although the error is the one used for short data. The position goes back to 0.
  Fixture f(Base(36, "sowt").u16(3).zeros(18));
  SoundSampleDescription sound;
  EXPECT_EQ(sound.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

// An entry with this child does not survive a read and write unchanged: 48 bytes come in and 36 go
// out. The child remains reachable in extensionAtoms, but it counts neither in the output nor in
// the size.
TEST(SoundEntry, EsdsIsKeptButNotWritten) {
  const Bytes esds = Bytes().u32(12).code("esds").u32(0);
  const Bytes entry =
      Base(36 + 12, "mp4a").u16(0).u16(0).u32(0).u16(2).u16(16).u16(0).u16(0).u32(48000u << 16).append(esds);
  SoundSampleDescription sound;
  ReadWhole(sound, entry.data);
  EXPECT_EQ(sound.extensionAtoms.count(FourCC("esds")), 1u);
  EXPECT_EQ(Written(sound).size(), 36u);
}

// Unlike "esds", the wave atom is parsed into its own member and written back, so this version 1
// entry of 52 + 30 = 82 bytes comes out identical.
TEST(SoundEntry, WaveRoundTrips) {
  const Bytes wave =
      Bytes().u32(30).code("wave").u32(12).code("frma").code("twos").u32(10).code("enda").u16(0);
  const Bytes entry = Base(52 + 30, "twos")
                          .u16(1)
                          .u16(0)
                          .u32(0)
                          .u16(2)
                          .u16(16)
                          .u16(0)
                          .u16(0)
                          .u32(44100u << 16)
                          .u32(1)
                          .u32(2)
                          .u32(4)
                          .u32(2)
                          .append(wave);
  SoundSampleDescription sound;
  ReadWhole(sound, entry.data);
  ASSERT_TRUE(sound.waveAtom);
  EXPECT_EQ(sound.waveAtom->formatAtom.DataFormat, FourCC("twos"));
  EXPECT_EQ(Written(sound), entry.data);
}

// Without a name the entry is 16 base bytes plus 18 fields, 34 in all. The name atom has an 8-byte
// header, a 16-bit length, a 16-bit language and then the characters with no terminating zero: 8 +
// 4 + 3 = 15, hence 49.
TEST(TimeCodeEntry, NameAndSizes) {
  TimeCodeSampleDescription tmcd;
  EXPECT_EQ(tmcd.Size(), 34u);
  tmcd.nameAtom = std::make_unique<TimeCodeSampleDescription::NameAtom>();
  ASSERT_EQ(tmcd.nameAtom->SetName("abc"), 0u);
  EXPECT_EQ(tmcd.nameAtom->Size(), 15u);
  EXPECT_EQ(tmcd.Size(), 49u);
  tmcd.TimeScale = 30000;
  tmcd.FrameDuration = 1001;
  tmcd.NumberOfFrames = 30;
  const std::vector<uint8_t> bytes = Written(tmcd);
  // The flags value 2 is not set above, so it comes from the defaults of the entry.
  EXPECT_EQ(bytes, Base(49, "tmcd")
                       .u32(0)
                       .u32(2)
                       .u32(30000)
                       .u32(1001)
                       .u8(30)
                       .u8(0)
                       .u32(15)
                       .code("name")
                       .u16(3)
                       .u16(0)
                       .text("abc")
                       .data);
  TimeCodeSampleDescription back;
  ReadWhole(back, bytes);
  ASSERT_TRUE(back.nameAtom);
  EXPECT_STREQ(back.nameAtom->text.CStr(), "abc");
  EXPECT_EQ(Written(back), bytes);
}

TEST(TimeCodeEntry, SetNameNullClearsAndLongIsRefused) {
  TimeCodeSampleDescription::NameAtom name;
  name.SetName("xy");
  EXPECT_EQ(name.SetName(nullptr), 0u);
  EXPECT_TRUE(name.text.IsNull());
  EXPECT_EQ(name.length, 0u);
  // The length field has 16 bits, so 65535 characters is the most it can express and this string
  // is one too long. A refusal leaves the earlier name in place, whereas a null name is accepted
  // and clears it.
  const std::string tooLong(65536, 'a');
  name.SetName("keep");
  EXPECT_EQ(name.SetName(tooLong.c_str()), QuickTimeAtom::OutOfRange);
  EXPECT_STREQ(name.text.CStr(), "keep");
}

// The name follows 59 fixed bytes and ends the entry, with no terminating zero after it. Its three
// characters therefore bring the size to 62.
TEST(TextEntry, NameIsTheLastBytes) {
  TextSampleDescription text;
  text.TextName.Assign("abc");
  EXPECT_EQ(text.Size(), 62u);
  const std::vector<uint8_t> bytes = Written(text);
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(std::string(bytes.end() - 3, bytes.end()), "abc");
  ExpectRoundTrip<TextSampleDescription>(bytes);
}

TEST(MetadataEntry, AlwaysSixteenBytes) {
  ZelkoMetadataSampleDescription meta;
  // The input declares 24 bytes and carries 8 beyond the base. They are consumed but not kept, so
  // writing produces a bare 16-byte entry with its size field corrected to match.
  ReadWhole(meta, Base(24, "qvmd").u64(0x1122334455667788ull).data);
  EXPECT_EQ(Written(meta), Base(16, "qvmd").data);
}

TEST(SampleDescriptionBase, SizeAndCopyHeader) {
  SampleDescriptionCF base;
  // Size() is computed, while the size member is just a stored value. CopyHeader copies the stored
  // one as it is, which is why 99 turns up below although no such length was ever computed.
  EXPECT_EQ(base.Size(), 16u);
  SampleDescriptionCF source(FourCC("avc1"));
  source.size = 99;
  source.Reserved[5] = 4;
  source.DataReferenceIndex = 3;
  base.CopyHeader(source);
  EXPECT_EQ(base.size, 99u);
  EXPECT_EQ(base.DataFormat, FourCC("avc1"));
  EXPECT_EQ(base.Reserved[5], 4);
  EXPECT_EQ(base.DataReferenceIndex, 3);
}

// The header takes 16 bytes: size, type, version, flags and count. The count is passed separately
// from the entries so that the failure cases can make the two disagree.
Bytes Stsd(uint32_t count, const Bytes& entries) {
  return Bytes()
      .u32(static_cast<uint32_t>(16 + entries.size()))
      .code("stsd")
      .u8(0)
      .raw({0, 0, 0})
      .u32(count)
      .append(entries);
}

TEST(SampleDescriptionAtomRead, EntryClassFollowsTheMediaType) {
  // A video-looking entry inside a sound media is read as a sound entry.
  const Bytes sound = Base(36, "avc1").u16(0).u16(0).u32(0).u16(2).u16(16).u16(0).u16(0).u32(0);
  SampleDescriptionAtom stsd;
  // The media type must be set before reading, because the entry's own format code plays no part
  // in choosing its class.
  stsd.mediaType = FourCC("soun");
  ReadWhole(stsd, Stsd(1, sound).data);
  ASSERT_EQ(stsd.SampleDescriptionTable.size(), 1u);
  EXPECT_NE(dynamic_cast<SoundSampleDescription*>(stsd.SampleDescriptionTable[0].get()), nullptr);
  EXPECT_EQ(Written(stsd), Stsd(1, sound).data);
}

TEST(SampleDescriptionAtomRead, Failures) {
  struct Case {
    const char* name;
    uint32_t mediaType;
    Bytes bytes;
  };
  // Each failure gives the same error and rewinds the buffer. The second case promises two entries
  // and holds one. The third has an entry of size 0 with a huge count, so the loop must stop on
  // lack of progress rather than on the count. The last has 9 of its 16 header bytes.
  const Case cases[] = {
      {"unknown media type", FourCC("hint"), Stsd(1, Base(16, "qvmd"))},
      {"count beyond the entries", FourCC("meta"), Stsd(2, Base(16, "qvmd"))},
      {"entries that do not move on", FourCC("meta"), Stsd(0xFFFFFFFF, Base(0, "qvmd"))},
      {"short header", FourCC("meta"), Bytes().u32(16).code("stsd").u8(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    SampleDescriptionAtom stsd;
    stsd.mediaType = c.mediaType;
    EXPECT_EQ(stsd.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(SampleDescriptionAtomWrite, CountMustMatch) {
  SampleDescriptionAtom stsd;
  stsd.mediaType = FourCC("meta");
  ASSERT_EQ(stsd.AddMetadataDescription(), 0u);
  // The count is a plain member beside the table, and writing checks one against the other. With 2
  // announced and 1 held, the write is refused before any byte is produced; code that edits the
  // table directly must update both.
  stsd.NumberOfEntries = 2;
  WriteResult result = WriteInto(stsd);
  EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
  EXPECT_TRUE(result.bytes.empty());
  stsd.NumberOfEntries = 1;
  EXPECT_EQ(Written(stsd), Stsd(1, Base(16, "qvmd")).data);
}

TEST(SampleDescriptionBuilders, Sound) {
  struct Case {
    const char* format;
    uint16_t bits;
    uint32_t result;
    uint16_t version;
    uint16_t sampleSize;
    bool wave;
    uint64_t size;
  };
  // The uncompressed formats get a version 1 entry with a wave atom, 52 + 30 = 82 bytes; "mp4a"
  // gets a plain version 0 entry of 36. The sample size does not simply follow the bits argument:
  // "fl32" is given 32 and stores 16.
  const Case cases[] = {
      {"sowt", 16, 0, 1, 16, true, 82},  {"lpcm", 24, 0, 1, 24, true, 82}, {"fl32", 32, 0, 1, 16, true, 82},
      {"mp4a", 16, 0, 0, 16, false, 36}, {"ulaw", 8, 1, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    SampleDescriptionAtom stsd;
    stsd.mediaType = FourCC("soun");
    ASSERT_EQ(stsd.AddSoundDescription(2, 2, c.bits, 48000, FourCC(c.format), 1), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(stsd.SampleDescriptionTable.empty());
      EXPECT_EQ(stsd.NumberOfEntries, 0u);
      continue;
    }
    EXPECT_EQ(stsd.NumberOfEntries, 1u);
    const auto* sound = dynamic_cast<SoundSampleDescription*>(stsd.SampleDescriptionTable[0].get());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Version, c.version);
    EXPECT_EQ(sound->SampleSize, c.sampleSize);
    EXPECT_EQ(sound->BytesPerPacket, 2u);
    // Two channels of two bytes each. The "lpcm" case passes 24 bits and still gets 4 here, so the
    // frame size comes from the first two arguments and not from the bit depth.
    EXPECT_EQ(sound->BytesPerFrame, 4u);
    EXPECT_EQ(sound->BytesPerSample, 2u);
    EXPECT_EQ(sound->SamplePerPacket, 1u);
    EXPECT_EQ(sound->SampleRate, 48000u << 16);
    EXPECT_EQ(sound->waveAtom != nullptr, c.wave);
    if (c.wave) {
      EXPECT_EQ(sound->waveAtom->formatAtom.DataFormat, FourCC(c.format));
      EXPECT_EQ(sound->waveAtom->endianAtom.Endian, 1);
    } else {
      EXPECT_EQ(sound->CompressionID, -2);
    }
    EXPECT_EQ(sound->Size(), c.size);
    // A sound table takes one built entry; a second call is refused.
    EXPECT_EQ(stsd.AddSoundDescription(2, 2, c.bits, 48000, FourCC(c.format), 1), QuickTimeAtom::WrongState);
  }
}

// The rate field is 16.16 fixed point, so its whole part stops at 65535. Shifting 96000 left by 16
// in 32 bits would wrap to 30464 Hz, and the builder stores the largest value instead.
TEST(SampleDescriptionBuilders, HighRateSaturates) {
  SampleDescriptionAtom stsd;
  stsd.mediaType = FourCC("soun");
  ASSERT_EQ(stsd.AddSoundDescription(1, 2, 16, 96000, FourCC("sowt"), 1), 0u);
  EXPECT_EQ(static_cast<SoundSampleDescription*>(stsd.SampleDescriptionTable[0].get())->SampleRate,
            0xFFFFFFFFu);
}

// Each builder checks the media type first and adds nothing when it is not its own.
TEST(SampleDescriptionBuilders, WrongMediaType) {
  SampleDescriptionAtom stsd;
  stsd.mediaType = FourCC("vide");
  EXPECT_EQ(stsd.AddSoundDescription(2, 2, 16, 48000, FourCC("sowt"), 1), QuickTimeAtom::WrongState);
  EXPECT_EQ(stsd.AddMetadataDescription(), QuickTimeAtom::WrongState);
  EXPECT_EQ(stsd.AddTimeCodeDescription(30000, 1001, 30), QuickTimeAtom::WrongState);
  EXPECT_TRUE(stsd.SampleDescriptionTable.empty());
}

TEST(SampleDescriptionBuilders, TimeCodeAndMetadataBytes) {
  SampleDescriptionAtom tmcd;
  tmcd.mediaType = FourCC("tmcd");
  ASSERT_EQ(tmcd.AddTimeCodeDescription(30000, 1001, 30), 0u);
  EXPECT_EQ(Written(tmcd), Stsd(1, Base(34, "tmcd").u32(0).u32(2).u32(30000).u32(1001).u8(30).u8(0)).data);
  EXPECT_EQ(tmcd.AddTimeCodeDescription(30000, 1001, 30), QuickTimeAtom::WrongState);
}

// The copy rebuilds entries according to the media type. In a "vide" table the video entry is
// cloned with its own colour atom, while the sound entry becomes a null slot. The slot still
// counts, so code walking a copied table must expect null pointers.
TEST(SampleDescriptionCopy, DeepAndByClass) {
  SampleDescriptionAtom stsd;
  stsd.mediaType = FourCC("vide");
  auto video = std::make_unique<VideoSampleDescription>();
  video->colorAtom = std::make_unique<VideoSampleDescription::ColorAtom>();
  video->terminator = 5;
  stsd.SampleDescriptionTable.push_back(std::move(video));
  stsd.SampleDescriptionTable.push_back(std::make_unique<SoundSampleDescription>());
  stsd.NumberOfEntries = 2;
  SampleDescriptionAtom copy(stsd);
  ASSERT_EQ(copy.SampleDescriptionTable.size(), 2u);
  auto* copied = dynamic_cast<VideoSampleDescription*>(copy.SampleDescriptionTable[0].get());
  ASSERT_NE(copied, nullptr);
  // The terminator is not carried over: 5 in the source becomes the default 0.
  EXPECT_EQ(copied->terminator, 0u);
  ASSERT_TRUE(copied->colorAtom);
  EXPECT_NE(copied->colorAtom.get(),
            static_cast<VideoSampleDescription*>(stsd.SampleDescriptionTable[0].get())->colorAtom.get());
  EXPECT_EQ(copy.SampleDescriptionTable[1], nullptr);
  EXPECT_EQ(copy.NumberOfEntries, 2u);
}

// The name is set again from its text, which recomputes the length as 6. The language is not part
// of that path, so 5 falls back to 0.
TEST(SampleDescriptionCopy, TimeCodeNameCopiedThroughItsText) {
  TimeCodeSampleDescription tmcd;
  tmcd.nameAtom = std::make_unique<TimeCodeSampleDescription::NameAtom>();
  tmcd.nameAtom->SetName("Source");
  tmcd.nameAtom->language = 5;
  TimeCodeSampleDescription copy(tmcd);
  ASSERT_TRUE(copy.nameAtom);
  EXPECT_STREQ(copy.nameAtom->text.CStr(), "Source");
  EXPECT_EQ(copy.nameAtom->length, 6u);
  EXPECT_EQ(copy.nameAtom->language, 0u);
}

}  // namespace
}  // namespace qttest
