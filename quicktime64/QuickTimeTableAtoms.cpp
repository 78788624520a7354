// Reading, sizing and writing of the table atoms, and the run operations of
// the time-to-sample and sample-to-chunk tables.
#include <cstring>

#include "AtomIO.h"
#include "quicktime64/QuickTimeMovie.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::Fail;

// Reads `count` fields of 4 bytes into `fields`, all or none: the position goes
// back to the entry's start when one does not fit.
QuickTimeAtom::Error ReadEntryFields(FileBuffer& buffer, uint32_t* const* fields, size_t count) {
  // With 6 bytes left and two fields to read, the first is stored and the second fails. The
  // position returns to the entry's start, but the first destination keeps its new value.
  const uint64_t at = buffer.position;
  for (size_t i = 0; i < count; ++i) {
    if (!io::TakeU32(buffer, fields[i])) {
      return Fail(buffer, at);
    }
  }
  return QuickTimeAtom::NoError;
}

// The counted-table read shared by stts, ctts, stsc and elst: `Entry::Read`
// for each entry, appended one at a time.
template <typename Atom, typename Entry>
QuickTimeAtom::Error ReadRunTable(Atom& atom, FileBuffer& buffer, uint32_t fourcc, uint32_t* count,
                                  std::vector<Entry>* table) {
  // A short table rewinds to this point, past the header and all entries already taken, and not
  // just to the start of the entry that failed.
  const uint64_t at = buffer.position;
  if (!io::ReadTableHeader(atom, buffer, fourcc, count)) {
    return QuickTimeAtom::NotEnoughData;
  }
  // Cleared only once the header is accepted, so a header failure leaves the old entries. A later
  // failure leaves those read so far: a count of 3 followed by 20 bytes gives two 8-byte entries,
  // then Fail.
  table->clear();
  for (uint32_t i = 0; i < *count; ++i) {
    Entry entry;
    if (entry.Read(buffer) != QuickTimeAtom::NoError) {
      return Fail(buffer, at);
    }
    // The table grows with the data actually read. Reserving *count up front would let a large
    // declared count allocate memory the buffer cannot fill.
    table->push_back(entry);
  }
  return io::FinishTable(buffer, at, atom.size, table->size(), *count);
}

// Hands both the stored count and the real table size to the header step, so code that changes a
// table has to keep NumberOfEntries in step with it. Entries follow in vector order, and an empty
// table adds nothing after the header.
template <typename Atom, typename Entry>
QuickTimeAtom::Error WriteRunTable(Atom& atom, FileBuffer& buffer, uint32_t count,
                                   const std::vector<Entry>& table) {
  if (io::WriteTableHeader(atom, buffer, count, table.size()) != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  for (const Entry& entry : table) {
    if (entry.Write(buffer) != QuickTimeAtom::NoError) {
      return QuickTimeAtom::NoRoom;
    }
  }
  return QuickTimeAtom::NoError;
}

}  // namespace

QuickTimeAtom::Error TimeToSampleAtom::TimeToSampleTableEntry::Read(FileBuffer& buffer) {
  // The array order is the field order in the file. It has to match the U32 chain in Write, or a
  // table would change when read and written back.
  uint32_t* const fields[] = {&SampleCount, &SampleDuration};
  return ReadEntryFields(buffer, fields, 2);
}

QuickTimeAtom::Error TimeToSampleAtom::TimeToSampleTableEntry::Write(FileBuffer& buffer) const {
  return io::Writer(buffer).U32(SampleCount).U32(SampleDuration).Result();
}

QuickTimeAtom::Error TimeToSampleAtom::Read(FileBuffer& buffer) {
  return ReadRunTable(*this, buffer, FourCC("stts"), &NumberOfEntries, &TimeToSampleTable);
}

QuickTimeAtom::Error TimeToSampleAtom::Write(FileBuffer& buffer) {
  return WriteRunTable(*this, buffer, NumberOfEntries, TimeToSampleTable);
}

uint64_t TimeToSampleAtom::Size() const {
  // The first 8 bytes are version and flags (4) and the entry count (4); each run adds 8. Two runs
  // give HeaderLength() + 24. The size is widened so that the product is computed in 64 bits.
  return HeaderLength() + 8 + 8 * uint64_t{TimeToSampleTable.size()};
}

