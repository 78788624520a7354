// The movie tree and the media information containers: reading, copying,
// sizing and writing, and the reference movie tests/data/tiny.mov (see
// movie_file_test.cpp for how it was made) parsed and written back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "quicktime64/QuickTimeMovie.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// A file that can't be opened gives an empty vector and no error here; the size check in SetUp is
// what reports it.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every leaf atom of a moov's bytes by its path ("moov/trak/tkhd"), in order.
void CollectLeaves(const std::vector<uint8_t>& bytes, size_t from, size_t to, const std::string& path,
                   std::multimap<std::string, std::vector<uint8_t>>* leaves) {
  // These hold their children directly after the 8-byte header. Atoms with fields before their
  // children, such as stsd and dref, are left off the list and so are compared whole, as leaves.
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl",
                                            "dinf", "edts", "udta", "gmhd"};
  while (from + 8 <= to) {
    const uint32_t size = Load32(&bytes[from]);
    // A size below 8 can't cover the header, and a size of 0 would keep the loop on the same atom
    // without end. A size beyond the remaining bytes would read past the range.
    if (size < 8 || size > to - from) {
      return;
    }
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(from + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(from + 8));
    bool container = false;
    for (const char* name : kContainers) {
      container = container || type == name;
    }
    if (container) {
      // Each level puts a slash before its type, so with the empty path passed at the top the keys
      // begin with one: "/moov/trak/tkhd".
      CollectLeaves(bytes, from + 8, from + size, path + "/" + type, leaves);
    } else {
      // The leaf is stored with its header, so a wrong size field shows up as a difference too.
      // Tracks share the same paths, which is why the map takes several values for one key.
      leaves->emplace(path + "/" + type,
                      std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(from + size)));
    }
    from += size;
  }
}

// Gives each test its own copy of the reference movie's moov atom, header included. The tests
// parse these bytes and compare what is written against them.
class ReferenceMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> file = ReadFile(std::string(QT_TEST_DATA) + "/tiny.mov");
    // Has to be fatal: the line below steps 2891 bytes into the file, which is valid only if the
    // file was read. The moov is then 4746 - 2891 = 1855 bytes.
    ASSERT_EQ(file.size(), 4746u);
    // The moov starts at 2891 and runs to the end of the file.
    moov_.assign(file.begin() + 2891, file.end());
    ASSERT_EQ(Load32(moov_.data()), moov_.size());
  }

  std::vector<uint8_t> moov_;
};

TEST_F(ReferenceMovie, ParsesIntoTheWholeTree) {
  MovieAtom movie;
  ReadWhole(movie, moov_);
  ASSERT_EQ(movie.tracks.size(), 3u);
  // The class of the media information depends on the kind of media, so the casts check that the
  // reader chose the right one for each of the three tracks.
  EXPECT_NE(dynamic_cast<VideoMediaInformationAtom*>(movie.tracks[0].media.mediaInformation.get()), nullptr);
  EXPECT_NE(dynamic_cast<SoundMediaInformationAtom*>(movie.tracks[1].media.mediaInformation.get()), nullptr);
  auto* timecode = dynamic_cast<BaseMediaInformationAtom*>(movie.tracks[2].media.mediaInformation.get());
  ASSERT_NE(timecode, nullptr);
  EXPECT_TRUE(timecode->baseHeader.timeCodeHandler);
  ASSERT_TRUE(movie.tracks[0].trackReference);
  EXPECT_EQ(movie.tracks[0].trackReference->referenceTypes[0].TrackID, std::vector<uint32_t>{3});
  ASSERT_TRUE(timecode->sampleTable);
  uint32_t scale = 0;
  uint8_t frames = 0;
  // Outputs that aren't wanted are passed as null, and the call still succeeds.
  EXPECT_EQ(timecode->sampleTable->GetTimeCodeInfo(&scale, nullptr, &frames, nullptr, 0), 0u);
  EXPECT_EQ(frames, 10);
  auto* video = static_cast<VideoMediaInformationAtom*>(movie.tracks[0].media.mediaInformation.get());
  ASSERT_TRUE(video->sampleTable);
  uint32_t samples = 0;
  EXPECT_EQ(video->sampleTable->GetSampleCount(&samples), 0u);
  EXPECT_EQ(samples, 2u);
  uint64_t offset = 0;
  uint32_t size = 0;
  EXPECT_EQ(video->sampleTable->GetSampleLocation(0, &offset, &size), 0u);
  EXPECT_GE(offset, 36u);  // inside the mdat, after its header
  // The moov starts at 2891, so the sample has to end at or before that byte.
  EXPECT_LE(offset + size, 2891u);
}

