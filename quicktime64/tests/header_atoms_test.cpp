// Movie, track and media headers and the handler reference.
#include <gtest/gtest.h>

#include "atom_fixture.h"

namespace qttest {
namespace {

// Lays out movie, track, media and handler headers byte by byte, reads them through a Fixture and
// checks fields, buffer position and dump text. The builders write the size they are given and do
// not work it out, so a test can declare a size that disagrees with the bytes, or append more
// bytes to the result. IdentityMatrix supplies the 36 matrix bytes for both movie and track
// headers: 1.0 is 0x00010000 in the 16.16 entries and 0x40000000 in the last one, which is 2.30.
Bytes IdentityMatrix() {
  return Bytes().u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);
}

// The dump scales each entry by its own format, so 0x00010000 and 0x40000000 both come out as
// 1.000000.
const char* const kIdentityLine =
    "Matrix: 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000";

// A movie header of `size` with `extra` bytes after its 100 payload bytes.
Bytes MovieHeader(uint32_t size, uint8_t version = 0) {
  // Neighbouring time fields hold different values, so a swapped or skipped field changes the
  // dump. The fields come to 108 bytes with the header, whatever size is passed in.
  return Bytes()
      .u32(size)                             // size
      .code("mvhd")                          // fourcc
      .u8(version)                           // version
      .raw({0, 0, 0})                        // flags
      .u32(3600)                             // creation time
      .u32(3601)                             // modification time
      .u32(600)                              // time scale
      .u32(6000)                             // duration
      .u32(0x00010000)                       // preferred rate 1.0
      .u16(0x0100)                           // preferred volume 1.0
      .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})  // reserved
      .append(IdentityMatrix())
      .u32(1)           // preview time
      .u32(2)           // preview duration
      .u32(3)           // poster time
      .u32(4)           // selection time
      .u32(5)           // selection duration
      .u32(0xFFFFFFFF)  // current time
      .u32(3);          // next track ID
}

TEST(MovieHeaderAtom, ReadsAndDumpsEveryField) {
  Fixture f(MovieHeader(108));
  MovieHeaderAtom mvhd;
  ASSERT_EQ(mvhd.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 108u);
  EXPECT_EQ(mvhd.TimeScale, 600u);
  EXPECT_EQ(mvhd.Size(), 108u);
  // The current time 0xFFFFFFFF is expected as -1 because that field is dumped as a signed number.
  ExpectDump(mvhd, 0,
             L(0, "***** MovieHeaderAtom Begin") + TimesLines(1, 108, "mvhd", 0, "00 00 00", 3600, 3601) +
                 L(1, "TimeScale: 600") + L(1, "Duration: 6000") + L(1, "PreferredRate: 1.000000") +
                 L(1, "PreferredVolume: 1.000000") + L(1, "Reserved: 1 2 3 4 5 6 7 8 9 10") +
                 L(1, kIdentityLine) + L(1, "PreviewTime: 1") + L(1, "PreviewDuration: 2") +
                 L(1, "PosterTime: 3") + L(1, "SelectionTime: 4") + L(1, "SelectionDuration: 5") +
                 L(1, "CurrentTime: -1") + L(1, "NextTrackNumber: 3") + L(0, "***** MovieHeaderAtom End"));
}

