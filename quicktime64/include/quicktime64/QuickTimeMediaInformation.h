// Media information ("minf") in its video, sound and base forms, with the media
// headers, the base media information and timecode handler, and the data
// information with its data references.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace LumagridQuickTime64Atom {

// "gmin": graphics mode, opcolor and balance of a base media.
class BaseMediaInfoAtom : public QuickTimeAtomStandardToFlags {
 public:
  BaseMediaInfoAtom() : QuickTimeAtomStandardToFlags(FourCC("gmin")) {}

  Error Read(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t GraphicsMode = 64;
  uint16_t OpColor[3] = {32768, 32768, 32768};
  // 8.8 fixed point, held as stored.
  uint16_t Balance = 0;
  uint16_t Reserved = 0;
};

// "tcmi": how a timecode track shows its text.
class TimeCodeMediaInformationAtom : public QuickTimeAtomStandardToFlags {
 public:
  TimeCodeMediaInformationAtom();

  // The fields, then everything after the background colour up to the atom's
  // end as the font name, whatever its count byte says.
  Error Read(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t TextFont = 21;
  uint16_t TextFace = 0;
  uint16_t TextSize = 10;
  uint8_t Reserved[2] = {};
  uint16_t TextColor[3] = {};
  uint16_t BackgroundColor[3] = {65535, 65535, 65535};
  // A counted name: a length byte, then the characters.
  HeldText Name;
};

// "tmcd" inside "gmhd": holds the "tcmi" that follows its header directly.
class TimeCodeMediaHandlerAtom : public QuickTimeAtom {
 public:
  TimeCodeMediaHandlerAtom() : QuickTimeAtom(FourCC("tmcd")) {}

  Error Read(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  TimeCodeMediaInformationAtom timeCodeMediaInformation;
};

// "vmhd".
class VideoMediaInformationHeaderAtom : public QuickTimeAtomStandardToFlags {
 public:
  VideoMediaInformationHeaderAtom();

  Error Read(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t GraphicsMode = 64;
  uint16_t OpColor[3] = {32768, 32768, 32768};
};

// "smhd".
class SoundMediaInformationHeaderAtom : public QuickTimeAtomStandardToFlags {
 public:
  SoundMediaInformationHeaderAtom() : QuickTimeAtomStandardToFlags(FourCC("smhd")) {}

  Error Read(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t Balance = 0;
  uint16_t Reserved = 0;
};

// "dref": where the media's data lives.
class DataReferenceAtom : public QuickTimeAtomStandardToFlags {
 public:
  // One entry: "alis", "rsrc", "url " or "cios", with its data as stored.
  class DataReference : public QuickTimeAtomStandardToFlags {
   public:
    static const uint32_t fourccs[4];

    DataReference();

    // 6 for a kind outside the four; 4 for a short buffer or a size smaller
    // than the entry's header.
    Error Read(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;

    std::vector<uint8_t> data;
  };

  DataReferenceAtom() : QuickTimeAtomStandardToFlags(FourCC("dref")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  // The count as read; the entries held may be another number.
  uint32_t NumberOfEntries = 0;
  std::vector<DataReference> DataReferences;
};

// "dinf".
class DataInformationAtom : public QuickTimeAtom {
 public:
  DataInformationAtom() : QuickTimeAtom(FourCC("dinf")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  DataReferenceAtom dataReference;
};

// "gmhd": the header of a base media.
class BaseMediaInformationHeaderAtom : public QuickTimeAtom {
 public:
  BaseMediaInformationHeaderAtom() : QuickTimeAtom(FourCC("gmhd")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  BaseMediaInfoAtom baseMediaInfo;
  std::unique_ptr<TimeCodeMediaHandlerAtom> timeCodeHandler;
};

// "minf": the header alone; the three forms below carry the children.
class MediaInformationAtom : public QuickTimeAtom {
 public:
  MediaInformationAtom() : QuickTimeAtom(FourCC("minf")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;
};

class VideoMediaInformationAtom : public MediaInformationAtom {
 public:
  VideoMediaInformationAtom();

  void Dump(DumpWriter& out, uint32_t depth) const override;

  VideoMediaInformationHeaderAtom videoHeader;
  HandlerReferenceAtom handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

class SoundMediaInformationAtom : public MediaInformationAtom {
 public:
  SoundMediaInformationAtom();

  void Dump(DumpWriter& out, uint32_t depth) const override;

  SoundMediaInformationHeaderAtom soundHeader;
  HandlerReferenceAtom handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

// Text, metadata and timecode media.
class BaseMediaInformationAtom : public MediaInformationAtom {
 public:
  BaseMediaInformationAtom() = default;

  void Dump(DumpWriter& out, uint32_t depth) const override;

  BaseMediaInformationHeaderAtom baseHeader;
  std::unique_ptr<HandlerReferenceAtom> handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

}  // namespace LumagridQuickTime64Atom
