// The maker's user-data atoms, the Keymark tags and the user-data dump.
#include <gtest/gtest.h>

#include <cstring>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeUserData.h"

namespace qttest {
namespace {

Bytes Maker(const char* fourcc, const std::string& payload) {
  return Bytes().u32(static_cast<uint32_t>(8 + payload.size())).code(fourcc).text(payload);
}

// Holds one atom and nothing after it: the position has to land on the end of the bytes, so a
// declared size that falls short of them fails here. The fixture and its buffer are gone once the
// atom is returned, and the callers' dumps rely on the atom keeping its own payload.
template <typename T>
T ReadMaker(const Bytes& bytes) {
  Fixture f(bytes);
  T atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, bytes.size());
  return atom;
}

TEST(ZelkoFirmwareAtom, ReadsTheVersionText) {
  auto firm = ReadMaker<ZelkoFirmwareAtom>(Maker("FIRM", "H24.01.02.03"));
  EXPECT_STREQ(firm.firmwareVersion.CStr(), "H24.01.02.03");
  EXPECT_EQ(firm.Size(), 20u);
  ExpectDump(firm, 0,
             L(0, "***** FIRMAtom Begin") + HeaderLines(1, 20, "FIRM") +
                 L(1, "FirmwareVersion: H24.01.02.03") + L(0, "***** FIRMAtom End"));
}

TEST(ZelkoFirmwareAtom, ZeroByteEndsTheTextShown) {
  // The explicit length of 8 is needed: built from the literal alone, std::string would stop at
  // the zero byte and "rest" would never reach the atom.
  auto firm = ReadMaker<ZelkoFirmwareAtom>(Maker("FIRM", std::string("H24\0rest", 8)));
  // Reading keeps the bytes behind the zero, 3 + 1 + 4 = 8; it is the dump that stops at "H24".
  EXPECT_EQ(firm.firmwareVersion.StoredLength(), 8u);
  EXPECT_NE(Stringed(firm, 0).find(L(1, "FirmwareVersion: H24")), std::string::npos);
}

// The label carries no line break of its own; the break belongs to a row of hex bytes. Without
// bytes there is no row, and the end line follows straight after "Camera ID: ".
TEST(ZelkoCameraIDAtom, EmptyPayloadKeepsTheEndLineOnTheLabelLine) {
  auto came = ReadMaker<ZelkoCameraIDAtom>(Maker("CAME", ""));
  EXPECT_TRUE(came.data.empty());
  ExpectDump(came, 0,
             L(0, "***** CAMEAtom Begin") + HeaderLines(1, 8, "CAME") + Indent(1) +
                 "Camera ID: " + L(0, "***** CAMEAtom End"));
}

// One byte more than a row holds. Bytes a0 to b8 fill the first row, which starts on the label's
// line after its own indent, and the 26th, 0xA0 + 25 = b9, opens a second row. The size is 8 + 26
// = 34.
TEST(ZelkoMediaUniqueIdAtom, HexBytesTwentyFiveToALine) {
  std::string payload;
  std::string first;
  for (int i = 0; i < 26; ++i) {
    payload.push_back(static_cast<char>(0xA0 + i));
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x ", 0xA0 + i);
    if (i < 25) {
      first += hex;
    }
  }
  auto muid = ReadMaker<ZelkoMediaUniqueIdAtom>(Maker("MUID", payload));
  ExpectDump(muid, 0,
             L(0, "***** MUIDAtom Begin") + HeaderLines(1, 34, "MUID") + Indent(1) + "MUID: " + Indent(2) +
                 first + "\n" + L(2, "b9 ") + L(0, "***** MUIDAtom End"));
}

// Nine payload bytes are loaded as big-endian 32-bit words, but the dump walks the words' bytes in
// memory, so its order depends on the host.
TEST(ZelkoCameraSettingsAtom, WordsAreShownAsTheyLieInMemory) {
  auto sett =
      ReadMaker<ZelkoCameraSettingsAtom>(Bytes().u32(8 + 9).code("SETT").raw({0, 0, 0, 1, 0, 0, 0, 2, 0x7F}));
  ASSERT_EQ(sett.data.size(), 3u);
  EXPECT_EQ(sett.data[0], 1u);
  EXPECT_EQ(sett.data[1], 2u);
  // The ninth byte lands in the top of a third word and the missing three count as zero: 7F
  // becomes 0x7F000000.
  EXPECT_EQ(sett.data[2], 0x7F000000u);
  // The true byte length is kept beside the words. Without it Size() would come from whole words,
  // 8 + 12 = 20 instead of 17.
  EXPECT_EQ(sett.dataSize, 9u);
  EXPECT_EQ(sett.Size(), 17u);
  // The expected text is taken from the words themselves, which keeps the test valid on hosts of
  // either byte order.
  uint8_t memory[12];
  std::memcpy(memory, sett.data.data(), sizeof memory);
  std::string hex;
  // Nine of the twelve bytes are shown. On a little-endian host the third word lies as 00 00 00
  // 7f, so the ninth byte shown is 00 and 7f is left out.
  for (int i = 0; i < 9; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x ", memory[i]);
    hex += text;
  }
  // A little-endian host stores the low byte of 1 first. There the literal text is checked too, so
  // that the computed text is not the sole witness.
  const uint32_t one = 1;
  if (*reinterpret_cast<const uint8_t*>(&one) == 1) {
    EXPECT_EQ(hex, "01 00 00 00 02 00 00 00 00 ");
  }
  ExpectDump(sett, 0,
             L(0, "***** SETTAtom Begin") + HeaderLines(1, 17, "SETT") + Indent(1) +
                 "Camera Settings: " + Indent(2) + hex + "\n" + L(0, "***** SETTAtom End"));
}

TEST(MakerAtoms, TextAndVendorDumps) {
  // This payload is reported by its length, not its bytes: 1000 bytes, and 1008 with the header.
  ExpectDump(ReadMaker<ZelkoQVMFAtom>(Maker("QVMF", std::string(1000, 'q'))), 0,
             L(0, "***** QVMFAtom Begin") + HeaderLines(1, 1008, "QVMF") +
                 L(1, "QVMF: 1000 bytes of binary data") + L(0, "***** QVMFAtom End"));
  // The vendor is the payload's first character, G of "Gxyz". The frame reads LENSAtom for both
  // the Lens and the LENS atom; the type line tells them apart.
  ExpectDump(ReadMaker<ZelkoCameraLensAtom>(Maker("Lens", "Gxyz")), 0,
             L(0, "***** LENSAtom Begin") + HeaderLines(1, 12, "Lens") + L(1, "Lens Vendor: G") +
                 L(0, "***** LENSAtom End"));
  // With no first character to show, the label stands alone but the line still ends, unlike the
  // empty camera ID.
  ExpectDump(ReadMaker<ZelkoCameraLENSAtom>(Maker("LENS", "")), 0,
             L(0, "***** LENSAtom Begin") + HeaderLines(1, 8, "LENS") + L(1, "Lens Vendor: ") +
                 L(0, "***** LENSAtom End"));
  ExpectDump(ReadMaker<ZelkoCameraZUSIAtom>(Maker("ZUSI", "usi-1")), 0,
             L(0, "***** ZUSIAtom Begin") + HeaderLines(1, 13, "ZUSI") + L(1, "ZUSI: usi-1") +
                 L(0, "***** ZUSIAtom End"));
}

TEST(MakerAtoms, FieldOfViewTextNeverRunsPastThePayload) {
  // The payload has no terminator; what follows it in memory is never shown.
  auto fov = ReadMaker<ZelkoCameraFOVAtom>(Maker("FOV", "Wide"));
  // A three-letter code is filled up with a zero byte: 46 4F 56 00.
  EXPECT_EQ(fov.type, 0x464F5600u);
  EXPECT_EQ(Stringed(fov, 0), L(0, "***** FOVAtom Begin") + HeaderLines(1, 12, "FOV") + L(1, "FOV: Wide") +
                                  L(0, "***** FOVAtom End"));
  // On standard output the type line carries the fourth, zero byte of the code. The expected text
  // needs its length of 10 spelled out, as the literal would otherwise end after "FOV".
  EXPECT_EQ(Printed(fov, 0), L(0, "***** FOVAtom Begin") + L(1, "Size: 12") +
                                 L(1, std::string("Type: FOV\0", 10)) + L(1, "FOV: Wide") +
                                 L(0, "***** FOVAtom End"));
}

TEST(MakerAtoms, ZuriBeginLineDiffersBetweenForms) {
  auto zuri = ReadMaker<ZelkoCameraZURIAtom>(Maker("ZURI", "uri"));
  // The two forms share everything after the begin line, so that part is built once.
  const std::string body = HeaderLines(1, 11, "ZURI") + L(1, "ZURI: uri") + L(0, "***** ZURIAtom End");
  EXPECT_EQ(Printed(zuri, 0), L(0, "***** ZURItom Begin") + body);
  EXPECT_EQ(Stringed(zuri, 0), L(0, "***** ZURIAtom Begin") + body);
}

// Both refusals leave the position at 0 but treat an earlier payload differently: a matching atom
// that is cut short empties it, while a foreign fourcc leaves it as it was.
TEST(MakerAtoms, RefusedReadsLeaveThePositionAndPayload) {
  {
    SCOPED_TRACE("declared size beyond the buffer");
    // Declares 40 bytes where 8 + 3 = 11 are present.
    Fixture f(Bytes().u32(40).code("CAME").text("abc"));
    ZelkoCameraIDAtom came;
    came.data = {1, 2};
    EXPECT_EQ(came.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
    EXPECT_TRUE(came.data.empty());
  }
  {
    SCOPED_TRACE("another fourcc, then the right one");
    Fixture wrong(Maker("ZUSI", "abc"));
    ZelkoCameraZURIAtom zuri;
    zuri.data = {9};
    EXPECT_EQ(zuri.Read(wrong.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(wrong.buffer.position, 0u);
    EXPECT_EQ(zuri.data, std::vector<uint8_t>{9});
    // The same object is used again, which shows that a refused read does not spoil it for the
    // next one.
    Fixture right(Maker("ZURI", "abc"));
    EXPECT_EQ(zuri.Read(right.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(zuri.data.size(), 3u);
  }
}

// The second read starts where the first stopped, at 14, and its two bytes must replace the six
// before them instead of being added to them.
TEST(MakerAtoms, ReadingAgainReplacesThePayload) {
  Fixture f(Maker("MUID", "abcdef").append(Maker("MUID", "xy")));
  ZelkoMediaUniqueIdAtom muid;
  ASSERT_EQ(muid.Read(f.buffer), QuickTimeAtom::NoError);
  ASSERT_EQ(muid.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(muid.data, (std::vector<uint8_t>{'x', 'y'}));
}

TEST(MakerAtoms, LongHeaderFormPayloadStaysInsideTheAtom) {
  // A 16-byte header with a size below 4 GiB: the payload is the 4 bytes after
  // the header, never the next atom's first bytes.
  Fixture f(Bytes().u32(1).code("CAME").u64(20).text("ABCD").u32(8).code("next"));
  ZelkoCameraIDAtom came;
  ASSERT_EQ(came.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(came.data, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(f.buffer.position, 20u);
}

// Writes the full set of slots whatever size and count say, filling those without a tag with zero.
// A whole atom is 8 + 4 + 100 * 4 = 412 bytes; a test may declare less and so leave bytes behind
// the atom's end.
Bytes Keymarks(uint32_t size, uint32_t count, const std::vector<uint32_t>& tags) {
  Bytes bytes = Bytes().u32(size).code("KMMT").u32(count);
  for (uint32_t i = 0; i < ZelkoKeymarkTagAtom::kSlots; ++i) {
    bytes.u32(i < tags.size() ? tags[i] : 0);
  }
  return bytes;
}

// Tags are milliseconds, shown as whole seconds, a point and the remainder as a plain number
// without leading zeros: 1500 gives 1.500, 60000 gives 60.0 and 12005 gives 12.5.
TEST(ZelkoKeymarkTagAtom, TagsInSecondsAndMilliseconds) {
  Fixture f(Keymarks(412, 3, {1500, 60000, 12005}));
  ZelkoKeymarkTagAtom kmmt;
  ASSERT_EQ(kmmt.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, 412u);
  EXPECT_EQ(kmmt.Size(), 412u);
  const std::string head = L(0, "***** Keymark Tags Begin") + HeaderLines(1, 412, "KMMT") + L(1, "COUNT: 3");
  const std::string tail = L(0, "***** Keymark Tags End");
  // Standard output has a space after "sec"; the string form has none and indents its tag lines by
  // two levels.
  EXPECT_EQ(Printed(kmmt, 0), head + "TAG: 1.500 sec \nTAG: 60.0 sec \nTAG: 12.5 sec \n" + tail);
  EXPECT_EQ(Stringed(kmmt, 0),
            head + L(2, "TAG: 1.500 sec") + L(2, "TAG: 60.0 sec") + L(2, "TAG: 12.5 sec") + tail);
}

TEST(ZelkoKeymarkTagAtom, CountIsCappedAtTheSlots) {
  Fixture f(Keymarks(412, 250, std::vector<uint32_t>(100, 2000)));
  ZelkoKeymarkTagAtom kmmt;
  ASSERT_EQ(kmmt.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(kmmt.count, 100u);
  const std::string text = Stringed(kmmt, 0);
  size_t lines = 0;
  for (size_t at = text.find("TAG: 2.0 sec"); at != std::string::npos;
       at = text.find("TAG: 2.0 sec", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 100u);
  // A count set out of range by hand never reads past the slots.
  kmmt.count = 5000;
  // The one extra character is the fourth digit of the count, 5000 against 100. The tag lines stay
  // at one hundred.
  EXPECT_EQ(Stringed(kmmt, 0).size(), text.size() + 1);
}

TEST(ZelkoKeymarkTagAtom, ReadsTheSlotsItsDeclaredSizeHolds) {
  {
    SCOPED_TRACE("count 0");
    Fixture f(Keymarks(412, 0, {}));
    ZelkoKeymarkTagAtom kmmt;
    ASSERT_EQ(kmmt.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(Stringed(kmmt, 0), L(0, "***** Keymark Tags Begin") + HeaderLines(1, 412, "KMMT") +
                                     L(1, "COUNT: 0") + L(0, "***** Keymark Tags End"));
  }
  {
    SCOPED_TRACE("declared size below 412: 22 slots, the count capped to them");
    // The declared size leaves (100 - 8 - 4) / 4 = 22 slots. The buffer holds 30 sevens, so a zero
    // in tags[22] proves that reading stopped at the declared end.
    Fixture f(Keymarks(100, 30, std::vector<uint32_t>(30, 7)));
    ZelkoKeymarkTagAtom kmmt;
    ASSERT_EQ(kmmt.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(kmmt.count, 22u);
    EXPECT_EQ(kmmt.tags[21], 7u);
    EXPECT_EQ(kmmt.tags[22], 0u);
    EXPECT_EQ(f.buffer.position, 100u);
  }
  {
    SCOPED_TRACE("slots cut off");
    // One tag would fit in the 300 bytes left, yet the read is refused: the slots needed follow
    // from the declared size, not from the count.
    Bytes bytes = Keymarks(412, 1, {7});
    bytes.data.resize(300);
    Fixture f(bytes);
    ZelkoKeymarkTagAtom kmmt;
    EXPECT_EQ(kmmt.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(UserDataAtom, ShortKeymarkAtomKeepsTheAtomsAfterIt) {
  // A 16-byte KMMT (one tag) followed by the firmware atom and an unknown one.
  Bytes kmmt = Bytes().u32(16).code("KMMT").u32(1).u32(2500);
  Bytes firm = Bytes().u32(11).code("FIRM").text("1.0");
  Bytes other = Bytes().u32(12).code("abcd").u32(5);
  // A reader that took a full set of slots for the 16-byte KMMT would run over both atoms behind
  // it.
  Bytes udta = Bytes().u32(8 + 16 + 11 + 12).code("udta");
  for (const Bytes* child : {&kmmt, &firm, &other})
    udta.data.insert(udta.data.end(), child->data.begin(), child->data.end());
  Fixture f(udta);
  UserDataAtom atom;
  ASSERT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  ASSERT_TRUE(atom.keymarkTagAtom);
  EXPECT_EQ(atom.keymarkTagAtom->count, 1u);
  EXPECT_EQ(atom.keymarkTagAtom->tags[0], 2500u);
  ASSERT_TRUE(atom.firmwareAtom);
  EXPECT_STREQ(atom.firmwareAtom->firmwareVersion.CStr(), "1.0");
  EXPECT_EQ(atom.unparsedChildren.count(FourCC("abcd")), 1u);
  EXPECT_EQ(f.buffer.position, udta.data.size());
}

TEST(UserDataAtom, KeymarkAtomOfSixtyFourBitSizeZeroEndsTheChildren) {
  // Size field 1 and a 64-bit size of 0 lead the keymark atom back to where
  // it began; the read must end (it looped for ever) at the end of the user
  // data.
  Bytes child = Bytes().u32(1).code("KMMT").u32(0).u32(0).u32(1).u32(2500);
  Bytes udta = Bytes().u32(static_cast<uint32_t>(8 + child.data.size())).code("udta");
  udta.data.insert(udta.data.end(), child.data.begin(), child.data.end());
  Fixture f(udta);
  UserDataAtom atom;
  EXPECT_EQ(atom.Read(f.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, udta.data.size());
}

TEST(UserDataAtom, EmptyDumpsItsFrame) {
  UserDataAtom udta;
  // Nothing was read, so the size is set by hand; the dump shows the field as it stands.
  udta.size = 8;
  ExpectDump(udta, 0, L(0, "***** UserData Begin") + HeaderLines(1, 8, "udta") + L(0, "***** UserData End"));
}

// The members are filled in an order unlike that of the dump, so the order found cannot come from
// the order of assignment. "ABCD" comes before "abcd" because upper-case codes are the smaller
// numbers.
TEST(UserDataAtom, MakerAtomsInFieldOrderThenOtherChildrenByFourCC) {
  UserDataAtom udta;
  udta.mediaUniqueIdAtom.reset(new ZelkoMediaUniqueIdAtom());
  udta.keymarkTagAtom.reset(new ZelkoKeymarkTagAtom());
  udta.keymarkTagAtom->count = 1;
  udta.keymarkTagAtom->tags[0] = 2500;
  udta.firmwareAtom.reset(new ZelkoFirmwareAtom());
  udta.firmwareAtom->firmwareVersion.Assign("1.0");
  udta.unparsedChildren[FourCC("abcd")].type = FourCC("abcd");
  udta.unparsedChildren[FourCC("ABCD")].type = FourCC("ABCD");
  const std::string text = Stringed(udta, 0);
  // The Keymark block expects size 0, since that atom was built by hand and its size was never
  // set.
  const std::string order[] = {L(1, "***** FIRMAtom Begin"),
                               L(1, "***** Keymark Tags Begin") + HeaderLines(2, 0, "KMMT") +
                                   L(2, "COUNT: 1") + L(3, "TAG: 2.500 sec"),
                               L(1, "***** MUIDAtom Begin"),
                               L(2, "Type: ABCD"),
                               L(2, "Type: abcd"),
                               L(0, "***** UserData End")};
  ASSERT_NO_FATAL_FAILURE(ExpectInOrder(text, order));
  // On standard output the tag lines of the Keymark block are not indented.
  EXPECT_NE(Printed(udta, 0).find(L(2, "COUNT: 1") + "TAG: 2.500 sec \n"), std::string::npos);
}

}  // namespace
}  // namespace qttest
