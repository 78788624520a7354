// The sample description entry base, the video entry and its extension atoms.
#include "quicktime64/QuickTimeSampleDescription.h"

#include "AtomIO.h"

namespace LumagridQuickTime64Atom {

using io::Fail;

SampleDescriptionCF::~SampleDescriptionCF() = default;

// Takes the 16 bytes that every entry starts with. The derived Read methods call this first and go
// on from where it stops; the size read here is the declared length of the whole entry, which
// later bounds their children.
QuickTimeAtom::Error SampleDescriptionCF::Read(FileBuffer& buffer) {
  // The start is kept because a failure at any field is reported through Fail with the position
  // where the entry began.
  const uint64_t at = buffer.position;
  if (!io::TakeU32(buffer, &size) || !io::TakeU32(buffer, &DataFormat) ||
      !io::TakeBytes(buffer, Reserved, sizeof Reserved) || !io::TakeU16(buffer, &DataReferenceIndex)) {
    return Fail(buffer, at);
  }
  return QuickTimeAtom::NoError;
}

// Print and PrintToString run the same Dump and differ in the DumpWriter's target alone, so a
// field added to Dump shows up in both.
void SampleDescriptionCF::Print(uint32_t depth) const {
  DumpWriter out(stdout);
  Dump(out, depth);
}

void SampleDescriptionCF::PrintToString(std::string* text, uint32_t depth) const {
  if (text == nullptr) {
    return;
  }
  DumpWriter out(text);
  Dump(out, depth);
}

uint64_t SampleDescriptionCF::Size() const {
  // 4 bytes size, 4 format, 6 reserved and 2 data reference index. Must agree with the fields that
  // Read takes and Write puts out.
  return 16;
}

void SampleDescriptionCF::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SampleDescriptionCF");
  // The cast is for %d, so a size above 0x7FFFFFFF prints as a negative number: 0xFFFFFFFF shows
  // as -1.
  out.Line(d, "Size: %d", static_cast<int32_t>(size));
  DumpCodeLine(out, d, "DataFormat: ", DataFormat);
  // The six reserved bytes are printed without separators, so an entry with all of them zero shows
  // 000000.
  out.Line(d, "Reserved: %d%d%d%d%d%d", Reserved[0], Reserved[1], Reserved[2], Reserved[3], Reserved[4],
           Reserved[5]);
  out.Line(d, "DataReferenceIndex: %d", DataReferenceIndex);
  out.End(depth, "SampleDescriptionCF");
}

// The atoms below share this pattern: the header is read and its type checked, then the fields
// follow in file order. The || chain stops at the first failure, so its order is the file layout
// and must not be changed.
QuickTimeAtom::Error VideoSampleDescription::PixelAspectAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("pasp")) != NoError || !io::TakeU32(buffer, &Width) ||
      !io::TakeU32(buffer, &Height)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t VideoSampleDescription::PixelAspectAtom::Size() const {
  // Two 32-bit fields after the header. An atom's Size, Read and Write must change together,
  // because entry sizes are summed from Size.
  return HeaderLength() + 8;
}

void VideoSampleDescription::PixelAspectAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "PixelAspectAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "Width: %d", static_cast<int32_t>(Width));
  out.Line(depth + 1, "Height: %d", static_cast<int32_t>(Height));
  out.End(depth, "PixelAspectAtom");
}

// The value is read as a signed 32-bit number and kept in its stored form; Dump converts it for
// display alone.
QuickTimeAtom::Error VideoSampleDescription::GammaAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("gama")) != NoError || !io::TakeS32(buffer, &Gamma)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t VideoSampleDescription::GammaAtom::Size() const {
  return HeaderLength() + 4;
}

void VideoSampleDescription::GammaAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "GammaAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "Gamma: %0.3f", io::Fixed16(Gamma));
  out.End(depth, "GammaAtom");
}

// Two layouts share this atom: 10 bytes after the header, or 11 when ColorParamType is nclx.
QuickTimeAtom::Error VideoSampleDescription::ColorAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("colr")) != NoError || !io::TakeU32(buffer, &ColorParamType) ||
      !io::TakeU16(buffer, &Primaries) || !io::TakeU16(buffer, &TransferFunction) ||
      !io::TakeU16(buffer, &Matrix)) {
    return Fail(buffer, at);
  }
  // This test can come only after ColorParamType is read. For other types no byte is taken, as it
  // would belong to whatever follows the atom.
  if (ColorParamType == FourCC("nclx") && !io::TakeU8(buffer, &NclxReserved)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t VideoSampleDescription::ColorAtom::Size() const {
  // 4 bytes type and three 16-bit fields make 10; the nclx form has one byte more. Write uses the
  // same condition, so the size written in the header matches the bytes.
  return HeaderLength() + (ColorParamType == FourCC("nclx") ? 11 : 10);
}

void VideoSampleDescription::ColorAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "ColorAtom");
  QuickTimeAtom::Dump(out, d);
  DumpCodeLine(out, d, "ColorParamType: ", ColorParamType);
  out.Line(d, "Primaries: %d", Primaries);
  out.Line(d, "TransferFunction: %d", TransferFunction);
  out.Line(d, "Matrix: %d", Matrix);
  if (ColorParamType == FourCC("nclx")) {
    out.Line(d, "nclx reserved byte: %d", NclxReserved);
  }
  out.End(depth, "ColorAtom");
}

