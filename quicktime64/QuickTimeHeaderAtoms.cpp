// Movie, track and media headers and the handler reference.
#include <cinttypes>

#include "AtomIO.h"
#include "quicktime64/QuickTimeAtom.h"
#include "qvByteOrder.h"

namespace LumagridQuickTime64Atom {

namespace {

// Fetches all 36 bytes in one step before converting, so a short buffer returns false with the
// matrix unchanged.
bool TakeMatrix(FileBuffer& buffer, int32_t (&matrix)[9]) {
  uint8_t raw[36];
  if (!io::TakeBytes(buffer, raw, sizeof raw)) {
    return false;
  }
  for (int i = 0; i < 9; ++i) {
    // Entry i starts at byte 4 * i, so entry 4 comes from bytes 16 to 19. The bytes 00 01 00 00
    // give 65536, which is 1.0 in 16.16 fixed point.
    matrix[i] = static_cast<int32_t>(qv_load_be32(raw + 4 * i));
  }
  return true;
}

// a, b, u, c, d, v, x, y, w: the third of each row is 2.30 fixed point.
void DumpMatrix(DumpWriter& out, uint32_t depth, const int32_t (&m)[9]) {
  // Indexes 2, 5 and 8 go through Fixed30 and the others through Fixed16. With the wrong scale, a
  // 2.30 value of 1.0 (0x40000000) would print as 16384.
  out.Line(depth, "Matrix: %f %f %f %f %f %f %f %f %f", io::Fixed16(m[0]), io::Fixed16(m[1]),
           io::Fixed30(m[2]), io::Fixed16(m[3]), io::Fixed16(m[4]), io::Fixed30(m[5]), io::Fixed16(m[6]),
           io::Fixed16(m[7]), io::Fixed30(m[8]));
}

// The reserved runs of the track header are shown as little-endian numbers of
// their raw bytes, whatever the host's byte order.
uint64_t LittleEndian(const uint8_t* bytes, int count) {
  // Runs from the last byte to the first, so bytes[0] ends in the lowest place: 01 02 becomes 2,
  // then 2 * 256 + 1 = 513. Up to 8 bytes fit in the result.
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

using io::Fail;

}  // namespace

// Takes the fields in file order, and the || chains stop at the first one that cannot be read.
// Fields taken before a failure keep their new values, so the atom is usable only after NoError.
QuickTimeAtom::Error MovieHeaderAtom::Read(FileBuffer& buffer) {
  // Remembered before the header is consumed, because both Fail and SeekToEnd work from the start
  // of the atom.
  const uint64_t at = buffer.position;
  uint32_t rate = 0;
  uint16_t volume = 0;
  if (QuickTimeAtomStandardToModificationTime::ReadAs(buffer, FourCC("mvhd")) != NoError ||
      !io::TakeU32(buffer, &TimeScale) || !io::TakeU32(buffer, &Duration) || !io::TakeU32(buffer, &rate)) {
    return Fail(buffer, at);
  }
  // The rate is signed 16.16, so the unsigned bits are reinterpreted: 0xFFFF0000 becomes -65536,
  // which is -1.0.
  PreferredRate = static_cast<int32_t>(rate);
  if (!io::TakeU16(buffer, &volume)) {
    return Fail(buffer, at);
  }
  // Signed 8.8 fixed point: 0x0100 is 256, or 1.0.
  PreferredVolume = static_cast<int16_t>(volume);
  if (!io::TakeBytes(buffer, Reserved, sizeof Reserved) || !TakeMatrix(buffer, Matrix) ||
      !io::TakeU32(buffer, &PreviewTime) || !io::TakeU32(buffer, &PreviewDuration) ||
      !io::TakeU32(buffer, &PosterTime) || !io::TakeU32(buffer, &SelectionTime) ||
      !io::TakeU32(buffer, &SelectionDuration) || !io::TakeU32(buffer, &CurrentTime) ||
      !io::TakeU32(buffer, &NextTrackNumber)) {
    return Fail(buffer, at);
  }
  // Moves by the atom's declared size and not by the bytes consumed, so extra bytes after the
  // known fields do not shift the next atom.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t MovieHeaderAtom::Size() const {
  // The 100 bytes are 4 for version and flags, 8 for the two times and 88 for the fields that
  // Write adds: 12 for scale, duration and rate, 2 for volume, 10 reserved, 36 for the matrix and
  // 28 for the last seven numbers. A change to Write has to be matched here.
  return HeaderLength() + 100;
}

// Unsigned fields are cast to match %d, so values from 0x80000000 upward print as negative
// numbers; 0xFFFFFFFF shows as -1.
void MovieHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "MovieHeaderAtom");
  QuickTimeAtomStandardToModificationTime::Dump(out, d);
  out.Line(d, "TimeScale: %d", static_cast<int32_t>(TimeScale));
  out.Line(d, "Duration: %d", static_cast<int32_t>(Duration));
  out.Line(d, "PreferredRate: %f", io::Fixed16(PreferredRate));
  out.Line(d, "PreferredVolume: %f", io::Fixed8(PreferredVolume));
  out.Line(d, "Reserved: %d %d %d %d %d %d %d %d %d %d", Reserved[0], Reserved[1], Reserved[2], Reserved[3],
           Reserved[4], Reserved[5], Reserved[6], Reserved[7], Reserved[8], Reserved[9]);
  DumpMatrix(out, d, Matrix);
  out.Line(d, "PreviewTime: %d", static_cast<int32_t>(PreviewTime));
  out.Line(d, "PreviewDuration: %d", static_cast<int32_t>(PreviewDuration));
  out.Line(d, "PosterTime: %d", static_cast<int32_t>(PosterTime));
  out.Line(d, "SelectionTime: %d", static_cast<int32_t>(SelectionTime));
  out.Line(d, "SelectionDuration: %d", static_cast<int32_t>(SelectionDuration));
  out.Line(d, "CurrentTime: %d", static_cast<int32_t>(CurrentTime));
  out.Line(d, "NextTrackNumber: %d", static_cast<int32_t>(NextTrackNumber));
  out.End(depth, "MovieHeaderAtom");
}

