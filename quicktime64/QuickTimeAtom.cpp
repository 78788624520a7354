/*
 * Reads, writes and prints single QuickTime atoms: a size and type header, then the fields that
 * each class adds after those of its base class. Reads run from the base header outwards and move
 * the buffer's position; a Read() or ReadAs() that fails puts it back at the atom's start. Writes
 * go in the same order, but the base Write() first asks Size() for the length of the whole object,
 * so a class's Size() and Write() have to change together. Free functions at the end search
 * sibling atoms by type, peek at a type and count the seconds since 1904.
 */
#include "quicktime64/QuickTimeAtom.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "AtomIO.h"
#include "qvByteOrder.h"

namespace LumagridQuickTime64Atom {

namespace {

// Puts the position back so that the caller can try the same bytes again, for instance as another
// kind of atom. Fields taken before the failure keep their new values.
QuickTimeAtom::Error Fail(FileBuffer& buffer, uint64_t start, QuickTimeAtom::Error error) {
  io::SeekBack(buffer, start);
  return error;
}

// The size32 and fourcc taken; reads the 64-bit size when size32 is 1.
QuickTimeAtom::Error FinishHeader(QuickTimeAtom& atom, FileBuffer& buffer, uint64_t start, uint32_t size32) {
  // A size field of 1 marks the long form: the true size follows the type as 64 bits, and the
  // header is 16 bytes long instead of 8.
  if (size32 != 1) {
    atom.size = size32;
    return QuickTimeAtom::NoError;
  }
  uint64_t size64 = 0;
  if (!io::TakeU64(buffer, &size64)) {
    return Fail(buffer, start, QuickTimeAtom::NotEnoughData);
  }
  atom.size = size64;
  return QuickTimeAtom::NoError;
}

}  // namespace

void HeldText::Assign(const char* text) {
  if (text == nullptr) {
    Reset();
    return;
  }
  // The copy is complete before the swap, so `text` may point into the bytes held now, and a
  // failed allocation leaves them as they were. The 1 added takes the terminator along: "abc" is
  // held as 4 bytes.
  std::vector<char> bytes(text, text + std::strlen(text) + 1);
  bytes_.swap(bytes);
}

// Makes room for `count` characters that the caller fills in. The extra zero byte keeps the text
// terminated even when all of them are used. The pointer is good until the held bytes are next
// replaced.
char* HeldText::Zeroed(size_t count) {
  std::vector<char> bytes(count + 1, '\0');
  bytes_.swap(bytes);
  return bytes_.data();
}

QuickTimeAtom::~QuickTimeAtom() = default;

QuickTimeAtom::Error QuickTimeAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // `start` keeps the low 32 bits of the position, so rewinds use `at`, which stays exact beyond 4
  // GiB.
  start = static_cast<uint32_t>(at);
  uint32_t size32 = 0;
  if (!io::TakeU32(buffer, &size32)) {
    return Fail(buffer, at, NotEnoughData);
  }
  // The size is tested before the type is taken, so ZeroSize leaves `type` as it was.
  if (size32 == 0) {
    return Fail(buffer, at, ZeroSize);
  }
  uint32_t fourcc = 0;
  if (!io::TakeU32(buffer, &fourcc)) {
    return Fail(buffer, at, NotEnoughData);
  }
  type = fourcc;
  return FinishHeader(*this, buffer, at, size32);
}

QuickTimeAtom::Error QuickTimeAtom::ReadAs(FileBuffer& buffer, uint32_t fourcc) {
  const uint64_t at = buffer.position;
  start = static_cast<uint32_t>(at);
  uint32_t size32 = 0;
  uint32_t found = 0;
  if (!io::TakeU32(buffer, &size32) || !io::TakeU32(buffer, &found)) {
    return Fail(buffer, at, NotEnoughData);
  }
  // Set before the comparison: after WrongType, `type` tells which atom is there, while the
  // position is back at its header.
  type = found;
  if (found != fourcc) {
    return Fail(buffer, at, WrongType);
  }
  return FinishHeader(*this, buffer, at, size32);
}

void QuickTimeAtom::Print(uint32_t depth) const {
  DumpWriter out(stdout);
  Dump(out, depth);
}

void QuickTimeAtom::PrintToString(std::string* text, uint32_t depth) const {
  if (text == nullptr) {
    return;
  }
  DumpWriter out(text);
  Dump(out, depth);
}

