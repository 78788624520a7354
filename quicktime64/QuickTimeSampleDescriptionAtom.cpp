// Reading, copying, sizing and writing of the sample description entries and
// their child atoms, the "stsd" container and its entry builders.
#include <cstring>
#include <limits>

#include "AtomIO.h"
#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::CopyOf;
using io::Fail;
using io::SizeOf;

// After a child's read: on to the child's declared end when that lies ahead,
// so that bytes a child does not parse are not taken for the next child.
void PastChild(FileBuffer& buffer, uint64_t childStart, uint64_t childSize) {
  // A child at 100 that declares 24 bytes but was parsed up to 116 has used 16, so the position
  // moves on to 124. When the read already reached or passed the declared end, the position stays.
  if (childSize > buffer.position - childStart) {
    io::SeekToEnd(buffer, childStart, childSize);
  }
}

// The end of an entry's read: its declared end when that lies ahead (an entry
// never ends before the bytes its fields took, so a list of entries always
// moves on).
void PastEntry(FileBuffer& buffer, uint64_t entryStart, uint64_t entrySize) {
  // The first comparison protects the unsigned subtraction in the second, which would wrap to a
  // huge number if the position lay before the start.
  if (buffer.position >= entryStart && entrySize > buffer.position - entryStart) {
    io::SeekToEnd(buffer, entryStart, entrySize);
  }
}

// The loop condition for an entry's children: true while the declared size has bytes left. A video
// entry of size 86 without children stops at once, since its fields took 86 bytes and 86 < 86 is
// false. A declared size of 0 gives false too.
bool BytesConsumedBelow(const FileBuffer& buffer, uint64_t start, uint64_t size) {
  return buffer.position >= start && buffer.position - start < size;
}

// Reads a known child into `member` (a new object), or fails and leaves the
// member empty.
template <typename T>
bool ReadChild(std::unique_ptr<T>& member, FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // A second child of the same type replaces the first, so the last one in the entry is kept.
  member.reset(new T());
  if (member->Read(buffer) != QuickTimeAtom::NoError) {
    member.reset();
    return false;
  }
  // The declared size comes from the header that the child has just read, which is why this
  // follows Read.
  PastChild(buffer, at, member->size);
  return true;
}

// Reads a child kept as raw bytes: false for a failure, and `ended` for a size
// field of 0, which ends the children.
bool ReadUnparsedChild(UnparsedAtomMap& map, FileBuffer& buffer, bool* ended) {
  UnparsedAtom child;
  const QuickTimeAtom::Error error = child.Read(buffer);
  // A zero size field is a normal end, not an error. The terminator that
  // VideoSampleDescription::Write puts behind the children is such a field.
  if (error == QuickTimeAtom::ZeroSize) {
    *ended = true;
    return true;
  }
  if (error != QuickTimeAtom::NoError) {
    return false;
  }
  // The type is the key, which lets Size remove a raw child by its code without looking through
  // the atoms.
  map.emplace(child.type, std::move(child));
  return true;
}

// pasp and fiel belong to the QuickTime (nclc) form of a video entry; an
// entry without a colr keeps them.
bool WritesFieldsAtoms(const VideoSampleDescription& video) {
  return !video.colorAtom || video.colorAtom->ColorParamType == FourCC("nclc");
}

// The formats that AddSoundDescription gives a wave atom with format and byte order. A format
// missing from this list is refused there unless it is mp4a.
bool IsPcmFormat(uint32_t format) {
  return format == FourCC("lpcm") || format == FourCC("sowt") || format == FourCC("twos") ||
         format == FourCC("fl32") || format == FourCC("in24");
}

}  // namespace

// Works out the size anew before writing and stores it in the entry, so a size left from reading
// or copying does not reach the file. Derived classes write their own fields after this.
QuickTimeAtom::Error SampleDescriptionCF::Write(FileBuffer& buffer) {
  const uint64_t total = Size();
  // The size field of an entry has 32 bits, with no longer form as atoms have.
  size = static_cast<uint32_t>(total);
  return io::Writer(buffer)
      .U32(size)
      .U32(DataFormat)
      .Bytes(Reserved, sizeof Reserved)
      .U16(DataReferenceIndex)
      .Result();
}

