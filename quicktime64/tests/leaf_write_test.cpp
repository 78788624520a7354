// Writing the header forms and the leaf atoms, and reading back what was
// written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeMovie.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// Writes atoms into memory and compares the result with hand-built bytes, with the atom's own
// Size(), or with the bytes it was read from. Written is used where the write has to succeed, and
// WriteInto where the room is limited or the error itself is of interest; its result carries both
// the error and the bytes that got out. ReadWhole and ExpectRoundTrip take the opposite way, from
// bytes to an atom. IdentityMatrix fills in the 36 matrix bytes that movie and track headers
// share.
Bytes IdentityMatrix() {
  return Bytes().u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);
}

TEST(AtomWrite, NewAtomSizes) {
  struct Case {
    const char* name;
    // The base class pointer lets one loop size and write atoms of different types.
    std::unique_ptr<QuickTimeAtom> atom;
    uint64_t size;
  };
  // The sizes are those of freshly made atoms with nothing set. Some include default content: hdlr
  // has 32 bytes of fields and an empty counted name, tcmi has 32 bytes of fields and the 8 bytes
  // of a counted "Courier", and tmcd wraps that 40-byte tcmi in a header of its own.
  Case cases[] = {
      {"wide", std::make_unique<WideAtom>(), 8},
      {"mvhd", std::make_unique<MovieHeaderAtom>(), 108},
      {"tkhd", std::make_unique<TrackHeaderAtom>(), 92},
      {"mdhd", std::make_unique<MediaHeaderAtom>(), 32},
      {"hdlr", std::make_unique<HandlerReferenceAtom>(), 33},
      {"gmin", std::make_unique<BaseMediaInfoAtom>(), 24},
      {"vmhd", std::make_unique<VideoMediaInformationHeaderAtom>(), 20},
      {"smhd", std::make_unique<SoundMediaInformationHeaderAtom>(), 16},
      {"ftyp", std::make_unique<FtypAtom>(), 32},
      {"tcmi", std::make_unique<TimeCodeMediaInformationAtom>(), 40},
      {"tmcd", std::make_unique<TimeCodeMediaHandlerAtom>(), 48},
      {"tref type", std::make_unique<TrackReferenceAtom::TrackReferenceTypeAtom>(FourCC("tmcd")), 8},
      {"url ", std::make_unique<DataReferenceAtom::DataReference>(), 12},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.atom->Size(), c.size);
    const std::vector<uint8_t> bytes = Written(*c.atom);
    // The two loads below read bytes 0 to 7, so a shorter result has to stop the test here.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(Load32(bytes.data()), c.size);
    EXPECT_EQ(Load32(bytes.data() + 4), c.atom->type);
  }
}

// A wide atom is a header with no body.
TEST(AtomWrite, WideAtomBytes) {
  WideAtom wide;
  EXPECT_EQ(Written(wide), Bytes().u32(8).code("wide").data);
}

TEST(AtomWrite, LargeHeldSizeKeepsTheLongHeader) {
  FreeAtom free;
  // The fields are set directly, so they have to be kept in step by hand: 16 header bytes plus a 4
  // GiB payload.
  free.size = 0x100000010ull;
  free.payloadSize = 0x100000000ull;
  EXPECT_EQ(free.HeaderLength(), 16u);
  EXPECT_EQ(free.Size(), 0x100000010ull);
  // The payload cannot fit; the header goes first in its 16-byte form.
  WriteResult result = WriteInto(free, 64);
  EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
  // The iterators below reach 16 bytes in, so fewer bytes must end the test first.
  ASSERT_GE(result.bytes.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(result.bytes.begin(), result.bytes.begin() + 16),
            Bytes().u32(1).code("free").u64(0x100000010ull).data);
}

TEST(AtomWrite, HeaderFormFollowsTheHeldSize) {
  // A held size above 4 GiB over a small payload: the atom is written as long
  // as Size() reckoned it, in the 16-byte form; once its held size is small,
  // the next write takes the 8-byte form.
  UnparsedAtom atom;
  atom.type = FourCC("abcd");
  // The held size only selects the header form here. The length is reckoned from the data: 16 + 3
  // = 19, not 4 GiB.
  atom.size = 0x100000000ull;
  atom.data = {1, 2, 3};
  EXPECT_EQ(atom.Size(), 19u);
  EXPECT_EQ(Written(atom), Bytes().u32(1).code("abcd").u64(19).raw({1, 2, 3}).data);
  // The first write leaves the atom with a small held size, so the same atom now comes out as 8 +
  // 3 = 11 bytes. Two writes in a row therefore need not give the same bytes.
  EXPECT_EQ(Written(atom), Bytes().u32(11).code("abcd").raw({1, 2, 3}).data);
}