// Extends the last run when the duration matches, otherwise appends a run. Earlier runs are not
// searched, since that would change the sample order: adding (3, 100), (2, 100), (1, 200), (4,
// 100) to an empty table gives 5 at 100, 1 at 200, 4 at 100.
QuickTimeAtom::Error TimeToSampleAtom::AddSamples(uint32_t count, uint32_t duration) {
  if (!TimeToSampleTable.empty() && TimeToSampleTable.back().SampleDuration == duration) {
    TimeToSampleTable.back().SampleCount += count;
    return NoError;
  }
  TimeToSampleTableEntry entry;
  entry.SampleCount = count;
  entry.SampleDuration = duration;
  TimeToSampleTable.push_back(entry);
  // The count is of runs, not samples, so the merging branch above leaves it alone.
  ++NumberOfEntries;
  return NoError;
}

QuickTimeAtom::Error CompositionOffsetsAtom::CompositionOffsetsTableEntry::Read(FileBuffer& buffer) {
  // Both fields are kept as raw 32-bit words. A stored delta of -1 appears here as 4294967295, and
  // Write puts the same bits back.
  uint32_t* const fields[] = {&SampleCount, &SampleDelta};
  return ReadEntryFields(buffer, fields, 2);
}

QuickTimeAtom::Error CompositionOffsetsAtom::CompositionOffsetsTableEntry::Write(FileBuffer& buffer) const {
  return io::Writer(buffer).U32(SampleCount).U32(SampleDelta).Result();
}

QuickTimeAtom::Error CompositionOffsetsAtom::Read(FileBuffer& buffer) {
  return ReadRunTable(*this, buffer, FourCC("ctts"), &NumberOfEntries, &CompositionOffsetsTable);
}

QuickTimeAtom::Error CompositionOffsetsAtom::Write(FileBuffer& buffer) {
  return WriteRunTable(*this, buffer, NumberOfEntries, CompositionOffsetsTable);
}

uint64_t CompositionOffsetsAtom::Size() const {
  return HeaderLength() + 8 + 8 * uint64_t{CompositionOffsetsTable.size()};
}

QuickTimeAtom::Error EditListAtom::EditListTableEntry::Read(FileBuffer& buffer) {
  uint32_t* const fields[] = {&TrackDuration, &MediaTime, &MediaRate};
  return ReadEntryFields(buffer, fields, 3);
}

QuickTimeAtom::Error EditListAtom::EditListTableEntry::Write(FileBuffer& buffer) const {
  return io::Writer(buffer).U32(TrackDuration).U32(MediaTime).U32(MediaRate).Result();
}

QuickTimeAtom::Error EditListAtom::Read(FileBuffer& buffer) {
  return ReadRunTable(*this, buffer, FourCC("elst"), &NumberOfEntries, &EditListTable);
}

QuickTimeAtom::Error EditListAtom::Write(FileBuffer& buffer) {
  return WriteRunTable(*this, buffer, NumberOfEntries, EditListTable);
}

uint64_t EditListAtom::Size() const {
  // The total sums what each entry reports for itself instead of multiplying by a fixed width. An
  // empty list comes to HeaderLength() + 8.
  uint64_t total = HeaderLength() + 8;
  for (const EditListTableEntry& entry : EditListTable) {
    total += entry.Size();
  }
  return total;
}

QuickTimeAtom::Error SampleToChunkAtom::SampleToChunkTableEntry::Read(FileBuffer& buffer) {
  uint32_t* const fields[] = {&FirstChunk, &SamplesPerChunk, &SampleDescriptionID};
  return ReadEntryFields(buffer, fields, 3);
}

QuickTimeAtom::Error SampleToChunkAtom::SampleToChunkTableEntry::Write(FileBuffer& buffer) const {
  return io::Writer(buffer).U32(FirstChunk).U32(SamplesPerChunk).U32(SampleDescriptionID).Result();
}

QuickTimeAtom::Error SampleToChunkAtom::Read(FileBuffer& buffer) {
  // Drops the position FindChunk remembered before the table is replaced, so a lookup after this
  // read, even a failed one, does not start from a run of the old table.
  cursor_.Store(RunPosition());
  return ReadRunTable(*this, buffer, FourCC("stsc"), &NumberOfEntries, &SampleToChunkTable);
}

QuickTimeAtom::Error SampleToChunkAtom::Write(FileBuffer& buffer) {
  return WriteRunTable(*this, buffer, NumberOfEntries, SampleToChunkTable);
}