// Copies the four base fields alone; the fields and child atoms of derived classes are left to
// their own code.
void SampleDescriptionCF::CopyHeader(const SampleDescriptionCF& other) {
  if (&other == this) {
    return;
  }
  size = other.size;
  DataFormat = other.DataFormat;
  std::memcpy(Reserved, other.Reserved, sizeof Reserved);
  DataReferenceIndex = other.DataReferenceIndex;
}

// The child atoms' Write methods put the header first and then the fields in the order that Read
// takes them. A header that cannot be written is reported as NoRoom before any field is tried.
QuickTimeAtom::Error VideoSampleDescription::PixelAspectAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U32(Width).U32(Height).Result();
}

QuickTimeAtom::Error VideoSampleDescription::GammaAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  // The cast keeps the bit pattern, so a negative value is read back unchanged by TakeS32.
  return io::Writer(buffer).U32(static_cast<uint32_t>(Gamma)).Result();
}

QuickTimeAtom::Error VideoSampleDescription::ColorAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  io::Writer out(buffer);
  out.U32(ColorParamType).U16(Primaries).U16(TransferFunction).U16(Matrix);
  // The extra byte depends on the same type as in Read and Size; if the three disagreed, the next
  // child would be looked for one byte off.
  if (ColorParamType == FourCC("nclx")) {
    out.U8(NclxReserved);
  }
  return out.Result();
}

QuickTimeAtom::Error VideoSampleDescription::FieldsAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U8(Fields).U8(Detail).Result();
}

QuickTimeAtom::Error VideoSampleDescription::ClearApertureAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer)
      .U32(WidthN)
      .U32(WidthD)
      .U32(HeightN)
      .U32(HeightD)
      .U32(HorizOffN)
      .U32(HorizOffD)
      .U32(VertOffN)
      .U32(VertOffD)
      .Result();
}

// Written out by hand because the child atoms are held by owning pointers, which cannot be copied
// directly; CopyOf supplies the copy's own. A new field has to be added to this list. The
// terminator is not copied but set to 0, as it must read back as a zero size.
VideoSampleDescription::VideoSampleDescription(const VideoSampleDescription& other)
    : SampleDescriptionCF(other),
      Version(other.Version),
      RevisionLevel(other.RevisionLevel),
      Vendor(other.Vendor),
      TemporalQuality(other.TemporalQuality),
      SpatialQuality(other.SpatialQuality),
      Width(other.Width),
      Height(other.Height),
      HorizontalResolution(other.HorizontalResolution),
      VerticalResolution(other.VerticalResolution),
      DataSize(other.DataSize),
      FrameCount(other.FrameCount),
      Depth(other.Depth),
      ColorTableID(other.ColorTableID),
      pixelAspectAtom(CopyOf(other.pixelAspectAtom)),
      gammaAtom(CopyOf(other.gammaAtom)),
      colorAtom(CopyOf(other.colorAtom)),
      fieldsAtom(CopyOf(other.fieldsAtom)),
      clearApertureAtom(CopyOf(other.clearApertureAtom)),
      avccAtom(CopyOf(other.avccAtom)),
      unparsedChildren(other.unparsedChildren),
      terminator(0) {
  // An array cannot be copied in the initializer list, so the name is copied here with its count
  // byte.
  std::memcpy(CompressorName, other.CompressorName, sizeof CompressorName);
}

