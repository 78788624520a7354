// The sample description entry base, the video entry and its extension atoms.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace qttest {
namespace {

using Video = VideoSampleDescription;

// Expected dump of the shared base fields, with the frame lines at depth and the fields one level
// deeper. Size is passed as text because the dump prints it as a signed number.
std::string BaseBlock(uint32_t depth, const std::string& size, const std::string& format,
                      const std::string& reserved, int index) {
  return L(depth, "***** SampleDescriptionCF Begin") + L(depth + 1, "Size: " + size) +
         L(depth + 1, "DataFormat: " + format) + L(depth + 1, "Reserved: " + reserved) +
         L(depth + 1, "DataReferenceIndex: " + std::to_string(index)) +
         L(depth, "***** SampleDescriptionCF End");
}

TEST(SampleDescriptionCF, ReadsTheSixteenBaseBytes) {
  Fixture f(Bytes()
                .u32(0x80000000u)         // entry size
                .code("avc1")             // data format
                .raw({0, 0, 0, 0, 0, 1})  // reserved
                .u16(1)                   // data reference index
                .zeros(4));               // the entry's own fields follow
  SampleDescriptionCF entry;
  ASSERT_EQ(entry.Read(f.buffer), QuickTimeAtom::NoError);
  // 4 + 4 + 6 + 2 bytes. The four zeros after them stay unread for the derived entry.
  EXPECT_EQ(f.buffer.position, 16u);
  // The size 0x80000000 is accepted as read and printed as a signed 32-bit value, and the six
  // reserved bytes appear as digits run together.
  ExpectDump(entry, 1, BaseBlock(1, "-2147483648", "avc1", "000001", 1));
}

TEST(SampleDescriptionCF, FifteenBytesAreNotEnough) {
  // The last byte is half of the 2-byte data reference index, so the read fails on its final
  // field.
  Fixture f(Bytes().u32(86).code("avc1").raw({9, 9, 9, 9, 9, 9}).u8(0));
  SampleDescriptionCF entry;
  EXPECT_EQ(entry.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  // A failed read puts the position back to the start but does not undo the fields it had already
  // filled, so an entry must not be taken as unchanged after an error.
  EXPECT_EQ(f.buffer.position, 0u);
  EXPECT_EQ(entry.size, 86u);
  EXPECT_EQ(entry.DataFormat, FourCC("avc1"));
  EXPECT_EQ(entry.Reserved[5], 9);
}

TEST(VideoExtensionAtoms, ReadLeavesThePositionAfterTheFields) {
  Fixture f(Bytes()
                .u32(24)  // larger than its fields
                .code("pasp")
                .u32(4)  // horizontal spacing
                .u32(3)  // vertical spacing
                .zeros(8));
  Video::PixelAspectAtom pasp;
  ASSERT_EQ(pasp.Read(f.buffer), QuickTimeAtom::NoError);
  // The read stops after 8 header bytes and two 4-byte fields, whatever the size field claims. A
  // caller walking a list of atoms must skip the other 8 bytes itself, and Size() also counts the
  // fields, not the stored 24.
  EXPECT_EQ(f.buffer.position, 16u);
  EXPECT_EQ(pasp.Size(), 16u);
  ExpectDump(pasp, 0,
             L(0, "***** PixelAspectAtom Begin") + HeaderLines(1, 24, "pasp") + L(1, "Width: 4") +
                 L(1, "Height: 3") + L(0, "***** PixelAspectAtom End"));
}

TEST(VideoExtensionAtoms, ColorFormsReadTenOrElevenBytes) {
  struct Case {
    const char* type;
    // Expected end position: 8 header bytes, a 4-byte type and three 2-byte numbers make 18, and
    // "nclx" adds one more byte.
    size_t end;
    std::string extraLine;
  };
  const Case cases[] = {
      {"nclc", 18, ""},
      {"nclx", 19, "nclx reserved byte: 128"},
      {"prof", 18, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The three cases share the same 19 bytes apart from the type code, so the type alone decides
    // whether the last byte is read.
    Fixture f(Bytes().u32(19).code("colr").code(c.type).u16(1).u16(1).u16(1).u8(0x80));
    Video::ColorAtom colr;
    ASSERT_EQ(colr.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(f.buffer.position, c.end);
    EXPECT_EQ(colr.Size(), c.end);
    ExpectDump(colr, 0,
               L(0, "***** ColorAtom Begin") + HeaderLines(1, 19, "colr") +
                   L(1, std::string("ColorParamType: ") + c.type) + L(1, "Primaries: 1") +
                   L(1, "TransferFunction: 1") + L(1, "Matrix: 1") +
                   (c.extraLine.empty() ? "" : L(1, c.extraLine)) + L(0, "***** ColorAtom End"));
  }
}

TEST(VideoExtensionAtoms, GammaWithSizeFieldZero) {
  Fixture f(Bytes().u32(0).code("gama").u32(144179));
  Video::GammaAtom gama;
  // Cleared first, so that the value checked below must come from the read.
  gama.Gamma = 0;
  ASSERT_EQ(gama.Read(f.buffer), QuickTimeAtom::NoError);
  // A 16.16 fixed-point number: 144179 / 65536 is about 2.19999, which the dump rounds to 2.200.
  // The zero size field does not stop the read.
  EXPECT_EQ(gama.Gamma, 144179);
  ExpectDump(gama, 0,
             L(0, "***** GammaAtom Begin") + HeaderLines(1, 0, "gama") + L(1, "Gamma: 2.200") +
                 L(0, "***** GammaAtom End"));
}

TEST(VideoExtensionAtoms, ClearApertureCutOffInItsFifthNumber) {
  // After the header come four whole numbers and 2 of the 4 bytes of the fifth, HorizOffN.
  Fixture f(Bytes().u32(40).code("clap").u32(1920).u32(1).u32(1080).u32(1).u16(0));
  Video::ClearApertureAtom clap;
  EXPECT_EQ(clap.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  // As with the base entry, the position goes back while the numbers read before the cut keep
  // their values.
  EXPECT_EQ(f.buffer.position, 0u);
  EXPECT_EQ(clap.WidthN, 1920u);
  EXPECT_EQ(clap.HeightD, 1u);
  EXPECT_EQ(clap.HorizOffN, 0u);
}

TEST(VideoExtensionAtoms, FieldsAndClearApertureDumps) {
  Fixture f(Bytes().u32(10).code("fiel").u8(2).u8(9));
  Video::FieldsAtom fiel;
  ASSERT_EQ(fiel.Read(f.buffer), QuickTimeAtom::NoError);
  ExpectDump(fiel, 0,
             L(0, "***** FieldsAtom Begin") + HeaderLines(1, 10, "fiel") + L(1, "Fields: 2") +
                 L(1, "Detail: 9") + L(0, "***** FieldsAtom End"));
  // Never read from a buffer, so the dump shows the constructor's values: size 0, type "clap",
  // numerators 0 and denominators 1.
  Video::ClearApertureAtom clap;
  // Stored unsigned but printed signed, hence the -1 in the expected text.
  clap.WidthN = 0xFFFFFFFFu;
  ExpectDump(clap, 0,
             L(0, "***** ClearApertureAtom Begin") + HeaderLines(1, 0, "clap") + L(1, "Width N: -1 / D: 1") +
                 L(1, "Height N: 0 / D: 1") + L(1, "HorizOff N: 0 / D: 1") + L(1, "VertOff N: 0 / D: 1") +
                 L(0, "***** ClearApertureAtom End"));
}

TEST(VideoExtensionAtoms, AnotherChildIsMissingData) {
  Fixture f(Bytes().u32(16).code("colr").zeros(8));
  Video::PixelAspectAtom pasp;
  // The 16 bytes are all present; the type is what differs. A wrong type and short data give the
  // same code, so a caller cannot tell them apart from the result.
  EXPECT_EQ(pasp.Read(f.buffer), QuickTimeAtom::NotEnoughData);
}

// Width and height are the values the test sets; the other lines are a new entry's defaults. The
// compressor line is a parameter because the two dump forms print that field differently.
std::string VideoFields(uint32_t d, const std::string& compressorLine) {
  return L(d, "Version: 1") + L(d, "RevisionLevel: 0") + L(d, "Vendor: lumg") + L(d, "TemporalQuality: 0") +
         L(d, "SpatialQuality: 1023") + L(d, "Width: 1920") + L(d, "Height: 1080") +
         L(d, "HorizontalResolution: 72.000000") + L(d, "VerticalResolution: 72.000000") +
         L(d, "DataSize: 0") + L(d, "FrameCount: 1") + L(d, compressorLine) + L(d, "Depth: 24") +
         L(d, "ColorTableID: -1");
}

TEST(VideoSampleDescription, DumpsTheBaseBlockAndFourteenFields) {
  Video entry;
  entry.size = 86;
  entry.Width = 1920;
  entry.Height = 1080;
  const std::string head =
      L(0, "***** VideoSampleDescription Begin") + BaseBlock(0, "86", "LGHD", "000000", 1);
  const std::string tail = L(0, "***** VideoSampleDescription End");
  // The stream form writes the 31 bytes after the count byte, zeros included;
  // the string form shows the field as text from the count byte on.
  EXPECT_EQ(Printed(entry, 0),
            head + VideoFields(1, "CompressorName: Lumagrid HD" + std::string(20, '\0')) + tail);
  // The count byte is 0x0b, the name's length of 11. The escape ends at the L, which is not a hex
  // digit, and the text stops at the first zero.
  EXPECT_EQ(Stringed(entry, 0), head + VideoFields(1, "CompressorName: \x0bLumagrid HD") + tail);
}

TEST(VideoSampleDescription, ChildrenFollowTheFieldsInMemberOrder) {
  Video entry;
  // The unparsed children are added before the pixel aspect and color atoms, yet the dump must
  // list them last: the order follows the entry's members, not the order of assignment.
  entry.unparsedChildren[FourCC("abcd")].type = FourCC("abcd");
  entry.unparsedChildren[FourCC("avcC")].type = FourCC("avcC");
  entry.pixelAspectAtom.reset(new Video::PixelAspectAtom());
  entry.colorAtom.reset(new Video::ColorAtom());
  const std::string text = Stringed(entry, 2);
  // The entry is dumped at depth 2, so its fields and children's frames are at 3 and the
  // children's fields at 4. The size is 0 because the test sets just the type.
  const std::string order[] = {L(3, "ColorTableID: -1"),
                               L(3, "***** PixelAspectAtom Begin"),
                               L(3, "***** ColorAtom Begin"),
                               L(3, "***** UnparsedAtom Begin") + L(4, "Size: 0") + L(4, "Type: abcd"),
                               L(4, "Type: avcC"),
                               L(2, "***** VideoSampleDescription End")};
  ASSERT_NO_FATAL_FAILURE(ExpectInOrder(text, order));
}

}  // namespace
}  // namespace qttest
