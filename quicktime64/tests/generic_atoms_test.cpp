// The dump layout and the generic atoms: unparsed, free, avcC, sound
// compression and the mdat prefix.
#include <gtest/gtest.h>

#include "atom_fixture.h"

namespace qttest {
namespace {

// Exercises the atoms whose payload is kept raw, skipped or only counted: each test lays out bytes
// with the Bytes builder, passes them through a Fixture's buffer and compares error code, buffer
// position or dump text. ReadUnparsed is the shared way in for atoms that must read whole: it
// expects no error and a position at the very end of the bytes, then returns the atom by value, so
// the atom outlives the Fixture. Tests of refused reads call Read themselves, as they need the
// error and the position.
UnparsedAtom ReadUnparsed(const Bytes& bytes) {
  Fixture f(bytes);
  UnparsedAtom atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, bytes.size());
  return atom;
}

TEST(UnparsedAtom, ReadsAndDumpsItsPayload) {
  // The size field counts the header too: 4 bytes of size, 4 of fourcc and 7 letters make 15.
  UnparsedAtom atom = ReadUnparsed(Bytes()
                                       .u32(15)            // size
                                       .code("abcd")       // unknown fourcc
                                       .text("ABCDEFG"));  // payload
  EXPECT_EQ(atom.data.size(), 7u);
  // The indentation passed in is that of the Begin and End lines; the fields sit one step deeper
  // and the payload rows two.
  ExpectDump(atom, 1,
             L(1, "***** UnparsedAtom Begin") + HeaderLines(2, 15, "abcd") + L(2, "DataSize: 7") +
                 L(2, "Data: ") + L(3, "ABCDEFG") + L(1, "***** UnparsedAtom End"));
  EXPECT_EQ(atom.Size(), 15u);
}

// 30 payload bytes break into a row of 25 and a row of 5, while the 70 bytes of a meta atom stay
// on one row.
TEST(UnparsedAtom, PayloadRowsAreTwentyFiveWideExceptForMeta) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  UnparsedAtom wrapped = ReadUnparsed(Bytes().u32(8 + 30).code("abcd").text(thirty));
  EXPECT_EQ(Stringed(wrapped, 0), L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 38, "abcd") +
                                      L(1, "DataSize: 30") + L(1, "Data: ") + L(2, thirty.substr(0, 25)) +
                                      L(2, thirty.substr(25)) + L(0, "***** UnparsedAtom End"));
  const std::string seventy = thirty + thirty + "0123456789";
  UnparsedAtom meta = ReadUnparsed(Bytes().u32(8 + 70).code("meta").text(seventy));
  EXPECT_EQ(Stringed(meta, 0), L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 78, "meta") +
                                   L(1, "DataSize: 70") + L(1, "Data: ") + L(2, seventy) +
                                   L(0, "***** UnparsedAtom End"));
}

TEST(UnparsedAtom, TextPayloadKeepsItsIndentationAfterNewlines) {
  UnparsedAtom atom = ReadUnparsed(Bytes().u32(8 + 11).code("text").text("Hello\nWorld"));
  // A newline inside the payload ends the row, and the text after it gets the same two steps of
  // indentation.
  ExpectDump(atom, 0,
             L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 19, "text") + L(1, "DataSize: 11") +
                 L(1, "Data: ") + Indent(2) + "Hello\n" + Indent(2) + "World\n" +
                 L(0, "***** UnparsedAtom End"));
}

TEST(UnparsedAtom, ZeroBytesAreLeftOutOfTheStringOnly) {
  UnparsedAtom atom = ReadUnparsed(Bytes().u32(8 + 3).code("abcd").raw({'a', 0, 'b'}));
  const std::string head = L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 11, "abcd") +
                           L(1, "DataSize: 3") + L(1, "Data: ") + Indent(2);
  const std::string tail = "\n" + L(0, "***** UnparsedAtom End");
  EXPECT_EQ(Stringed(atom, 0), head + "ab" + tail);
  // The explicit length 3 is needed: a std::string built from the bare literal would end at the
  // zero after the a.
  EXPECT_EQ(Printed(atom, 0), head + std::string("a\0b", 3) + tail);
}