// Takes 86 bytes of fixed fields, the 16 of the base and 70 here, and then child atoms until the
// declared entry size is used up or a zero size field ends them. Known types go to their members
// and the rest are kept raw, so that they can be written again.
QuickTimeAtom::Error VideoSampleDescription::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint16_t colorTable = 0;
  if (SampleDescriptionCF::Read(buffer) != QuickTimeAtom::NoError || !io::TakeU16(buffer, &Version) ||
      !io::TakeU16(buffer, &RevisionLevel) || !io::TakeU32(buffer, &Vendor) ||
      !io::TakeU32(buffer, &TemporalQuality) || !io::TakeU32(buffer, &SpatialQuality) ||
      !io::TakeU16(buffer, &Width) || !io::TakeU16(buffer, &Height) ||
      !io::TakeS32(buffer, &HorizontalResolution) || !io::TakeS32(buffer, &VerticalResolution) ||
      !io::TakeU32(buffer, &DataSize) || !io::TakeU16(buffer, &FrameCount) ||
      !io::TakeBytes(buffer, CompressorName, sizeof CompressorName) || !io::TakeU16(buffer, &Depth) ||
      !io::TakeU16(buffer, &colorTable)) {
    return Fail(buffer, at);
  }
  // The field is read unsigned and stored signed: 0xFFFF becomes -1. Write casts it back to the
  // same bits.
  ColorTableID = static_cast<int16_t>(colorTable);
  // Children from an earlier read must go first, or those that this entry lacks would remain.
  // avccAtom is left alone, as Read does not fill it.
  pixelAspectAtom.reset();
  gammaAtom.reset();
  colorAtom.reset();
  fieldsAtom.reset();
  clearApertureAtom.reset();
  unparsedChildren.clear();
  bool ended = false;
  while (!ended && BytesConsumedBelow(buffer, at, size)) {
    bool ok = true;
    // The type is looked at without moving on, because each child's Read starts at its own header.
    switch (PeekAtomType(buffer)) {
      case FourCC("fiel"):
        ok = ReadChild(fieldsAtom, buffer);
        break;
      case FourCC("clap"):
        ok = ReadChild(clearApertureAtom, buffer);
        break;
      case FourCC("colr"):
        ok = ReadChild(colorAtom, buffer);
        break;
      case FourCC("gama"):
        ok = ReadChild(gammaAtom, buffer);
        break;
      case FourCC("pasp"):
        ok = ReadChild(pixelAspectAtom, buffer);
        break;
      default:
        // An avcC child lands here and is kept as raw bytes; Size drops it when the entry holds an
        // avccAtom of its own.
        ok = ReadUnparsedChild(unparsedChildren, buffer, &ended);
        break;
    }
    if (!ok) {
      return Fail(buffer, at);
    }
  }
  // After a zero size field, bytes may remain in the entry. This skips them so that the next entry
  // starts at the right place.
  PastEntry(buffer, at, size);
  return QuickTimeAtom::NoError;
}

uint64_t VideoSampleDescription::Size() const {
  // The held decoder configuration replaces one read from the file; Write
  // sizes the entry before it writes a byte.
  if (avccAtom) {
    // Const as the method is, it changes the raw children. Without this both configurations would
    // be counted and written.
    unparsedChildren.erase(FourCC("avcC"));
  }
  // 90 is the 16 bytes of the base, the 70 of the video fields and the 4 of the terminator that
  // Write puts last. An entry without children is therefore 90 bytes.
  uint64_t total = 90 + SizeOf(colorAtom) + SizeOf(gammaAtom) + SizeOf(clearApertureAtom) + SizeOf(avccAtom);
  // Write asks the same question, so pasp and fiel are either both counted and written or both
  // left out. Under an nclx colr they stay in memory but do not reach the file.
  if (WritesFieldsAtoms(*this)) {
    total += SizeOf(pixelAspectAtom) + SizeOf(fieldsAtom);
  }
  for (const auto& child : unparsedChildren) {
    total += child.second.Size();
  }
  return total;
}

// The base Write has to run first: it calls Size, which removes a raw avcC that avccAtom replaces.
// The children written below then match the size already in the file.
QuickTimeAtom::Error VideoSampleDescription::Write(FileBuffer& buffer) {
  if (SampleDescriptionCF::Write(buffer) != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  const uint16_t colorTable = static_cast<uint16_t>(ColorTableID);
  if (io::Writer(buffer)
          .U16(Version)
          .U16(RevisionLevel)
          .U32(Vendor)
          .U32(TemporalQuality)
          .U32(SpatialQuality)
          .U16(Width)
          .U16(Height)
          .U32(static_cast<uint32_t>(HorizontalResolution))
          .U32(static_cast<uint32_t>(VerticalResolution))
          .U32(DataSize)
          .U16(FrameCount)
          .Bytes(CompressorName, sizeof CompressorName)
          .U16(Depth)
          .U16(colorTable)
          .Result() != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  // colr goes before the atoms that depend on its type. The && chains below stop at the first
  // child that does not fit.
  bool ok = io::WriteOptional(colorAtom, buffer);
  if (ok && WritesFieldsAtoms(*this)) {
    ok = io::WriteOptional(pixelAspectAtom, buffer) && io::WriteOptional(fieldsAtom, buffer);
  }
  ok = ok && io::WriteOptional(gammaAtom, buffer) && io::WriteOptional(clearApertureAtom, buffer) &&
       io::WriteOptional(avccAtom, buffer);
  for (auto& child : unparsedChildren) {
    // Once ok is false, the rest of the loop writes nothing more.
    ok = ok && child.second.Write(buffer) == QuickTimeAtom::NoError;
  }
  if (!ok) {
    return QuickTimeAtom::NoRoom;
  }
  // This closing field is part of the size that went out first, so it cannot be left out without
  // changing the 90 in Size.
  return io::Writer(buffer).U32(terminator).Result();
}

QuickTimeAtom::Error SoundSampleDescription::WaveAtom::FormatAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U32(DataFormat).Result();
}

QuickTimeAtom::Error SoundSampleDescription::WaveAtom::EndianAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U16(Endian).Result();
}

