// Sample description entries ("stsd" entries) and the small atoms that hang
// below them. An entry is not an atom: its header is its own 16 bytes (size,
// data format, six reserved bytes, data reference index).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quicktime64/QuickTimeAtom.h"

namespace LumagridQuickTime64Atom {

// Root of every sample description entry.
class SampleDescriptionCF {
 public:
  SampleDescriptionCF() = default;
  explicit SampleDescriptionCF(uint32_t format) : DataFormat(format) {}
  SampleDescriptionCF(const SampleDescriptionCF&) = default;
  SampleDescriptionCF(SampleDescriptionCF&&) = default;
  SampleDescriptionCF& operator=(const SampleDescriptionCF&) = default;
  SampleDescriptionCF& operator=(SampleDescriptionCF&&) = default;
  virtual ~SampleDescriptionCF();

  // The 16 base bytes; 4 with the position back at the entry's start when
  // short. Nothing is checked against the size and nothing is skipped.
  virtual QuickTimeAtom::Error Read(FileBuffer& buffer);
  // Writes the whole entry: the size field becomes Size(), then the 16 base
  // bytes, the kind's fields and its children. 5 at the first part that does
  // not fit; what fitted stays.
  virtual QuickTimeAtom::Error Write(FileBuffer& buffer);
  // Copies size, format, the reserved bytes and the data reference index.
  void CopyHeader(const SampleDescriptionCF& other);
  void Print(uint32_t depth) const;
  void PrintToString(std::string* text, uint32_t depth) const;
  virtual uint64_t Size() const;

  // The entry's whole dump; the base's is its "SampleDescriptionCF" block,
  // which every entry writes at its own depth.
  virtual void Dump(DumpWriter& out, uint32_t depth) const;

  // Entry size as stored, these 16 bytes included.
  uint32_t size = 0;
  uint32_t DataFormat = 0;
  uint8_t Reserved[6] = {};
  uint16_t DataReferenceIndex = 1;
};

// Ordered by the fourcc's numeric value; one child per fourcc.
using UnparsedAtomMap = std::map<uint32_t, UnparsedAtom>;

class VideoSampleDescription : public SampleDescriptionCF {
 public:
  // "pasp": pixel spacing.
  class PixelAspectAtom : public QuickTimeAtom {
   public:
    PixelAspectAtom() : QuickTimeAtom(FourCC("pasp")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;
    uint32_t Width = 1;
    uint32_t Height = 1;
  };

  // "gama": 16.16 fixed point.
  class GammaAtom : public QuickTimeAtom {
   public:
    GammaAtom() : QuickTimeAtom(FourCC("gama")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;
    int32_t Gamma = 144179;
  };

  // "colr": the full-range byte exists only in the "nclx" form.
  class ColorAtom : public QuickTimeAtom {
   public:
    ColorAtom() : QuickTimeAtom(FourCC("colr")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;
    uint32_t ColorParamType = FourCC("nclc");
    uint16_t Primaries = 1;
    uint16_t TransferFunction = 1;
    uint16_t Matrix = 1;
    uint8_t NclxReserved = 0;
  };

  // "fiel": field count and ordering.
  class FieldsAtom : public QuickTimeAtom {
   public:
    FieldsAtom() : QuickTimeAtom(FourCC("fiel")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;
    uint8_t Fields = 1;
    uint8_t Detail = 0;
  };

  // "clap": clean aperture as four fractions.
  class ClearApertureAtom : public QuickTimeAtom {
   public:
    ClearApertureAtom() : QuickTimeAtom(FourCC("clap")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;
    uint32_t WidthN = 0;
    uint32_t WidthD = 1;
    uint32_t HeightN = 0;
    uint32_t HeightD = 1;
    uint32_t HorizOffN = 0;
    uint32_t HorizOffD = 1;
    uint32_t VertOffN = 0;
    uint32_t VertOffD = 1;
  };

  VideoSampleDescription();
  // A deep copy; the terminator of the copy is 0.
  VideoSampleDescription(const VideoSampleDescription& other);
  VideoSampleDescription(VideoSampleDescription&&) = default;
  VideoSampleDescription& operator=(VideoSampleDescription&&) = default;
  ~VideoSampleDescription() override;

