/*
 * Turns the media information atoms of a QuickTime file into objects and back, and prints them as
 * an indented tree. A leaf's Read notes the start position, lets the base class take the header,
 * takes its fields in file order and then moves to the end given by the atom's declared size; a
 * failure puts the position back to the start. Write emits the same fields in the same order, and
 * Size adds up the same bytes, so a changed field must be changed in all three. Container atoms
 * print their own header first and then pass a greater depth to their children.
 */
#include "quicktime64/QuickTimeMediaInformation.h"

#include "AtomIO.h"

namespace LumagridQuickTime64Atom {

namespace {

// Rewinds to the start of the atom so that the caller can read the same bytes again as something
// else. Only the position is restored: fields filled before the failure keep their new values.
QuickTimeAtom::Error Fail(FileBuffer& buffer, uint64_t start, QuickTimeAtom::Error error) {
  io::SeekBack(buffer, start);
  return error;
}

// Stops at the first value that cannot be read, leaving earlier elements already overwritten. The
// caller must supply room for count values.
bool TakeU16s(FileBuffer& buffer, uint16_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!io::TakeU16(buffer, &values[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

QuickTimeAtom::Error BaseMediaInfoAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // The || chain fixes the read order and stops at the first failure. Whatever error ReadAs gives,
  // a mismatched type included, the caller sees NotEnoughData.
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("gmin")) != NoError ||
      !io::TakeU16(buffer, &GraphicsMode) || !TakeU16s(buffer, OpColor, 3) ||
      !io::TakeU16(buffer, &Balance) || !io::TakeU16(buffer, &Reserved)) {
    return Fail(buffer, at, NotEnoughData);
  }
  // The end comes from the atom's own size, not from the bytes consumed, so extra bytes after the
  // known fields are skipped and the next atom starts in the right place.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t BaseMediaInfoAtom::Size() const {
  // 16 is version and flags 4, GraphicsMode 2, OpColor 6, Balance 2 and Reserved 2.
  return HeaderLength() + 16;
}

void BaseMediaInfoAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "BaseMediaInfoAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "GraphicsMode: %d", GraphicsMode);
  out.Line(d, "OpColor: %d %d %d", OpColor[0], OpColor[1], OpColor[2]);
  out.Line(d, "Balance: %d", Balance);
  out.Line(d, "Reserved: %d", Reserved);
  out.End(depth, "BaseMediaInfoAtom");
}

TimeCodeMediaInformationAtom::TimeCodeMediaInformationAtom() : QuickTimeAtomStandardToFlags(FourCC("tcmi")) {
  // Sets the last of the three flag bytes, which makes the flags the number 1 when read as a
  // big-endian 24-bit value.
  flags[2] = 1;
  // A counted name: the byte 7, then the seven letters. The literal is split because a hex escape
  // takes every hex digit that follows; joined up, \x07C would be read as the single character
  // 0x7C and the C would be lost.
  static const char kCourier[] =
      "\x07"
      "Courier";
  Name.Assign(kCourier);
}

QuickTimeAtom::Error TimeCodeMediaInformationAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("tcmi")) != NoError ||
      !io::TakeU16(buffer, &TextFont) || !io::TakeU16(buffer, &TextFace) || !io::TakeU16(buffer, &TextSize) ||
      !io::TakeBytes(buffer, Reserved, sizeof Reserved) || !TakeU16s(buffer, TextColor, 3) ||
      !TakeU16s(buffer, BackgroundColor, 3)) {
    return Fail(buffer, at, NotEnoughData);
  }
  // Drops the constructor's default name, or one from an earlier read, so that an atom with no
  // bytes after its fixed fields does not keep it.
  Name.Reset();
  uint64_t rest = 0;
  if (io::RestOfAtom(buffer, at, size, &rest) && rest != 0) {
    // The claimed length is tested before it sizes an allocation. The SIZE_MAX test keeps the cast
    // to size_t below from cutting off a 64-bit length where size_t is narrower.
    if (!io::Has(buffer, rest) || rest >= SIZE_MAX) {
      // A name cut off leaves an empty name rather than one as large as the
      // size claims: nothing is allocated for bytes the buffer does not hold.
      Name.Zeroed(0);
      return Fail(buffer, at, NotEnoughData);
    }
    // The result is not checked because Has has just confirmed that rest bytes are there.
    io::TakeBytes(buffer, Name.Zeroed(static_cast<size_t>(rest)), rest);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t TimeCodeMediaInformationAtom::Size() const {
  // 24 is version and flags 4, three 16-bit text fields 6, Reserved 2 and two colours of 6 each.
  // The name adds its text length, the same measure Write uses; the default name adds 8, its count
  // byte and seven letters.
  return HeaderLength() + 24 + Name.TextLength();
}

void TimeCodeMediaInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "TimeCodeMediaInformationAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "TextFont: %d", TextFont);
  out.Line(d, "TextFace: %d", TextFace);
  out.Line(d, "TextSize: %d", TextSize);
  out.Line(d, "TextColor: %d %d %d", TextColor[0], TextColor[1], TextColor[2]);
  out.Line(d, "BackgroundColor: %d %d %d", BackgroundColor[0], BackgroundColor[1], BackgroundColor[2]);
  if (!Name.IsNull()) {
    // A counted name: as many characters as its first byte says, but never
    // more than are held.
    const uint8_t* name = reinterpret_cast<const uint8_t*>(Name.CStr());
    const size_t held = Name.StoredLength();
    size_t count = held == 0 ? 0 : name[0];
    // The held != 0 test keeps held - 1 from wrapping round to a huge value. With 5 bytes held and
    // a first byte of 7, count drops to 4, the characters after the count byte.
    if (held != 0 && count > held - 1) {
      count = held - 1;
    }
    out.Indent(d);
    out.Piece("Name: ");
    out.Bytes(held == 0 ? name : name + 1, count);
    out.Newline();
  }
  out.End(depth, "TimeCodeMediaInformationAtom");
}