TEST(AtomWrite, LongFormSmallAtomIsWrittenShort) {
  // 16 header bytes and 24 of payload make 40. Written back, the atom takes the short header and
  // is 8 + 24 = 32 bytes long, so whatever follows it moves up by 8 bytes.
  const std::vector<uint8_t> longForm = Bytes().u32(1).code("xyzw").u64(40).zeros(24).data;
  UnparsedAtom atom;
  ReadWhole(atom, longForm);
  const std::vector<uint8_t> bytes = Written(atom);
  EXPECT_EQ(bytes, Bytes().u32(32).code("xyzw").zeros(24).data);
  EXPECT_EQ(bytes.size() + 8, longForm.size());
}

TEST(AtomWrite, ShortBufferRefusesTheHeader) {
  WideAtom wide;
  // One byte less than the smallest header.
  WriteResult result = WriteInto(wide, 7);
  EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);

  std::vector<uint8_t> memory(7);
  FileBuffer buffer;
  buffer.Attach(memory.data(), memory.size());
  const uint8_t eight[8] = {};
  // The 4 is not a number of bytes written: the position and the remaining count below are
  // unchanged, so a block that does not fit is refused as a whole.
  EXPECT_EQ(buffer.WriteBytes(eight, 8), 4u);
  EXPECT_EQ(buffer.position, 0u);
  EXPECT_EQ(buffer.remaining, 7);
}

TEST(AtomWrite, EveryShortRoomFailsWithoutOverrun) {
  MovieHeaderAtom mvhd;
  // The rooms run from 0 to 107, one short of the full header, so the end falls at each field
  // boundary and inside the fields as well. The same atom serves all rounds, so a failed write
  // must not spoil the next one.
  for (size_t room = 0; room < 108; ++room) {
    SCOPED_TRACE(room);
    WriteResult result = WriteInto(mvhd, room);
    EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
    EXPECT_LE(result.bytes.size(), room);
  }
}

TEST(AtomWrite, HeaderAtomsRoundTrip) {
  // Rate and volume have their top bit set: 0xFFFF0000 is -1.0 in signed 16.16 and 0x8000 is
  // -128.0 in signed 8.8. The reserved bytes are not zero, so a write that blanks them would fail.
  const std::vector<uint8_t> mvhd = Bytes()
                                        .u32(108)
                                        .code("mvhd")
                                        .u8(0)
                                        .raw({0, 0, 0})
                                        .u32(3600)  // creation
                                        .u32(3601)  // modification
                                        .u32(600)
                                        .u32(6000)
                                        .u32(0xFFFF0000)  // negative rate
                                        .u16(0x8000)      // negative volume
                                        .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
                                        .append(IdentityMatrix())
                                        .u32(1)
                                        .u32(2)
                                        .u32(3)
                                        .u32(4)
                                        .u32(5)
                                        .u32(6)
                                        .u32(7)
                                        .data;
  ExpectRoundTrip<MovieHeaderAtom>(mvhd);

  // The reserved areas hold different nonzero bytes, so neither zeroing them nor swapping their
  // byte order goes unnoticed.
  const std::vector<uint8_t> tkhd = Bytes()
                                        .u32(92)
                                        .code("tkhd")
                                        .u8(0)
                                        .raw({0, 0, 0x0F})
                                        .u32(10)
                                        .u32(11)
                                        .u32(2)                     // track ID
                                        .raw({0xA, 0xB, 0xC, 0xD})  // reserved 1
                                        .u32(9000)                  // duration
                                        .raw({1, 2, 3, 4, 5, 6, 7, 8})
                                        .u16(0xFFFF)  // layer
                                        .u16(1)       // alternate group
                                        .u16(0x0100)  // volume
                                        .raw({0x55, 0xAA})
                                        .append(IdentityMatrix())
                                        .u32(1920 << 16)
                                        .u32(1080 << 16)
                                        .data;
  ExpectRoundTrip<TrackHeaderAtom>(tkhd);

  const std::vector<uint8_t> mdhd = Bytes()
                                        .u32(32)
                                        .code("mdhd")
                                        .u8(0)
                                        .raw({0, 0, 0})
                                        .u32(1)
                                        .u32(2)
                                        .u32(48000)
                                        .u32(96000)
                                        .u16(0x55C4)
                                        .u16(0)
                                        .data;
  ExpectRoundTrip<MediaHeaderAtom>(mdhd);

  const std::vector<uint8_t> gmin =
      Bytes().u32(24).code("gmin").u8(0).raw({0, 0, 0}).u16(64).u16(1).u16(2).u16(3).u16(4).u16(5).data;
  ExpectRoundTrip<BaseMediaInfoAtom>(gmin);

  const std::vector<uint8_t> vmhd =
      Bytes().u32(20).code("vmhd").u8(0).raw({0, 0, 1}).u16(0x40).u16(0x8000).u16(0x8000).u16(0x8000).data;
  ExpectRoundTrip<VideoMediaInformationHeaderAtom>(vmhd);

  const std::vector<uint8_t> smhd = Bytes().u32(16).code("smhd").u8(0).raw({0, 0, 0}).u16(0xFF00).u16(7).data;
  ExpectRoundTrip<SoundMediaInformationHeaderAtom>(smhd);

  // The closing zero belongs to the 4 data bytes. Treating them as a C string would drop it and
  // give 15 bytes instead of 16.
  const std::vector<uint8_t> url =
      Bytes().u32(16).code("url ").u8(0).raw({0, 0, 0}).raw({'a', 'b', 'c', 0}).data;
  ExpectRoundTrip<DataReferenceAtom::DataReference>(url);
}