  // The base and fixed fields, then the children up to the entry's end: the
  // five known extensions into their members, every other child (avcC
  // included) into the map, the first of a fourcc kept; a size field of 0
  // ends the children.
  QuickTimeAtom::Error Read(FileBuffer& buffer) override;
  // colr; with an nclc colr (or none) pasp and fiel; gama; clap; avcC; the
  // other children by fourcc; the terminator. An avcC child of the map is
  // left out while the entry holds its own avcC atom (Write drops it).
  QuickTimeAtom::Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t Version = 1;
  uint16_t RevisionLevel = 0;
  uint32_t Vendor = FourCC("lumg");
  uint32_t TemporalQuality = 0;
  uint32_t SpatialQuality = 1023;
  uint16_t Width = 0;
  uint16_t Height = 0;
  // 16.16 fixed point, pixels per inch.
  int32_t HorizontalResolution = 72 << 16;
  int32_t VerticalResolution = 72 << 16;
  uint32_t DataSize = 0;
  uint16_t FrameCount = 1;
  // A counted name: a length byte, up to 31 characters, zero filled.
  uint8_t CompressorName[32] = {};
  uint16_t Depth = 24;
  int16_t ColorTableID = -1;

  std::unique_ptr<PixelAspectAtom> pixelAspectAtom;
  std::unique_ptr<GammaAtom> gammaAtom;
  std::unique_ptr<ColorAtom> colorAtom;
  std::unique_ptr<FieldsAtom> fieldsAtom;
  std::unique_ptr<ClearApertureAtom> clearApertureAtom;
  std::unique_ptr<AVCCAtom> avccAtom;
  // Every other child of the entry, "avcC" read from a file included. Size()
  // drops a read "avcC" once the entry holds its own decoder configuration,
  // so that a sized and written entry carries it once.
  mutable UnparsedAtomMap unparsedChildren;
  uint32_t terminator = 0;
};

class SoundSampleDescription : public SampleDescriptionCF {
 public:
  // "wave": the sound decompression parameters, always a format atom then an
  // endian atom; whatever follows them inside the wave is skipped.
  class WaveAtom : public QuickTimeAtom {
   public:
    // "frma": the data format of the samples.
    class FormatAtom : public QuickTimeAtom {
     public:
      FormatAtom() : QuickTimeAtom(FourCC("frma")) {}
      // Whatever atom stands here is taken; the field is checked against the
      // bytes left in the buffer, not against the atom's size.
      Error Read(FileBuffer& buffer) override;
      Error Write(FileBuffer& buffer) override;
      uint64_t Size() const override;
      void Dump(DumpWriter& out, uint32_t depth) const override;
      uint32_t DataFormat = FourCC("sowt");
    };

    // "enda": 1 when the samples are little-endian.
    class EndianAtom : public QuickTimeAtom {
     public:
      EndianAtom() : QuickTimeAtom(FourCC("enda")) {}
      Error Read(FileBuffer& buffer) override;
      Error Write(FileBuffer& buffer) override;
      uint64_t Size() const override;
      void Dump(DumpWriter& out, uint32_t depth) const override;
      uint16_t Endian = 1;
    };

    WaveAtom() : QuickTimeAtom(FourCC("wave")) {}
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;

    FormatAtom formatAtom;
    EndianAtom endianAtom;
  };

  SoundSampleDescription();
  SoundSampleDescription(const SoundSampleDescription& other);
  SoundSampleDescription(SoundSampleDescription&&) = default;
  SoundSampleDescription& operator=(SoundSampleDescription&&) = default;
  ~SoundSampleDescription() override;

  // Versions 0 to 2; the wave child into its member, every other child into
  // the map (kept, but neither sized nor written).
  QuickTimeAtom::Error Read(FileBuffer& buffer) override;
  QuickTimeAtom::Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t Version = 1;
  uint16_t RevisionLevel = 0;
  uint32_t Vendor = 0;
  uint16_t NumberOfChannels = 2;
  uint16_t SampleSize = 16;
  int16_t CompressionID = 0;
  uint16_t PacketSize = 0;
  // Unsigned 16.16 fixed point.
  uint32_t SampleRate = 0;
  // Version 1 only.
  uint32_t SamplePerPacket = 1;
  uint32_t BytesPerPacket = 0;
  uint32_t BytesPerFrame = 0;
  uint32_t BytesPerSample = 2;
  // Version 2 only.
  uint32_t SizeOfStructOnly = 0;
  double AudioSampleRate = 0.0;
  uint32_t NumAudioChannels = 2;
  uint32_t Always7F000000 = 0x7F000000;
  uint32_t ConstBitsPerChannel = 0;
  uint32_t FormatSpecificFlags = 0;
  uint32_t ConstBytesPerAudioPacket = 0;
  uint32_t ConstLPCMFramesPerAudioPacket = 0;

