// The sound sample description and its wave, format and endian atoms.
#include "AtomIO.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace LumagridQuickTime64Atom {

using io::Fail;

// Reads the base header first, because that step supplies the stored size used at the end, and
// then the four bytes of DataFormat. If either step runs short, Fail gets the atom's starting
// position, so the caller is not left in the middle of the atom.
QuickTimeAtom::Error SoundSampleDescription::WaveAtom::FormatAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::Read(buffer) != NoError || !io::TakeU32(buffer, &DataFormat)) {
    return Fail(buffer, at);
  }
  // The end is worked out from the start and the stored size, not from the fields just read, so
  // extra bytes inside the atom are not taken for the next one.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

// Counts the header plus the 4-byte code that Read takes. This covers the known fields, so it can
// be smaller than the stored size of an atom that carries extra bytes.
uint64_t SoundSampleDescription::WaveAtom::FormatAtom::Size() const {
  return HeaderLength() + 4;
}

void SoundSampleDescription::WaveAtom::FormatAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "FormatAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpCodeLine(out, depth + 1, "DataFormat: ", DataFormat);
  out.End(depth, "FormatAtom");
}

QuickTimeAtom::Error SoundSampleDescription::WaveAtom::EndianAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::Read(buffer) != NoError || !io::TakeU16(buffer, &Endian)) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t SoundSampleDescription::WaveAtom::EndianAtom::Size() const {
  return HeaderLength() + 2;
}

void SoundSampleDescription::WaveAtom::EndianAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "EndianAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "Endian: %d", Endian);
  out.End(depth, "EndianAtom");
}

QuickTimeAtom::Error SoundSampleDescription::WaveAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // The children are read in this fixed order, format before endian. The first failure ends the
  // chain, and the position then goes back to the start of the whole wave atom, not just of the
  // child.
  if (QuickTimeAtom::Read(buffer) != NoError || formatAtom.Read(buffer) != NoError ||
      endianAtom.Read(buffer) != NoError) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t SoundSampleDescription::WaveAtom::Size() const {
  return HeaderLength() + formatAtom.Size() + endianAtom.Size();
}

void SoundSampleDescription::WaveAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "WaveAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  formatAtom.Dump(out, depth + 1);
  endianAtom.Dump(out, depth + 1);
  out.End(depth, "WaveAtom");
}

SoundSampleDescription::SoundSampleDescription() : SampleDescriptionCF(FourCC("LGHD")) {}

SoundSampleDescription::~SoundSampleDescription() = default;

uint64_t SoundSampleDescription::Size() const {
  // The fixed part is 36 bytes for version 0. Four extra 32-bit fields bring version 1 to 52, and
  // version 2 has its own group, which makes 72. Versions other than 0 and 2 take the 52 branch.
  uint64_t total = Version == 0 ? 36 : Version == 2 ? 72 : 52;
  // An absent child atom adds nothing here, just as Dump prints nothing for it.
  if (waveAtom) {
    total += waveAtom->Size();
  }
  if (compressionAtom) {
    total += compressionAtom->Size();
  }
  return total;
}

void SoundSampleDescription::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SoundSampleDescription");
  SampleDescriptionCF::Dump(out, depth);
  // Every line whatever the version: the groups a version does not carry show
  // the values the entry was created with.
  out.Line(d, "Version: %d", Version);
  out.Line(d, "RevisionLevel: %d", RevisionLevel);
  DumpCodeLine(out, d, "Vendor: ", Vendor);
  out.Line(d, "NumberOfChannels: %d", NumberOfChannels);
  out.Line(d, "SampleSize: %d", SampleSize);
  out.Line(d, "CompressionID: %d", CompressionID);
  out.Line(d, "PacketSize: %d", PacketSize);
  // SampleRate is 16.16 fixed point: 2890137600 / 65536 prints as 44100.000000. The step through
  // float rounds the result to single precision first.
  out.Line(d, "SampleRate: %f", static_cast<double>(static_cast<float>(SampleRate / 65536.0)));
  // The casts match %d, so a 32-bit field above 2147483647 prints as negative: 4294967295 shows as
  // -1.
  out.Line(d, "SamplePerPacket: %d", static_cast<int32_t>(SamplePerPacket));
  out.Line(d, "BytesPerPacket: %d", static_cast<int32_t>(BytesPerPacket));
  out.Line(d, "BytesPerFrame: %d", static_cast<int32_t>(BytesPerFrame));
  out.Line(d, "BytesPerSample: %d", static_cast<int32_t>(BytesPerSample));
  out.Line(d, "SizeOfStructOnly: %d", static_cast<int32_t>(SizeOfStructOnly));
  out.Line(d, "AudioSampleRate: %f", AudioSampleRate);
  out.Line(d, "NumAudioChannels: %d", static_cast<int32_t>(NumAudioChannels));
  out.Line(d, "ConstBitsPerChannel: %d", static_cast<int32_t>(ConstBitsPerChannel));
  out.Line(d, "FormatSpecificFlags: %d", static_cast<int32_t>(FormatSpecificFlags));
  out.Line(d, "ConstBytesPerAudioPacket: %d", static_cast<int32_t>(ConstBytesPerAudioPacket));
  out.Line(d, "ConstLPCMFramesPerAudioPacket: %d", static_cast<int32_t>(ConstLPCMFramesPerAudioPacket));
  if (waveAtom) {
    waveAtom->Dump(out, d);
  }
  if (compressionAtom) {
    compressionAtom->Dump(out, d);
  }
  for (const auto& extension : extensionAtoms) {
    extension.second.Dump(out, d);
  }
  out.End(depth, "SoundSampleDescription");
}

}  // namespace LumagridQuickTime64Atom