// The fields are read in full first and the position is then set from the declared size. A size of
// 116 skips 8 trailing bytes, 60 moves back into the middle of the fields, and 0 leaves the
// position at the atom's start, so a caller cannot count on NoError having moved it forward.
TEST(MovieHeaderAtom, PositionFollowsTheDeclaredSize) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Expected position after the read; the atom starts at 0, so it equals the size field.
    uint64_t end;
  };
  const Case cases[] = {
      {"size beyond the fields", MovieHeader(116).zeros(8), 116},
      {"size smaller than the fields", MovieHeader(60), 60},
      {"version 1 read with the version-0 layout", MovieHeader(108, 1), 108},
      {"size field 0", MovieHeader(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    MovieHeaderAtom mvhd;
    EXPECT_EQ(mvhd.Read(f.buffer), QuickTimeAtom::NoError);
    // This is the last field of the layout, so a 3 shows that the whole header was read even when
    // only 60 bytes were declared.
    EXPECT_EQ(mvhd.NextTrackNumber, 3u);
    EXPECT_EQ(f.buffer.position, c.end);
  }
}

TEST(MovieHeaderAtom, SignedFixedPointValues) {
  MovieHeaderAtom mvhd;
  // The scales differ: -0x8000 / 0x10000, -0x80 / 0x100 and 0x20000000 / 0x40000000 give -0.5,
  // -0.5 and 0.5.
  mvhd.PreferredRate = -0x8000;    // -0.5
  mvhd.PreferredVolume = -0x0080;  // -0.5
  mvhd.Matrix[8] = 0x20000000;     // 0.5 in 2.30
  const std::string text = Stringed(mvhd, 0);
  EXPECT_NE(text.find("PreferredRate: -0.500000\n"), std::string::npos);
  EXPECT_NE(text.find("PreferredVolume: -0.500000\n"), std::string::npos);
  // The line end and the start of the next row are part of the search, so only the ninth matrix
  // entry can match.
  EXPECT_NE(text.find(" 0.500000\n|\tPreviewTime"), std::string::npos);
}

Bytes TrackHeader(uint32_t size) {
  // The fields add up to 92 bytes with the header. Width and height are 16.16 fixed point, hence
  // the shift by 16.
  return Bytes()
      .u32(size)
      .code("tkhd")
      .u8(0)
      .raw({0, 0, 0x0F})              // flags: enabled, in movie, preview, poster
      .u32(10)                        // creation time
      .u32(11)                        // modification time
      .u32(1)                         // track ID
      .raw({0, 0, 0, 1})              // reserved 1
      .u32(6000)                      // duration
      .raw({1, 0, 0, 0, 0, 0, 0, 0})  // reserved 2
      .u16(0)                         // layer
      .u16(0)                         // alternate group
      .u16(0x0100)                    // volume
      .raw({2, 1})                    // reserved 3
      .append(IdentityMatrix())
      .u32(1920 << 16)   // width
      .u32(1080 << 16);  // height
}

TEST(TrackHeaderAtom, ReadsAndDumpsEveryField) {
  Fixture f(TrackHeader(92));
  TrackHeaderAtom tkhd;
  ASSERT_EQ(tkhd.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 92u);
  EXPECT_EQ(tkhd.Size(), 92u);
  // The reserved bytes are shown as numbers with the lowest byte first: 0 0 0 1 gives 0x01000000 =
  // 16777216, and 2 1 gives 0x0102 = 258. Volume is the plain stored number 256, not scaled to 1.0
  // as the movie header's PreferredVolume is.
  ExpectDump(tkhd, 2,
             L(2, "***** TrackHeaderAtom Begin") + TimesLines(3, 92, "tkhd", 0, "00 00 0f", 10, 11) +
                 L(3, "TrackID: 1") + L(3, "Reserved1: 16777216") + L(3, "Duration: 6000") +
                 L(3, "Reserved2: 1") + L(3, "Layer: 0") + L(3, "AlternateGroup: 0") + L(3, "Volume: 256") +
                 L(3, "Reserved3: 258") + L(3, kIdentityLine) + L(3, "Width: 1920.000000") +
                 L(3, "Height: 1080.000000") + L(2, "***** TrackHeaderAtom End"));
}

TEST(TrackHeaderAtom, BufferEndingInsideTheMatrix) {
  Bytes bytes = TrackHeader(92);
  // The matrix starts at byte 48, so a cut at 60 leaves three of its nine entries. The size field
  // still says 92.
  bytes.data.resize(60);
  Fixture f(bytes);
  TrackHeaderAtom tkhd;
  EXPECT_EQ(tkhd.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(MediaHeaderAtom, ReadsAndDumps) {
  Fixture f(Bytes()
                .u32(32)
                .code("mdhd")
                .u8(0)
                .raw({0, 0, 0})
                .u32(1)       // creation time
                .u32(2)       // modification time
                .u32(48000)   // time scale
                .u32(96000)   // duration
                .u16(0x55C4)  // language, packed
                .u16(0));     // quality
  MediaHeaderAtom mdhd;
  ASSERT_EQ(mdhd.Read(f.buffer), QuickTimeAtom::NoError);
  // The language is shown as the packed number, 0x55C4 = 21956, and is not unpacked into letters.
  ExpectDump(mdhd, 0,
             L(0, "***** MediaHeaderAtom Begin") + TimesLines(1, 32, "mdhd", 0, "00 00 00", 1, 2) +
                 L(1, "TimeScale: 48000") + L(1, "Duration: 96000") + L(1, "Language: 21956") +
                 L(1, "Quality: 0") + L(0, "***** MediaHeaderAtom End"));
}

TEST(MediaHeaderAtom, AnotherFourCCIsMissingData) {
  // The length is right for a media header and only the fourcc differs. The result is the same
  // NotEnoughData as for a short buffer, so the error does not tell the two apart.
  Fixture f(Bytes().u32(32).code("mdia").zeros(24));
  MediaHeaderAtom mdhd;
  EXPECT_EQ(mdhd.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

Bytes Handler(uint32_t size, uint32_t type, uint32_t subtype) {
  // These fields fill 32 bytes. A caller that appends a name has to pass a size that includes it.
  return Bytes()
      .u32(size)
      .code("hdlr")
      .u8(0)
      .raw({0, 0, 0})
      .u32(type)     // component type
      .u32(subtype)  // component subtype
      .u32(0)        // manufacturer
      .u32(0)        // flags
      .u32(0);       // flags mask
}

TEST(HandlerReferenceAtom, NameIsTheRestOfTheBody) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool hasName;
    std::string text;
  };
  // The name is whatever lies past byte 32, and a single zero byte there counts as no name. A
  // counted name keeps its count byte in front of the text. The literal is split after \x04
  // because the C of Core is a hex digit and would be taken into the escape.
  const Case cases[] = {
      {"no name area", Handler(32, 0, FourCC("vide")), false, ""},
      {"one byte", Handler(33, 0, FourCC("vide")).u8(0), false, ""},
      {"MP4 name with its own NUL", Handler(44, 0, FourCC("vide")).text("VideoHandle").u8(0), true,
       "VideoHandle"},
      {"counted QuickTime name", Handler(37, FourCC("mhlr"), FourCC("soun")).u8(4).text("Core"), true,
       "\x04"
       "Core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    HandlerReferenceAtom hdlr;
    ASSERT_EQ(hdlr.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(f.buffer.position, c.bytes.size());
    EXPECT_EQ(!hdlr.ComponentName.IsNull(), c.hasName);
    if (c.hasName) {
      // The stored length covers the whole name area, including a closing NUL: 44 - 32 = 12 for
      // the 11 letters of VideoHandle.
      EXPECT_EQ(hdlr.ComponentName.StoredLength(), c.bytes.size() - 32);
      EXPECT_EQ(std::string(hdlr.ComponentName.CStr()), c.text);
    }
  }
}

TEST(HandlerReferenceAtom, NameLongerThanTheBufferFails) {
  Fixture f(Handler(60, 0, FourCC("vide")).text("cut"));
  HandlerReferenceAtom hdlr;
  // The old name makes the IsNull check below meaningful: a failed read drops it. The size
  // promises 60 - 32 = 28 name bytes and 3 are present.
  hdlr.ComponentName.Assign("old");
  EXPECT_EQ(hdlr.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_TRUE(hdlr.ComponentName.IsNull());
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(HandlerReferenceAtom, LongHeaderFormDoesNotTakeTheNextAtomsBytes) {
  // A 16-byte header with a size below 4 GiB: the name is the 4 bytes of the
  // body, not 8 more bytes of the atom that follows.
  Fixture f(Bytes()
                .u32(1)
                .code("hdlr")
                .u64(44)
                .u8(0)
                .raw({0, 0, 0})
                .u32(0)
                .code("vide")
                .zeros(12)
                .text("name")
                .u32(8)
                .code("next"));
  // 44 less 16 header bytes and 24 bytes of fixed fields leaves 4 for the name; reckoning with an
  // 8-byte header would give 12.
  HandlerReferenceAtom hdlr;
  ASSERT_EQ(hdlr.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(std::string(hdlr.ComponentName.CStr()), "name");
  EXPECT_EQ(f.buffer.position, 44u);
}

TEST(HandlerReferenceAtom, Dump) {
  Fixture f(Handler(44, 0, FourCC("vide")).text("VideoHandle").u8(0));
  HandlerReferenceAtom hdlr;
  ASSERT_EQ(hdlr.Read(f.buffer), QuickTimeAtom::NoError);
  const std::string head =
      L(0, "***** HandlerReferenceAtom Begin") + FlagsLines(1, 44, "hdlr", 0, "00 00 00");
  const std::string tail = L(1, "ComponentSubype: vide") + L(1, "ComponentManufacturer: ") +
                           L(1, "ComponentFlags: 0") + L(1, "ComponentFlagsMask: 0") +
                           L(1, "ComponentName: VideoHandle") + L(0, "***** HandlerReferenceAtom End");
  // A component type of 0 shows nothing in the string and four zero bytes on
  // standard output; the manufacturer likewise.
  EXPECT_EQ(Stringed(hdlr, 0), head + L(1, "ComponentType: ") + tail);
  std::string printed = head + L(1, std::string("ComponentType: \0\0\0\0", 19)) + tail;
  // The counts go with the label: 23 characters and the line end make 24, and four zero bytes more
  // make 28. They must be changed together with the label text.
  printed.replace(printed.find("ComponentManufacturer: "), 24,
                  std::string("ComponentManufacturer: \0\0\0\0\n", 28));
  EXPECT_EQ(Printed(hdlr, 0), printed);
  EXPECT_EQ(hdlr.Size(), 44u);
  HandlerReferenceAtom unnamed;
  // An atom without a name is still reckoned at 32 + 1 bytes, the extra one being the count byte
  // of an empty name.
  EXPECT_EQ(unnamed.Size(), 33u);
  EXPECT_NE(Stringed(unnamed, 0).find(L(1, "ComponentName: ")), std::string::npos);
}

}  // namespace
}  // namespace qttest