// Same pattern as the movie header. The three reserved runs are kept as raw bytes, so Write can
// put back exactly what was read.
QuickTimeAtom::Error TrackHeaderAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToModificationTime::ReadAs(buffer, FourCC("tkhd")) != NoError ||
      !io::TakeU32(buffer, &TrackID) || !io::TakeBytes(buffer, Reserved1, sizeof Reserved1) ||
      !io::TakeU32(buffer, &Duration) || !io::TakeBytes(buffer, Reserved2, sizeof Reserved2) ||
      !io::TakeU16(buffer, &Layer) || !io::TakeU16(buffer, &AlternateGroup) ||
      !io::TakeU16(buffer, &Volume) || !io::TakeBytes(buffer, Reserved3, sizeof Reserved3) ||
      !TakeMatrix(buffer, Matrix) || !io::TakeS32(buffer, &Width) || !io::TakeS32(buffer, &Height)) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t TrackHeaderAtom::Size() const {
  // 12 bytes for version, flags and times, plus 72 for the track's own fields: 20 up to Reserved2,
  // 8 for the three 16-bit values and Reserved3, 36 for the matrix and 8 for width and height.
  return HeaderLength() + 84;
}

void TrackHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "TrackHeaderAtom");
  QuickTimeAtomStandardToModificationTime::Dump(out, d);
  out.Line(d, "TrackID: %d", static_cast<int32_t>(TrackID));
  // The bytes 01 00 00 00 print as 1. The two casts narrow the 64-bit result to 32 bits and then
  // make it signed for %d.
  out.Line(d, "Reserved1: %d", static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(Reserved1, 4))));
  out.Line(d, "Duration: %d", static_cast<int32_t>(Duration));
  out.Line(d, "Reserved2: %" PRIu64, LittleEndian(Reserved2, 8));
  out.Line(d, "Layer: %d", Layer);
  out.Line(d, "AlternateGroup: %d", AlternateGroup);
  out.Line(d, "Volume: %d", Volume);
  out.Line(d, "Reserved3: %d", static_cast<int>(LittleEndian(Reserved3, 2)));
  DumpMatrix(out, d, Matrix);
  // Width and height are 16.16 as well, so a stored 125829120 prints as 1920.0.
  out.Line(d, "Width: %f", io::Fixed16(Width));
  out.Line(d, "Height: %f", io::Fixed16(Height));
  out.End(depth, "TrackHeaderAtom");
}