uint64_t SampleToChunkAtom::Size() const {
  return HeaderLength() + 8 + 12 * uint64_t{SampleToChunkTable.size()};
}

// A run records only where it starts, so a chunk with the same sample count as the last run just
// advances NextChunk. With NextChunk at 1, adding chunks of 5, 5 and 3 samples gives two runs,
// starting at chunks 1 and 3.
QuickTimeAtom::Error SampleToChunkAtom::AddChunk(uint32_t samples) {
  if (!SampleToChunkTable.empty() && SampleToChunkTable.back().SamplesPerChunk == samples) {
    ++NextChunk;
    return NoError;
  }
  SampleToChunkTableEntry entry;
  entry.FirstChunk = NextChunk;
  entry.SamplesPerChunk = samples;
  entry.SampleDescriptionID = 1;
  SampleToChunkTable.push_back(entry);
  ++NextChunk;
  ++NumberOfEntries;
  return NoError;
}

// Turns a zero-based sample index into a chunk number, numbered as in FirstChunk, and a zero-based
// index within that chunk. With runs (first 1, 5 samples) and (first 3, 3 samples), sample 7 gives
// chunk 2, index 2, and sample 13 gives chunk 4, index 0. Output pointers may be null.
QuickTimeAtom::Error SampleToChunkAtom::FindChunk(uint64_t sample, uint32_t* chunk, uint32_t* indexInChunk,
                                                  uint32_t* samplesPerChunk) const {
  const size_t n = SampleToChunkTable.size();
  if (n == 0) {
    return OutOfRange;
  }
  // The last run is the default because the loop cannot measure it: no following FirstChunk marks
  // its end. A sample beyond all earlier runs is therefore placed in it, with no upper limit
  // checked here.
  size_t k = n - 1;
  uint32_t before = 0;
  uint32_t total = 0;
  size_t start = 0;
  // The remembered run is used only for the same or a later sample, and only if the run count and
  // that run's values still match. Otherwise the scan starts at run 0. This makes lookups in
  // rising order cheap.
  const RunPosition last = cursor_.Load();
  if (last.valid && sample >= last.sample && last.runs == n && last.run < n &&
      SampleToChunkTable[last.run].FirstChunk == last.firstChunk &&
      SampleToChunkTable[last.run].SamplesPerChunk == last.samplesPerChunk) {
    // Every run before the cached one ended at or before the cached sample,
    // so it ends before this one too.
    start = last.run;
    total = last.before;
  }
  for (size_t i = start; i + 1 < n; ++i) {
    const SampleToChunkTableEntry& run = SampleToChunkTable[i];
    // A run lasts until the next one begins. For first chunks 1 and 3 that is 2 chunks, so 5
    // samples per chunk put the next run's first sample at 10.
    const uint32_t chunks = SampleToChunkTable[i + 1].FirstChunk - run.FirstChunk;
    const uint32_t next = total + run.SamplesPerChunk * chunks;
    // The comparison is strict because next is the first sample after this run: with next at 10,
    // sample 9 belongs here and sample 10 to a later run.
    if (uint64_t{next} > sample) {
      k = i;
      break;
    }
    total = next;
  }
  before = total;
  const SampleToChunkTableEntry& run = SampleToChunkTable[k];
  // Stored before the range check below, so a lookup that ends in OutOfRange also updates the
  // remembered position.
  RunPosition position;
  position.valid = true;
  position.run = k;
  position.before = before;
  position.sample = sample;
  position.runs = n;
  position.firstChunk = run.FirstChunk;
  position.samplesPerChunk = run.SamplesPerChunk;
  cursor_.Store(position);
  // A zero here would make the division and remainder below divide by zero.
  if (run.SamplesPerChunk == 0 || sample < before) {
    return OutOfRange;
  }
  const uint64_t rest = sample - before;
  if (chunk != nullptr) {
    *chunk = static_cast<uint32_t>(run.FirstChunk + rest / run.SamplesPerChunk);
  }
  if (indexInChunk != nullptr) {
    *indexInChunk = static_cast<uint32_t>(rest % run.SamplesPerChunk);
  }
  if (samplesPerChunk != nullptr) {
    *samplesPerChunk = run.SamplesPerChunk;
  }
  return NoError;
}

