// Checked child reading: sizes that lie, truncated children, deep nesting,
// unknown atoms kept byte for byte, media data by place, files over 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <typeindex>
#include <typeinfo>

#include "QuickTimeAtomFactory.h"
#include "atom_fixture.h"
#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeUserData.h"

namespace qttest {
namespace {

// Each row sets the parent's end apart from the buffer's length, because a size has to fit both.
// PeekHeader only looks: the position must still be 0 after success and after failure.
TEST(AtomFactory, PeekHeaderChecksTheSizeAgainstTheParent) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t end;
    QuickTimeAtom::Error expected;
  };
  // The second row has 24 bytes in the buffer but a parent end of 16, so only the parent check can
  // refuse it; the third has an end of 100 but 16 bytes, so only the buffer check can. The 64-bit
  // size of 12 would pass a minimum of 8 but is below its own 16-byte header. A size of
  // 0x100000000 cut to 32 bits would become 0 and give a different error.
  const Case cases[] = {
      {"whole atom", Bytes().u32(16).code("abcd").zeros(8), 16, QuickTimeAtom::NoError},
      {"size beyond the parent", Bytes().u32(24).code("abcd").zeros(16), 16, QuickTimeAtom::NotEnoughData},
      {"size beyond the buffer", Bytes().u32(24).code("abcd").zeros(8), 100, QuickTimeAtom::NotEnoughData},
      {"size smaller than its header", Bytes().u32(7).code("abcd").zeros(8), 16, QuickTimeAtom::BadSize},
      {"64-bit size smaller than its header", Bytes().u32(1).code("abcd").u64(12), 16,
       QuickTimeAtom::BadSize},
      {"64-bit size over 4 GiB", Bytes().u32(1).code("mdat").u64(0x100000000ull), 16,
       QuickTimeAtom::NotEnoughData},
      {"64-bit size cut off", Bytes().u32(1).code("abcd").zeros(4), 12, QuickTimeAtom::NotEnoughData},
      {"size field 0", Bytes().u32(0).code("abcd"), 8, QuickTimeAtom::ZeroSize},
      {"fewer than 8 bytes", Bytes().u32(8).raw({'a', 'b'}), 6, QuickTimeAtom::NotEnoughData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    AtomHeader header;
    EXPECT_EQ(AtomFactory::PeekHeader(f.buffer, c.end, &header), c.expected);
    EXPECT_EQ(f.buffer.position, 0u);
    // The expected values are fixed because one row alone succeeds; a second accepted row would
    // need its own header values in Case.
    if (c.expected == QuickTimeAtom::NoError) {
      EXPECT_EQ(header.size, 16u);
      EXPECT_EQ(header.headerLength, 8u);
      EXPECT_EQ(header.type, FourCC("abcd"));
    }
  }
}

TEST(AtomFactory, ClassFollowsTheParentAndTheFourCC) {
  struct Case {
    const char* parent;
    Bytes bytes;
    std::type_index expected;
  };
  // FIRM stands under both udta and moov to show that the parent decides the class. The parents
  // vide, soun and tmcd are media types, which is what AtomTreeWalk passes for the children of a
  // sample entry.
  const Case cases[] = {
      {"moov", Bytes().u32(108).code("mvhd").zeros(100), typeid(MovieHeaderAtom)},
      {"mdia", Bytes().u32(32).code("hdlr").zeros(24), typeid(HandlerReferenceAtom)},
      {"minf", Bytes().u32(20).code("vmhd").zeros(12), typeid(VideoMediaInformationHeaderAtom)},
      {"minf", Bytes().u32(16).code("smhd").zeros(8), typeid(SoundMediaInformationHeaderAtom)},
      {"gmhd", Bytes().u32(24).code("gmin").zeros(16), typeid(BaseMediaInfoAtom)},
      {"tref", Bytes().u32(12).code("tmcd").u32(2), typeid(UnparsedAtom)},
      {"dref", Bytes().u32(12).code("url ").raw({0, 0, 0, 1}), typeid(DataReferenceAtom::DataReference)},
      {"udta", Bytes().u32(12).code("FIRM").text("v1.0"), typeid(ZelkoFirmwareAtom)},
      {"udta", Bytes().u32(12).code("FOV").text("Wide"), typeid(ZelkoCameraFOVAtom)},
      {"moov", Bytes().u32(12).code("FIRM").text("v1.0"), typeid(UnparsedAtom)},
      {"vide", Bytes().u32(16).code("pasp").u32(1).u32(1), typeid(VideoSampleDescription::PixelAspectAtom)},
      {"vide", Bytes().u32(12).code("avcC").u32(7), typeid(UnparsedAtom)},
      {"soun", Bytes().u32(12).code("esds").u32(7), typeid(UnparsedAtom)},
      {"tmcd", Bytes().u32(14).code("name").u16(2).u16(0).text("tc"),
       typeid(TimeCodeSampleDescription::NameAtom)},
      {"stbl", Bytes().u32(16).code("free").zeros(8), typeid(FreeAtom)},
      {"", Bytes().u32(16).code("ftyp").code("qt  ").u32(0), typeid(UnparsedAtom)},
  };
  for (const Case& c : cases) {
    // The fourcc follows the 4-byte size, so bytes 4 to 7 name the child and a failure is traced
    // as, say, "moov/mvhd".
    SCOPED_TRACE(std::string(c.parent) + "/" +
                 std::string(c.bytes.data.begin() + 4, c.bytes.data.begin() + 8));
    Fixture f(c.bytes);
    std::unique_ptr<QuickTimeAtom> atom;
    ASSERT_EQ(AtomFactory::CreateAtom(f.buffer, FourCC(c.parent), c.bytes.size(), 1, &atom),
              QuickTimeAtom::NoError);
    // typeid gives the dynamic class only for an object of a polymorphic type; applied to the
    // unique_ptr it would name the pointer type instead.
    const QuickTimeAtom& read = *atom;
    EXPECT_EQ(std::type_index(typeid(read)), c.expected);
    // Whichever class was chosen, the position has to land on the declared end, or the next
    // sibling would be read from the wrong place.
    EXPECT_EQ(f.buffer.position, c.bytes.size());
  }
}

TEST(AtomFactory, UnknownAtomsAreKeptByteForByte) {
  // The 13 bytes are 8 of header and 5 of payload. The odd length would expose padding, and the
  // leading 0 would expose code that treats the payload as a string.
  Fixture f(Bytes().u32(13).code("xyz!").raw({0, 1, 2, 0xFE, 0xFF}));
  std::unique_ptr<QuickTimeAtom> atom;
  ASSERT_EQ(AtomFactory::CreateAtom(f.buffer, FourCC("moov"), 13, 1, &atom), QuickTimeAtom::NoError);
  auto* unparsed = dynamic_cast<UnparsedAtom*>(atom.get());
  ASSERT_NE(unparsed, nullptr);
  EXPECT_EQ(unparsed->data, (std::vector<uint8_t>{0, 1, 2, 0xFE, 0xFF}));
  EXPECT_EQ(unparsed->Size(), 13u);
}

TEST(AtomFactory, FreeSpaceAndMediaDataAreHeldWithoutTheirBytes) {
  Fixture f(Bytes()
                .u32(20)
                .code("free")
                .zeros(12)  // free space
                .u32(1)
                .code("mdat")
                .u64(40)
                .zeros(24)  // media data, 64-bit form
                .u32(8)
                .code("wide"));
  std::vector<std::unique_ptr<QuickTimeAtom>> atoms;
  // The atoms cover 0 to 20, 20 to 60 and 60 to 68, so 68 is the exact end of the last one.
  ASSERT_EQ(AtomFactory::ReadChildren(f.buffer, 0, 68, 0, &atoms), QuickTimeAtom::NoError);
  ASSERT_EQ(atoms.size(), 3u);
  auto* free = dynamic_cast<FreeAtom*>(atoms[0].get());
  ASSERT_NE(free, nullptr);
  // The free atom reports its payload alone, 20 - 8 = 12, while the media data atom below reports
  // its whole size, 40, with the 16-byte header included.
  EXPECT_EQ(free->payloadSize, 12u);
  auto* mdat = dynamic_cast<MdatAtomPrefix*>(atoms[1].get());
  ASSERT_NE(mdat, nullptr);
  EXPECT_EQ(mdat->size, 40u);
  EXPECT_EQ(mdat->start, 20u);
  EXPECT_EQ(atoms[2]->GetType(), FourCC("wide"));
  EXPECT_EQ(f.buffer.position, 68u);
}

TEST(AtomFactory, AShortKeymarkAtomLeavesItsSiblingToIt) {
  // A Keymark atom whose size says 12 holds only its count: read directly or
  // as a child, it ends where its size says and the firmware atom follows.
  Bytes kmmt = Bytes().u32(12).code("KMMT").u32(0);
  // The 412 bytes after the short atom are there to be misread: a reader that ignored the size of
  // 12 would find enough data, succeed, and swallow the sibling.
  Bytes firm = Bytes().u32(412).code("FIRM").zeros(404);
  Fixture direct(Bytes().append(kmmt).append(firm));
  ZelkoKeymarkTagAtom alone;
  EXPECT_EQ(alone.Read(direct.buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(direct.buffer.position, 12u);

  Fixture f(Bytes().append(kmmt).append(firm));
  std::vector<std::unique_ptr<QuickTimeAtom>> children;
  // An element already in the vector shows that ReadChildren appends; the atoms read therefore
  // start at index 1 and the count is 3.
  children.emplace_back(new FreeAtom());
  EXPECT_EQ(AtomFactory::ReadChildren(f.buffer, FourCC("udta"), f.buffer.valid_length, 1, &children),
            QuickTimeAtom::NoError);
  // Both atoms are consumed: 12 + 412 = 424.
  EXPECT_EQ(f.buffer.position, 424u);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[1]->type, FourCC("KMMT"));
  EXPECT_EQ(children[2]->type, FourCC("FIRM"));
}

TEST(AtomFactory, AMovieHeaderShorterThanItsFieldsIsRefused) {
  // Read directly, the header takes its fields from the bytes after its
  // declared end and then moves back; through the factory it fails.
  Fixture f(Bytes().u32(20).code("mvhd").zeros(120));
  std::unique_ptr<QuickTimeAtom> atom;
  // The declared size of 20 fits the end of 140 and the 128 bytes present, so the bounds of the
  // atom are in order. What fails is that the fields of a movie header need more than those 20
  // bytes.
  EXPECT_EQ(AtomFactory::CreateAtom(f.buffer, FourCC("moov"), 140, 1, &atom), QuickTimeAtom::NotEnoughData);
  // A failed CreateAtom hands out no half-read atom and puts the position back at the atom's
  // start.
  EXPECT_EQ(atom, nullptr);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(AtomFactory, EachChildStartsWhereItsPredecessorSaidItEnds) {
  // The pixel aspect read stops after its 8 field bytes; the colour atom is
  // still found at the pixel aspect's start + 24.
  Fixture f(Bytes()
                .u32(24)
                .code("pasp")
                .u32(1)
                .u32(1)
                .text("junk0123")
                .u32(18)
                .code("colr")
                .code("nclc")
                .u16(1)
                .u16(1)
                .u16(1)
                .u32(0)         // terminator
                .raw({1, 2}));  // padding after it
  std::vector<std::unique_ptr<QuickTimeAtom>> children;
  ASSERT_EQ(AtomFactory::ReadChildren(f.buffer, FourCC("vide"), f.buffer.valid_length, 2, &children),
            QuickTimeAtom::NoError);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1]->GetType(), FourCC("colr"));
  EXPECT_EQ(children[1]->start, 24u);
  // The 6 bytes behind the colour atom cannot hold an 8-byte header, so they make no child, yet
  // the position still moves past them to the parent's end at 48.
  EXPECT_EQ(f.buffer.position, 24u + 18u + 4u + 2u);
}

TEST(AtomFactory, TrailingBytesShorterThanAHeaderEndTheChildren) {
  // Three bytes of 0xFF remain after the 8-byte atom. They must not be taken for the start of a
  // size, and the position must still reach 11 so that whatever follows the parent is found.
  Fixture f(Bytes().u32(8).code("abcd").raw({0xFF, 0xFF, 0xFF}));
  std::vector<std::unique_ptr<QuickTimeAtom>> children;
  ASSERT_EQ(AtomFactory::ReadChildren(f.buffer, 0, 11, 0, &children), QuickTimeAtom::NoError);
  EXPECT_EQ(children.size(), 1u);
  EXPECT_EQ(f.buffer.position, 11u);
}

TEST(AtomFactory, ChildErrorsPropagate) {
  // The first child is complete at 12 bytes; the second claims 30 but has only 8 + 9 = 17.
  Fixture f(Bytes().u32(12).code("CAME").text("ok!!").u32(30).code("MUID").text(
      "only part"));  // claims more than is left
  std::vector<std::unique_ptr<QuickTimeAtom>> children;
  EXPECT_EQ(AtomFactory::ReadChildren(f.buffer, FourCC("udta"), f.buffer.valid_length, 1, &children),
            QuickTimeAtom::NotEnoughData);
  // The result is all or nothing: the sound first child is not handed over either, and the
  // position returns to where the reading began.
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(f.buffer.position, 0u);
}

// Walks every atom as a container, as a reader of untrusted nesting would.
QuickTimeAtom::Error WalkNested(FileBuffer& buffer, uint64_t end, uint32_t depth, uint32_t* deepest) {
  *deepest = std::max(*deepest, depth);
  // The walk makes no depth check of its own. ForEachChild refuses a depth beyond the cap, and
  // that error is returned through every enclosing callback.
  return AtomFactory::ForEachChild(buffer, end, depth, [&](FileBuffer& b, const AtomHeader& child) {
    // The callback is entered at the child's start. Without this move the nested walk would meet
    // the same header again instead of the child's payload.
    b.Seek(static_cast<int64_t>(child.PayloadStart()));
    return WalkNested(b, child.End(), depth + 1, deepest);
  });
}

// Builds from the inside out: the leaf has 8 bytes and each level wraps it in 8 more, so Nested(2)
// is 24 bytes long with sizes 24, 16 and 8.
Bytes Nested(int levels) {
  Bytes inner = Bytes().u32(8).code("leaf");
  for (int i = 0; i < levels; ++i) {
    inner = Bytes().u32(static_cast<uint32_t>(8 + inner.size())).code("nest").append(inner);
  }
  return inner;
}

TEST(AtomFactory, NestingIsCapped) {
  {
    SCOPED_TRACE("within the cap");
    Fixture f(Nested(10));
    uint32_t deepest = 0;
    EXPECT_EQ(WalkNested(f.buffer, f.buffer.valid_length, 0, &deepest), QuickTimeAtom::NoError);
    // The ten outer atoms are met at depths 0 to 9 and the leaf at depth 10; its empty payload is
    // then walked at depth 11.
    EXPECT_EQ(deepest, 11u);
  }
  {
    SCOPED_TRACE("far beyond it");
    Fixture f(Nested(1000));
    uint32_t deepest = 0;
    EXPECT_EQ(WalkNested(f.buffer, f.buffer.valid_length, 0, &deepest), QuickTimeAtom::TooDeep);
    // WalkNested records its depth before ForEachChild can refuse it, so the deepest value is one
    // past the cap and no further call was made.
    EXPECT_EQ(deepest, AtomFactory::kMaxDepth + 1);
    // Unwinding from the error restores the position and the remaining count together, at every
    // level.
    EXPECT_EQ(f.buffer.position, 0u);
    EXPECT_EQ(f.buffer.remaining, f.buffer.valid_length);
  }
  // CreateAtom enforces the same cap by itself, even for an atom that is otherwise well formed.
  Fixture f(Bytes().u32(8).code("abcd"));
  std::unique_ptr<QuickTimeAtom> atom;
  EXPECT_EQ(AtomFactory::CreateAtom(f.buffer, 0, 8, AtomFactory::kMaxDepth + 1, &atom),
            QuickTimeAtom::TooDeep);
}

// A file of headers only: the bytes at the listed offsets, zeros elsewhere.
class SparseFile {
 public:
  // Pieces are keyed by their start, so a second Put at the same offset replaces the first. They
  // should not overlap, since ReadAt consults one piece per byte.
  void Put(uint64_t offset, const Bytes& bytes) { pieces_[offset] = bytes.data; }
  bool ReadAt(uint64_t offset, void* destination, size_t count) const {
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) {
      out[i] = 0;
      // upper_bound finds the first piece starting behind this byte, so the one before it is the
      // last that starts at or before it. With 16 bytes put at 24, byte 39 is found at index 15,
      // while byte 40 gives 16, is outside and reads as 0.
      auto piece = pieces_.upper_bound(offset + i);
      if (piece != pieces_.begin()) {
        --piece;
        if (offset + i - piece->first < piece->second.size()) {
          out[i] = piece->second[offset + i - piece->first];
        }
      }
    }
    // Reads succeed at any offset, so the file's end is known only from the fileSize passed to the
    // scan.
    return true;
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> pieces_;
};

TEST(ScanTopLevelAtoms, OffsetsBeyondFourGiB) {
  // 5 GiB does not fit 32 bits; cut to them it would be 1 GiB, and the moov atom would be looked
  // for at the wrong offset.
  const uint64_t mdatSize = 5ull << 30;
  SparseFile file;
  file.Put(0, Bytes().u32(24).code("ftyp").code("qt  ").u32(0x200).code("qt  ").u32(0));
  file.Put(24, Bytes().u32(1).code("mdat").u64(mdatSize));
  file.Put(24 + mdatSize, Bytes().u32(100).code("moov"));
  // PeekHeader reports a size field of 0 as ZeroSize, but at the top level it is resolved against
  // the file size, here to the 50 bytes added below.
  file.Put(124 + mdatSize, Bytes().u32(0).code("free"));
  const uint64_t fileSize = 124 + mdatSize + 50;
  std::vector<AtomHeader> atoms;
  auto readAt = [&](uint64_t offset, void* out, size_t count) { return file.ReadAt(offset, out, count); };
  ASSERT_EQ(ScanTopLevelAtoms(readAt, fileSize, &atoms), QuickTimeAtom::NoError);
  ASSERT_EQ(atoms.size(), 4u);
  EXPECT_EQ(atoms[1].type, FourCC("mdat"));
  EXPECT_EQ(atoms[1].headerLength, 16u);
  EXPECT_EQ(atoms[1].size, mdatSize);
  EXPECT_EQ(atoms[1].PayloadStart(), 40u);
  EXPECT_EQ(atoms[2].type, FourCC("moov"));
  EXPECT_EQ(atoms[2].start, 24 + mdatSize);
  // A size field of 0 runs to the end of the file.
  EXPECT_EQ(atoms[3].size, 50u);
}

TEST(ScanTopLevelAtoms, MalformedFiles) {
  struct Case {
    const char* name;
    Bytes second;
    uint64_t fileSize;
    QuickTimeAtom::Error expected;
  };
  // Each bad atom follows a sound 24-byte ftyp. In the last row the file ends at 36, leaving 12
  // bytes: enough for the short header but not for the 16 bytes of the long one.
  const Case cases[] = {
      {"atom past the end of the file", Bytes().u32(1).code("mdat").u64(1ull << 33), 1000,
       QuickTimeAtom::NotEnoughData},
      {"size smaller than a header", Bytes().u32(5).code("mdat"), 1000, QuickTimeAtom::BadSize},
      {"64-bit size cut off by the end of the file", Bytes().u32(1).code("mdat"), 36,
       QuickTimeAtom::NotEnoughData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseFile file;
    file.Put(0, Bytes().u32(24).code("ftyp").zeros(16));
    file.Put(24, c.second);
    std::vector<AtomHeader> atoms;
    auto readAt = [&](uint64_t offset, void* out, size_t count) { return file.ReadAt(offset, out, count); };
    EXPECT_EQ(ScanTopLevelAtoms(readAt, c.fileSize, &atoms), c.expected);
    // Unlike ReadChildren, the scan leaves the atoms found before the error in the vector.
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(atoms[0].type, FourCC("ftyp"));
  }
  std::vector<AtomHeader> atoms;
  // The file size of 100 leaves room for a header, so the error comes from the refused read, which
  // is reported in the same way as missing data.
  auto failing = [](uint64_t, void*, size_t) { return false; };
  EXPECT_EQ(ScanTopLevelAtoms(failing, 100, &atoms), QuickTimeAtom::NotEnoughData);
  EXPECT_TRUE(atoms.empty());
}

}  // namespace
}  // namespace qttest
