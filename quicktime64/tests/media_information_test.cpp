// Media information: the media headers, base media information, timecode
// handler and data references, and the dumps of the three forms.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeMediaInformation.h"

namespace qttest {
namespace {

// The 24 bytes are 8 of size and type, 4 of version and flags, 2 of graphics mode, 6 of opcolor,
// and 2 each for balance and reserved. A field added to or dropped from the atom shifts these
// offsets and shows up both in the final position and in the dump.
TEST(BaseMediaInfoAtom, ReadsAndDumps) {
  Fixture f(Bytes()
                .u32(24)
                .code("gmin")
                .u8(0)
                .raw({0, 0, 0})
                .u16(64)  // graphics mode
                .u16(32768)
                .u16(32768)
                .u16(32768)  // opcolor
                .u16(0)      // balance
                .u16(0));    // reserved
  BaseMediaInfoAtom gmin;
  // A fresh atom already holds 64 here, the same value as in the bytes. Zeroing it first makes
  // sure that the 64 in the dump came from Read and not from the default.
  gmin.GraphicsMode = 0;
  ASSERT_EQ(gmin.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 24u);
  ExpectDump(gmin, 0,
             L(0, "***** BaseMediaInfoAtom Begin") + FlagsLines(1, 24, "gmin", 0, "00 00 00") +
                 L(1, "GraphicsMode: 64") + L(1, "OpColor: 32768 32768 32768") + L(1, "Balance: 0") +
                 L(1, "Reserved: 0") + L(0, "***** BaseMediaInfoAtom End"));
}

// Sizes follow from the fields: vmhd is 12 bytes of header, version and flags plus 2 + 6, so 20;
// smhd is the same 12 plus 2 + 2, so 16.
TEST(MediaInformationHeaders, VideoAndSound) {
  Fixture video(Bytes().u32(20).code("vmhd").u8(0).raw({0, 0, 1}).u16(0x40).u16(1).u16(2).u16(3));
  VideoMediaInformationHeaderAtom vmhd;
  ASSERT_EQ(vmhd.Read(video.buffer), QuickTimeAtom::NoError);
  ExpectDump(vmhd, 1,
             L(1, "***** VideoMediaInformationHeaderAtom Begin") + FlagsLines(2, 20, "vmhd", 0, "00 00 01") +
                 L(2, "GraphicsMode: 64") + L(2, "OpColor: 1 2 3") +
                 L(1, "***** VideoMediaInformationHeaderAtom End"));

  // Balance is kept and printed as an unsigned 16-bit number, so 0xFFFF must appear as 65535 and
  // not as -1.
  Fixture sound(Bytes().u32(16).code("smhd").u8(0).raw({0, 0, 0}).u16(0xFFFF).u16(0));
  SoundMediaInformationHeaderAtom smhd;
  ASSERT_EQ(smhd.Read(sound.buffer), QuickTimeAtom::NoError);
  ExpectDump(smhd, 0,
             L(0, "***** SoundMediaInformationHeaderAtom Begin") + FlagsLines(1, 16, "smhd", 0, "00 00 00") +
                 L(1, "Balance: 65535") + L(1, "Reserved: 0") +
                 L(0, "***** SoundMediaInformationHeaderAtom End"));

  // A media header read where another atom stands.
  Fixture other(Bytes().u32(16).code("smhd").zeros(8));
  // The buffer holds a complete 16-byte smhd, yet the result is NotEnoughData and not WrongType.
  // The position must be back at 0, so that a caller can still try another atom type at the same
  // place.
  EXPECT_EQ(vmhd.Read(other.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(other.buffer.position, 0u);
}

// Builds the fixed part of a "tcmi", which is 12 + 2 + 2 + 2 + 2 + 6 + 6 = 32 bytes. The size is
// written as passed and is not checked against the bytes, so callers add the name themselves and
// can also claim a size that the buffer does not hold.
Bytes TimeCodeInformation(uint32_t size) {
  return Bytes()
      .u32(size)
      .code("tcmi")
      .u8(0)
      .raw({0, 0, 0})
      .u16(21)      // text font
      .u16(0)       // text face
      .u16(12)      // text size
      .raw({0, 0})  // reserved
      .u16(0)
      .u16(0)
      .u16(0)  // text colour
      .u16(65535)
      .u16(65535)
      .u16(65535);  // background colour
}

// Matches the values written by TimeCodeInformation, not those of a default atom, whose text size
// is 10 and whose last flag byte is 1. The name line and the End line are left to the caller
// because the name line is missing when the atom has no name.
std::string TimeCodeInformationLines(uint32_t depth, uint64_t size) {
  return L(depth, "***** TimeCodeMediaInformationAtom Begin") +
         FlagsLines(depth + 1, size, "tcmi", 0, "00 00 00") + L(depth + 1, "TextFont: 21") +
         L(depth + 1, "TextFace: 0") + L(depth + 1, "TextSize: 12") + L(depth + 1, "TextColor: 0 0 0") +
         L(depth + 1, "BackgroundColor: 65535 65535 65535");
}

// The name's storage is whatever the atom's size leaves after the 32 fixed bytes, while its count
// byte only decides how much of that is shown. The shown length is the smaller of the count and
// the characters held: a count of 3 over "Courier" gives "Cou", and a count of 200 over three
// characters also gives "Cou".
TEST(TimeCodeMediaInformationAtom, FontNameIsTheRestOfTheAtom) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string nameLine;
  };
  const Case cases[] = {
      {"counted name", TimeCodeInformation(40).u8(7).text("Courier"), "Name: Courier"},
      {"count smaller than the name", TimeCodeInformation(40).u8(3).text("Courier"), "Name: Cou"},
      {"count larger than the name held", TimeCodeInformation(36).u8(200).text("Cou"), "Name: Cou"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    TimeCodeMediaInformationAtom tcmi;
    ASSERT_EQ(tcmi.Read(f.buffer), QuickTimeAtom::NoError);
    // The stored length includes the count byte and does not depend on its value: 40 - 32 = 8 for
    // both "Courier" cases, and 36 - 32 = 4 for the last one.
    EXPECT_EQ(tcmi.Name.StoredLength(), c.bytes.size() - 32);
    const uint64_t size = c.bytes.size();
    ExpectDump(tcmi, 0,
               TimeCodeInformationLines(0, size) + L(1, c.nameLine) +
                   L(0, "***** TimeCodeMediaInformationAtom End"));
  }
  // Nothing after the background colour: no name and no name line.
  Fixture f(TimeCodeInformation(32));
  // A size of exactly 32 leaves zero bytes for the name. That is valid input, and the name stays
  // null, which is a different state from an empty name and makes the dump drop its line.
  TimeCodeMediaInformationAtom tcmi;
  ASSERT_EQ(tcmi.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_TRUE(tcmi.Name.IsNull());
  ExpectDump(tcmi, 0, TimeCodeInformationLines(0, 32) + L(0, "***** TimeCodeMediaInformationAtom End"));
}

// The buffer ends 37 bytes in, after the count and four characters. The failed read goes back to
// the start, but the atom itself is changed.
TEST(TimeCodeMediaInformationAtom, NameCutOffLeavesAnEmptyName) {
  // The size claims almost 4 GiB of name; nothing of that size is allocated.
  Fixture f(TimeCodeInformation(0xFFFFFFF0u).u8(7).text("Cour"));
  TimeCodeMediaInformationAtom tcmi;
  EXPECT_EQ(tcmi.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
  // After the failed read the name exists with no bytes in it. It is not null, so the dump still
  // has a name line, unlike the atom whose size ends at byte 32.
  ASSERT_FALSE(tcmi.Name.IsNull());
  EXPECT_EQ(tcmi.Name.StoredLength(), 0u);
  EXPECT_NE(Stringed(tcmi, 0).find(L(1, "Name: ")), std::string::npos);
}

// The child sits directly behind the 8-byte header, so the outer size is 8 + 40 = 48 and the read
// must consume all of it. In the dump the child's own lines are at depth 1 and its fields at depth
// 2.
TEST(TimeCodeMediaHandlerAtom, ReadsTheInformationRightAfterItsHeader) {
  Fixture f(Bytes().u32(8 + 40).code("tmcd").append(TimeCodeInformation(40).u8(7).text("Courier")));
  TimeCodeMediaHandlerAtom tmcd;
  ASSERT_EQ(tmcd.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 48u);
  EXPECT_EQ(tmcd.Size(), 48u);
  ExpectDump(tmcd, 0,
             L(0, "***** TimeCodeMediaHandlerAtom Begin") + HeaderLines(1, 48, "tmcd") +
                 TimeCodeInformationLines(1, 40) + L(2, "Name: Courier") +
                 L(1, "***** TimeCodeMediaInformationAtom End") + L(0, "***** TimeCodeMediaHandlerAtom End"));

  Fixture wrong(Bytes().u32(8 + 40).code("tmcd").append(TimeCodeInformation(40).u8(7).text("Courier")));
  // Byte 12 is 8 bytes of outer header plus the child's 4-byte size, which makes it the first
  // letter of the child's type.
  wrong.buffer.buffer[12] = 'X';  // the child's fourcc is no longer "tcmi"
  EXPECT_EQ(tmcd.Read(wrong.buffer), QuickTimeAtom::NotEnoughData);
  // The outer header was valid, but a failing child still has to take the position back to the
  // start of the whole atom, not just to byte 8 where the child begins.
  EXPECT_EQ(wrong.buffer.position, 0u);
}

// Size() is worked out from the contents: 32 fixed bytes, a count byte and the 7 letters of
// "Courier" make 40. The atom's stored size field is separate and stays 0 until it is read or set,
// as the dump of the default handler further down shows.
TEST(TimeCodeMediaInformationAtom, DefaultFontIsCourier) {
  TimeCodeMediaInformationAtom tcmi;
  EXPECT_EQ(tcmi.flags[2], 1);
  EXPECT_EQ(tcmi.Size(), 40u);
  EXPECT_NE(Stringed(tcmi, 0).find(L(1, "Name: Courier")), std::string::npos);
}

// The entry's size is derived from the data behind its 12 bytes of size, type, version and flags,
// so it is consistent here. Tests that need a wrong size cut the bytes afterwards or build the
// entry by hand.
Bytes DataReferenceEntry(const char* kind, const std::string& data) {
  return Bytes().u32(static_cast<uint32_t>(12 + data.size())).code(kind).u8(0).raw({0, 0, 1}).text(data);
}

TEST(DataReference, Kinds) {
  {
    SCOPED_TRACE("url without data");
    Fixture f(DataReferenceEntry("url ", ""));
    DataReferenceAtom::DataReference entry;
    ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_TRUE(entry.data.empty());
    EXPECT_EQ(entry.type, FourCC("url "));
    ExpectDump(entry, 0,
               L(0, "***** DataReference Begin") + FlagsLines(1, 12, "url ", 0, "00 00 01") + L(1, "Data: ") +
                   L(0, "***** DataReference End"));
  }
  {
    SCOPED_TRACE("unknown kind");
    Fixture f(DataReferenceEntry("abcd", "x"));
    DataReferenceAtom::DataReference entry;
    // The 13 bytes are complete and the size is right, so the type alone causes the refusal. Here
    // it is WrongType, where the media headers above answer NotEnoughData.
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::WrongType);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("data cut off");
    Bytes bytes = DataReferenceEntry("alis", "0123456789");
    // The entry claims 12 + 10 = 22 bytes and the buffer now holds 21.
    bytes.data.resize(bytes.size() - 1);
    Fixture f(bytes);
    DataReferenceAtom::DataReference entry;
    // Preset content shows that a failed read clears old data instead of leaving it beside the new
    // header.
    entry.data = {1};
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_TRUE(entry.data.empty());
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("size smaller than the entry's header");
    // There are 20 bytes in the buffer, so the size field is what makes this fail. With a size of
    // 10 the data length would be 10 - 12, which wraps to a huge number in unsigned arithmetic
    // unless it is refused first.
    Fixture f(Bytes().u32(10).code("alis").u8(0).raw({0, 0, 1}).zeros(8));
    DataReferenceAtom::DataReference entry;
    EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(DataReference, DataRowsAreFiftyWide) {
  std::string data;
  for (int i = 0; i < 120; ++i) {
    // Rows of 50 do not line up with the 26-letter cycle: the second row starts with 'Y' and the
    // third with 'W', so a repeated or misplaced row is noticed. The 120 bytes split into 50, 50
    // and 20.
    data.push_back(static_cast<char>('A' + i % 26));
  }
  Fixture f(DataReferenceEntry("alis", data));
  DataReferenceAtom::DataReference entry;
  ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(entry.Size(), 132u);
  ExpectDump(entry, 1,
             L(1, "***** DataReference Begin") + FlagsLines(2, 132, "alis", 0, "00 00 01") + L(2, "Data: ") +
                 L(3, data.substr(0, 50)) + L(3, data.substr(50, 50)) + L(3, data.substr(100)) +
                 L(1, "***** DataReference End"));
}

// The count says 1 while two entries are held. The dump must print the count as stored and still
// list both entries, because it walks the container and not the count.
TEST(DataReferenceAtom, DumpShowsTheCountFieldAndTheEntriesHeld) {
  DataInformationAtom dinf;
  // Dumps print the stored size fields, so these are set by hand: 8 for dinf, 16 for dref with its
  // count, and 2 * 12 for the entries.
  dinf.size = 8 + 16 + 24;
  DataReferenceAtom& dref = dinf.dataReference;
  dref.size = 16 + 24;
  dref.NumberOfEntries = 1;
  for (int i = 0; i < 2; ++i) {
    DataReferenceAtom::DataReference entry;
    entry.type = FourCC("url ");
    entry.size = 12;
    dref.DataReferences.push_back(entry);
  }
  const std::string entryLines = L(3, "***** DataReference Begin") +
                                 FlagsLines(4, 12, "url ", 0, "00 00 01") + L(4, "Data: ") +
                                 L(3, "***** DataReference End");
  ExpectDump(dinf, 0,
             L(0, "***** DataInformationAtom Begin") + HeaderLines(1, 48, "dinf") +
                 L(1, "***** DataReferenceAtom Begin") + FlagsLines(2, 40, "dref", 0, "00 00 00") +
                 L(2, "NumberOfEntries: 1") + L(2, "DataReferences: ") + entryLines + entryLines +
                 L(1, "***** DataReferenceAtom End") + L(0, "***** DataInformationAtom End"));
}

// Lines of a handler atom that was neither read nor changed, hence the size of 0.
// "ComponentSubype" is the label as the dump prints it and has to be spelled the same here.
std::string DefaultHandlerLines(uint32_t depth) {
  return L(depth, "***** HandlerReferenceAtom Begin") + FlagsLines(depth + 1, 0, "hdlr", 0, "00 00 00") +
         L(depth + 1, "ComponentType: mhlr") + L(depth + 1, "ComponentSubype: vide") +
         L(depth + 1, "ComponentManufacturer: appl") + L(depth + 1, "ComponentFlags: 0") +
         L(depth + 1, "ComponentFlagsMask: 0") + L(depth + 1, "ComponentName: ") +
         L(depth, "***** HandlerReferenceAtom End");
}

// Absent data information and sample table leave no trace in the dump, not even an empty section.
// The handler is there by default and follows the media header.
TEST(MediaInformationForms, VideoWithoutDataInformationOrSampleTable) {
  VideoMediaInformationAtom minf;
  minf.size = 100;
  ExpectDump(minf, 0,
             L(0, "***** VideoMediaInformationAtom Begin") + L(1, "***** MediaInformationAtom Begin") +
                 HeaderLines(2, 100, "minf") + L(1, "***** MediaInformationAtom End") +
                 L(1, "***** VideoMediaInformationHeaderAtom Begin") +
                 FlagsLines(2, 0, "vmhd", 0, "00 00 01") + L(2, "GraphicsMode: 64") +
                 L(2, "OpColor: 32768 32768 32768") + L(1, "***** VideoMediaInformationHeaderAtom End") +
                 DefaultHandlerLines(1) + L(0, "***** VideoMediaInformationAtom End"));
}

TEST(MediaInformationForms, SoundWithDataInformationAndSampleTable) {
  SoundMediaInformationAtom minf;
  minf.dataInformation.reset(new DataInformationAtom());
  minf.sampleTable.reset(new SampleTableAtom());
  const std::string text = Stringed(minf, 0);
  const size_t smhd = text.find(L(1, "***** SoundMediaInformationHeaderAtom Begin"));
  const size_t hdlr = text.find(L(1, "***** HandlerReferenceAtom Begin"));
  const size_t dinf = text.find(L(1, "***** DataInformationAtom Begin"));
  const size_t stbl = text.find(L(1, "***** SampleTableAtom Begin"));
  // npos is the largest size_t value. Once stbl is known to be found, the three strict comparisons
  // can hold only if the other sections were found too, so they need no check of their own.
  ASSERT_NE(stbl, std::string::npos);
  EXPECT_LT(smhd, hdlr);
  EXPECT_LT(hdlr, dinf);
  EXPECT_LT(dinf, stbl);
  EXPECT_EQ(Printed(minf, 0), text);
}

// The default timecode values differ from those in TimeCodeInformationLines, so the lines are
// spelled out. In contrast to the video form, no handler section follows the header.
TEST(MediaInformationForms, BaseWithTimeCodeHandler) {
  BaseMediaInformationAtom minf;
  minf.baseHeader.timeCodeHandler.reset(new TimeCodeMediaHandlerAtom());
  std::string expected =
      L(0, "***** BaseMediaInformationAtom Begin") + L(1, "***** MediaInformationAtom Begin") +
      HeaderLines(2, 0, "minf") + L(1, "***** MediaInformationAtom End") +
      L(1, "***** BaseMediaInformationHeaderAtom Begin") + HeaderLines(2, 0, "gmhd") +
      L(2, "***** BaseMediaInfoAtom Begin") + FlagsLines(3, 0, "gmin", 0, "00 00 00") +
      L(3, "GraphicsMode: 64") + L(3, "OpColor: 32768 32768 32768") + L(3, "Balance: 0") +
      L(3, "Reserved: 0") + L(2, "***** BaseMediaInfoAtom End") +
      L(2, "***** TimeCodeMediaHandlerAtom Begin") + HeaderLines(3, 0, "tmcd") +
      L(3, "***** TimeCodeMediaInformationAtom Begin") + FlagsLines(4, 0, "tcmi", 0, "00 00 01") +
      L(4, "TextFont: 21") + L(4, "TextFace: 0") + L(4, "TextSize: 10") + L(4, "TextColor: 0 0 0") +
      L(4, "BackgroundColor: 65535 65535 65535") + L(4, "Name: Courier") +
      L(3, "***** TimeCodeMediaInformationAtom End") + L(2, "***** TimeCodeMediaHandlerAtom End") +
      L(1, "***** BaseMediaInformationHeaderAtom End") + L(0, "***** BaseMediaInformationAtom End");
  ExpectDump(minf, 0, expected);
}

}  // namespace
}  // namespace qttest