QuickTimeAtom::Error VideoSampleDescription::FieldsAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("fiel")) != NoError || !io::TakeU8(buffer, &Fields) ||
      !io::TakeU8(buffer, &Detail)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t VideoSampleDescription::FieldsAtom::Size() const {
  // Fields and Detail take one byte each.
  return HeaderLength() + 2;
}

void VideoSampleDescription::FieldsAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "FieldsAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "Fields: %d", Fields);
  out.Line(depth + 1, "Detail: %d", Detail);
  out.End(depth, "FieldsAtom");
}

// Holds four fractions as numerator and denominator pairs, N before D: width, height, horizontal
// offset and vertical offset. The values are kept as read; no division takes place here, so a zero
// denominator is accepted.
QuickTimeAtom::Error VideoSampleDescription::ClearApertureAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("clap")) != NoError || !io::TakeU32(buffer, &WidthN) ||
      !io::TakeU32(buffer, &WidthD) || !io::TakeU32(buffer, &HeightN) || !io::TakeU32(buffer, &HeightD) ||
      !io::TakeU32(buffer, &HorizOffN) || !io::TakeU32(buffer, &HorizOffD) ||
      !io::TakeU32(buffer, &VertOffN) || !io::TakeU32(buffer, &VertOffD)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t VideoSampleDescription::ClearApertureAtom::Size() const {
  // Eight 32-bit fields: 8 * 4 = 32.
  return HeaderLength() + 32;
}

void VideoSampleDescription::ClearApertureAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "ClearApertureAtom");
  QuickTimeAtom::Dump(out, d);
  out.Line(d, "Width N: %d / D: %d", static_cast<int32_t>(WidthN), static_cast<int32_t>(WidthD));
  out.Line(d, "Height N: %d / D: %d", static_cast<int32_t>(HeightN), static_cast<int32_t>(HeightD));
  // The offsets can be negative though they are held unsigned. The cast shows a stored 0xFFFFFFFF
  // as -1.
  out.Line(d, "HorizOff N: %d / D: %d", static_cast<int32_t>(HorizOffN), static_cast<int32_t>(HorizOffD));
  out.Line(d, "VertOff N: %d / D: %d", static_cast<int32_t>(VertOffN), static_cast<int32_t>(VertOffD));
  out.End(depth, "ClearApertureAtom");
}

// Starts an entry with the format LGHD and a compressor name stored as a counted string: one
// length byte, then the characters.
VideoSampleDescription::VideoSampleDescription() : SampleDescriptionCF(FourCC("LGHD")) {
  static const char kName[] = "Lumagrid HD";
  // sizeof counts the closing zero, so 1 is taken off: the name has 11 characters and the count
  // byte becomes 11. The copy below leaves out the closing zero in the same way.
  CompressorName[0] = sizeof kName - 1;
  std::memcpy(CompressorName + 1, kName, sizeof kName - 1);
}

VideoSampleDescription::~VideoSampleDescription() = default;

void VideoSampleDescription::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "VideoSampleDescription");
  // Called with depth and not d, so that the base block stands at the same indent as this one and
  // its fields line up with those below.
  SampleDescriptionCF::Dump(out, depth);
  out.Line(d, "Version: %d", Version);
  out.Line(d, "RevisionLevel: %d", RevisionLevel);
  DumpCodeLine(out, d, "Vendor: ", Vendor);
  out.Line(d, "TemporalQuality: %d", static_cast<int32_t>(TemporalQuality));
  out.Line(d, "SpatialQuality: %d", static_cast<int32_t>(SpatialQuality));
  out.Line(d, "Width: %d", Width);
  out.Line(d, "Height: %d", Height);
  out.Line(d, "HorizontalResolution: %f", io::Fixed16(HorizontalResolution));
  out.Line(d, "VerticalResolution: %f", io::Fixed16(VerticalResolution));
  out.Line(d, "DataSize: %d", static_cast<int32_t>(DataSize));
  out.Line(d, "FrameCount: %d", FrameCount);
  // This line is put together from pieces because the name is written as raw bytes and not through
  // a format string. Newline below ends it.
  out.Indent(d);
  out.Piece("CompressorName: ");
  if (out.IsText()) {
    // The string form shows the field as text, count byte included, up to its
    // first zero byte.
    out.Bytes(CompressorName, sizeof CompressorName);
  } else {
    // The stream form writes the 31 bytes after the count byte as they are.
    for (size_t i = 1; i < sizeof CompressorName; ++i) {
      out.Byte(CompressorName[i]);
    }
  }
  out.Newline();
  out.Line(d, "Depth: %d", Depth);
  out.Line(d, "ColorTableID: %d", ColorTableID);
  // This is the order of the printout, not of the file: Write puts colorAtom first. Children that
  // the entry lacks are null and are skipped in the loop.
  const QuickTimeAtom* children[] = {pixelAspectAtom.get(), gammaAtom.get(),         colorAtom.get(),
                                     fieldsAtom.get(),      clearApertureAtom.get(), avccAtom.get()};
  for (const QuickTimeAtom* child : children) {
    if (child != nullptr) {
      child->Dump(out, d);
    }
  }
  // Children without a class of their own were kept as raw atoms, with their type as the key; the
  // atom itself is the second half of each pair.
  for (const auto& other : unparsedChildren) {
    other.second.Dump(out, d);
  }
  out.End(depth, "VideoSampleDescription");
}

}  // namespace LumagridQuickTime64Atom
