// The sample table ("stbl") and the tables of it that this library dumps:
// sample descriptions, sample sizes, sync samples, chunk offsets and sample
// dependencies.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace LumagridQuickTime64Atom {

// "stsd": one entry per coding of the track's samples, of the class that the
// track's media type selects.
class SampleDescriptionAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleDescriptionAtom() : QuickTimeAtomStandardToFlags(FourCC("stsd")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  // The count as read; the table may hold another number of entries.
  uint32_t NumberOfEntries = 0;
  // In file order; an empty slot is allowed.
  std::vector<std::unique_ptr<SampleDescriptionCF>> SampleDescriptionTable;
  // The handler subtype of the track ("vide", "soun", "tmcd", "text", "meta").
  uint32_t mediaType = 0;
};

// "stsz": one size per sample, or one size shared by all.
class SampleSizeAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleSizeAtom() : QuickTimeAtomStandardToFlags(FourCC("stsz")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  // The size of every sample, or 0 when the table gives each its own.
  uint32_t SampleSize = 0;
  uint32_t NumberOfEntries = 0;
  std::vector<uint32_t> SampleSizeTable;
};

// "stss": numbers (from 1) of the sync samples.
class SyncSampleAtom : public QuickTimeAtomStandardToFlags {
 public:
  SyncSampleAtom() : QuickTimeAtomStandardToFlags(FourCC("stss")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::set<uint32_t> SyncSampleTable;
};

// "stco" (32-bit offsets in the file) or "co64" (64-bit); always 64-bit here.
class ChunkOffsetAtom : public QuickTimeAtomStandardToFlags {
 public:
  static const uint32_t fourccs[2];

  ChunkOffsetAtom() : QuickTimeAtomStandardToFlags(fourccs[0]) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::vector<uint64_t> ChunkOffsetTable;
};

// "sdtp": one dependency byte per sample, never decoded; no count field.
class SampleDependenciesAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleDependenciesAtom() : QuickTimeAtomStandardToFlags(FourCC("sdtp")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<uint8_t> SampleDependenciesTable;
};

// "stbl": the tables of one track.
class SampleTableAtom : public QuickTimeAtom {
 public:
  SampleTableAtom() : QuickTimeAtom(FourCC("stbl")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  SampleDescriptionAtom sampleDescriptionAtom;
  SampleSizeAtom sampleSizeAtom;
  ChunkOffsetAtom chunkOffsetAtom;
  std::unique_ptr<SyncSampleAtom> syncSampleAtom;
  std::unique_ptr<SampleDependenciesAtom> sampleDependenciesAtom;
  uint32_t mediaType = 0;
};

}  // namespace LumagridQuickTime64Atom
