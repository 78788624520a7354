// Dumps of the movie, track, media, edit and track-reference containers.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeMovie.h"

namespace qttest {
namespace {

// The block that an untouched media header prints: the markers stand at the given depth and the
// fields one level deeper. Several tests build their expected text from it, so a change to the
// header's dump has to be followed here.
std::string MediaHeaderLines(uint32_t depth) {
  return L(depth, "***** MediaHeaderAtom Begin") + TimesLines(depth + 1, 0, "mdhd", 0, "00 00 00", 0, 0) +
         L(depth + 1, "TimeScale: 0") + L(depth + 1, "Duration: 0") + L(depth + 1, "Language: 0") +
         L(depth + 1, "Quality: 0") + L(depth, "***** MediaHeaderAtom End");
}

TEST(MediaAtom, WithoutHandlerOrInformationDumpsItsHeaderOnly) {
  MediaAtom mdia;
  // The dump prints the stored size field. It is not worked out from the children: the EditAtom
  // below still shows 0 after it is given an edit list.
  mdia.size = 40;
  ExpectDump(mdia, 0,
             L(0, "***** MediaAtom Begin") + HeaderLines(1, 40, "mdia") + MediaHeaderLines(1) +
                 L(0, "***** MediaAtom End"));
}

TEST(EditAtom, WithAndWithoutEditList) {
  EditAtom edts;
  ExpectDump(edts, 0, L(0, "***** EditAtom Begin") + HeaderLines(1, 0, "edts") + L(0, "***** EditAtom End"));
  edts.editList.reset(new EditListAtom());
  // The count is a field of its own beside the table, so it is set by hand to match the four
  // entries pushed below.
  edts.editList->NumberOfEntries = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    // 0x18000 is 1.5 in 16.16 fixed point (0x18000 / 0x10000) and is printed as 1.500000.
    edts.editList->EditListTable.push_back({1000 * (i + 1), i, 0x18000});
  }
  // Three entries share a line, so the fourth starts a second one.
  ExpectDump(edts, 0,
             L(0, "***** EditAtom Begin") + HeaderLines(1, 0, "edts") + L(1, "***** EditListAtom Begin") +
                 FlagsLines(2, 0, "elst", 0, "00 00 00") + L(2, "NumberOfEntries In Edit List Table: 4") +
                 L(2, "Edit List Table: (TrackDuration, MediaTime, MediaRate) ") +
                 L(3, "1000, 0, 1.500000  2000, 1, 1.500000  3000, 2, 1.500000  ") +
                 L(3, "4000, 3, 1.500000  ") + L(1, "***** EditListAtom End") + L(0, "***** EditAtom End"));
}

TEST(TrackReferenceAtom, ReferenceTypeShowsItsKindAndTrackIDs) {
  TrackReferenceAtom tref;
  tref.size = 20;
  TrackReferenceAtom::TrackReferenceTypeAtom tmcd(FourCC("tmcd"));
  tmcd.size = 12;
  tmcd.TrackID.push_back(2);
  tref.referenceTypes.push_back(tmcd);
  // Neither a size nor a track ID is set here, so this entry prints size 0 and has no TrackID
  // line.
  tref.referenceTypes.emplace_back(FourCC("chap"));
  ExpectDump(tref, 0,
             L(0, "***** TrackReferenceAtom Begin") + HeaderLines(1, 20, "tref") +
                 L(1, "***** TrackReferenceTypeAtom Begin") + HeaderLines(2, 12, "tmcd") +
                 L(2, "TrackID: 2") + L(1, "***** TrackReferenceTypeAtom End") +
                 L(1, "***** TrackReferenceTypeAtom Begin") + HeaderLines(2, 0, "chap") +
                 L(1, "***** TrackReferenceTypeAtom End") + L(0, "***** TrackReferenceAtom End"));
}

TEST(TrackAtom, ChildrenInOrder) {
  TrackAtom trak;
  // Attached before the edit and the media parts, yet printed last: the dump follows its own fixed
  // order of media, edit, track reference.
  trak.trackReference.reset(new TrackReferenceAtom());
  trak.edit.reset(new EditAtom());
  trak.media.handler.reset(new HandlerReferenceAtom());
  trak.media.handler->ComponentType = FourCC("mhlr");
  trak.media.handler->ComponentSubype = FourCC("vide");
  trak.media.handler->ComponentManufacturer = FourCC("appl");
  trak.media.mediaInformation.reset(new VideoMediaInformationAtom());
  const std::string text = Stringed(trak, 0);
  // Without zero bytes in any fourcc both forms are the same text.
  EXPECT_EQ(Printed(trak, 0), text);
  // Where several lines are joined into one string they must also be adjacent, so the EditAtom has
  // to begin right after the MediaAtom ends. Between separate strings other lines may stand.
  const std::string order[] = {L(0, "***** TrackAtom Begin") + HeaderLines(1, 0, "trak"),
                               L(1, "***** TrackHeaderAtom Begin"),
                               L(1, "***** MediaAtom Begin") + HeaderLines(2, 0, "mdia") +
                                   MediaHeaderLines(2) + L(2, "***** HandlerReferenceAtom Begin"),
                               L(2, "***** VideoMediaInformationAtom Begin"),
                               L(1, "***** MediaAtom End") + L(1, "***** EditAtom Begin"),
                               L(1, "***** TrackReferenceAtom Begin"),
                               L(0, "***** TrackAtom End")};
  // A fatal failure inside a helper returns from that helper alone. This wrapper makes it end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(ExpectInOrder(text, order));
}

TEST(MovieAtom, UnparsedChildrenFollowTheUserDataByFourCC) {
  MovieAtom moov;
  // The map key and the atom's own type field are separate, so both are given the same code.
  moov.unparsedAtoms[FourCC("free")].type = FourCC("free");
  moov.unparsedAtoms[FourCC("abcd")].type = FourCC("abcd");
  moov.userData.reset(new UserDataAtom());
  moov.tracks.emplace_back();
  moov.tracks.emplace_back();
  const std::string text = Stringed(moov, 0);
  EXPECT_EQ(Printed(moov, 0), text);
  // "free" was stored first but "abcd" comes out first, since the children are printed in the
  // order of their codes. The TrackAtom line stands twice, once for each track.
  const std::string order[] = {
      L(0, "***** MovieAtom Begin") + HeaderLines(1, 0, "moov") + L(1, "***** MovieHeaderAtom Begin"),
      L(1, "***** TrackAtom Begin"),
      L(1, "***** TrackAtom Begin"),
      L(1, "***** UserData Begin"),
      L(2, "Type: abcd"),
      L(2, "Type: free"),
      L(0, "***** MovieAtom End")};
  ASSERT_NO_FATAL_FAILURE(ExpectInOrder(text, order));
  // A null output has to be tolerated. There is no result to compare: that the call returns is the
  // test.
  moov.PrintToString(nullptr, 0);
}

TEST(MovieAtom, OwnsItsWholeTree) {
  // Built fully and destroyed; the sanitizer build checks every child is
  // released exactly once.
  MovieAtom moov;
  moov.userData.reset(new UserDataAtom());
  moov.userData->keymarkTagAtom.reset(new ZelkoKeymarkTagAtom());
  moov.userData->unparsedChildren[FourCC("abcd")].data = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    // This track is destroyed at the end of each pass, so the movie has to own the children by
    // then.
    TrackAtom track;
    track.edit.reset(new EditAtom());
    track.edit->editList.reset(new EditListAtom());
    track.trackReference.reset(new TrackReferenceAtom());
    track.trackReference->referenceTypes.emplace_back(FourCC("tmcd"));
    track.media.handler.reset(new HandlerReferenceAtom());
    track.media.handler->ComponentName.Assign("handler");
    // Held through a pointer to its own class because baseHeader and sampleTable are reached
    // through it. The reset further down hands ownership to the track, so it must not be deleted
    // here.
    auto* minf = new BaseMediaInformationAtom();
    minf->baseHeader.timeCodeHandler.reset(new TimeCodeMediaHandlerAtom());
    minf->sampleTable.reset(new SampleTableAtom());
    minf->sampleTable->sampleDescriptionAtom.SampleDescriptionTable.emplace_back(
        new TimeCodeSampleDescription());
    track.media.mediaInformation.reset(minf);
    moov.tracks.push_back(std::move(track));
  }
  EXPECT_EQ(moov.tracks.size(), 3u);
  // The name of the innermost atom in the text shows that the dump goes from the movie through
  // track, media and sample table down to the sample description.
  EXPECT_NE(Stringed(moov, 0).find("TimeCodeSampleDescription"), std::string::npos);
}

}  // namespace
}  // namespace qttest