// The base atom has no fields of its own. Derived classes add their payload bytes to
// HeaderLength().
uint64_t QuickTimeAtom::Size() const {
  return HeaderLength();
}

// Goes from the high byte down and stops at the first zero byte, so a short code adds no padding:
// 0x464F5600 appends "FOV".
void QuickTimeAtom::AppendFourCC(std::string& text, uint32_t fourcc) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((fourcc >> shift) & 0xFF);
    if (c == '\0') {
      return;
    }
    text.push_back(c);
  }
}

void QuickTimeAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Line(depth, "Size: %" PRIu64, size);
  out.Indent(depth);
  out.Piece("Type: ");
  out.Code(type);
  out.Newline();
}

QuickTimeAtom::Error QuickTimeAtomStandardToFlags::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // The base read may already have moved past the header, so a failure in a later field has to go
  // back to `at`. The base's own error is not passed on: its ZeroSize comes out as NotEnoughData.
  if (QuickTimeAtom::Read(buffer) != NoError || !io::TakeU8(buffer, &version) ||
      !io::TakeBytes(buffer, flags, sizeof flags)) {
    return Fail(buffer, at, NotEnoughData);
  }
  return NoError;
}

QuickTimeAtom::Error QuickTimeAtomStandardToFlags::ReadAs(FileBuffer& buffer, uint32_t fourcc) {
  const uint64_t at = buffer.position;
  // WrongType from the base also comes out as NotEnoughData; `type` still holds the code that was
  // found.
  if (QuickTimeAtom::ReadAs(buffer, fourcc) != NoError || !io::TakeU8(buffer, &version) ||
      !io::TakeBytes(buffer, flags, sizeof flags)) {
    return Fail(buffer, at, NotEnoughData);
  }
  return NoError;
}

uint64_t QuickTimeAtomStandardToFlags::Size() const {
  // One version byte and three flag bytes.
  return HeaderLength() + 4;
}

void QuickTimeAtomStandardToFlags::Dump(DumpWriter& out, uint32_t depth) const {
  QuickTimeAtom::Dump(out, depth);
  out.Line(depth, "Version: %d", version);
  out.Line(depth, "Flags: %02x %02x %02x", flags[0], flags[1], flags[2]);
}

QuickTimeAtom::Error QuickTimeAtomStandardToModificationTime::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::Read(buffer) != NoError || !io::TakeU32(buffer, &creationTime) ||
      !io::TakeU32(buffer, &modificationTime)) {
    return Fail(buffer, at, NotEnoughData);
  }
  return NoError;
}

QuickTimeAtom::Error QuickTimeAtomStandardToModificationTime::ReadAs(FileBuffer& buffer, uint32_t fourcc) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtomStandardToFlags::ReadAs(buffer, fourcc) != NoError ||
      !io::TakeU32(buffer, &creationTime) || !io::TakeU32(buffer, &modificationTime)) {
    return Fail(buffer, at, NotEnoughData);
  }
  return NoError;
}

uint64_t QuickTimeAtomStandardToModificationTime::Size() const {
  // Version and flags take 4 bytes and the two 32-bit times 8, so with an 8-byte header the atom
  // is 20 bytes long.
  return HeaderLength() + 12;
}

void QuickTimeAtomStandardToModificationTime::Dump(DumpWriter& out, uint32_t depth) const {
  QuickTimeAtomStandardToFlags::Dump(out, depth);
  out.Line(depth, "Creation Time: %u", creationTime);
  out.Line(depth, "Modification Time: %u", modificationTime);
}

QuickTimeAtom::Error UnparsedAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  Error error = QuickTimeAtom::Read(buffer);
  if (error != NoError) {
    return error;
  }
  // Drops the payload of an earlier read, so that old bytes cannot end up under a new header.
  data.clear();
  // The payload is what follows the header actually read (8 or 16 bytes); a
  // size smaller than that header is refused rather than taken as a length.
  uint64_t payload = 0;
  // RestOfAtom() has to come first, since it works out the length that TakeVector() is given: 12
  // bytes for a size of 20 under an 8-byte header.
  if (!io::RestOfAtom(buffer, at, size, &payload) || !io::TakeVector(buffer, payload, &data)) {
    data.clear();
    return Fail(buffer, at, NotEnoughData);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

uint64_t UnparsedAtom::Size() const {
  return HeaderLength() + data.size();
}

void UnparsedAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "UnparsedAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "DataSize: %" PRIu64, static_cast<uint64_t>(data.size()));
  out.Line(depth + 1, "Data: ");
  // A "meta" payload is wrapped only at its own line ends.
  const uint64_t width = type == FourCC("meta") ? 0xFFFFFFFFull : 25;
  DumpByteRows(out, depth, data.data(), data.size(), width, true);
  out.End(depth, "UnparsedAtom");
}

