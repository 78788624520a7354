// Dumps of the sample table atoms.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace qttest {
namespace {

std::string Row(uint32_t depth, const std::vector<std::string>& entries) {
  std::string row = Indent(depth);
  for (const std::string& entry : entries) {
    row += entry;
  }
  return row + "\n";
}

// Ten places filled with zeros, then two blanks. A minus sign takes one of the ten places, so -1
// becomes "-000000001  ".
std::string Padded(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%010d  ", value);
  return text;
}

TEST(SampleSizeAtom, TwentyFiveSizesDumpInRowsOfTen) {
  SampleSizeAtom stsz;
  // Set by hand to fit the table: 12 header bytes, 8 for SampleSize and the count, 25 * 4 for the
  // entries. The dump shows this member as it stands, which is why atoms that leave it alone dump
  // a size of 0.
  stsz.size = 120;
  stsz.NumberOfEntries = 25;
  std::vector<std::string> rows[3];
  for (int i = 0; i < 25; ++i) {
    stsz.SampleSizeTable.push_back(1000 + i);
    // i / 10 moves on after ten entries, so the 25 sizes fall into rows of 10, 10 and 5.
    rows[i / 10].push_back(Padded(1000 + i));
  }
  ExpectDump(stsz, 0,
             L(0, "***** SampleSizeAtom Begin") + FlagsLines(1, 120, "stsz", 0, "00 00 00") +
                 L(1, "SampleSize: 0") + L(1, "NumberOfEntries: 25") + L(1, "SampleSizeTable: ") +
                 Row(2, rows[0]) + Row(2, rows[1]) + Row(2, rows[2]) + L(0, "***** SampleSizeAtom End"));
  EXPECT_EQ(Padded(1234), "0000001234  ");
}

TEST(SampleSizeAtom, SharedSizeHasNoRows) {
  SampleSizeAtom stsz;
  stsz.SampleSize = 2048;
  // With a shared size the count can be 300 while SampleSizeTable stays empty. The heading is
  // still dumped, with no row and no blank line after it.
  stsz.NumberOfEntries = 300;
  ExpectDump(stsz, 1,
             L(1, "***** SampleSizeAtom Begin") + FlagsLines(2, 0, "stsz", 0, "00 00 00") +
                 L(2, "SampleSize: 2048") + L(2, "NumberOfEntries: 300") + L(2, "SampleSizeTable: ") +
                 L(1, "***** SampleSizeAtom End"));
}

TEST(SampleSizeAtom, ValuesAboveTheSignedRangeShowNegative) {
  SampleSizeAtom stsz;
  // The dump formats the shared size and the entries as signed 32-bit numbers: 0x80000000 shows as
  // -2147483648, and the entry 0xFFFFFFFF as -1 filled to ten places.
  stsz.SampleSize = 0x80000000u;
  stsz.NumberOfEntries = 1;
  stsz.SampleSizeTable.push_back(0xFFFFFFFFu);
  const std::string text = Stringed(stsz, 0);
  EXPECT_NE(text.find(L(1, "SampleSize: -2147483648")), std::string::npos);
  EXPECT_NE(text.find(L(2, "-000000001  ")), std::string::npos);
}

TEST(ChunkOffsetAtom, SameRowsForBothWidths) {
  ChunkOffsetAtom stco;
  EXPECT_EQ(stco.type, FourCC("stco"));
  stco.NumberOfEntries = 2;
  // 0x123456789 is 4886718345 and needs more than 32 bits. Offsets are filled to twelve places,
  // not ten, and the value is shown whole even when the type is stco.
  stco.ChunkOffsetTable = {4096, 0x123456789ull};
  ChunkOffsetAtom co64 = stco;
  co64.type = ChunkOffsetAtom::fourccs[1];
  const std::string rows = L(1, "NumberOfEntries: 2") + L(1, "ChunkOffsetTable: ") +
                           Row(2, {"000000004096  ", "004886718345  "}) + L(0, "***** ChunkOffsetAtom End");
  ExpectDump(stco, 0, L(0, "***** ChunkOffsetAtom Begin") + FlagsLines(1, 0, "stco", 0, "00 00 00") + rows);
  ExpectDump(co64, 0, L(0, "***** ChunkOffsetAtom Begin") + FlagsLines(1, 0, "co64", 0, "00 00 00") + rows);
}

TEST(SyncSampleAtom, MembersDumpAscending) {
  SyncSampleAtom stss;
  stss.NumberOfEntries = 3;
  // The order of assignment is lost: the table keeps its members sorted, so 61, 1, 31 dumps as 1,
  // 31, 61.
  stss.SyncSampleTable = {61, 1, 31};
  ExpectDump(stss, 0,
             L(0, "***** SyncSampleAtom Begin") + FlagsLines(1, 0, "stss", 0, "00 00 00") +
                 L(1, "NumberOfEntries: 3") + L(1, "SyncSampleTable: ") +
                 Row(2, {Padded(1), Padded(31), Padded(61)}) + L(0, "***** SyncSampleAtom End"));
}

TEST(SampleDependenciesAtom, FormsDifferInTheirEntryFormat) {
  SampleDependenciesAtom sdtp;
  sdtp.SampleDependenciesTable = {32, 16};
  const std::string head = L(0, "***** SampleDependenciesAtom Begin") +
                           FlagsLines(1, 0, "sdtp", 0, "00 00 00") +
                           L(1, "SampleDependenciesTable: (Dependency)");
  const std::string tail = L(0, "***** SampleDependenciesAtom End");
  // Standard output gets the bare number and a comma, the string gets the ten-place number, so one
  // expected text cannot serve both.
  EXPECT_EQ(Printed(sdtp, 0), head + Row(2, {"32, ", "16, "}) + tail);
  EXPECT_EQ(Stringed(sdtp, 0), head + Row(2, {Padded(32), Padded(16)}) + tail);
}

TEST(SampleDescriptionAtom, EntriesDumpTwoLevelsDeeper) {
  SampleDescriptionAtom stsd;
  // The dump prints this number but walks the three slots of the table. A walk that stopped after
  // two would end at the null slot and miss the second description.
  stsd.NumberOfEntries = 2;
  stsd.SampleDescriptionTable.emplace_back(new ZelkoMetadataSampleDescription());
  stsd.SampleDescriptionTable.emplace_back(nullptr);  // an empty slot is passed over
  stsd.SampleDescriptionTable.emplace_back(new ZelkoMetadataSampleDescription());
  const std::string entry =
      L(2, "***** ZelkoMetadataSampleDescription Begin") + L(2, "***** SampleDescriptionCF Begin") +
      L(3, "Size: 0") + L(3, "DataFormat: LGHD") + L(3, "Reserved: 000000") + L(3, "DataReferenceIndex: 1") +
      L(2, "***** SampleDescriptionCF End") + L(2, "***** ZelkoMetadataSampleDescription End");
  ExpectDump(stsd, 0,
             L(0, "***** SampleDescriptionAtom Begin") + FlagsLines(1, 0, "stsd", 0, "00 00 00") +
                 L(1, "NumberOfEntries: 2") + L(1, "SampleDescriptionTable: ") + entry + entry +
                 L(0, "***** SampleDescriptionAtom End"));
  SampleDescriptionAtom empty;
  ExpectDump(empty, 0,
             L(0, "***** SampleDescriptionAtom Begin") + FlagsLines(1, 0, "stsd", 0, "00 00 00") +
                 L(1, "NumberOfEntries: 0") + L(1, "SampleDescriptionTable: ") +
                 L(0, "***** SampleDescriptionAtom End"));
}

TEST(SampleTableAtom, DumpsItsTablesInOrder) {
  SampleTableAtom stbl;
  // The test creates just these two children. The description, size and chunk offset blocks are
  // expected as well, because a new table already has them.
  stbl.syncSampleAtom.reset(new SyncSampleAtom());
  stbl.sampleDependenciesAtom.reset(new SampleDependenciesAtom());
  const std::string text = Stringed(stbl, 0);
  const char* order[] = {"***** SampleTableAtom Begin", "***** SampleDescriptionAtom Begin",
                         "***** SampleSizeAtom Begin",  "***** ChunkOffsetAtom Begin",
                         "***** SyncSampleAtom Begin",  "***** SampleDependenciesAtom Begin",
                         "***** SampleTableAtom End"};
  size_t at = 0;
  for (const char* line : order) {
    SCOPED_TRACE(line);
    // Searching from the previous hit turns this into a check of order: a block dumped too early
    // lies before `at` and is not found.
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  SampleTableAtom bare;
  EXPECT_EQ(Stringed(bare, 0).find("SyncSampleAtom"), std::string::npos);
}

}  // namespace
}  // namespace qttest