QuickTimeAtom::Error MediaHeaderAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToModificationTime::ReadAs(buffer, FourCC("mdhd")) != NoError ||
      !io::TakeU32(buffer, &TimeScale) || !io::TakeU32(buffer, &Duration) ||
      !io::TakeU16(buffer, &Language) || !io::TakeU16(buffer, &Quality)) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t MediaHeaderAtom::Size() const {
  // 12 bytes for version, flags and times, and 12 for the two 32-bit and two 16-bit fields.
  return HeaderLength() + 24;
}

void MediaHeaderAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "MediaHeaderAtom");
  QuickTimeAtomStandardToModificationTime::Dump(out, d);
  out.Line(d, "TimeScale: %d", static_cast<int32_t>(TimeScale));
  out.Line(d, "Duration: %d", static_cast<int32_t>(Duration));
  out.Line(d, "Language: %d", Language);
  out.Line(d, "Quality: %d", Quality);
  out.End(depth, "MediaHeaderAtom");
}

// Reads five fixed codes and then a name whose length is not stored apart from it: it is whatever
// the atom's size leaves over.
QuickTimeAtom::Error HandlerReferenceAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, FourCC("hdlr")) != NoError ||
      !io::TakeU32(buffer, &ComponentType) || !io::TakeU32(buffer, &ComponentSubype) ||
      !io::TakeU32(buffer, &ComponentManufacturer) || !io::TakeU32(buffer, &ComponentFlags) ||
      !io::TakeU32(buffer, &ComponentFlagsMask)) {
    return Fail(buffer, at);
  }
  // Cleared first, so reading into an atom already in use does not keep the earlier name when the
  // new one has none.
  ComponentName.Reset();
  // The name is the rest of the body after the header actually read; an area
  // of fewer than 2 bytes (or a size that ends inside the fields) holds none.
  uint64_t area = 0;
  // An atom of 33 bytes with an 8-byte header has 24 bytes of flags and codes and leaves an area
  // of 1. That is the single zero count Write emits for an empty name, and it reads back as no
  // name.
  if (io::RestOfAtom(buffer, at, size, &area) && area >= 2) {
    // Checked before allocating, so a size larger than the data in the buffer fails here and not
    // after a huge allocation. The SIZE_MAX bound keeps the cast to size_t exact.
    if (!io::Has(buffer, area) || area >= SIZE_MAX) {
      return Fail(buffer, at);
    }
    char* name = ComponentName.Zeroed(static_cast<size_t>(area));
    // The result needs no test, since Has just confirmed the bytes. A leading count byte is stored
    // with the text, which is what IsCountedName looks for.
    io::TakeBytes(buffer, name, area);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

namespace {

// A name read from a QuickTime file keeps its count byte as its first byte;
// such a name goes back as it is held, or every rewrite would add a count.
bool IsCountedName(const HeldText& name) {
  // A byte 5 followed by "Video" has length 6 and is counted; plain "Video" has length 5 and
  // starts with 86, so it is not. The cast keeps counts above 127 from comparing as negative where
  // char is signed.
  const size_t length = name.TextLength();
  return length != 0 && static_cast<uint8_t>(name.CStr()[0]) == length - 1;
}

}  // namespace

// Has to take the same two branches as Write. "Video" needs 24 + 1 + 5 = 30 bytes after the header
// when plain, and 24 + 6 = 30 when its count byte is already in the text.
uint64_t HandlerReferenceAtom::Size() const {
  const size_t length = ComponentName.TextLength();
  if (IsCountedName(ComponentName)) {
    return HeaderLength() + 24 + length;
  }
  return HeaderLength() + 24 + 1 + (length > 255 ? 255 : length);
}

void HandlerReferenceAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "HandlerReferenceAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  DumpCodeLine(out, d, "ComponentType: ", ComponentType);
  DumpCodeLine(out, d, "ComponentSubype: ", ComponentSubype);
  DumpCodeLine(out, d, "ComponentManufacturer: ", ComponentManufacturer);
  out.Line(d, "ComponentFlags: %d", static_cast<int32_t>(ComponentFlags));
  out.Line(d, "ComponentFlagsMask: %d", static_cast<int32_t>(ComponentFlagsMask));
  // %s needs a real string, so an unset name prints as an empty one.
  out.Line(d, "ComponentName: %s", ComponentName.IsNull() ? "" : ComponentName.CStr());
  out.End(depth, "HandlerReferenceAtom");
}