TEST(UnparsedAtom, EmptyAndAllZeroPayloads) {
  // No payload: the DataSize and Data lines, no byte line.
  UnparsedAtom empty = ReadUnparsed(Bytes().u32(8).code("abcd"));
  EXPECT_TRUE(empty.data.empty());
  ExpectDump(empty, 0,
             L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 8, "abcd") + L(1, "DataSize: 0") +
                 L(1, "Data: ") + L(0, "***** UnparsedAtom End"));
  // Only zero bytes: the stream gets them as they are, the string an
  // indentation and the line end.
  UnparsedAtom zeros = ReadUnparsed(Bytes().u32(8 + 3).code("abcd").raw({0, 0, 0}));
  const std::string head = L(0, "***** UnparsedAtom Begin") + HeaderLines(1, 11, "abcd") +
                           L(1, "DataSize: 3") + L(1, "Data: ") + Indent(2);
  const std::string tail = "\n" + L(0, "***** UnparsedAtom End");
  EXPECT_EQ(Stringed(zeros, 0), head + tail);
  EXPECT_EQ(Printed(zeros, 0), head + std::string(3, '\0') + tail);
}

TEST(UnparsedAtom, RefusedReads) {
  {
    SCOPED_TRACE("payload cut off");
    // The size promises 20 - 8 = 12 payload bytes and only 5 are there.
    Fixture f(Bytes().u32(20).code("abcd").text("short"));
    UnparsedAtom atom;
    // Stale bytes in the atom show that a failed read empties data instead of leaving the previous
    // payload in place.
    atom.data = {1, 2, 3};
    EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_TRUE(atom.data.empty());
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("size field 0");
    Fixture f(Bytes().u32(0).code("abcd"));
    UnparsedAtom atom;
    // Here a zero size has an error of its own; the esds atom further down reports the same field
    // as NotEnoughData.
    EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::ZeroSize);
  }
  {
    SCOPED_TRACE("size below the 16-byte header read");
    // A size field of 1 says that the real size follows in 64 bits, which makes the header 16
    // bytes long. A total of 12 is less than that, and 12 - 16 in unsigned arithmetic would wrap
    // to a huge payload length, so the read has to be refused.
    Fixture f(Bytes().u32(1).code("abcd").u64(12).zeros(16));
    UnparsedAtom atom;
    EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_TRUE(atom.data.empty());
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("a payload of 4 GiB in a small buffer allocates nothing");
    // 0x100000010 less the 16 header bytes is 0x100000000. The low 32 bits of that are zero, so a
    // length cut to 32 bits would pass for an empty payload.
    Fixture f(Bytes().u32(1).code("abcd").u64(0x100000010ull).zeros(8));
    UnparsedAtom atom;
    EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(UnparsedAtom, LongHeaderPayloadIsWhatFollowsIt) {
  // 20 - 16 leaves 4 payload bytes; taking the header as 8 bytes would put the 64-bit size into
  // data.
  UnparsedAtom atom = ReadUnparsed(Bytes().u32(1).code("abcd").u64(20).text("WXYZ"));
  EXPECT_EQ(atom.data, (std::vector<uint8_t>{'W', 'X', 'Y', 'Z'}));
}

TEST(UnparsedAtom, CopiesOwnTheirPayload) {
  UnparsedAtom atom = ReadUnparsed(Bytes().u32(11).code("abcd").text("xyz"));
  UnparsedAtom copy = atom;
  // The original is changed after the copy was made, so shared storage would show up as a Q in the
  // copy.
  atom.data[0] = 'Q';
  EXPECT_EQ(copy.data[0], 'x');
  EXPECT_EQ(copy.type, FourCC("abcd"));
}

TEST(FreeAtom, OneSpaceStandsForEachFreeByte) {
  FreeAtom atom;
  // Both fields are set by hand, so they have to agree: 38 is the 8-byte header plus 30. The 30
  // spaces wrap at 25 like other payload rows.
  atom.size = 38;
  atom.payloadSize = 30;
  ExpectDump(atom, 0,
             L(0, "***** FreeAtom Begin") + HeaderLines(1, 38, "free") + L(1, "Free Payload Size: 30") +
                 L(2, std::string(25, ' ')) + L(2, std::string(5, ' ')) + L(0, "***** FreeAtom End"));
  atom.payloadSize = 0;
  atom.size = 8;
  ExpectDump(atom, 0,
             L(0, "***** FreeAtom Begin") + HeaderLines(1, 8, "free") + L(1, "Free Payload Size: 0") +
                 L(0, "***** FreeAtom End"));
}

TEST(CodecConfigurationAtoms, ReadSkipsThePayloadAndDumpsHeaderOnly) {
  // The atom ends at 8 + 5 = 13. A second atom follows so that a skip which runs on to the end of
  // the buffer is noticed.
  Fixture f(Bytes().u32(13).code("avcC").raw({1, 2, 3, 4, 5}).u32(8).code("next"));
  AVCCAtom avcc;
  EXPECT_EQ(avcc.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 13u);
  EXPECT_TRUE(avcc.data.empty());
  // The header lines stand at the same indentation as the Begin line here, not one step deeper as
  // in UnparsedAtom.
  ExpectDump(avcc, 0, L(0, "***** AVCCAtom Begin") + HeaderLines(0, 13, "avcC") + L(0, "***** AVCCAtom End"));

  const uint8_t config[] = {9, 8, 7};
  GenericSoundCompressionAtom esds(config, sizeof config);
  // 11 is the 8-byte header plus the 3 configuration bytes, none of which appear in the dump.
  esds.size = 11;
  EXPECT_EQ(esds.Size(), 11u);
  ExpectDump(esds, 2,
             L(2, "***** GenericSoundCompressionAtom Begin") + HeaderLines(2, 11, "esds") +
                 L(2, "***** GenericSoundCompressionAtom End"));
  // Any header failure is reported as missing data.
  Fixture zero(Bytes().u32(0).code("esds"));
  EXPECT_EQ(esds.Read(zero.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(zero.buffer.position, 0u);
}

// The atom claims 100 bytes and the buffer holds 12. The read still succeeds, but the position
// stops at 8 instead of moving past the end, so NoError does not prove that the payload is there.
TEST(CodecConfigurationAtoms, SizePastTheBufferLeavesThePositionAfterTheHeader) {
  Fixture f(Bytes().u32(100).code("avcC").zeros(4));
  AVCCAtom avcc;
  EXPECT_EQ(avcc.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 8u);
}

TEST(MdatAtomPrefix, WritesTheStoredSize) {
  {
    SCOPED_TRACE("64-bit form");
    Fixture f(Bytes().zeros(16));
    MdatAtomPrefix mdat;
    // This is the first value that no longer fits in 32 bits, so the size field holds 1 and the
    // size itself follows the fourcc, high byte first.
    mdat.size = 0x100000000ull;
    EXPECT_EQ(mdat.Write(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(f.buffer.position, 16u);
    const uint8_t expected[] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.buffer.buffer, expected, sizeof expected));
  }
  {
    SCOPED_TRACE("32-bit form");
    Fixture f(Bytes().zeros(8));
    MdatAtomPrefix mdat;
    mdat.size = 5000;
    EXPECT_EQ(mdat.Write(f.buffer), QuickTimeAtom::NoError);
    const uint8_t expected[] = {0, 0, 0x13, 0x88, 'm', 'd', 'a', 't'};
    EXPECT_EQ(0, std::memcmp(f.buffer.buffer, expected, sizeof expected));
  }
  {
    SCOPED_TRACE("size not set");
    Fixture f(Bytes().zeros(16));
    MdatAtomPrefix mdat;
    // The size has to be set before the write; otherwise the prefix is refused before a byte goes
    // out.
    EXPECT_EQ(mdat.Write(f.buffer), QuickTimeAtom::SizeNotSet);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("no room for the 64-bit size");
    // 12 bytes take the size field and the fourcc but not the 8 bytes of the long size. The
    // position stays at 8, so this failed write is not rolled back.
    Fixture f(Bytes().zeros(12));
    MdatAtomPrefix mdat;
    mdat.size = 0x100000000ull;
    EXPECT_EQ(mdat.Write(f.buffer), QuickTimeAtom::NoRoom);
    EXPECT_EQ(f.buffer.position, 8u);
  }
}

TEST(DumpLayout, FourCCWithAZeroByte) {
  QuickTimeAtom atom(0x464F5600);
  atom.size = 8;
  EXPECT_EQ(Stringed(atom, 0), L(0, "Size: 8") + L(0, "Type: FOV"));
  // The length 10 is the nine visible characters plus the zero byte, which the printed form keeps
  // and the string form drops.
  EXPECT_EQ(Printed(atom, 0), L(0, "Size: 8") + L(0, std::string("Type: FOV\0", 10)));
}

TEST(DumpLayout, NullStringIsLeftAlone) {
  UnparsedAtom atom;
  // There is nothing to compare: the test passes if both calls return when given a null string.
  atom.PrintToString(nullptr, 3);
  FreeAtom free;
  free.PrintToString(nullptr, 0);
}

}  // namespace
}  // namespace qttest