// The version byte is written as held, but it does not change the layout: the times stay 32 bits
// wide and the atom stays at 32 bytes.
TEST(AtomWrite, VersionOneHeaderWritesThe32BitTimes) {
  MediaHeaderAtom mdhd;
  mdhd.version = 1;
  mdhd.creationTime = 5;
  mdhd.modificationTime = 6;
  mdhd.TimeScale = 1000;
  EXPECT_EQ(
      Written(mdhd),
      Bytes().u32(32).code("mdhd").u8(1).raw({0, 0, 0}).u32(5).u32(6).u32(1000).u32(0).u16(0).u16(0).data);
}

TEST(HandlerReferenceWrite, NameAsCountedString) {
  struct Case {
    const char* name;
    const char* componentName;
    uint64_t size;
    // Expected value of the count byte, which stands at offset 32, right before the text.
    uint8_t count;
  };
  // The table keeps a pointer into this string, so it has to live as long as the cases.
  const std::string longName(300, 'n');
  // The size is 32 + 1 + the name length. One byte can count no further than 255, so 300 letters
  // are cut and the atom ends at 32 + 1 + 255 = 288. A null name and an empty one are written
  // alike.
  const Case cases[] = {
      {"no name", nullptr, 33, 0},
      {"empty name", "", 33, 0},
      {"nine letters", "Zelko MET", 42, 9},
      {"cut to 255", longName.c_str(), 288, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerReferenceAtom hdlr;
    hdlr.ComponentType = FourCC("mhlr");
    hdlr.ComponentSubype = FourCC("meta");
    // Zero means success.
    ASSERT_EQ(hdlr.SetComponentName(c.componentName), 0u);
    EXPECT_EQ(hdlr.Size(), c.size);
    const std::vector<uint8_t> bytes = Written(hdlr);
    // The indexing below goes up to byte 32, which the smallest expected size, 33, just covers.
    ASSERT_EQ(bytes.size(), c.size);
    // The component type comes after 8 header bytes and 4 bytes of version and flags; the subtype
    // follows at 16.
    EXPECT_EQ(Load32(&bytes[12]), FourCC("mhlr"));
    EXPECT_EQ(Load32(&bytes[16]), FourCC("meta"));
    EXPECT_EQ(bytes[32], c.count);
    // A std::string must not be built from a null pointer, so the unnamed case compares with an
    // empty text.
    EXPECT_EQ(std::string(bytes.begin() + 33, bytes.end()),
              c.componentName ? std::string(c.componentName).substr(0, c.count) : "");
  }
}

TEST(HandlerReferenceWrite, CountedNameReadBackKeepsItsCountByte) {
  HandlerReferenceAtom hdlr;
  hdlr.SetComponentName("Zelko MET");
  HandlerReferenceAtom back;
  ReadWhole(back, Written(hdlr));
  // The read keeps the whole rest of the body, the count byte first.
  EXPECT_EQ(std::string(back.ComponentName.CStr()), std::string("\x09Zelko MET"));
  // Such a name goes back as held: reading and writing again changes nothing.
  const std::vector<uint8_t> once = Written(back);
  EXPECT_EQ(once, Written(hdlr));
  HandlerReferenceAtom again;
  ReadWhole(again, once);
  // A second round still gives the same bytes, so the name does not gain another count byte each
  // time it is read and written.
  EXPECT_EQ(Written(again), once);
}

TEST(TimeCodeMediaInformationWrite, DefaultWritesCourier) {
  TimeCodeMediaInformationAtom tcmi;
  const std::vector<uint8_t> bytes = Written(tcmi);
  // 12 bytes of header, version and flags, ten 16-bit values and a counted name of 1 + 7 bytes
  // make 40.
  EXPECT_EQ(bytes, Bytes()
                       .u32(40)
                       .code("tcmi")
                       .u8(0)
                       .raw({0, 0, 1})
                       .u16(21)  // font
                       .u16(0)   // face
                       .u16(10)  // size
                       .u16(0)   // reserved
                       .u16(0)
                       .u16(0)
                       .u16(0)
                       .u16(0xFFFF)
                       .u16(0xFFFF)
                       .u16(0xFFFF)
                       .u8(7)
                       .text("Courier")
                       .data);
  TimeCodeMediaHandlerAtom tmcd;
  const std::vector<uint8_t> handler = Written(tmcd);
  // The written bytes go into a Bytes object so that they can be appended as the nested atom; the
  // outer size is 8 + 40 = 48.
  Bytes member;
  member.data = bytes;
  EXPECT_EQ(handler, Bytes().u32(48).code("tmcd").append(member).data);
  ExpectRoundTrip<TimeCodeMediaHandlerAtom>(handler);
}

TEST(FreeAtomWrite, PayloadOfZeros) {
  struct Case {
    uint64_t total;
    uint64_t payload;
  };
  // The payload goes out in pieces of up to 256 bytes, so the cases include exactly one full piece
  // (264 - 8), a full piece with 44 bytes left over (308 - 8), a single byte and no payload.
  const Case cases[] = {{10, 2}, {264, 256}, {308, 300}, {8, 0}, {9, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    FreeAtom free(c.total);
    EXPECT_EQ(free.payloadSize, c.payload);
    const std::vector<uint8_t> bytes = Written(free);
    EXPECT_EQ(bytes, Bytes().u32(static_cast<uint32_t>(c.total)).code("free").zeros(c.payload).data);
  }
}

TEST(FreeAtomWrite, SetSize) {
  FreeAtom free(10);
  // A total of 8 is refused here although the constructor accepts it, as the cases of the previous
  // test show; 9 is the smallest size that goes through. The checks below show that a refused call
  // changes neither field.
  EXPECT_EQ(free.SetSize(8), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(free.size, 10u);
  EXPECT_EQ(free.payloadSize, 2u);
  EXPECT_EQ(free.SetSize(9), QuickTimeAtom::NoError);
  EXPECT_EQ(free.payloadSize, 1u);
  EXPECT_EQ(free.SetSize(0x100000010ull), QuickTimeAtom::NoError);
  // Above 32 bits the header takes 16 bytes, so the payload is 0x100000010 - 16 and not - 8.
  EXPECT_EQ(free.payloadSize, 0x100000000ull);
  EXPECT_EQ(free.Size(), 0x100000010ull);
  // Below the header there is nothing to set.
  EXPECT_EQ(free.SetSize(3), QuickTimeAtom::OutOfRange);
  // The constructor has no error to return; a total below the header length gives an atom of 8
  // bytes.
  FreeAtom tooSmall(3);
  EXPECT_EQ(tooSmall.Size(), 8u);
}

TEST(FreeAtomWrite, PieceThatDoesNotFit) {
  FreeAtom free(300);
  // After the header 192 bytes are left, less than the first piece. Pieces are written whole or
  // not at all, so those 192 bytes stay unused.
  WriteResult result = WriteInto(free, 200);
  EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
  EXPECT_EQ(result.bytes.size(), 8u);  // the first 256-byte piece did not fit
}

TEST(FtypWrite, FieldsAndBrands) {
  FtypAtom ftyp;
  ftyp.MajorBrand = FourCC("qt  ");
  ftyp.MinorVersion = 1;
  ftyp.CompatibleBrand = FourCC("qt  ");
  // The first and the last of the 12 bytes are set, so the expected bytes show both ends of the
  // array in place, with zeros between them.
  ftyp.CompatibleBrands[0] = 'm';
  ftyp.CompatibleBrands[11] = 'z';
  EXPECT_EQ(Written(ftyp), Bytes()
                               .u32(32)
                               .code("ftyp")
                               .code("qt  ")
                               .u32(1)
                               .code("qt  ")
                               .raw({'m', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'z'})
                               .data);
}

TEST(TrackReferenceType, ReadAndWrite) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<uint32_t> ids;
  };
  // The number of IDs follows from the size: (20 - 8) / 4 = 3. An atom with only a header is valid
  // and gives an empty list.
  const Case cases[] = {
      {"empty", Bytes().u32(8).code("tmcd"), {}},
      {"three", Bytes().u32(20).code("chap").u32(1).u32(2).u32(0xFFFFFFFF), {1, 2, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackReferenceAtom::TrackReferenceTypeAtom ref;
    // The atom is made without a type, so the fourcc in the bytes written below can only come from
    // the read.
    ReadWhole(ref, c.bytes.data);
    EXPECT_EQ(ref.TrackID, c.ids);
    EXPECT_EQ(Written(ref), c.bytes.data);
  }
}

TEST(TrackReferenceType, TruncatedListFails) {
  // The size calls for three IDs, but the buffer ends at byte 18, in the middle of the third.
  Fixture f(Bytes().u32(20).code("tmcd").u32(1).u32(2).u16(0));
  TrackReferenceAtom::TrackReferenceTypeAtom ref;
  EXPECT_EQ(ref.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(CopyHeader, CopiesOnlyTheHeaderFields) {
  MovieHeaderAtom source;
  source.size = 108;
  source.start = 77;
  source.version = 1;
  source.flags[2] = 3;
  source.creationTime = 11;
  source.modificationTime = 12;
  source.TimeScale = 600;
  MovieHeaderAtom target;
  target.CopyHeader(source);
  EXPECT_EQ(target.size, 108u);
  EXPECT_EQ(target.start, 77u);
  EXPECT_EQ(target.version, 1);
  EXPECT_EQ(target.flags[2], 3);
  EXPECT_EQ(target.creationTime, 11u);
  EXPECT_EQ(target.modificationTime, 12u);
  // TimeScale belongs to the movie header's own fields, so it keeps its initial 0 although the
  // source holds 600.
  EXPECT_EQ(target.TimeScale, 0u);

  // Copying an atom's header onto itself must leave it as it was.
  target.CopyHeader(target);
  EXPECT_EQ(target.size, 108u);
  // Through the base class the header can go to an atom of another type. The fourcc is copied too,
  // so the UnparsedAtom then carries mvhd.
  const QuickTimeAtom& base = source;
  UnparsedAtom other;
  other.CopyHeader(base);
  EXPECT_EQ(other.type, FourCC("mvhd"));
  EXPECT_EQ(other.start, 77u);
}

TEST(UnparsedAtomWrite, CopyIsIndependent) {
  UnparsedAtom atom;
  ReadWhole(atom, Bytes().u32(11).code("abcd").raw({1, 2, 3}).data);
  UnparsedAtom copy(atom);
  // Here the copy is changed and the original is checked, then the copy is written to show that it
  // uses its own bytes.
  copy.data[0] = 9;
  EXPECT_EQ(atom.data[0], 1);
  EXPECT_EQ(Written(copy), Bytes().u32(11).code("abcd").raw({9, 2, 3}).data);
}

// The prefix has no payload to reckon a size from, so the caller has to set the total first. The
// value is written as it is held, without adding the header length, and it also decides between
// the 8-byte and the 16-byte form.
TEST(MdatPrefixWrite, UsesTheHeldSize) {
  MdatAtomPrefix mdat;
  EXPECT_EQ(WriteInto(mdat).error, QuickTimeAtom::SizeNotSet);
  mdat.size = 0x1234;
  WriteResult small = WriteInto(mdat);
  EXPECT_EQ(small.bytes, Bytes().u32(0x1234).code("mdat").data);
  mdat.size = 0x100000008ull;
  WriteResult large = WriteInto(mdat);
  EXPECT_EQ(large.bytes, Bytes().u32(1).code("mdat").u64(0x100000008ull).data);
}

}  // namespace
}  // namespace qttest