// Emits the fields in the order Read takes them; the two lists and Size have to change together.
// The signed values are cast to unsigned, which keeps their bits.
QuickTimeAtom::Error MovieHeaderAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToModificationTime::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer)
      .U32(TimeScale)
      .U32(Duration)
      .U32(static_cast<uint32_t>(PreferredRate))
      .U16(static_cast<uint16_t>(PreferredVolume))
      .Bytes(Reserved, sizeof Reserved)
      .S32s(Matrix, 9)
      .U32(PreviewTime)
      .U32(PreviewDuration)
      .U32(PosterTime)
      .U32(SelectionTime)
      .U32(SelectionDuration)
      .U32(CurrentTime)
      .U32(NextTrackNumber)
      .Result();
}

// Follows the field order of TrackHeaderAtom::Read, with the reserved bytes going back unchanged.
QuickTimeAtom::Error TrackHeaderAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToModificationTime::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer)
      .U32(TrackID)
      .Bytes(Reserved1, sizeof Reserved1)
      .U32(Duration)
      .Bytes(Reserved2, sizeof Reserved2)
      .U16(Layer)
      .U16(AlternateGroup)
      .U16(Volume)
      .Bytes(Reserved3, sizeof Reserved3)
      .S32s(Matrix, 9)
      .U32(static_cast<uint32_t>(Width))
      .U32(static_cast<uint32_t>(Height))
      .Result();
}

QuickTimeAtom::Error MediaHeaderAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToModificationTime::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U32(TimeScale).U32(Duration).U16(Language).U16(Quality).Result();
}

QuickTimeAtom::Error HandlerReferenceAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  // Nothing is tested after the codes; the same writer goes on to the name, and its Result is the
  // answer for both.
  io::Writer out(buffer);
  out.U32(ComponentType)
      .U32(ComponentSubype)
      .U32(ComponentManufacturer)
      .U32(ComponentFlags)
      .U32(ComponentFlagsMask);
  const size_t length = ComponentName.TextLength();
  if (IsCountedName(ComponentName)) {
    return out.Bytes(ComponentName.CStr(), length).Result();
  }
  // The count is one byte, so a plain name of 300 characters is written as a count of 255 and its
  // first 255 characters. An unset name becomes a zero count with no text.
  const uint8_t count = static_cast<uint8_t>(length > 255 ? 255 : length);
  return out.U8(count).Bytes(ComponentName.IsNull() ? "" : ComponentName.CStr(), count).Result();
}

// Takes the name without a count byte; Write puts one in front unless the text already looks
// counted.
QuickTimeAtom::Error HandlerReferenceAtom::SetComponentName(const char* name) {
  ComponentName.Assign(name);
  return NoError;
}

}  // namespace LumagridQuickTime64Atom