// Takes a zero-based chunk index, unlike the chunk number FindChunk returns. A single run answers
// for every index, and chunks past the last FirstChunk get the last run's value, so success does
// not prove that the chunk exists.
QuickTimeAtom::Error SampleToChunkAtom::GetSamplesInChunk(uint32_t chunkIndex, uint32_t* samples) const {
  if (samples == nullptr || SampleToChunkTable.empty()) {
    return OutOfRange;
  }
  const size_t n = SampleToChunkTable.size();
  if (n == 1) {
    *samples = SampleToChunkTable[0].SamplesPerChunk;
    return NoError;
  }
  // Widened before adding 1, so that index 4294967295 does not wrap to chunk 0.
  const uint64_t chunk = uint64_t{chunkIndex} + 1;
  if (chunk <= SampleToChunkTable[0].FirstChunk) {
    *samples = SampleToChunkTable[0].SamplesPerChunk;
    return NoError;
  }
  // Looks for the first run starting at or after the chunk. An exact start uses that run, a later
  // start the one before it. With runs starting at 1 and 3, chunk 2 uses the first and chunk 3 the
  // second.
  for (size_t i = 1; i < n; ++i) {
    const uint32_t first = SampleToChunkTable[i].FirstChunk;
    if (first >= chunk) {
      *samples =
          first == chunk ? SampleToChunkTable[i].SamplesPerChunk : SampleToChunkTable[i - 1].SamplesPerChunk;
      return NoError;
    }
  }
  *samples = SampleToChunkTable.back().SamplesPerChunk;
  return NoError;
}

QuickTimeAtom::Error SampleSizeAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("stsz")) != NoError ||
      !io::TakeU32(buffer, &SampleSize) || !io::TakeU32(buffer, &NumberOfEntries)) {
    return Fail(buffer, at);
  }
  SampleSizeTable.clear();
  // A nonzero SampleSize applies to every sample, so no table follows and NumberOfEntries is just
  // the sample count. The table stays empty, which Write and Size rely on.
  if (SampleSize != 0 || NumberOfEntries == 0) {
    io::SeekToEnd(buffer, at, size);
    return NoError;
  }
  for (uint32_t i = 0; i < NumberOfEntries; ++i) {
    uint32_t sampleSize = 0;
    if (!io::TakeU32(buffer, &sampleSize)) {
      return Fail(buffer, at);
    }
    SampleSizeTable.push_back(sampleSize);
  }
  return io::FinishTable(buffer, at, size, SampleSizeTable.size(), NumberOfEntries);
}

QuickTimeAtom::Error SampleSizeAtom::Write(FileBuffer& buffer) {
  // An empty table passes whatever the count, since the uniform-size form has a count but no
  // entries. This is checked before anything is written.
  if (!SampleSizeTable.empty() && SampleSizeTable.size() != NumberOfEntries) {
    return NoRoom;
  }
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  io::Writer out(buffer);
  out.U32(SampleSize).U32(NumberOfEntries);
  for (uint32_t sampleSize : SampleSizeTable) {
    out.U32(sampleSize);
  }
  return out.Result();
}

uint64_t SampleSizeAtom::Size() const {
  // The 12 bytes are version and flags, SampleSize and NumberOfEntries, 4 each. That is one field
  // more than the 8 bytes of the other counted tables.
  return HeaderLength() + 12 + 4 * uint64_t{SampleSizeTable.size()};
}

QuickTimeAtom::Error SyncSampleAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (!io::ReadTableHeader(*this, buffer, FourCC("stss"), &NumberOfEntries)) {
    return NotEnoughData;
  }
  SyncSampleTable.clear();
  for (uint32_t i = 0; i < NumberOfEntries; ++i) {
    uint32_t number = 0;
    if (!io::TakeU32(buffer, &number)) {
      return Fail(buffer, at);
    }
    SyncSampleTable.insert(number);
  }
  // The table's own size is passed beside the declared count, as insert on a keyed container need
  // not add an element on each call.
  return io::FinishTable(buffer, at, size, SyncSampleTable.size(), NumberOfEntries);
}

QuickTimeAtom::Error SyncSampleAtom::Write(FileBuffer& buffer) {
  if (io::WriteTableHeader(*this, buffer, NumberOfEntries, SyncSampleTable.size()) != NoError) {
    return NoRoom;
  }
  io::Writer out(buffer);
  for (uint32_t number : SyncSampleTable) {
    out.U32(number);
  }
  return out.Result();
}

