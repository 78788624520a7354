// Reading, copying and writing the user-data atom and the maker's atoms.
#include <gtest/gtest.h>

#include <string>

#include "quicktime64/QuickTimeUserData.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// The text goes in without a terminator, which is also how the atom is expected to be written
// back.
Bytes Firm(const std::string& text) {
  return Bytes().u32(static_cast<uint32_t>(8 + text.size())).code("FIRM").text(text);
}

Bytes Muid() {
  return Bytes().u32(16).code("MUID").u32(0x01020304).u32(0x05060708);
}

// Ten bytes, 8 of header and 2 of fill. The fill value tells two children of the same fourcc
// apart.
Bytes Unknown(const char* code, uint8_t fill) {
  return Bytes().u32(10).code(code).raw({fill, fill});
}

// Takes children that are already serialised and puts the header before them; the declared size is
// 8 plus their length, so an empty list gives 8.
Bytes Udta(const Bytes& children) {
  return Bytes().u32(static_cast<uint32_t>(8 + children.size())).code("udta").append(children);
}

// The order of the source is not kept: MUID, FIRM, xyzw, abcd come back as FIRM, MUID, abcd, xyzw.
// The size is the same either way, 8 + 23 + 16 + 10 + 10 = 67.
TEST(UserDataWrite, ChildrenInMemberThenFourccOrder) {
  const Bytes children = Bytes()
                             .append(Muid())
                             .append(Firm("HD9.01.01.60.00"))
                             .append(Unknown("xyzw", 1))
                             .append(Unknown("abcd", 2));
  UserDataAtom udta;
  ReadWhole(udta, Udta(children).data);
  ASSERT_TRUE(udta.firmwareAtom);
  ASSERT_TRUE(udta.mediaUniqueIdAtom);
  EXPECT_EQ(udta.unparsedChildren.size(), 2u);
  const Bytes expected = Udta(Bytes()
                                  .append(Firm("HD9.01.01.60.00"))
                                  .append(Muid())
                                  .append(Unknown("abcd", 2))
                                  .append(Unknown("xyzw", 1)));
  EXPECT_EQ(udta.Size(), expected.size());
  EXPECT_EQ(Written(udta), expected.data);
}

// The children are listed in the order the writer uses. In another order the bytes would differ
// although nothing was lost, so a new maker atom has to be put at its place in this list.
TEST(UserDataWrite, EveryMakerAtomRoundTrips) {
  Bytes kmmt = Bytes().u32(412).code("KMMT").u32(2).u32(1500).u32(62000).zeros(392);
  // Seven bytes do not fill two 32-bit words; the writer must stop at the seventh and not pad to
  // eight.
  Bytes sett = Bytes().u32(15).code("SETT").raw({1, 2, 3, 4, 5, 6, 7});
  const Bytes children = Bytes()
                             .append(Firm("FW1"))
                             .append(Bytes().u32(12).code("QVMF").raw({9, 8, 7, 6}))
                             .append(Bytes().u32(11).code("CAME").raw({0xC, 0xA, 0xE}))
                             .append(sett)
                             .append(Bytes().u32(10).code("Lens").text("Ab"))
                             .append(Bytes().u32(10).code("LENS").text("Cd"))
                             .append(Bytes().u32(11).code("FOV").text("W16"))
                             .append(Bytes().u32(12).code("ZURI").text("uri1"))
                             .append(Bytes().u32(12).code("ZUSI").text("usi1"))
                             .append(kmmt)
                             .append(Muid());
  UserDataAtom udta;
  ReadWhole(udta, Udta(children).data);
  EXPECT_EQ(Written(udta), Udta(children).data);
}