uint64_t FreeAtom::Size() const {
  return HeaderLength() + payloadSize;
}

void FreeAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "FreeAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "Free Payload Size: %" PRIu64, payloadSize);
  // The free bytes themselves are never held: one space stands for each.
  for (uint64_t i = 0; i < payloadSize; ++i) {
    // Starts a row at every 25th byte, with a line break before each row but the first. A payload
    // of 30 prints a row of 25 and a row of 5.
    if (i % 25 == 0) {
      if (i != 0) {
        out.Newline();
      }
      out.Indent(depth + 2);
    }
    out.Byte(' ');
  }
  if (payloadSize != 0) {
    out.Newline();
  }
  out.End(depth, "FreeAtom");
}

// The 24 bytes are the three 32-bit fields and the CompatibleBrands array that Write() puts after
// the header; change both together.
uint64_t FtypAtom::Size() const {
  return HeaderLength() + 24;
}

// Writes the header alone, no media bytes. Unlike the base Write(), it does not work out the
// length from Size() but uses the `size` already set, which is why 0 is refused.
QuickTimeAtom::Error MdatAtomPrefix::Write(FileBuffer& buffer) {
  if (size == 0) {
    return SizeNotSet;
  }
  uint8_t field[8];
  // 0xFFFFFFFF still fits the 8-byte header. A size of 0x100000000 is written as 1, the type and
  // then the 64-bit size, 16 bytes in all.
  const bool large = size > 0xFFFFFFFFull;
  qv_store_be32(field, large ? 1u : static_cast<uint32_t>(size));
  if (buffer.WriteBytes(field, 4) != 0) {
    return NoRoom;
  }
  qv_store_be32(field, type);
  if (buffer.WriteBytes(field, 4) != 0) {
    return NoRoom;
  }
  if (!large) {
    return NoError;
  }
  io::StoreU64(field, size);
  return buffer.WriteBytes(field, 8) != 0 ? NoRoom : NoError;
}

namespace {

// AVCCAtom and GenericSoundCompressionAtom read their header and skip the
// payload, which the entries keep elsewhere.
QuickTimeAtom::Error ReadSkippingPayload(QuickTimeAtom& atom, FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // The qualified name matters: a plain Read() would pick the derived class's version, which calls
  // this function again without end.
  if (atom.QuickTimeAtom::Read(buffer) != QuickTimeAtom::NoError) {
    return Fail(buffer, at, QuickTimeAtom::NotEnoughData);
  }
  io::SeekToEnd(buffer, at, atom.size);
  return QuickTimeAtom::NoError;
}

void DumpHeaderBlock(const QuickTimeAtom& atom, DumpWriter& out, uint32_t depth, const char* name) {
  out.Begin(depth, name);
  // Qualified for the same reason as the read above, since the derived Dump() calls this function.
  atom.QuickTimeAtom::Dump(out, depth);
  out.End(depth, name);
}

}  // namespace

AVCCAtom::AVCCAtom(const uint8_t* bytes, uint64_t count) : AVCCAtom() {
  // The bytes are copied. A null or empty source leaves `data` as the default constructor made it.
  if (bytes != nullptr && count != 0) {
    data.assign(bytes, bytes + count);
  }
}

// `data` is not filled from the buffer, so after a read Size() counts what the object already held
// and not the length in the file.
QuickTimeAtom::Error AVCCAtom::Read(FileBuffer& buffer) {
  return ReadSkippingPayload(*this, buffer);
}

uint64_t AVCCAtom::Size() const {
  return HeaderLength() + data.size();
}

void AVCCAtom::Dump(DumpWriter& out, uint32_t depth) const {
  DumpHeaderBlock(*this, out, depth, "AVCCAtom");
}