// The outer header is followed directly by the nested atom. If the nested read fails it rewinds to
// its own start, and Fail then rewinds further, to the start of this atom.
QuickTimeAtom::Error TimeCodeMediaHandlerAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("tmcd")) != NoError ||
      timeCodeMediaInformation.Read(buffer) != NoError) {
    return Fail(buffer, at, NotEnoughData);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t TimeCodeMediaHandlerAtom::Size() const {
  // This atom has no version or flags of its own, so nothing is added between its header and the
  // nested atom.
  return HeaderLength() + timeCodeMediaInformation.Size();
}

void TimeCodeMediaHandlerAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "TimeCodeMediaHandlerAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  timeCodeMediaInformation.Dump(out, depth + 1);
  out.End(depth, "TimeCodeMediaHandlerAtom");
}

VideoMediaInformationHeaderAtom::VideoMediaInformationHeaderAtom()
    : QuickTimeAtomStandardToFlags(FourCC("vmhd")) {
  flags[2] = 1;
}

QuickTimeAtom::Error VideoMediaInformationHeaderAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("vmhd")) != NoError ||
      !io::TakeU16(buffer, &GraphicsMode) || !TakeU16s(buffer, OpColor, 3)) {
    return Fail(buffer, at, NotEnoughData);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t VideoMediaInformationHeaderAtom::Size() const {
  // 12 is version and flags 4, GraphicsMode 2 and OpColor 6.
  return HeaderLength() + 12;
}

void VideoMediaInformationHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "VideoMediaInformationHeaderAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "GraphicsMode: %d", GraphicsMode);
  out.Line(d, "OpColor: %d %d %d", OpColor[0], OpColor[1], OpColor[2]);
  out.End(depth, "VideoMediaInformationHeaderAtom");
}

