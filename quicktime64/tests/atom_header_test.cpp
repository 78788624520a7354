// Header reading of the three atom base classes.
#include <gtest/gtest.h>

#include <functional>

#include "atom_fixture.h"

namespace qttest {
namespace {

// Wraps one way of reading a header, so that the same checks can run over Read and ReadAs of all
// three base classes; the name tells which one failed.
struct HeaderRead {
  const char* name;
  std::function<QuickTimeAtom::Error(FileBuffer&)> read;
};

// Each function builds a fresh atom on every call, so no fields carry over from one read to the
// next.
std::vector<HeaderRead> AllHeaderReads() {
  return {
      {"QuickTimeAtom::Read", [](FileBuffer& b) { return QuickTimeAtom().Read(b); }},
      {"QuickTimeAtom::ReadAs", [](FileBuffer& b) { return QuickTimeAtom().ReadAs(b, FourCC("moov")); }},
      {"Flags::Read", [](FileBuffer& b) { return QuickTimeAtomStandardToFlags().Read(b); }},
      {"Flags::ReadAs",
       [](FileBuffer& b) { return QuickTimeAtomStandardToFlags().ReadAs(b, FourCC("moov")); }},
      {"Times::Read", [](FileBuffer& b) { return QuickTimeAtomStandardToModificationTime().Read(b); }},
      {"Times::ReadAs",
       [](FileBuffer& b) { return QuickTimeAtomStandardToModificationTime().ReadAs(b, FourCC("moov")); }},
  };
}

TEST(AtomHeader, FewerThanFourBytesLeftFailEveryRead) {
  for (const HeaderRead& read : AllHeaderReads()) {
    for (size_t left = 0; left < 4; ++left) {
      SCOPED_TRACE(std::string(read.name) + " with " + std::to_string(left) + " bytes");
      // Two bytes of another atom before the cut-off header.
      Fixture f(Bytes().raw({0xAA, 0xBB}).raw({0, 0, 0}).data);
      // The stream holds 5 bytes whatever the case; only valid_length is shortened, so a read that
      // ignored it would find bytes and not fail.
      f.buffer.valid_length = static_cast<int64_t>(2 + left);
      f.buffer.Seek(2);
      EXPECT_EQ(read.read(f.buffer), QuickTimeAtom::NotEnoughData);
      // A failed read returns to where it started, which is 2 here and not the start of the
      // buffer.
      EXPECT_EQ(f.buffer.position, 2u);
    }
  }
}

TEST(AtomHeader, LargeSizeMissingAfterSizeFieldOfOne) {
  Fixture f(Bytes().u32(1).code("moov"));
  QuickTimeAtom atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(AtomHeader, LargeSizeFormIsRead) {
  Fixture f(Bytes()
                .u32(1)        // size32: the 64-bit size follows
                .code("free")  // fourcc
                .u64(100)      // 64-bit size
                .zeros(84));   // payload
  QuickTimeAtom atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(atom.size, 100u);
  // Only the header is consumed, 16 bytes in the long form; the 84 bytes of payload are left to
  // the caller.
  EXPECT_EQ(f.buffer.position, 16u);
  // A size below 4 GiB is reckoned with the 8-byte header.
  EXPECT_EQ(atom.Size(), 8u);
}

TEST(AtomHeader, SizesOver4GiBUseTheLongHeader) {
  Fixture f(Bytes().u32(1).code("mdat").u64(0x100000010ull));
  QuickTimeAtom atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(atom.size, 0x100000010ull);
  EXPECT_EQ(atom.HeaderLength(), 16u);
  EXPECT_EQ(atom.Size(), 16u);
  QuickTimeAtomStandardToFlags full;
  full.size = atom.size;
  // Each class adds its own fields to the header: 16 + 4 for version and flags is 20, and 8 more
  // for the two times is 28.
  EXPECT_EQ(full.Size(), 20u);
  QuickTimeAtomStandardToModificationTime timed;
  timed.size = atom.size;
  EXPECT_EQ(timed.Size(), 28u);
  // Size() follows the size field at the time of the call: at 40 the header shrinks to 8 bytes,
  // giving 8 + 4 + 8 = 20.
  timed.size = 40;
  EXPECT_EQ(timed.Size(), 20u);
}

TEST(AtomHeader, ZeroSize) {
  Fixture f(Bytes().u32(0).code("moov"));
  // The placeholder type shows that a read refused for its zero size does not store the type it
  // found.
  QuickTimeAtom atom(FourCC("xxxx"));
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::ZeroSize);
  EXPECT_EQ(atom.type, FourCC("xxxx"));
  EXPECT_EQ(f.buffer.position, 0u);
  // ReadAs takes a zero size as it is.
  EXPECT_EQ(atom.ReadAs(f.buffer, FourCC("moov")), QuickTimeAtom::NoError);
  EXPECT_EQ(atom.size, 0u);
  EXPECT_EQ(f.buffer.position, 8u);
  // The full atoms report it as missing data.
  f.buffer.Seek(0);
  QuickTimeAtomStandardToFlags full;
  EXPECT_EQ(full.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(AtomHeader, WrongTypeLeavesTheFoundTypeAndMovesBack) {
  const Bytes mdia = Bytes().u32(20).code("mdia").raw({0, 0, 0, 1}).zeros(8);
  {
    Fixture f(mdia);
    QuickTimeAtom atom;
    // The value 77 is a marker: on a wrong type the atom takes over the type it found but keeps
    // its old size.
    atom.size = 77;
    EXPECT_EQ(atom.ReadAs(f.buffer, FourCC("trak")), QuickTimeAtom::WrongType);
    EXPECT_EQ(f.buffer.position, 0u);
    EXPECT_EQ(atom.type, FourCC("mdia"));
    EXPECT_EQ(atom.size, 77u);
  }
  {
    Fixture f(mdia);
    QuickTimeAtomStandardToFlags atom;
    // The full atom turns a wrong type into NotEnoughData, so a caller cannot tell the two apart
    // by the error.
    EXPECT_EQ(atom.ReadAs(f.buffer, FourCC("trak")), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(AtomHeader, VersionAndFlagsCutOff) {
  // Only 2 of the 4 bytes for version and flags are present. The header itself was readable, yet
  // the position goes back to its start and not to the end of the header.
  Fixture f(Bytes().u32(12).code("mvhd").raw({0, 0}));
  QuickTimeAtomStandardToFlags atom;
  EXPECT_EQ(atom.ReadAs(f.buffer, FourCC("mvhd")), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(AtomHeader, FlagsAreKeptAsBytesAndTimesFollow) {
  Fixture f(Bytes()
                .zeros(4)                 // another atom's bytes before this one
                .u32(20)                  // size
                .code("mdhd")             // fourcc
                .u8(1)                    // version
                .raw({0x00, 0x00, 0x01})  // flags
                .u32(3000000000u)         // creation time
                .u32(7));                 // modification time
  // Starting at 4 separates positions from lengths: start must be 4 and the end 4 + 20 = 24.
  f.buffer.Seek(4);
  QuickTimeAtomStandardToModificationTime atom;
  EXPECT_EQ(atom.ReadAs(f.buffer, FourCC("mdhd")), QuickTimeAtom::NoError);
  EXPECT_EQ(atom.start, 4u);
  EXPECT_EQ(atom.version, 1);
  EXPECT_EQ(atom.flags[0], 0x00);
  EXPECT_EQ(atom.flags[1], 0x00);
  EXPECT_EQ(atom.flags[2], 0x01);
  EXPECT_EQ(atom.creationTime, 3000000000u);
  EXPECT_EQ(atom.modificationTime, 7u);
  EXPECT_EQ(f.buffer.position, 24u);
  ExpectDump(atom, 1, TimesLines(1, 20, "mdhd", 1, "00 00 01", 3000000000u, 7));
}

TEST(AtomHeader, AppendFourCCStopsAtAZeroByte) {
  std::string text = "Type: ";
  // The bytes 46 4F 56 are "FOV" and the zero ends the code. The text already in the string stays,
  // as the function appends.
  QuickTimeAtom::AppendFourCC(text, 0x464F5600);
  EXPECT_EQ(text, "Type: FOV");
  text.clear();
  // Unlike a zero byte, a trailing space belongs to the code and is kept.
  QuickTimeAtom::AppendFourCC(text, FourCC("url "));
  EXPECT_EQ(text, "url ");
  EXPECT_EQ(FourCC("moov"), 0x6D6F6F76u);
  EXPECT_EQ(FourCC("FOV"), 0x464F5600u);
}

}  // namespace
}  // namespace qttest
