/*
 * Prints the tables of an stbl atom as indented text through a DumpWriter. SampleTableAtom::Dump
 * drives the output: it opens a block, prints its base atom part, then hands the same writer to
 * its child tables one level deeper. A child table prints its own base part and rows and closes
 * the block at the depth where it opened it. Entries made of several numbers have a Dump of their
 * own, shared by the table rows and the Print helpers. The atoms stay const throughout and keep no
 * dump state.
 */
#include "quicktime64/QuickTimeSampleTable.h"

#include <cinttypes>
#include <iterator>

#include "AtomIO.h"

namespace LumagridQuickTime64Atom {

// The order matters: SampleTableAtom::Read looks for index 0, the form with 32-bit offsets, and
// tries index 1, the 64-bit form, when the first is absent.
const uint32_t ChunkOffsetAtom::fourccs[2] = {FourCC("stco"), FourCC("co64")};

void SampleDescriptionAtom::Dump(DumpWriter& out, uint32_t depth) const {
  // Begin and End take the atom's own depth, its fields sit one level deeper and its entries two.
  // Begin and End must get the same depth and name.
  const uint32_t d = depth + 1;
  out.Begin(depth, "SampleDescriptionAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  // The cast matches %d, so a count of 2^31 or more prints as a negative number.
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "SampleDescriptionTable: ");
  for (const auto& entry : SampleDescriptionTable) {
    // Empty slots are skipped, so fewer entries may be printed than the count above says.
    if (entry) {
      entry->Dump(out, depth + 2);
    }
  }
  out.End(depth, "SampleDescriptionAtom");
}

void SampleSizeAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SampleSizeAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "SampleSize: %d", static_cast<int32_t>(SampleSize));
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "SampleSizeTable: ");
  // Rows follow the vector's length, not NumberOfEntries. With a shared SampleSize the count can
  // be nonzero while the vector is empty.
  DumpTableRows(out, depth, SampleSizeTable.size(), [&](uint64_t i) {
    out.Format("%010d  ", static_cast<int32_t>(SampleSizeTable[static_cast<size_t>(i)]));
  });
  out.End(depth, "SampleSizeAtom");
}

void SyncSampleAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SyncSampleAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "SyncSampleTable: ");
  // The callback ignores its index and advances this iterator instead. That relies on
  // DumpTableRows calling it once per entry; one call too many would dereference end().
  auto member = SyncSampleTable.begin();
  DumpTableRows(out, depth, SyncSampleTable.size(), [&](uint64_t) {
    out.Format("%010d  ", static_cast<int32_t>(*member));
    ++member;
  });
  out.End(depth, "SyncSampleAtom");
}

void ChunkOffsetAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "ChunkOffsetAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "ChunkOffsetTable: ");
  DumpTableRows(out, depth, ChunkOffsetTable.size(), [&](uint64_t i) {
    // PRIu64 supplies the right length modifier for uint64_t on each platform. Twelve digits is a
    // minimum width: 4096 prints as 000000004096, and longer values are not cut.
    out.Format("%012" PRIu64 "  ", ChunkOffsetTable[static_cast<size_t>(i)]);
  });
  out.End(depth, "ChunkOffsetAtom");
}

void SampleDependenciesAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "SampleDependenciesAtom");
  QuickTimeAtomStandardToFlags::Dump(out, depth + 1);
  out.Line(depth + 1, "SampleDependenciesTable: (Dependency)");
  // The two forms differ here: the stream form lists the bytes as "%d, ", the
  // string form as ten-digit numbers.
  DumpTableRows(out, depth, SampleDependenciesTable.size(), [&](uint64_t i) {
    const int dependency = SampleDependenciesTable[static_cast<size_t>(i)];
    if (out.IsText()) {
      out.Format("%010d  ", dependency);
    } else {
      out.Format("%d, ", dependency);
    }
  });
  out.End(depth, "SampleDependenciesAtom");
}

namespace {

template <typename Entry>
void PrintEntry(const Entry& entry) {
  DumpWriter out(stdout);
  entry.Dump(out);
}

template <typename Entry>
void PrintEntryToString(const Entry& entry, std::string* text) {
  // A null target makes the call do nothing, and no writer is created for it.
  if (text != nullptr) {
    DumpWriter out(text);
    entry.Dump(out);
  }
}

}  // namespace