// Writes its own header and then both inner atoms, which are plain members and so are present in
// every wave atom.
QuickTimeAtom::Error SoundSampleDescription::WaveAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError || formatAtom.Write(buffer) != NoError ||
      endianAtom.Write(buffer) != NoError) {
    return NoRoom;
  }
  return NoError;
}

// Like the video copy, this needs each field named, and CopyOf for the atoms held by pointer. Raw
// extension atoms are copied as a whole map.
SoundSampleDescription::SoundSampleDescription(const SoundSampleDescription& other)
    : SampleDescriptionCF(other),
      Version(other.Version),
      RevisionLevel(other.RevisionLevel),
      Vendor(other.Vendor),
      NumberOfChannels(other.NumberOfChannels),
      SampleSize(other.SampleSize),
      CompressionID(other.CompressionID),
      PacketSize(other.PacketSize),
      SampleRate(other.SampleRate),
      SamplePerPacket(other.SamplePerPacket),
      BytesPerPacket(other.BytesPerPacket),
      BytesPerFrame(other.BytesPerFrame),
      BytesPerSample(other.BytesPerSample),
      SizeOfStructOnly(other.SizeOfStructOnly),
      AudioSampleRate(other.AudioSampleRate),
      NumAudioChannels(other.NumAudioChannels),
      Always7F000000(other.Always7F000000),
      ConstBitsPerChannel(other.ConstBitsPerChannel),
      FormatSpecificFlags(other.FormatSpecificFlags),
      ConstBytesPerAudioPacket(other.ConstBytesPerAudioPacket),
      ConstLPCMFramesPerAudioPacket(other.ConstLPCMFramesPerAudioPacket),
      waveAtom(CopyOf(other.waveAtom)),
      compressionAtom(CopyOf(other.compressionAtom)),
      extensionAtoms(other.extensionAtoms) {}