GenericSoundCompressionAtom::GenericSoundCompressionAtom(const uint8_t* bytes, uint64_t count)
    : GenericSoundCompressionAtom() {
  if (bytes != nullptr && count != 0) {
    data.assign(bytes, bytes + count);
  }
}

QuickTimeAtom::Error GenericSoundCompressionAtom::Read(FileBuffer& buffer) {
  return ReadSkippingPayload(*this, buffer);
}

uint64_t GenericSoundCompressionAtom::Size() const {
  return HeaderLength() + data.size();
}

void GenericSoundCompressionAtom::Dump(DumpWriter& out, uint32_t depth) const {
  DumpHeaderBlock(*this, out, depth, "GenericSoundCompressionAtom");
}

QuickTimeAtom::Error QuickTimeAtom::Write(FileBuffer& buffer) {
  // The header takes the form that Size() counted, so that the atom is
  // exactly as long as its parent reckoned. Only an atom that grows past
  // 4 GiB while its held size says otherwise needs 8 bytes more than that.
  uint64_t total = Size();
  const bool large = HeaderLength() == 16 || total > 0xFFFFFFFFull;
  // The longer header has to count itself: HeaderLength() of 8 and Size() of 0x100000004 give a
  // total of 0x10000000C.
  if (large && HeaderLength() == 8) {
    total += 8;
  }
  // Held from here on, even when the buffer then turns out to have no room.
  size = total;
  io::Writer out(buffer);
  if (large) {
    out.U32(1).U32(type).U64(size);
  } else {
    out.U32(static_cast<uint32_t>(size)).U32(type);
  }
  return out.Result();
}

// Copies the header fields and no payload; each derived CopyHeader() calls its base and then adds
// its own fields.
void QuickTimeAtom::CopyHeader(const QuickTimeAtom& other) {
  if (&other == this) {
    return;
  }
  size = other.size;
  type = other.type;
  start = other.start;
}

// The header written first already counts the 4 bytes that follow it, which go out in the order
// Read() takes them.
QuickTimeAtom::Error QuickTimeAtomStandardToFlags::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U8(version).Bytes(flags, sizeof flags).Result();
}

void QuickTimeAtomStandardToFlags::CopyHeader(const QuickTimeAtomStandardToFlags& other) {
  if (&other == this) {
    return;
  }
  QuickTimeAtom::CopyHeader(other);
  version = other.version;
  std::memcpy(flags, other.flags, sizeof flags);
}

QuickTimeAtom::Error QuickTimeAtomStandardToModificationTime::Write(FileBuffer& buffer) {
  if (QuickTimeAtomStandardToFlags::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).U32(creationTime).U32(modificationTime).Result();
}

void QuickTimeAtomStandardToModificationTime::CopyHeader(
    const QuickTimeAtomStandardToModificationTime& other) {
  if (&other == this) {
    return;
  }
  QuickTimeAtomStandardToFlags::CopyHeader(other);
  creationTime = other.creationTime;
  modificationTime = other.modificationTime;
}

QuickTimeAtom::Error UnparsedAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).Bytes(data.data(), data.size()).Result();
}

namespace {

// Payload left in an atom of `total` bytes once its header is taken off: 100 gives 92, and
// 0x100000000, which needs the 16-byte header, gives 0xFFFFFFF0. The first test keeps the
// subtraction from wrapping below zero.
uint64_t FreePayload(uint64_t total) {
  if (total < 8) {
    return 0;
  }
  return total > 0xFFFFFFFFull ? total - 16 : total - 8;
}

}  // namespace

FreeAtom::FreeAtom(uint64_t totalSizeIncludingPreamble) : FreeAtom() {
  // No atom is shorter than its header, so a total of 5 becomes 8 with an empty payload.
  size = totalSizeIncludingPreamble < 8 ? 8 : totalSizeIncludingPreamble;
  payloadSize = FreePayload(size);
}

QuickTimeAtom::Error FreeAtom::SetSize(uint64_t totalSizeIncludingPreamble) {
  // Stricter than the constructor: a total of exactly 8, which leaves no free bytes, is refused
  // too. A refusal changes nothing.
  if (totalSizeIncludingPreamble <= 8) {
    return OutOfRange;
  }
  size = totalSizeIncludingPreamble;
  payloadSize = FreePayload(size);
  return NoError;
}