  std::unique_ptr<WaveAtom> waveAtom;
  std::unique_ptr<GenericSoundCompressionAtom> compressionAtom;
  // Every other child, at most one per fourcc (the first read).
  UnparsedAtomMap extensionAtoms;
};

class TimeCodeSampleDescription : public SampleDescriptionCF {
 public:
  // "name": the source name of the timecode track.
  class NameAtom : public QuickTimeAtom {
   public:
    NameAtom() : QuickTimeAtom(FourCC("name")) {}
    // Header of any type, length and language, then every byte up to the
    // atom's end as the text (the length field does not limit it).
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    // Replaces the text (null: none) and sets the length to its length; a
    // text longer than the length field can hold is refused with 1.
    Error SetName(const char* name);
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;

    uint16_t length = 0;
    uint16_t language = 0;
    HeldText text;
  };

  TimeCodeSampleDescription();
  TimeCodeSampleDescription(const TimeCodeSampleDescription& other);
  TimeCodeSampleDescription(TimeCodeSampleDescription&&) = default;
  TimeCodeSampleDescription& operator=(TimeCodeSampleDescription&&) = default;
  ~TimeCodeSampleDescription() override;

  // The fixed fields, then a "name" child searched up to the entry's end.
  QuickTimeAtom::Error Read(FileBuffer& buffer) override;
  QuickTimeAtom::Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t Reserved2 = 0;
  uint32_t Flags = 2;
  uint32_t TimeScale = 0;
  uint32_t FrameDuration = 0;
  uint8_t NumberOfFrames = 0;
  uint8_t Reserved3 = 0;
  std::unique_ptr<NameAtom> nameAtom;
};

class TextSampleDescription : public SampleDescriptionCF {
 public:
  TextSampleDescription();
  ~TextSampleDescription() override;
  TextSampleDescription(const TextSampleDescription&) = default;
  TextSampleDescription(TextSampleDescription&&) = default;
  TextSampleDescription& operator=(TextSampleDescription&&) = default;

  // The base, the 43 bytes of fields, then every byte up to the entry's end as
  // the text name; the extension atoms are left alone.
  QuickTimeAtom::Error Read(FileBuffer& buffer) override;
  // The fields and the name up to its terminator; nothing follows.
  QuickTimeAtom::Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t DisplayFlags = 0;
  uint32_t TextJustificiation = 0;
  uint16_t BackgroundColor[3] = {};
  // Top, left, bottom, right.
  uint16_t DefaultTextBox[4] = {};
  uint64_t Reserved0 = 0;
  uint16_t FontNumber = 0;
  uint16_t FontFace = 0;
  uint8_t Reserved1 = 0;
  uint16_t Reserved2 = 0;
  uint16_t ForegroundColor[3] = {};
  HeldText TextName;
  UnparsedAtomMap extensionAtoms;
};

// The entry of the camera's telemetry track: the base fields only.
class ZelkoMetadataSampleDescription : public SampleDescriptionCF {
 public:
  ZelkoMetadataSampleDescription();
  ~ZelkoMetadataSampleDescription() override;
  ZelkoMetadataSampleDescription(const ZelkoMetadataSampleDescription&) = default;
  ZelkoMetadataSampleDescription(ZelkoMetadataSampleDescription&&) = default;
  ZelkoMetadataSampleDescription& operator=(ZelkoMetadataSampleDescription&&) = default;

  // The base; whatever follows it up to the entry's end is skipped.
  QuickTimeAtom::Error Read(FileBuffer& buffer) override;
  // The 16 base bytes alone.
  QuickTimeAtom::Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  UnparsedAtomMap extensionAtoms;
};

}  // namespace LumagridQuickTime64Atom