uint64_t SyncSampleAtom::Size() const {
  return HeaderLength() + 8 + 4 * uint64_t{SyncSampleTable.size()};
}

QuickTimeAtom::Error ChunkOffsetAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::Read(buffer) != NoError) {
    return Fail(buffer, at);
  }
  // The type found in the header selects the entry width for the whole table: 8 bytes for
  // fourccs[1], 4 for fourccs[0]. Write and Size make the same choice from type, so it has to be
  // set before they are used.
  const bool wide = type == fourccs[1];
  if (!wide && type != fourccs[0]) {
    // Another type is reported apart from a short read, with the position moved back so the caller
    // can try the same bytes as a different atom.
    io::SeekBack(buffer, at);
    return WrongType;
  }
  if (!io::TakeU8(buffer, &version) || !io::TakeBytes(buffer, flags, sizeof flags) ||
      !io::TakeU32(buffer, &NumberOfEntries)) {
    return Fail(buffer, at);
  }
  ChunkOffsetTable.clear();
  for (uint32_t i = 0; i < NumberOfEntries; ++i) {
    uint64_t offset = 0;
    if (wide) {
      if (!io::TakeU64(buffer, &offset)) {
        return Fail(buffer, at);
      }
    } else {
      uint32_t offset32 = 0;
      if (!io::TakeU32(buffer, &offset32)) {
        return Fail(buffer, at);
      }
      offset = offset32;
    }
    ChunkOffsetTable.push_back(offset);
  }
  return io::FinishTable(buffer, at, size, ChunkOffsetTable.size(), NumberOfEntries);
}

QuickTimeAtom::Error ChunkOffsetAtom::Write(FileBuffer& buffer) {
  if (io::WriteTableHeader(*this, buffer, NumberOfEntries, ChunkOffsetTable.size()) != NoError) {
    return NoRoom;
  }
  const bool wide = type == fourccs[1];
  if (!wide && type != fourccs[0]) {
    return NoRoom;
  }
  io::Writer out(buffer);
  for (uint64_t offset : ChunkOffsetTable) {
    if (wide) {
      out.U64(offset);
    } else {
      // This form keeps just the low 32 bits, so offsets of 4 GiB or more need type fourccs[1].
      out.U32(static_cast<uint32_t>(offset));
    }
  }
  return out.Result();
}

uint64_t ChunkOffsetAtom::Size() const {
  const uint64_t count = ChunkOffsetTable.size();
  if (type == fourccs[0]) {
    return HeaderLength() + 8 + 4 * count;
  }
  if (type == fourccs[1]) {
    return HeaderLength() + 8 + 8 * count;
  }
  // Without one of the two known types the entry width is undefined, so the size is reported as 0.
  return 0;
}

QuickTimeAtom::Error SampleDependenciesAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("sdtp")) != NoError) {
    return NotEnoughData;
  }
  // The byte count in 32-bit arithmetic, as stored atoms below 4 GiB have it:
  // a size below the header wraps to a count the buffer cannot hold, and the
  // read then fails like any truncated table. The bytes are taken one by one
  // up to the count: those that remain are appended before the failure.
  const uint32_t count = static_cast<uint32_t>(size - HeaderLength() - 4);
  const bool whole = io::Has(buffer, count);
  // remaining can be zero or negative, and casting a negative value to unsigned would give a huge
  // length, so such a value counts as 0 bytes.
  const uint64_t taken = whole ? count : (buffer.remaining > 0 ? static_cast<uint64_t>(buffer.remaining) : 0);
  const uint8_t* bytes = buffer.Cursor();
  SampleDependenciesTable.insert(SampleDependenciesTable.end(), bytes, bytes + taken);
  if (!whole) {
    return Fail(buffer, at);
  }
  // The bytes were copied straight from the cursor, which does not move the position, so it is
  // advanced here by hand.
  buffer.Seek(static_cast<int64_t>(buffer.position + count));
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

QuickTimeAtom::Error SampleDependenciesAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  // Only the raw bytes follow the version and flags. A reader learns their number from the atom's
  // size, which therefore has to agree with the table.
  return io::Writer(buffer).Bytes(SampleDependenciesTable.data(), SampleDependenciesTable.size()).Result();
}

uint64_t SampleDependenciesAtom::Size() const {
  return HeaderLength() + 4 + SampleDependenciesTable.size();
}

}  // namespace LumagridQuickTime64Atom