QuickTimeAtom::Error SoundMediaInformationHeaderAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("smhd")) != NoError ||
      !io::TakeU16(buffer, &Balance) || !io::TakeU16(buffer, &Reserved)) {
    return Fail(buffer, at, NotEnoughData);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t SoundMediaInformationHeaderAtom::Size() const {
  // 8 is version and flags 4, Balance 2 and Reserved 2.
  return HeaderLength() + 8;
}

void SoundMediaInformationHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "SoundMediaInformationHeaderAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "Balance: %d", Balance);
  out.Line(d, "Reserved: %d", Reserved);
  out.End(depth, "SoundMediaInformationHeaderAtom");
}

// The types Read accepts. The first is also the type of a newly constructed reference, so the
// order matters; "url " needs its trailing space to fill four characters.
const uint32_t DataReferenceAtom::DataReference::fourccs[4] = {FourCC("alis"), FourCC("rsrc"), FourCC("url "),
                                                               FourCC("cios")};

DataReferenceAtom::DataReference::DataReference() : QuickTimeAtomStandardToFlags(fourccs[0]) {
  flags[2] = 1;
}

QuickTimeAtom::Error DataReferenceAtom::DataReference::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // Uses the plain header read instead of ReadAs because any of four types is valid here. That is
  // why version and flags are taken by hand further down, after the type check.
  if (QuickTimeAtom::Read(buffer) != NoError) {
    return Fail(buffer, at, NotEnoughData);
  }
  bool known = false;
  for (uint32_t kind : fourccs) {
    known = known || type == kind;
  }
  if (!known) {
    // Unlike the other Read methods here, this one reports an unlisted type as WrongType, separate
    // from a short buffer. The test comes before data is cleared, so the old data survives this
    // failure.
    return Fail(buffer, at, WrongType);
  }
  if (!io::TakeU8(buffer, &version) || !io::TakeBytes(buffer, flags, sizeof flags)) {
    return Fail(buffer, at, NotEnoughData);
  }
  data.clear();
  // The data is what follows the header and flags actually read; a size that
  // ends inside them is refused rather than taken as a length.
  uint64_t count = 0;
  // For example, an atom of size 20 with an 8-byte header and 4 bytes of version and flags leaves
  // a count of 8.
  if (!io::RestOfAtom(buffer, at, size, &count) || !io::TakeVector(buffer, count, &data)) {
    data.clear();
    return Fail(buffer, at, NotEnoughData);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t DataReferenceAtom::DataReference::Size() const {
  // The 4 is one version byte and three flag bytes; the payload is counted exactly as held.
  return HeaderLength() + 4 + data.size();
}

void DataReferenceAtom::DataReference::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "DataReference");
  QuickTimeAtomStandardToFlags::Dump(out, depth + 1);
  out.Line(depth + 1, "Data: ");
  DumpByteRows(out, depth, data.data(), data.size(), 50, false);
  out.End(depth, "DataReference");
}

void DataReferenceAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "DataReferenceAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  // Prints the stored count, whereas the loop below walks the entries actually held, so a dump
  // shows it when the two differ.
  out.Line(d, "NumberOfEntries: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "DataReferences: ");
  for (const DataReference& entry : DataReferences) {
    entry.Dump(out, depth + 2);
  }
  out.End(depth, "DataReferenceAtom");
}

void DataInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "DataInformationAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  dataReference.Dump(out, depth + 1);
  out.End(depth, "DataInformationAtom");
}

void BaseMediaInformationHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "BaseMediaInformationHeaderAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  baseMediaInfo.Dump(out, depth + 1);
  // The time code branch is optional and is printed only when present.
  if (timeCodeHandler) {
    timeCodeHandler->Dump(out, depth + 1);
  }
  out.End(depth, "BaseMediaInformationHeaderAtom");
}