namespace {

// Gives the bits of a double as an integer so that it can be written like other 64-bit fields.
// 44100.0 becomes 0x40E5888000000000. memcpy is used because reading a double through an integer
// pointer is undefined in C++.
uint64_t DoubleBits(double value) {
  static_assert(sizeof(double) == sizeof(uint64_t), "IEEE double expected");
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The reverse of DoubleBits, used when a version 2 entry is read.
double DoubleFromBits(uint64_t bits) {
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The length of the fixed part depends on Version: 36 bytes with the base for version 0, 16 more
// for version 1 (52), and 36 more for version 2 (72). Child atoms follow up to the declared size.
QuickTimeAtom::Error SoundSampleDescription::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint16_t compression = 0;
  // Version is tested last in this chain, after the fields common to all versions. A version above
  // 2 fails because the length of its further fields is not known, so its children could not be
  // found.
  if (SampleDescriptionCF::Read(buffer) != QuickTimeAtom::NoError || !io::TakeU16(buffer, &Version) ||
      !io::TakeU16(buffer, &RevisionLevel) || !io::TakeU32(buffer, &Vendor) ||
      !io::TakeU16(buffer, &NumberOfChannels) || !io::TakeU16(buffer, &SampleSize) ||
      !io::TakeU16(buffer, &compression) || !io::TakeU16(buffer, &PacketSize) ||
      !io::TakeU32(buffer, &SampleRate) || Version > 2) {
    return Fail(buffer, at);
  }
  // The stored 0xFFFE becomes -2, the value that AddSoundDescription sets for mp4a.
  CompressionID = static_cast<int16_t>(compression);
  if (Version == 1 && (!io::TakeU32(buffer, &SamplePerPacket) || !io::TakeU32(buffer, &BytesPerPacket) ||
                       !io::TakeU32(buffer, &BytesPerFrame) || !io::TakeU32(buffer, &BytesPerSample))) {
    return Fail(buffer, at);
  }
  if (Version == 2) {
    uint64_t rate = 0;
    if (!io::TakeU32(buffer, &SizeOfStructOnly) || !io::TakeU64(buffer, &rate) ||
        !io::TakeU32(buffer, &NumAudioChannels) || !io::TakeU32(buffer, &Always7F000000) ||
        !io::TakeU32(buffer, &ConstBitsPerChannel) || !io::TakeU32(buffer, &FormatSpecificFlags) ||
        !io::TakeU32(buffer, &ConstBytesPerAudioPacket) ||
        !io::TakeU32(buffer, &ConstLPCMFramesPerAudioPacket)) {
      return Fail(buffer, at);
    }
    // The rate is taken as a 64-bit integer first and then reinterpreted; a numeric cast would
    // give a wrong rate.
    AudioSampleRate = DoubleFromBits(rate);
  }
  waveAtom.reset();
  compressionAtom.reset();
  extensionAtoms.clear();
  bool ended = false;
  while (!ended && BytesConsumedBelow(buffer, at, size)) {
    // The wave atom is the one child parsed into a member here. The others are kept as raw bytes,
    // and a zero size field among them ends the loop.
    const bool ok = PeekAtomType(buffer) == FourCC("wave")
                        ? ReadChild(waveAtom, buffer)
                        : ReadUnparsedChild(extensionAtoms, buffer, &ended);
    if (!ok) {
      return Fail(buffer, at);
    }
  }
  PastEntry(buffer, at, size);
  return QuickTimeAtom::NoError;
}

// Puts out the common fields, the block that Version calls for, and then the optional atoms. The
// order and widths must stay those of Read.
QuickTimeAtom::Error SoundSampleDescription::Write(FileBuffer& buffer) {
  if (SampleDescriptionCF::Write(buffer) != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  io::Writer out(buffer);
  out.U16(Version)
      .U16(RevisionLevel)
      .U32(Vendor)
      .U16(NumberOfChannels)
      .U16(SampleSize)
      .U16(static_cast<uint16_t>(CompressionID))
      .U16(PacketSize)
      .U32(SampleRate);
  // The two extended blocks exclude each other, and version 0 has neither. BytesPerPacket and
  // BytesPerFrame may be set in a version 0 entry but are not written.
  if (Version == 2) {
    out.U32(SizeOfStructOnly)
        .U64(DoubleBits(AudioSampleRate))
        .U32(NumAudioChannels)
        .U32(Always7F000000)
        .U32(ConstBitsPerChannel)
        .U32(FormatSpecificFlags)
        .U32(ConstBytesPerAudioPacket)
        .U32(ConstLPCMFramesPerAudioPacket);
  } else if (Version != 0) {
    out.U32(SamplePerPacket).U32(BytesPerPacket).U32(BytesPerFrame).U32(BytesPerSample);
  }
  // The outcome of the whole chain is asked for once here, before the atoms write to the buffer
  // themselves.
  if (!out.Ok() || !io::WriteOptional(waveAtom, buffer) || !io::WriteOptional(compressionAtom, buffer)) {
    return QuickTimeAtom::NoRoom;
  }
  return QuickTimeAtom::NoError;
}

QuickTimeAtom::Error TimeCodeSampleDescription::NameAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  // The text follows its length and language without a closing zero, so length has to agree with
  // the text; SetName sets the two together. A null text is replaced by an empty one so that no
  // null pointer is passed on.
  return io::Writer(buffer)
      .U16(length)
      .U16(language)
      .Bytes(text.IsNull() ? "" : text.CStr(), text.TextLength())
      .Result();
}

// Replaces the text and its length together. A null name clears both and counts as success.
QuickTimeAtom::Error TimeCodeSampleDescription::NameAtom::SetName(const char* name) {
  // The length field has 16 bits, so 65535 characters pass and 65536 are refused. The test comes
  // before the reset, so a refused name leaves the old one in place.
  if (name != nullptr && std::strlen(name) > std::numeric_limits<uint16_t>::max()) {
    return OutOfRange;
  }
  text.Reset();
  length = 0;
  if (name == nullptr) {
    return NoError;
  }
  length = static_cast<uint16_t>(std::strlen(name));
  text.Assign(name);
  return NoError;
}

// The name atom is not copied as a whole: its size and start are taken over, and the text goes
// through SetName so that the length is counted anew. Without a name in the source the copy has
// none.
TimeCodeSampleDescription::TimeCodeSampleDescription(const TimeCodeSampleDescription& other)
    : SampleDescriptionCF(other),
      Reserved2(other.Reserved2),
      Flags(other.Flags),
      TimeScale(other.TimeScale),
      FrameDuration(other.FrameDuration),
      NumberOfFrames(other.NumberOfFrames),
      Reserved3(other.Reserved3) {
  if (other.nameAtom) {
    // The copy carries the text with its own length and no language.
    nameAtom.reset(new NameAtom());
    nameAtom->size = other.nameAtom->size;
    nameAtom->start = other.nameAtom->start;
    if (nameAtom->SetName(other.nameAtom->text.CStr()) != QuickTimeAtom::NoError) {
      nameAtom->text.Reset();
    }
  }
}

// Takes 34 bytes, the 16 of the base and 18 here, and then looks for a name atom in what is left
// of the entry.
QuickTimeAtom::Error TimeCodeSampleDescription::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (SampleDescriptionCF::Read(buffer) != QuickTimeAtom::NoError || !io::TakeU32(buffer, &Reserved2) ||
      !io::TakeU32(buffer, &Flags) || !io::TakeU32(buffer, &TimeScale) ||
      !io::TakeU32(buffer, &FrameDuration) || !io::TakeU8(buffer, &NumberOfFrames) ||
      !io::TakeU8(buffer, &Reserved3)) {
    return Fail(buffer, at);
  }
  nameAtom.reset();
  uint64_t rest = 0;
  // The search is limited to the rest of this entry, so a name atom of a later entry is not taken
  // for this one. A result of 0 means that it was found, with the buffer placed where its Read
  // starts.
  if (io::RestOfAtom(buffer, at, size, &rest) && FindChildAtom(buffer, FourCC("name"), rest) == 0) {
    nameAtom.reset(new NameAtom());
    if (nameAtom->Read(buffer) != QuickTimeAtom::NoError) {
      return Fail(buffer, at);
    }
  }
  // Whether or not a name was found, reading goes on at the declared end, so other children of the
  // entry are skipped.
  PastEntry(buffer, at, size);
  return QuickTimeAtom::NoError;
}

// The || chain is evaluated from left to right, which gives the file order: base, fields, then the
// optional name.
QuickTimeAtom::Error TimeCodeSampleDescription::Write(FileBuffer& buffer) {
  if (SampleDescriptionCF::Write(buffer) != QuickTimeAtom::NoError ||
      io::Writer(buffer)
              .U32(Reserved2)
              .U32(Flags)
              .U32(TimeScale)
              .U32(FrameDuration)
              .U8(NumberOfFrames)
              .U8(Reserved3)
              .Result() != QuickTimeAtom::NoError ||
      !io::WriteOptional(nameAtom, buffer)) {
    return QuickTimeAtom::NoRoom;
  }
  return QuickTimeAtom::NoError;
}

// The text name comes last as the one part of varying length; 59 bytes stand before it, the 16 of
// the base and 43 here.
QuickTimeAtom::Error TextSampleDescription::Write(FileBuffer& buffer) {
  if (SampleDescriptionCF::Write(buffer) != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  return io::Writer(buffer)
      .U32(DisplayFlags)
      .U32(TextJustificiation)
      .U16s(BackgroundColor, 3)
      .U16s(DefaultTextBox, 4)
      .U64(Reserved0)
      .U16(FontNumber)
      .U16(FontFace)
      .U8(Reserved1)
      .U16(Reserved2)
      .U16s(ForegroundColor, 3)
      .Bytes(TextName.IsNull() ? "" : TextName.CStr(), TextName.TextLength())
      .Result();
}

QuickTimeAtom::Error ZelkoMetadataSampleDescription::Write(FileBuffer& buffer) {
  // This entry has no fields beyond the common ones, so the base writes all of it.
  return SampleDescriptionCF::Write(buffer);
}

namespace {

// A new entry of the class that a media type's descriptions have.
std::unique_ptr<SampleDescriptionCF> NewEntry(uint32_t mediaType) {
  switch (mediaType) {
    case FourCC("vide"):
      return std::unique_ptr<SampleDescriptionCF>(new VideoSampleDescription());
    case FourCC("soun"):
      return std::unique_ptr<SampleDescriptionCF>(new SoundSampleDescription());
    case FourCC("text"):
      return std::unique_ptr<SampleDescriptionCF>(new TextSampleDescription());
    case FourCC("tmcd"):
      return std::unique_ptr<SampleDescriptionCF>(new TimeCodeSampleDescription());
    case FourCC("meta"):
      return std::unique_ptr<SampleDescriptionCF>(new ZelkoMetadataSampleDescription());
    default:
      // Null tells the callers that the media type has no entry class. Read and operator= use that
      // as their test for a known type.
      return nullptr;
  }
}

// Copies an entry as its real class, so that the derived fields come along. A null entry or one of
// another class gives null.
template <typename T>
std::unique_ptr<SampleDescriptionCF> CopyAs(const SampleDescriptionCF* entry) {
  const T* typed = dynamic_cast<const T*>(entry);
  return typed ? std::unique_ptr<SampleDescriptionCF>(new T(*typed)) : nullptr;
}

// Must know the same media types as NewEntry: operator= tests the type with that function and
// copies with this one.
std::unique_ptr<SampleDescriptionCF> CopyEntry(uint32_t mediaType, const SampleDescriptionCF* entry) {
  switch (mediaType) {
    case FourCC("vide"):
      return CopyAs<VideoSampleDescription>(entry);
    case FourCC("soun"):
      return CopyAs<SoundSampleDescription>(entry);
    case FourCC("text"):
      return CopyAs<TextSampleDescription>(entry);
    case FourCC("tmcd"):
      return CopyAs<TimeCodeSampleDescription>(entry);
    case FourCC("meta"):
      return CopyAs<ZelkoMetadataSampleDescription>(entry);
    default:
      return nullptr;
  }
}

}  // namespace

// Starts from an empty stsd atom and leaves the copying to operator=, so there is one place that
// copies entries.
SampleDescriptionAtom::SampleDescriptionAtom(const SampleDescriptionAtom& other)
    : QuickTimeAtomStandardToFlags(FourCC("stsd")) {
  *this = other;
}

SampleDescriptionAtom& SampleDescriptionAtom::operator=(const SampleDescriptionAtom& other) {
  // Needed because the table is cleared below: assigning an atom to itself would lose its entries.
  if (&other == this) {
    return *this;
  }
  CopyHeader(other);
  mediaType = other.mediaType;
  NumberOfEntries = other.NumberOfEntries;
  SampleDescriptionTable.clear();
  // The new entry serves just as a test and is dropped at once. For an unknown media type the
  // table stays empty.
  if (NewEntry(mediaType)) {
    for (const auto& entry : other.SampleDescriptionTable) {
      // A null copy is stored as well, so that entry i here still stands for entry i of the
      // source. Size and Write pass over null entries.
      SampleDescriptionTable.push_back(CopyEntry(mediaType, entry.get()));
    }
  }
  return *this;
}

// mediaType must be set before this is called: the bytes of the atom do not tell which class its
// entries have, and without a known type the read fails even for a count of 0.
QuickTimeAtom::Error SampleDescriptionAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (!io::ReadTableHeader(*this, buffer, FourCC("stsd"), &NumberOfEntries)) {
    return NotEnoughData;
  }
  // The old entries go before the new ones are read, so reading twice does not add to the table.
  SampleDescriptionTable.clear();
  if (!NewEntry(mediaType)) {
    return Fail(buffer, at);
  }
  for (uint32_t i = 0; i < NumberOfEntries; ++i) {
    const uint64_t entryStart = buffer.position;
    std::unique_ptr<SampleDescriptionCF> entry = NewEntry(mediaType);
    // An entry read must move on, so that a count cannot make more entries
    // than the buffer has bytes for.
    if (entry->Read(buffer) != NoError || buffer.position <= entryStart) {
      return Fail(buffer, at);
    }
    SampleDescriptionTable.push_back(std::move(entry));
  }
  // Reading goes on at the atom's declared end, even when the counted entries stop before it.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

// The header takes both the count field and the real table length. The entries then write
// themselves in order, each with its own size worked out anew.
QuickTimeAtom::Error SampleDescriptionAtom::Write(FileBuffer& buffer) {
  if (io::WriteTableHeader(*this, buffer, NumberOfEntries, SampleDescriptionTable.size()) != NoError) {
    return NoRoom;
  }
  for (auto& entry : SampleDescriptionTable) {
    if (entry && entry->Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  return NoError;
}

uint64_t SampleDescriptionAtom::Size() const {
  // The 8 bytes are the version and flags and the entry count, 4 each.
  uint64_t total = HeaderLength() + 8;
  for (const auto& entry : SampleDescriptionTable) {
    // Asking a video entry for its size can drop its raw avcC child, so the sum already fits what
    // Write will put out.
    total += entry ? entry->Size() : 0;
  }
  return total;
}

// Builds the one sound description of a track. The table must be for sound and still empty,
// otherwise the result is WrongState; a format that is neither in IsPcmFormat nor mp4a gives
// OutOfRange. Nothing is added in either case.
QuickTimeAtom::Error SampleDescriptionAtom::AddSoundDescription(uint16_t channels, uint32_t bytesPerSample,
                                                                uint16_t bitsPerSample, uint32_t sampleRate,
                                                                uint32_t format, uint16_t endianness) {
  if (mediaType != FourCC("soun") || !SampleDescriptionTable.empty()) {
    return WrongState;
  }
  std::unique_ptr<SoundSampleDescription> entry(new SoundSampleDescription());
  // PCM entries carry a wave atom that repeats the format and states the byte order, which the
  // format code alone may leave open.
  if (IsPcmFormat(format)) {
    entry->waveAtom.reset(new SoundSampleDescription::WaveAtom());
    entry->waveAtom->formatAtom.DataFormat = format;
    entry->waveAtom->endianAtom.Endian = endianness;
  } else if (format == FourCC("mp4a")) {
    // With version 0 the packet and frame sizes set below are kept in the entry but not written.
    entry->Version = 0;
    entry->CompressionID = -2;
  } else {
    // The entry is still held by the local pointer here, so it is freed and the table stays as it
    // was.
    return OutOfRange;
  }
  entry->NumberOfChannels = channels;
  entry->DataFormat = format;
  entry->BytesPerPacket = bytesPerSample;
  // For 2 bytes per sample and 2 channels, BytesPerPacket is 2 and BytesPerFrame is 4: the first
  // is per channel, the second covers all channels.
  entry->BytesPerFrame = bytesPerSample * channels;
  // fl32 is recorded with 16 whatever the caller passes; other formats keep the caller's bit
  // count.
  entry->SampleSize = format == FourCC("fl32") ? 16 : bitsPerSample;
  // Converts to 16.16 fixed point: 48000 * 65536 = 3145728000, which fits in 32 bits.
  const double fixed = static_cast<double>(static_cast<float>(sampleRate)) * 65536.0;
  // The limit is tested before the cast, as converting a double that does not fit is undefined. A
  // rate of 96000 would need 6291456000 and is stored as 0xFFFFFFFF.
  entry->SampleRate = fixed >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(fixed);
  SampleDescriptionTable.push_back(std::move(entry));
  // The count is a field of its own and is raised with each entry added, because it is what goes
  // into the table header.
  ++NumberOfEntries;
  return NoError;
}

// Adds the single metadata entry, under the same rule as for sound: the right media type and an
// empty table, or WrongState.
QuickTimeAtom::Error SampleDescriptionAtom::AddMetadataDescription() {
  if (mediaType != FourCC("meta") || !SampleDescriptionTable.empty()) {
    return WrongState;
  }
  std::unique_ptr<ZelkoMetadataSampleDescription> entry(new ZelkoMetadataSampleDescription());
  entry->DataFormat = FourCC("qvmd");
  // Data references are counted from 1 in QuickTime, so this names the first one.
  entry->DataReferenceIndex = 1;
  SampleDescriptionTable.push_back(std::move(entry));
  ++NumberOfEntries;
  return NoError;
}

// Adds the single timecode entry, without a name atom. The time scale divided by the frame
// duration is the real frame rate, while numberOfFrames is the whole number counted per second:
// 30000, 1001 and 30 describe 29.97 frames per second.
QuickTimeAtom::Error SampleDescriptionAtom::AddTimeCodeDescription(uint32_t timeScale, uint32_t frameDuration,
                                                                   uint8_t numberOfFrames) {
  if (mediaType != FourCC("tmcd") || !SampleDescriptionTable.empty()) {
    return WrongState;
  }
  std::unique_ptr<TimeCodeSampleDescription> entry(new TimeCodeSampleDescription());
  entry->DataFormat = FourCC("tmcd");
  entry->Flags = 2;
  entry->TimeScale = timeScale;
  entry->FrameDuration = frameDuration;
  entry->NumberOfFrames = numberOfFrames;
  SampleDescriptionTable.push_back(std::move(entry));
  ++NumberOfEntries;
  return NoError;
}

}  // namespace LumagridQuickTime64Atom
