// A real movie: tests/data/tiny.mov, two frames of 32x32 H.264 video, 0.1 s of
// 16-bit PCM sound and a timecode track, made with
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=10:duration=0.2
//          -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.1
//          -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le
//          -timecode 01:00:00:00 -map_metadata -1 -fflags +bitexact
//          -flags:v +bitexact -flags:a +bitexact tiny.mov
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "QuickTimeAtomFactory.h"
#include "atom_fixture.h"
#include "atom_tree_walk.h"
#include "quicktime64/QuickTimeMediaInformation.h"

namespace qttest {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MovieFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = ReadFile(std::string(QT_TEST_DATA) + "/tiny.mov");
    ASSERT_EQ(file_.size(), 4746u);
  }

  // The top-level atoms, found from their headers alone.
  std::vector<AtomHeader> Scan() const {
    std::vector<AtomHeader> atoms;
    auto readAt = [&](uint64_t offset, void* out, size_t count) {
      if (offset > file_.size() || count > file_.size() - offset) {
        return false;
      }
      std::memcpy(out, file_.data() + offset, count);
      return true;
    };
    EXPECT_EQ(ScanTopLevelAtoms(readAt, file_.size(), &atoms), QuickTimeAtom::NoError);
    return atoms;
  }

  template <typename T>
  std::vector<const T*> Find(const AtomTreeWalk& walk) const {
    std::vector<const T*> found;
    for (const WalkedAtom& walked : walk.atoms) {
      if (auto* atom = dynamic_cast<const T*>(walked.atom.get())) {
        found.push_back(atom);
      }
    }
    return found;
  }

  std::vector<uint8_t> file_;
};

TEST_F(MovieFile, TopLevelAtoms) {
  std::vector<AtomHeader> atoms = Scan();
  ASSERT_EQ(atoms.size(), 4u);
  const char* types[] = {"ftyp", "wide", "mdat", "moov"};
  for (size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(atoms[i].type, FourCC(types[i]));
  }
  EXPECT_EQ(atoms[3].End(), file_.size());

  // Read as a whole buffer, the media data is held by its header only.
  Fixture f(file_);
  std::vector<std::unique_ptr<QuickTimeAtom>> children;
  ASSERT_EQ(AtomFactory::ReadChildren(f.buffer, 0, file_.size(), 0, &children), QuickTimeAtom::NoError);
  ASSERT_EQ(children.size(), 4u);
  EXPECT_NE(dynamic_cast<MdatAtomPrefix*>(children[2].get()), nullptr);
  EXPECT_EQ(children[2]->start, atoms[2].start);
}

TEST_F(MovieFile, WalksTheMovieAtom) {
  const AtomHeader moov = Scan().back();
  // The movie atom alone, as the movie reader loads it.
  Fixture f(std::vector<uint8_t>(file_.begin() + static_cast<long>(moov.start), file_.end()));
  AtomTreeWalk walk;
  ASSERT_EQ(walk.Walk(f.buffer, moov.size), QuickTimeAtom::NoError);
  EXPECT_EQ(f.buffer.position, moov.size);

  auto mvhd = Find<MovieHeaderAtom>(walk);
  ASSERT_EQ(mvhd.size(), 1u);
  EXPECT_EQ(mvhd[0]->TimeScale, 1000u);
  EXPECT_EQ(mvhd[0]->NextTrackNumber, 4u);
  EXPECT_EQ(mvhd[0]->Matrix[8], 0x40000000);

  auto tkhd = Find<TrackHeaderAtom>(walk);
  ASSERT_EQ(tkhd.size(), 3u);
  EXPECT_EQ(tkhd[0]->TrackID, 1u);
  EXPECT_EQ(tkhd[0]->Width, 32 << 16);
  EXPECT_EQ(tkhd[0]->Height, 32 << 16);
  EXPECT_EQ(tkhd[1]->Volume, 0x0100);

  std::vector<uint32_t> mediaTypes;
  for (const WalkedAtom& walked : walk.atoms) {
    if (walked.parent == FourCC("mdia") && walked.atom->GetType() == FourCC("hdlr")) {
      mediaTypes.push_back(static_cast<const HandlerReferenceAtom&>(*walked.atom).ComponentSubype);
    }
  }
  EXPECT_EQ(mediaTypes, (std::vector<uint32_t>{FourCC("vide"), FourCC("soun"), FourCC("tmcd")}));

  auto mdhd = Find<MediaHeaderAtom>(walk);
  ASSERT_EQ(mdhd.size(), 3u);
  EXPECT_EQ(mdhd[1]->TimeScale, 8000u);

  EXPECT_EQ(Find<VideoMediaInformationHeaderAtom>(walk).size(), 1u);
  EXPECT_EQ(Find<SoundMediaInformationHeaderAtom>(walk).size(), 1u);
  EXPECT_EQ(Find<BaseMediaInfoAtom>(walk).size(), 1u);
  auto references = Find<DataReferenceAtom::DataReference>(walk);
  ASSERT_EQ(references.size(), 3u);
  EXPECT_EQ(references[0]->type, FourCC("url "));
  EXPECT_EQ(references[0]->flags[2], 1);

  auto timecode = Find<TimeCodeMediaHandlerAtom>(walk);
  ASSERT_EQ(timecode.size(), 1u);
  EXPECT_NE(Stringed(*timecode[0], 0).find("Name: Lucida Grande"), std::string::npos);

  auto pasp = Find<VideoSampleDescription::PixelAspectAtom>(walk);
  ASSERT_EQ(pasp.size(), 1u);
  EXPECT_EQ(pasp[0]->Width, 1u);

  ASSERT_EQ(walk.entries.size(), 3u);
  EXPECT_EQ(walk.entries[0]->DataFormat, FourCC("avc1"));
  EXPECT_EQ(walk.entries[0]->size, 147u);
  EXPECT_EQ(walk.entries[1]->DataFormat, FourCC("sowt"));
  EXPECT_EQ(walk.entries[2]->DataFormat, FourCC("tmcd"));

  // The avcC of the video entry and the tables are kept byte for byte.
  bool avcc = false;
  for (const WalkedAtom& walked : walk.atoms) {
    if (walked.atom->GetType() == FourCC("avcC")) {
      avcc = dynamic_cast<const UnparsedAtom*>(walked.atom.get()) != nullptr;
    }
  }
  EXPECT_TRUE(avcc);

  const std::string dump = walk.DumpAll();
  EXPECT_NE(dump.find("***** HandlerReferenceAtom Begin"), std::string::npos);
  EXPECT_NE(dump.find("ComponentName: "), std::string::npos);
}

}  // namespace
}  // namespace qttest