QuickTimeAtom::Error FreeAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).Zeros(payloadSize).Result();
}

QuickTimeAtom::Error FtypAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer)
      .U32(MajorBrand)
      .U32(MinorVersion)
      .U32(CompatibleBrand)
      .Bytes(CompatibleBrands, sizeof CompatibleBrands)
      .Result();
}

QuickTimeAtom::Error AVCCAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).Bytes(data.data(), data.size()).Result();
}

QuickTimeAtom::Error GenericSoundCompressionAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).Bytes(data.data(), data.size()).Result();
}

// Walks sibling atoms from the position, skipping each by its declared size, until one has `type`
// or `limit` bytes are passed. On success the position is at the header of the atom found. When
// the data runs out or a size is malformed, it goes back to where the search began; after a size
// field of 0 it stays behind those 8 bytes, and after reaching the limit it stays at the end of
// the last atom skipped.
QuickTimeAtom::Error FindChildAtom(FileBuffer& buffer, uint32_t type, uint64_t limit) {
  if (limit == 0) {
    return QuickTimeAtom::NotFound;
  }
  const uint64_t p0 = buffer.position;
  const auto notFoundAtStart = [&]() {
    io::SeekBack(buffer, p0);
    return QuickTimeAtom::NotFound;
  };
  uint64_t skipped = 0;
  for (;;) {
    const uint64_t headerAt = buffer.position;
    uint32_t size32 = 0;
    uint32_t fourcc = 0;
    if (!io::Has(buffer, 8) || !io::TakeU32(buffer, &size32) || !io::TakeU32(buffer, &fourcc)) {
      return notFoundAtStart();
    }
    if (size32 == 0) {
      return QuickTimeAtom::NotFound;
    }
    if (fourcc == type) {
      io::SeekBack(buffer, headerAt);
      return skipped < limit ? QuickTimeAtom::NoError : QuickTimeAtom::NotFound;
    }
    uint64_t atomSize = size32;
    uint64_t rest = 0;
    if (size32 == 1) {
      // A long-form size below 16 would make the subtraction that follows wrap to a huge skip.
      if (!io::TakeU64(buffer, &atomSize) || atomSize < 16) {
        return notFoundAtStart();
      }
      rest = atomSize - 16;
    } else if (size32 < 8) {
      return notFoundAtStart();
    } else {
      rest = size32 - 8;
    }
    // The sign is tested before the cast, which would turn a negative count into a huge one.
    // Equality also ends the search, since an atom that ends where the data ends has no sibling
    // after it.
    if (buffer.remaining < 0 || rest >= static_cast<uint64_t>(buffer.remaining)) {
      return notFoundAtStart();
    }
    buffer.Seek(static_cast<int64_t>(buffer.position + rest));
    // Counts whole atoms, headers included: with a limit of 100, atoms of 40 and 60 bytes bring it
    // to 100 and the search stops.
    skipped += atomSize;
    if (skipped >= limit) {
      return QuickTimeAtom::NotFound;
    }
  }
}

// Leaves the position alone. The result 0 means fewer than 8 bytes left or a size field of 0.
uint32_t PeekAtomType(FileBuffer& buffer) {
  if (!io::Has(buffer, 8)) {
    return 0;
  }
  const uint8_t* at = buffer.Cursor();
  if (qv_load_be32(at) == 0) {
    return 0;
  }
  return qv_load_be32(at + 4);
}

uint32_t CurrentTime1904() {
  std::tm epoch = {};
  // tm_year counts from 1900, so 4 is 1904. mktime() takes the fields as local time.
  epoch.tm_year = 4;
  epoch.tm_mon = 0;
  epoch.tm_mday = 1;
  epoch.tm_isdst = 0;
  const std::time_t base = std::mktime(&epoch);
  const std::time_t now = std::time(nullptr);
  // A 32-bit time_t cannot hold 1904: count from 1970 and add the 66 years.
  const double seconds =
      base == static_cast<std::time_t>(-1) ? std::difftime(now, 0) + 2082844800.0 : std::difftime(now, base);
  // Written as a negation so that a NaN would also give 0.
  if (!(seconds > 0.0)) {
    return 0;
  }
  // Converting a double beyond the 32-bit range is undefined in C++, so the count stops at the
  // largest value instead.
  return seconds >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

}  // namespace LumagridQuickTime64Atom