// Built by hand, with no read before it. The size 0x19C is 412: 12 bytes of header and count,
// three tags in 12 bytes and 388 bytes of zero for the other 97 slots.
TEST(UserDataWrite, KeymarkListOfThreeMoments) {
  ZelkoKeymarkTagAtom kmmt;
  kmmt.count = 3;
  kmmt.tags[0] = 1500;
  kmmt.tags[1] = 62000;
  kmmt.tags[2] = 63250;
  const std::vector<uint8_t> bytes = Written(kmmt);
  EXPECT_EQ(bytes, Bytes().u32(0x19C).code("KMMT").u32(3).u32(1500).u32(62000).u32(63250).zeros(388).data);
}

TEST(UserDataWrite, KeymarkCountClampedTo100) {
  Bytes stored = Bytes().u32(412).code("KMMT").u32(250);
  for (uint32_t i = 0; i < 100; ++i) {
    // Rising values make a lost or shifted slot show up in the comparison below.
    stored.u32(i * 10);
  }
  ZelkoKeymarkTagAtom kmmt;
  ReadWhole(kmmt, stored.data);
  EXPECT_EQ(kmmt.count, 100u);
  const std::vector<uint8_t> bytes = Written(kmmt);
  ASSERT_EQ(bytes.size(), 412u);
  // The capped count is what goes out, 100 in place of the stored 250, so this atom does not come
  // back byte for byte.
  EXPECT_EQ(Load32(&bytes[8]), 100u);
  // The slots begin at offset 12, behind the 8-byte header and the count.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()),
            std::vector<uint8_t>(stored.data.begin() + 12, stored.data.end()));
}

// The count covers the 7 alone, yet the value in the second slot has to survive: slots are written
// whether the count reaches them or not.
TEST(UserDataWrite, SlotsPastTheCountGoBackAsRead) {
  const Bytes stored = Bytes().u32(412).code("KMMT").u32(1).u32(7).u32(0xDEADBEEF).zeros(392);
  ExpectRoundTrip<ZelkoKeymarkTagAtom>(stored.data);
}

// Stored as 8 + 15 + 1 = 24 bytes. Size() leaves out the final zero, so one read and write makes
// the atom a byte shorter.
TEST(UserDataWrite, FirmwareTextWithoutItsTrailingZero) {
  ZelkoFirmwareAtom firm;
  ReadWhole(firm, Bytes().u32(24).code("FIRM").text("HD9.01.01.60.00").u8(0).data);
  EXPECT_EQ(firm.Size(), 23u);
  EXPECT_EQ(Written(firm), Firm("HD9.01.01.60.00").data);
}

// No read has set a type here, so the fourcc in the output must come from the atom itself. The
// calls go through the base class, which puts the overrides of Size and Write to the test.
TEST(UserDataWrite, EmptyMakerAtomsAreTheHeaderAlone) {
  struct Case {
    const char* name;
    std::unique_ptr<QuickTimeAtom> atom;
  };
  Case cases[] = {
      {"FIRM", std::make_unique<ZelkoFirmwareAtom>()},
      {"QVMF", std::make_unique<ZelkoQVMFAtom>()},
      {"CAME", std::make_unique<ZelkoCameraIDAtom>()},
      {"SETT", std::make_unique<ZelkoCameraSettingsAtom>()},
      {"Lens", std::make_unique<ZelkoCameraLensAtom>()},
      {"LENS", std::make_unique<ZelkoCameraLENSAtom>()},
      {"FOV", std::make_unique<ZelkoCameraFOVAtom>()},
      {"ZURI", std::make_unique<ZelkoCameraZURIAtom>()},
      {"ZUSI", std::make_unique<ZelkoCameraZUSIAtom>()},
      {"MUID", std::make_unique<ZelkoMediaUniqueIdAtom>()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(*c.atom), Bytes().u32(8).code(c.name).data);
  }
}

// Unknown children are held one to a fourcc and the earlier stays, the opposite of what the next
// test expects of maker atoms.
TEST(UserDataWrite, FirstOfTwoUnknownChildrenIsKept) {
  UserDataAtom udta;
  ReadWhole(udta, Udta(Bytes().append(Unknown("abcd", 1)).append(Unknown("abcd", 2))).data);
  EXPECT_EQ(Written(udta), Udta(Unknown("abcd", 1)).data);
}