TEST_F(ReferenceMovie, LeafAtomsAreWrittenBackByteForByte) {
  MovieAtom movie;
  ReadWhole(movie, moov_);
  const std::vector<uint8_t> written = Written(movie);
  std::multimap<std::string, std::vector<uint8_t>> before;
  std::multimap<std::string, std::vector<uint8_t>> after;
  CollectLeaves(moov_, 0, moov_.size(), "", &before);
  CollectLeaves(written, 0, written.size(), "", &after);
  for (const auto& leaf : before) {
    SCOPED_TRACE(leaf.first);
    if (leaf.first == "/moov/trak/mdia/minf/gmhd/text" || leaf.first == "/moov/trak/mdia/minf/stbl/stsd") {
      continue;  // a base media header keeps only gmin and tmcd; entries below
    }
    // Several tracks have a leaf at the same path, so it is enough that one of the written leaves
    // there equals the one that was read.
    bool same = false;
    const auto range = after.equal_range(leaf.first);
    for (auto it = range.first; it != range.second; ++it) {
      same = same || it->second == leaf.second;
    }
    EXPECT_TRUE(same);
  }
  // The text child of the gmhd (44 bytes) is left out, and so are the sound
  // entry's channel layout (24) and the timecode entry's 2 bytes of padding;
  // the video entry gains its 4-byte terminator.
  EXPECT_EQ(written.size(), moov_.size() - 44 - 24 - 2 + 4);
}