// The two trailing spaces separate neighbouring entries in a table row. A run of 30 samples
// lasting 1001 each prints as "30,1001  ".
void TimeToSampleAtom::TimeToSampleTableEntry::Dump(DumpWriter& out) const {
  out.Format("%d,%d  ", static_cast<int32_t>(SampleCount), static_cast<int32_t>(SampleDuration));
}
void TimeToSampleAtom::TimeToSampleTableEntry::Print() const {
  PrintEntry(*this);
}
void TimeToSampleAtom::TimeToSampleTableEntry::PrintToString(std::string* text) const {
  PrintEntryToString(*this, text);
}

// The signed cast makes a delta with its top bit set print as negative: 0xFFFFFFFE shows as -2.
void CompositionOffsetsAtom::CompositionOffsetsTableEntry::Dump(DumpWriter& out) const {
  out.Format("%d,%d  ", static_cast<int32_t>(SampleCount), static_cast<int32_t>(SampleDelta));
}
void CompositionOffsetsAtom::CompositionOffsetsTableEntry::Print() const {
  PrintEntry(*this);
}
void CompositionOffsetsAtom::CompositionOffsetsTableEntry::PrintToString(std::string* text) const {
  PrintEntryToString(*this, text);
}

// Chunk and description numbers count from 1, so "1,5,1  " means five samples per chunk from the
// first chunk on, using the first description.
void SampleToChunkAtom::SampleToChunkTableEntry::Dump(DumpWriter& out) const {
  out.Format("%d,%d,%d  ", static_cast<int32_t>(FirstChunk), static_cast<int32_t>(SamplesPerChunk),
             static_cast<int32_t>(SampleDescriptionID));
}
void SampleToChunkAtom::SampleToChunkTableEntry::Print() const {
  PrintEntry(*this);
}
void SampleToChunkAtom::SampleToChunkTableEntry::PrintToString(std::string* text) const {
  PrintEntryToString(*this, text);
}

void TimeToSampleAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "TimeToSampleAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "TimeToSampleTable: (Sample Count, Sample Duration)");
  DumpTableRows(out, depth, TimeToSampleTable.size(),
                [&](uint64_t i) { TimeToSampleTable[static_cast<size_t>(i)].Dump(out); });
  out.End(depth, "TimeToSampleAtom");
}

void CompositionOffsetsAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "CompositionOffsetsAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "CompositionOffsetsTable: (Sample Count, Sample Delta)");
  DumpTableRows(out, depth, CompositionOffsetsTable.size(),
                [&](uint64_t i) { CompositionOffsetsTable[static_cast<size_t>(i)].Dump(out); });
  out.End(depth, "CompositionOffsetsAtom");
}

void SampleToChunkAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SampleToChunkAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "SampleToChunkTable: (FirstChunk, SamplesPerChunk, SampleDescriptionID)");
  DumpTableRows(out, depth, SampleToChunkTable.size(),
                [&](uint64_t i) { SampleToChunkTable[static_cast<size_t>(i)].Dump(out); });
  out.End(depth, "SampleToChunkAtom");
}

void SampleTableAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "SampleTableAtom");
  // The plain QuickTimeAtom part is printed here, since stbl is a bare container without the
  // version and flags its children carry.
  QuickTimeAtom::Dump(out, depth + 1);
  sampleDescriptionAtom.Dump(out, depth + 1);
  sampleSizeAtom.Dump(out, depth + 1);
  sampleToChunkAtom.Dump(out, depth + 1);
  chunkOffsetAtom.Dump(out, depth + 1);
  // Borrowed pointers in the order Write emits these tables; the unique_ptr members keep
  // ownership. A table the track lacks is null here and leaves no trace in the dump.
  const QuickTimeAtom* optional[] = {timeToSampleAtom.get(), syncSampleAtom.get(),
                                     compositionOffsetsAtom.get(), sampleDependenciesAtom.get()};
  for (const QuickTimeAtom* table : optional) {
    if (table != nullptr) {
      table->Dump(out, depth + 1);
    }
  }
  out.End(depth, "SampleTableAtom");
}

}  // namespace LumagridQuickTime64Atom