TEST(UserDataWrite, LaterMakerAtomReplacesTheEarlier) {
  UserDataAtom udta;
  ReadWhole(udta, Udta(Bytes().append(Firm("one")).append(Firm("two"))).data);
  EXPECT_EQ(Written(udta), Udta(Firm("two")).data);
}

// The reader stops at the zero size but still has to move over the 12 bytes left, because
// ReadWhole expects the position at the end of the user data.
TEST(UserDataRead, ZeroSizeChildEndsTheList) {
  const Bytes bytes = Udta(Bytes().append(Firm("abc")).u32(0).code("pad ").zeros(4));
  UserDataAtom udta;
  ReadWhole(udta, bytes.data);
  ASSERT_TRUE(udta.firmwareAtom);
  EXPECT_TRUE(udta.unparsedChildren.empty());
}

TEST(UserDataRead, EmptyUdta) {
  UserDataAtom udta;
  // Put there before the read to show that reading drops children left from earlier use.
  udta.firmwareAtom = std::make_unique<ZelkoFirmwareAtom>();
  ReadWhole(udta, Bytes().u32(8).code("udta").data);
  EXPECT_FALSE(udta.firmwareAtom);
  EXPECT_EQ(Written(udta), Bytes().u32(8).code("udta").data);
}

TEST(UserDataRead, ChildrenEndAtTheDeclaredEnd) {
  // The udta is followed by a sibling that must not be taken as a child, in
  // either header form.
  const Bytes shortForm = Udta(Firm("abc")).append(Unknown("next", 3));
  // The long header takes 16 bytes and the FIRM child 11, so the declared size is 27.
  const Bytes longForm =
      Bytes().u32(1).code("udta").u64(16 + 11).append(Firm("abc")).append(Unknown("next", 3));
  for (const Bytes* bytes : {&shortForm, &longForm}) {
    Fixture f(*bytes);
    UserDataAtom udta;
    ASSERT_EQ(udta.Read(f.buffer), 0u);
    // The sibling is 10 bytes long, and the position has to stop right before it.
    EXPECT_EQ(f.buffer.position, bytes->size() - 10);
    EXPECT_TRUE(udta.unparsedChildren.empty());
  }
}

// In the first three cases the user data's own size is right and the fault lies in a child: 20
// bytes declared with 11 there, 412 with 12, 40 with 12. One such child fails the whole read and
// puts the position back to 0.
TEST(UserDataRead, BadChildFails) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated maker atom", Udta(Bytes().u32(20).code("FIRM").text("abc"))},
      {"KMMT cut before its slots", Udta(Bytes().u32(412).code("KMMT").u32(1))},
      {"unknown child running past the buffer", Udta(Bytes().u32(40).code("abcd").zeros(4))},
      {"not a udta", Bytes().u32(8).code("moov")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    UserDataAtom udta;
    EXPECT_EQ(udta.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(UserDataCopy, DeepAndIndependent) {
  UserDataAtom udta;
  ReadWhole(udta, Udta(Bytes().append(Firm("abc")).append(Muid()).append(Unknown("abcd", 1))).data);
  UserDataAtom copy(udta);
  ASSERT_TRUE(copy.firmwareAtom);
  EXPECT_NE(copy.firmwareAtom.get(), udta.firmwareAtom.get());
  // A change in the copy must not show in the source, whose first payload byte is the 01 from
  // Muid().
  copy.mediaUniqueIdAtom->data[0] = 0xFF;
  EXPECT_EQ(udta.mediaUniqueIdAtom->data[0], 0x01);
  UserDataAtom assigned;
  // The source has no Keymark atom, so assignment must remove this one and not merge the two sets
  // of children.
  assigned.keymarkTagAtom = std::make_unique<ZelkoKeymarkTagAtom>();
  assigned = udta;
  EXPECT_FALSE(assigned.keymarkTagAtom);
  EXPECT_EQ(Written(assigned), Written(udta));
}

}  // namespace
}  // namespace qttest