TEST_F(ReferenceMovie, SampleDescriptionEntriesAsWritten) {
  MovieAtom movie;
  ReadWhole(movie, moov_);
  auto* video = static_cast<VideoMediaInformationAtom*>(movie.tracks[0].media.mediaInformation.get());
  auto* entry = dynamic_cast<VideoSampleDescription*>(
      video->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->DataFormat, FourCC("avc1"));
  ASSERT_TRUE(entry->pixelAspectAtom);
  EXPECT_EQ(entry->unparsedChildren.count(FourCC("avcC")), 1u);
  // The stored entry (147 bytes) ends without a terminator; written, it has
  // pasp before the decoder configuration and the terminator last.
  EXPECT_EQ(entry->Size(), 151u);
  const std::vector<uint8_t> bytes = Written(*entry);
  // The entry's own fields take 86 bytes, and the 4 skips the child's size to reach its type. The
  // pasp atom is 16 bytes long, so the next child starts at 102 and its type is at 106.
  EXPECT_EQ(Load32(&bytes[86 + 4]), FourCC("pasp"));
  EXPECT_EQ(Load32(&bytes[86 + 16 + 4]), FourCC("avcC"));
  EXPECT_EQ(Load32(&bytes[147]), 0u);

  auto* sound = static_cast<SoundMediaInformationAtom*>(movie.tracks[1].media.mediaInformation.get());
  auto* soundEntry = dynamic_cast<SoundSampleDescription*>(
      sound->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  ASSERT_NE(soundEntry, nullptr);
  EXPECT_EQ(soundEntry->Version, 0);
  // The channel layout is kept in memory when the entry is read, but the size below does not count
  // it: 36 bytes are the fixed fields of a version 0 entry. These are the 24 bytes missing from
  // the total in the test above.
  EXPECT_EQ(soundEntry->extensionAtoms.count(FourCC("chan")), 1u);
  EXPECT_EQ(soundEntry->Size(), 36u);
}

// The first write may differ from the file, as the byte test shows. From then on the form has to
// be settled: reading it and writing it again changes nothing.
TEST_F(ReferenceMovie, ParseWriteParseIsStable) {
  MovieAtom movie;
  ReadWhole(movie, moov_);
  const std::vector<uint8_t> once = Written(movie);
  MovieAtom again;
  ReadWhole(again, once);
  EXPECT_EQ(Written(again), once);
}

TEST_F(ReferenceMovie, CopiedTracksOutliveTheirSource) {
  std::vector<TrackAtom> copies;
  std::vector<uint8_t> original;
  {
    MovieAtom movie;
    ReadWhole(movie, moov_);
    original = Written(movie);
    // The source movie is destroyed at the end of this block. Copies that shared children with it
    // would be left pointing at freed atoms when they are written below.
    copies = movie.tracks;
  }
  MovieAtom rebuilt;
  ReadWhole(rebuilt, moov_);
  rebuilt.tracks = copies;
  EXPECT_EQ(Written(rebuilt), original);
}

TEST_F(ReferenceMovie, ShortBufferGivesNoRoom) {
  MovieAtom movie;
  ReadWhole(movie, moov_);
  const uint64_t size = movie.Size();
  // One byte less than Size() has to be refused, and exactly Size() has to be enough, so the size
  // reported and the bytes written must agree.
  EXPECT_EQ(WriteInto(movie, static_cast<size_t>(size - 1)).error, QuickTimeAtom::NoRoom);
  EXPECT_EQ(WriteInto(movie, static_cast<size_t>(size)).error, 0u);
}

// Wraps a body in a header whose size includes the header's 8 bytes; an empty body gives an atom
// of size 8.
Bytes Atom(const char* type, const Bytes& body) {
  return Bytes().u32(static_cast<uint32_t>(8 + body.size())).code(type).append(body);
}

// A new header is stamped with the time it was made: the helpers fix both
// times, so that two calls give the same bytes whenever they are made.
constexpr uint32_t kHeaderTime = 0xE7492400;

// The bytes come from the atom's own writer, so tests that use this check where the header goes
// and that it survives, not the layout of its fields. Mvhd works the same way.
Bytes Tkhd(uint32_t id) {
  TrackAtom track(id);
  track.trackHeader.creationTime = kHeaderTime;
  track.trackHeader.modificationTime = kHeaderTime;
  std::vector<uint8_t> bytes = Written(track.trackHeader);
  Bytes b;
  b.data = bytes;
  return b;
}

// Written out by hand: 8 header bytes, 4 for version and flags, and five 32-bit values make 32.
// Version 0 is what makes the two times 32 bits wide. The duration of 60 at a time scale of 600 is
// a tenth of a second.
Bytes Mdhd() {
  return Bytes().u32(32).code("mdhd").u8(0).raw({0, 0, 0}).u32(1).u32(2).u32(600).u32(60).u32(0);
}

// 8 header bytes, six 32-bit fields and one zero byte for an empty name make 33.
Bytes Hdlr(const char* subtype) {
  return Bytes().u32(33).code("hdlr").u32(0).code("mhlr").code(subtype).code("appl").u32(0).u32(0).u8(0);
}

Bytes Mvhd() {
  MovieAtom movie;
  movie.movieHeader.creationTime = kHeaderTime;
  movie.movieHeader.modificationTime = kHeaderTime;
  Bytes b;
  b.data = Written(movie.movieHeader);
  return b;
}

TEST(TrackRead, ChildOrderDoesNotMatter) {
  const Bytes mdia = Atom("mdia", Mdhd());
  const Bytes edts = Atom("edts", Bytes().u32(28).code("elst").u32(0).u32(1).u32(600).u32(0).u32(0x10000));
  const Bytes usual = Atom("trak", Bytes().append(Tkhd(1)).append(mdia).append(edts));
  // The track header comes last here, yet both tracks are written in the usual order: tkhd, mdia,
  // edts.
  const Bytes shuffled = Atom("trak", Bytes().append(mdia).append(edts).append(Tkhd(1)));
  TrackAtom a;
  TrackAtom b;
  ReadWhole(a, usual.data);
  ReadWhole(b, shuffled.data);
  EXPECT_EQ(Written(a), usual.data);
  EXPECT_EQ(Written(b), usual.data);
  ASSERT_TRUE(b.edit);
  ASSERT_TRUE(b.edit->editList);
  EXPECT_EQ(b.edit->editList->EditListTable[0].TrackDuration, 600u);
}

// The two edits differ just in duration, 1 and 2, which tells which of them was kept. The second
// is dropped without an error.
TEST(TrackRead, FirstOfTwoEditsIsKept) {
  const Bytes first = Atom("edts", Bytes().u32(28).code("elst").u32(0).u32(1).u32(1).u32(0).u32(0x10000));
  const Bytes second = Atom("edts", Bytes().u32(28).code("elst").u32(0).u32(1).u32(2).u32(0).u32(0x10000));
  TrackAtom track;
  ReadWhole(
      track,
      Atom("trak", Bytes().append(Tkhd(1)).append(Atom("mdia", Mdhd())).append(first).append(second)).data);
  EXPECT_EQ(track.edit->editList->EditListTable[0].TrackDuration, 1u);
}

TEST(TrackRead, MissingRequiredChildren) {
  const Bytes noTkhd = Atom("trak", Atom("mdia", Mdhd()));
  const Bytes noMdia = Atom("trak", Tkhd(1));
  // Here both children of the track are present, but the mdia has no mdhd, so the failure has to
  // pass up from the media to the track.
  const Bytes noMdhd = Atom("trak", Bytes().append(Tkhd(1)).append(Atom("mdia", Hdlr("vide"))));
  for (const Bytes* bytes : {&noTkhd, &noMdia, &noMdhd}) {
    Fixture f(*bytes);
    TrackAtom track;
    EXPECT_EQ(track.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    // A failed read puts the buffer back to where the atom started.
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

// Without a handler that names a known kind, the minf can't be given a class. It is then left out
// and the media still reads successfully.
TEST(MediaRead, MediaInformationNeedsAKnownHandler) {
  const Bytes minf = Atom("minf", Bytes().u32(20).code("vmhd").u8(0).raw({0, 0, 1}).zeros(8));
  struct Case {
    const char* name;
    Bytes mdia;
    bool hasInformation;
  };
  const Case cases[] = {
      {"no handler", Atom("mdia", Bytes().append(Mdhd()).append(minf)), false},
      {"unknown subtype", Atom("mdia", Bytes().append(Mdhd()).append(Hdlr("hint")).append(minf)), false},
      {"video", Atom("mdia", Bytes().append(Mdhd()).append(Hdlr("vide")).append(minf)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaAtom media;
    ReadWhole(media, c.mdia.data);
    EXPECT_EQ(media.mediaInformation != nullptr, c.hasInformation);
  }
}

TEST(MovieRead, ChildrenAndOrder) {
  const Bytes trak = Atom("trak", Bytes().append(Tkhd(1)).append(Atom("mdia", Mdhd())));
  const Bytes meta = Atom("meta", Bytes().u32(1));
  const Bytes free1 = Atom("free", Bytes().u32(2));
  const Bytes free2 = Atom("free", Bytes().u32(3));
  const Bytes udta = Atom("udta", Atom("FIRM", Bytes().text("v1")));
  const Bytes input =
      Atom("moov", Bytes().append(meta).append(Mvhd()).append(free1).append(trak).append(udta).append(free2));
  MovieAtom movie;
  ReadWhole(movie, input.data);
  // Two, not three: the atoms are kept by type, so the second "free" finds its place taken and the
  // first, holding 2, is the one written back.
  EXPECT_EQ(movie.unparsedAtoms.size(), 2u);
  // The movie header, tracks and user data go first, and the stored atoms follow in the order of
  // their codes, which puts "free" before "meta" although the input began with meta.
  const Bytes expected =
      Atom("moov", Bytes().append(Mvhd()).append(trak).append(udta).append(free1).append(meta));
  EXPECT_EQ(Written(movie), expected.data);
}

TEST(MovieRead, Failures) {
  const Bytes trak = Atom("trak", Bytes().append(Tkhd(1)).append(Atom("mdia", Mdhd())));
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t position;  // where the failed read leaves the buffer
  };
  const Bytes noTrack = Atom("moov", Bytes().append(Mvhd()).append(Atom("udta", Bytes())));
  // There is no track in this one either. It ends with an atom that the movie stores unparsed.
  const Bytes trackLast = Atom("moov", Bytes().append(Mvhd()).append(Atom("free", Bytes())));
  const Case cases[] = {
      // A movie whose children all read but hold no track stays after them.
      {"no track", noTrack, noTrack.size()},
      {"no track, a stored atom last", trackLast, trackLast.size()},
      {"bad track", Atom("moov", Bytes().append(Mvhd()).append(Atom("trak", Tkhd(1)))), 0},
      {"child smaller than its header", Atom("moov", Bytes().append(trak).u32(4).code("junk")), 0},
      {"not a moov", Atom("mdat", trak), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    MovieAtom movie;
    EXPECT_EQ(movie.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, c.position);
  }
}

TEST(MovieRead, ZeroSizeChildEndsTheMovie) {
  const Bytes trak = Atom("trak", Bytes().append(Tkhd(1)).append(Atom("mdia", Mdhd())));
  // The size of 0 ends the list of children. The 12 bytes from there on are skipped, not stored,
  // and the buffer still ends up after the whole moov.
  const Bytes input = Atom("moov", Bytes().append(Mvhd()).append(trak).u32(0).code("pad ").zeros(4));
  Fixture f(input);
  MovieAtom movie;
  EXPECT_EQ(movie.Read(f.buffer), 0u);
  EXPECT_EQ(f.buffer.position, input.size());
  EXPECT_TRUE(movie.unparsedAtoms.empty());
}

TEST(TrackReferenceRead, KindsAndLoopGuard) {
  TrackReferenceAtom tref;
  // The number of track IDs follows from the size: (12 - 8) / 4 = 1 for tmcd and (16 - 8) / 4 = 2
  // for chap.
  const Bytes two = Atom("tref", Bytes().u32(12).code("tmcd").u32(3).u32(16).code("chap").u32(1).u32(2));
  ReadWhole(tref, two.data);
  ASSERT_EQ(tref.referenceTypes.size(), 2u);
  EXPECT_EQ(Written(tref), two.data);
  // A size of 4 is less than the 8-byte header, so it can't be used to step to the next entry and
  // has to be refused.
  Fixture f(Atom("tref", Bytes().u32(4).code("tmcd")));
  EXPECT_EQ(tref.Read(f.buffer), QuickTimeAtom::NotEnoughData);
}

TEST(NewMovie, Defaults) {
  MovieAtom movie;
  // The values are 1.0 in three fixed-point forms: 0x10000 is 16.16, 0x100 is 8.8 and 0x40000000,
  // the last matrix element, is 2.30.
  EXPECT_EQ(movie.movieHeader.PreferredRate, 0x10000);
  EXPECT_EQ(movie.movieHeader.PreferredVolume, 0x100);
  EXPECT_EQ(movie.movieHeader.Matrix[8], 0x40000000);
  EXPECT_EQ(movie.movieHeader.NextTrackNumber, 1u);
  EXPECT_NE(movie.movieHeader.creationTime, 0u);
  // 8 bytes of moov header and a 108-byte movie header; there are no tracks yet.
  EXPECT_EQ(movie.Size(), 116u);
  TrackAtom track(7);
  EXPECT_EQ(track.trackHeader.TrackID, 7u);
  EXPECT_EQ(track.trackHeader.flags[2], 0x0F);
  EXPECT_EQ(track.trackHeader.Volume, 0x100);
  EXPECT_NE(track.media.mediaHeader.creationTime, 0u);
}

// The count is taken from the list, so it matches the entries. A test that needs a wrong count
// builds the atom by hand. An empty list gives 8 + 4 + 4 = 16 bytes.
Bytes Dref(std::initializer_list<Bytes> entries) {
  Bytes body = Bytes().u8(0).raw({0, 0, 0}).u32(static_cast<uint32_t>(entries.size()));
  for (const Bytes& entry : entries) {
    body.append(entry);
  }
  return Atom("dref", body);
}

TEST(MediaInformation, VideoWithoutHandlerGetsTheDefault) {
  const Bytes vmhd =
      Bytes().u32(20).code("vmhd").u8(0).raw({0, 0, 1}).u16(0x40).u16(0x8000).u16(0x8000).u16(0x8000);
  VideoMediaInformationAtom minf;
  ReadWhole(minf, Atom("minf", vmhd).data);
  const std::vector<uint8_t> bytes = Written(minf);
  // The input had no hdlr, yet one for "vide" is written after the vmhd, which makes the atom 33
  // bytes longer than what was read.
  EXPECT_EQ(bytes, Atom("minf", Bytes().append(vmhd).append(Hdlr("vide"))).data);
}

// The required child has to be present and, in gmhd and dinf, has to come first. This is stricter
// than in a track, where the order is free.
TEST(MediaInformation, RequiredHeadersAndDirectChildren) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Held through the base class, so that one loop can call Read on atoms of different classes.
    std::unique_ptr<QuickTimeAtom> atom;
  };
  const Bytes gmin = Bytes().u32(24).code("gmin").zeros(16);
  const Bytes tmcd = Atom("tmcd", Bytes().u32(40).code("tcmi").zeros(32));
  Case cases[] = {
      {"video without vmhd", Atom("minf", Hdlr("vide")), std::make_unique<VideoMediaInformationAtom>()},
      {"sound without smhd", Atom("minf", Hdlr("soun")), std::make_unique<SoundMediaInformationAtom>()},
      {"gmhd with tmcd first", Atom("gmhd", Bytes().append(tmcd).append(gmin)),
       std::make_unique<BaseMediaInformationHeaderAtom>()},
      {"dinf with dref second", Atom("dinf", Bytes().append(Atom("free", Bytes())).append(Dref({}))),
       std::make_unique<DataInformationAtom>()},
      {"dref entry of another kind", Dref({Bytes().u32(12).code("abcd").u32(1)}),
       std::make_unique<DataReferenceAtom>()},
      {"dref count beyond its entries", Atom("dref", Bytes().u32(0).u32(2).u32(12).code("alis").u32(1)),
       std::make_unique<DataReferenceAtom>()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    EXPECT_EQ(c.atom->Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(MediaInformation, BaseWithoutHeaderKeepsItsHeader) {
  BaseMediaInformationAtom minf;
  // Set before the read, to show that a minf without a gmhd leaves the header's values alone and
  // does not reset them.
  minf.baseHeader.baseMediaInfo.Balance = 77;
  Fixture f(Atom("minf", Hdlr("meta")));
  ASSERT_EQ(minf.ReadAs(f.buffer, FourCC("meta")), 0u);
  EXPECT_EQ(minf.baseHeader.baseMediaInfo.Balance, 77);
  ASSERT_TRUE(minf.handler);
  EXPECT_EQ(minf.handler->ComponentSubype, FourCC("meta"));
}

TEST(DataReference, SizesAndBuilder) {
  DataReferenceAtom dref;
  EXPECT_EQ(Written(dref), Dref({}).data);
  EXPECT_EQ(dref.Size(), 16u);
  // Kind 0 adds an "alis" entry. Without data it is 12 bytes, 8 of header and 4 of version and
  // flags, so the atom grows from 16 to 28.
  EXPECT_EQ(dref.AddDataReference(0, nullptr, 0), 0u);
  EXPECT_EQ(dref.Size(), 28u);
  EXPECT_EQ(Written(dref), Dref({Bytes().u32(12).code("alis").u32(1)}).data);
  const uint8_t url[] = {'x', 0};
  EXPECT_EQ(dref.AddDataReference(2, url, sizeof url), 0u);
  EXPECT_EQ(dref.DataReferences[1].type, FourCC("url "));
  // An unknown kind is refused before anything is added: the count below is still 2.
  EXPECT_EQ(dref.AddDataReference(4, nullptr, 0), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(dref.NumberOfEntries, 2u);
  ExpectRoundTrip<DataReferenceAtom>(Written(dref));
  // The count now claims one entry more than the list holds, and writing has to fail rather than
  // put out a count that doesn't match.
  dref.NumberOfEntries = 3;
  EXPECT_EQ(WriteInto(dref).error, QuickTimeAtom::NoRoom);
}

// One call builds the handler, the data reference and the sample tables of a timecode track. 30000
// and 1001 with 30 frames describe 30000 / 1001, about 29.97 frames a second.
TEST(TimeCodeInitialisation, BuildsTheTimecodeMedia) {
  BaseMediaInformationAtom minf;
  ASSERT_EQ(minf.InitializeForTimeCode(30000, 1001, 30), 0u);
  ASSERT_TRUE(minf.baseHeader.timeCodeHandler);
  ASSERT_TRUE(minf.handler);
  EXPECT_EQ(minf.handler->ComponentType, FourCC("dhlr"));
  EXPECT_EQ(minf.handler->ComponentSubype, FourCC("alis"));
  EXPECT_EQ(minf.handler->Size(), 33u);
  ASSERT_TRUE(minf.dataInformation);
  ASSERT_EQ(minf.dataInformation->dataReference.DataReferences.size(), 1u);
  EXPECT_EQ(minf.dataInformation->dataReference.DataReferences[0].Size(), 12u);
  ASSERT_TRUE(minf.sampleTable);
  EXPECT_EQ(minf.sampleTable->mediaType, FourCC("tmcd"));
  EXPECT_EQ(minf.sampleTable->sampleDescriptionAtom.SampleDescriptionTable.size(), 1u);
  ASSERT_TRUE(minf.sampleTable->timeToSampleAtom);
  EXPECT_TRUE(minf.sampleTable->timeToSampleAtom->TimeToSampleTable.empty());
  // The media is already built, so a second call is refused.
  EXPECT_EQ(minf.InitializeForTimeCode(30000, 1001, 30), QuickTimeAtom::WrongState);

  // Written and read back as a timecode media, byte for byte.
  const std::vector<uint8_t> bytes = Written(minf);
  BaseMediaInformationAtom back;
  // The braces matter: with round brackets the line would declare a function named f.
  Fixture f{std::vector<uint8_t>(bytes)};
  // The kind of media is passed in by the caller. The handler inside this minf says "alis", so it
  // could not be told from there.
  ASSERT_EQ(back.ReadAs(f.buffer, FourCC("tmcd")), 0u);
  EXPECT_EQ(Written(back), bytes);

  BaseMediaInformationAtom withHandler;
  // A timecode handler alone is enough to refuse the call, and nothing is built: the sample table
  // stays null.
  withHandler.baseHeader.timeCodeHandler = std::make_unique<TimeCodeMediaHandlerAtom>();
  EXPECT_EQ(withHandler.InitializeForTimeCode(30000, 1001, 30), QuickTimeAtom::NotAllowed);
  EXPECT_FALSE(withHandler.sampleTable);
}

TEST(MediaInformationCopy, BaseCopyIsDeep) {
  BaseMediaInformationAtom minf;
  minf.InitializeForTimeCode(25, 1, 25);
  // Makes the name null, so that the copy can be checked for keeping it null.
  minf.baseHeader.timeCodeHandler->timeCodeMediaInformation.Name.Reset();
  BaseMediaInformationAtom copy(minf);
  EXPECT_TRUE(copy.baseHeader.timeCodeHandler->timeCodeMediaInformation.Name.IsNull());
  // Different objects but equal bytes: the copy has its own sample table with the same content.
  EXPECT_NE(copy.sampleTable.get(), minf.sampleTable.get());
  EXPECT_EQ(Written(copy), Written(minf));
  BaseMediaInformationAtom empty;
  empty.baseHeader.baseMediaInfo.GraphicsMode = 3;
  // Children that are null have to stay null in the copy, while plain header values such as the 3
  // are carried over.
  BaseMediaInformationAtom emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.handler);
  EXPECT_FALSE(emptyCopy.sampleTable);
  EXPECT_EQ(emptyCopy.baseHeader.baseMediaInfo.GraphicsMode, 3);
}

}  // namespace
}  // namespace qttest