// The derived atoms call this from inside their own Begin and End, so the shared header shows up
// as a nested block in their output.
void MediaInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "MediaInformationAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.End(depth, "MediaInformationAtom");
}

namespace {

void SetDefaultDataHandler(HandlerReferenceAtom& handler) {
  handler.ComponentType = FourCC("mhlr");
  handler.ComponentSubype = FourCC("vide");
  handler.ComponentManufacturer = FourCC("appl");
}

}  // namespace

VideoMediaInformationAtom::VideoMediaInformationAtom() {
  SetDefaultDataHandler(handler);
}

void VideoMediaInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "VideoMediaInformationAtom");
  MediaInformationAtom::Dump(out, depth + 1);
  videoHeader.Dump(out, depth + 1);
  handler.Dump(out, depth + 1);
  // The data information and sample table may be absent, so each is tested before use; the header
  // and handler are plain members and need no test.
  if (dataInformation) {
    dataInformation->Dump(out, depth + 1);
  }
  if (sampleTable) {
    sampleTable->Dump(out, depth + 1);
  }
  out.End(depth, "VideoMediaInformationAtom");
}

SoundMediaInformationAtom::SoundMediaInformationAtom() {
  SetDefaultDataHandler(handler);
}

void SoundMediaInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "SoundMediaInformationAtom");
  MediaInformationAtom::Dump(out, depth + 1);
  soundHeader.Dump(out, depth + 1);
  handler.Dump(out, depth + 1);
  if (dataInformation) {
    dataInformation->Dump(out, depth + 1);
  }
  if (sampleTable) {
    sampleTable->Dump(out, depth + 1);
  }
  out.End(depth, "SoundMediaInformationAtom");
}

void BaseMediaInformationAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "BaseMediaInformationAtom");
  MediaInformationAtom::Dump(out, depth + 1);
  baseHeader.Dump(out, depth + 1);
  // Here the handler is optional too, unlike in the video and sound atoms, where it is a direct
  // member.
  if (handler) {
    handler->Dump(out, depth + 1);
  }
  if (dataInformation) {
    dataInformation->Dump(out, depth + 1);
  }
  if (sampleTable) {
    sampleTable->Dump(out, depth + 1);
  }
  out.End(depth, "BaseMediaInformationAtom");
}

// The base class must write first, since version and flags precede these fields. Nothing here
// rewinds on failure, so after an error the buffer may already hold part of the atom.
QuickTimeAtom::Error BaseMediaInfoAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U16(GraphicsMode).U16s(OpColor, 3).U16(Balance).U16(Reserved).Result();
}

QuickTimeAtom::Error TimeCodeMediaInformationAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  // The counted name goes out as held, its count byte first, up to the
  // terminator.
  return io::Writer(buffer)
      .U16(TextFont)
      .U16(TextFace)
      .U16(TextSize)
      .Bytes(Reserved, sizeof Reserved)
      .U16s(TextColor, 3)
      .U16s(BackgroundColor, 3)
      .Bytes(Name.IsNull() ? "" : Name.CStr(), Name.TextLength())
      .Result();
}

QuickTimeAtom::Error TimeCodeMediaHandlerAtom::Write(FileBuffer& buffer) {
  // The || keeps the order, outer header before nested atom, and skips the nested write once the
  // header has failed.
  if (QuickTimeAtom::Write(buffer) != NoError || timeCodeMediaInformation.Write(buffer) != NoError) {
    return NoRoom;
  }
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationHeaderAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U16(GraphicsMode).U16s(OpColor, 3).Result();
}

QuickTimeAtom::Error SoundMediaInformationHeaderAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U16(Balance).U16(Reserved).Result();
}

QuickTimeAtom::Error DataReferenceAtom::DataReference::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  // The payload is written back as the raw bytes Read stored, without regard to which of the four
  // types it belongs to.
  return io::Writer(buffer).Bytes(data.data(), data.size()).Result();
}

}  // namespace LumagridQuickTime64Atom
