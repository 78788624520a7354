// Timecode, text and telemetry sample descriptions.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace qttest {
namespace {

using NameAtom = TimeCodeSampleDescription::NameAtom;

// The declared size is 22: an 8-byte header, two 2-byte numbers and ten text bytes. The length
// field deliberately says 3, so a reader that trusted it would stop at "Cam"; the text has to run
// to the end of the atom instead.
TEST(NameAtom, TextIsEveryByteToTheAtomsEnd) {
  Fixture f(Bytes()
                .u32(22)  // size
                .code("name")
                .u16(3)                // length field, not used to read
                .u16(0x15C7)           // language
                .text("Camera one"));  // ten text bytes
  NameAtom name;
  ASSERT_EQ(name.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 22u);
  EXPECT_EQ(name.length, 3);
  EXPECT_EQ(name.language, 0x15C7);
  EXPECT_STREQ(name.text.CStr(), "Camera one");
  EXPECT_EQ(name.Size(), 22u);
  ExpectDump(name, 0,
             L(0, "***** NameAtom Begin") + HeaderLines(1, 22, "name") + L(1, "Name: Camera one") +
                 L(0, "***** NameAtom End"));
}

TEST(NameAtom, EmptyAndRefused) {
  {
    SCOPED_TRACE("header and numbers only");
    Fixture f(Bytes().u32(12).code("name").u16(0).u16(0));
    NameAtom name;
    // Text left over from earlier use must not survive a read that finds none, so the atom starts
    // out holding "old".
    name.text.Assign("old");
    ASSERT_EQ(name.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_TRUE(name.text.IsNull());
    ExpectDump(name, 0,
               L(0, "***** NameAtom Begin") + HeaderLines(1, 12, "name") + L(1, "No Name Supplied") +
                   L(0, "***** NameAtom End"));
  }
  {
    // A size of 0 is refused, not taken as "extends to the end of the data", and the buffer
    // position goes back to the atom's start.
    SCOPED_TRACE("size 0");
    Fixture f(Bytes().u32(0).code("name").u16(0).u16(0));
    NameAtom name;
    EXPECT_EQ(name.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("size ends inside the numbers");
    // Header and numbers need 12 bytes but the atom declares 10. The two extra bytes in the buffer
    // show that the declared size, not the buffer's end, limits the read.
    Fixture f(Bytes().u32(10).code("name").u16(0).u16(0).text("xx"));
    NameAtom name;
    EXPECT_EQ(name.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_TRUE(name.text.IsNull());
  }
  {
    SCOPED_TRACE("size far beyond the buffer");
    // A size this close to the 32-bit maximum would wrap if a few bytes were added to it, so a
    // bounds check built on such a sum could wrongly pass.
    Fixture f(Bytes().u32(0xFFFFFFF0u).code("name").u16(0).u16(0).text("xx"));
    NameAtom name;
    EXPECT_EQ(name.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(TimeCodeSampleDescription, NameBlockStandsOneLevelDeeper) {
  TimeCodeSampleDescription entry;
  // 34 is the 16-byte base entry plus 18 bytes of timecode fields: four 4-byte values and two
  // single bytes. The name atom is not part of this number.
  entry.size = 34;
  // The dump prints the flags as a signed number, so all bits set comes out as -1.
  entry.Flags = 0xFFFFFFFFu;
  entry.TimeScale = 30000;
  entry.FrameDuration = 1001;
  entry.NumberOfFrames = 255;
  entry.nameAtom.reset(new NameAtom());
  entry.nameAtom->text.Assign("tc");
  // 14 is the 12 bytes of header and numbers plus the two letters of "tc". Size() adds it to the
  // entry's 34 and gives 48.
  entry.nameAtom->size = 14;
  EXPECT_EQ(entry.Size(), 34u + 14u);
  // The base description's Begin and End lines stand at the entry's own level, whereas the name
  // atom's stand one level in and its fields two.
  ExpectDump(entry, 0,
             L(0, "***** TimeCodeSampleDescription Begin") + L(0, "***** SampleDescriptionCF Begin") +
                 L(1, "Size: 34") + L(1, "DataFormat: tmcd") + L(1, "Reserved: 000000") +
                 L(1, "DataReferenceIndex: 1") + L(0, "***** SampleDescriptionCF End") +
                 L(1, "Reserved2: 0") + L(1, "Flags: -1") + L(1, "TimeScale: 30000") +
                 L(1, "FrameDuration: 1001") + L(1, "NumberOfFrames: 255") + L(1, "Reserved3: 0") +
                 L(1, "***** NameAtom Begin") + HeaderLines(2, 14, "name") + L(2, "Name: tc") +
                 L(1, "***** NameAtom End") + L(0, "***** TimeCodeSampleDescription End"));
}

// Builds a text entry whose fixed part is 59 bytes: a 16-byte base and 43 bytes of text fields.
// The size argument goes into the size field unchecked, so callers can declare more or less than
// is there and append name bytes themselves.
Bytes TextEntry(uint32_t size) {
  return Bytes()
      .u32(size)
      .code("text")
      .zeros(6)
      .u16(1)           // data reference index
      .u32(0x00000800)  // display flags
      .u32(1)           // justification
      .u16(0xFFFF)
      .u16(0x8000)
      .u16(0)  // background colour
      .u16(0)
      .u16(0)
      .u16(480)
      .u16(640)  // default text box
      .u64(0)    // reserved
      .u16(3)    // font number
      .u16(1)    // font face
      .u8(0)     // reserved
      .u16(0)    // reserved
      .u16(1)
      .u16(2)
      .u16(3);  // foreground colour
}

// Gives the dump expected for the values in TextEntry, so the two must change together: 0x800
// appears as 2048, and 0xFFFF and 0x8000 as 65535 and 32768. The size and the name line are what
// differ between callers.
std::string TextLines(uint32_t size, const std::string& nameLine) {
  return L(0, "***** TextSampleDescription Begin") + L(0, "***** SampleDescriptionCF Begin") +
         L(1, "Size: " + std::to_string(size)) + L(1, "DataFormat: text") + L(1, "Reserved: 000000") +
         L(1, "DataReferenceIndex: 1") + L(0, "***** SampleDescriptionCF End") + L(1, "DisplayFlags: 2048") +
         L(1, "TextJustificiation: 1") + L(1, "BackgroundColor: 65535  32768  0") +
         L(1, "DefaultTextBox Rect: 0  0  480  640") + L(1, "Reserved0: 0d") + L(1, "FontNumber: 3") +
         L(1, "FontFace: 1") + L(1, "Reserved1: 0") + L(1, "Reserved2: 0") +
         L(1, "ForegroundColor: 1  2  3") + L(1, nameLine) + L(0, "***** TextSampleDescription End");
}

TEST(TextSampleDescription, TextNameIsTheRestOfTheEntry) {
  {
    SCOPED_TRACE("no text name");
    Fixture f(TextEntry(59));
    TextSampleDescription entry;
    ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(f.buffer.position, 59u);
    EXPECT_TRUE(entry.TextName.IsNull());
    ExpectDump(entry, 0, TextLines(59, "No Textname Supplied"));
    EXPECT_EQ(entry.Size(), 59u);
  }
  {
    SCOPED_TRACE("a counted name with a zero byte inside");
    // The name takes 66 - 59 = 7 bytes: the count byte, "Ab", a zero and "cde". All seven are
    // stored although the count says 5, and the following "next" atom must stay unread.
    Fixture f(TextEntry(66).u8(5).text("Ab").u8(0).text("cde").u32(8).code("next"));
    TextSampleDescription entry;
    ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(f.buffer.position, 66u);
    EXPECT_EQ(entry.TextName.StoredLength(), 7u);
    // The dump shows the count byte as a character and stops at the embedded zero. The literal is
    // split because a hex escape takes every hex digit after it, and "A" and "b" would be read as
    // part of \x05.
    ExpectDump(entry, 0,
               TextLines(66,
                         "TextName: \x05"
                         "Ab"));
  }
}

TEST(TextSampleDescription, RefusedReads) {
  {
    SCOPED_TRACE("entry ends inside the default text box");
    Bytes bytes = TextEntry(59);
    // Keeps the base (16), display flags and justification (8), background colour (6) and five of
    // the eight text box bytes, 35 in all.
    bytes.data.resize(16 + 8 + 6 + 5);
    Fixture f(bytes);
    TextSampleDescription entry;
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("entry size smaller than its fields");
    // The buffer holds 63 bytes, enough for all fixed fields, so the refusal comes from the
    // declared 40. The old name must be cleared even though the read fails.
    Fixture f(TextEntry(40).zeros(4));
    TextSampleDescription entry;
    entry.TextName.Assign("old");
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_TRUE(entry.TextName.IsNull());
  }
  {
    SCOPED_TRACE("text name beyond the buffer");
    // The entry claims 100 bytes but the buffer holds 59 + 5 = 64. The position must return to 0
    // even though every fixed field could be read.
    Fixture f(TextEntry(100).text("short"));
    TextSampleDescription entry;
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(ZelkoMetadataSampleDescription, SkipsEverythingAfterTheBase) {
  // The entry is a 16-byte base followed by 20 bytes that are skipped, not kept. That is why the
  // position moves by 36 while Size() reports 16.
  Fixture f(Bytes().u32(36).code("qvmd").zeros(6).u16(1).zeros(20).u32(8).code("next"));
  ZelkoMetadataSampleDescription entry;
  ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 36u);
  EXPECT_EQ(entry.Size(), 16u);
  ExpectDump(entry, 1,
             L(1, "***** ZelkoMetadataSampleDescription Begin") + L(1, "***** SampleDescriptionCF Begin") +
                 L(2, "Size: 36") + L(2, "DataFormat: qvmd") + L(2, "Reserved: 000000") +
                 L(2, "DataReferenceIndex: 1") + L(1, "***** SampleDescriptionCF End") +
                 L(1, "***** ZelkoMetadataSampleDescription End"));
  // Twelve bytes are fewer than the 16-byte base, so the read fails and rewinds.
  Fixture shortEntry(Bytes().u32(36).code("qvmd").zeros(4));
  EXPECT_EQ(entry.Read(shortEntry.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(shortEntry.buffer.position, 0u);
}

}  // namespace
}  // namespace qttest
