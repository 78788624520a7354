/*
 * Reads, prints, measures and writes a movie's user data atom with the camera maker's atoms inside
 * it. UserDataAtom::Read peeks at the type of each child and hands it to the matching maker atom,
 * or keeps it as an unparsed child. Maker atoms take their own header through ReadMakerHeader,
 * which tells them how many payload bytes to decode. Write and Size walk the same list of maker
 * atoms and then the unparsed children, so the two have to stay in step. Numbers decoded from
 * big-endian are held in host order and turned back on writing.
 */
#include "quicktime64/QuickTimeUserData.h"

#include <array>
#include <cstring>

#include "AtomIO.h"
#include "qvByteOrder.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::Fail;

// Reads the header of a maker atom and finds its payload: the declared size
// less the header bytes actually read. `payload` is 0 when the size leaves
// none. A header of another fourcc, or a short one, fails.
bool ReadMakerHeader(QuickTimeAtom& atom, uint32_t fourcc, FileBuffer& buffer, uint64_t* payload) {
  // Taken before the header is read, because the declared size counts from the atom's first byte.
  // A size of 20 leaves 12 payload bytes after an 8-byte header but only 4 after a 16-byte one.
  const uint64_t at = buffer.position;
  if (atom.QuickTimeAtom::ReadAs(buffer, fourcc) != QuickTimeAtom::NoError) {
    return false;
  }
  if (!io::RestOfAtom(buffer, at, atom.size, payload)) {
    *payload = 0;
  }
  return true;
}

// The maker's dump of opaque bytes: 25 "%02x " groups to a line at depth + 2,
// the first line continuing the label's line.
void DumpHexBytes(DumpWriter& out, uint32_t depth, const char* label, const uint8_t* bytes, size_t count) {
  out.Indent(depth + 1);
  out.Piece(label);
  for (size_t i = 0; i < count; ++i) {
    // 60 bytes make lines of 25, 25 and 10. The line break is written before a new group and not
    // after a full one, so a count of exactly 25 leaves no blank line.
    if (i % 25 == 0) {
      if (i != 0) {
        out.Newline();
      }
      out.Indent(depth + 2);
    }
    out.Format("%02x ", bytes[i]);
  }
  if (count != 0) {
    out.Newline();
  }
}

// A payload held without terminator, shown up to its first zero byte.
void DumpTextLine(DumpWriter& out, uint32_t depth, const char* label, const std::vector<uint8_t>& bytes) {
  out.Indent(depth);
  out.Piece(label);
  out.Bytes(bytes.data(), bytes.size());
  out.Newline();
}

}  // namespace

// The whole payload is the version text. An atom with no payload is accepted and leaves the text
// absent.
QuickTimeAtom::Error ZelkoFirmwareAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint64_t payload = 0;
  if (!ReadMakerHeader(*this, FourCC("FIRM"), buffer, &payload)) {
    return Fail(buffer, at);
  }
  firmwareVersion.Reset();
  if (payload == 0) {
    return NoError;
  }
  // Both tests come before the allocation: the bytes must be in the buffer, and their number must
  // fit size_t.
  if (!io::Has(buffer, payload) || payload >= SIZE_MAX) {
    return Fail(buffer, at);
  }
  io::TakeBytes(buffer, firmwareVersion.Zeroed(static_cast<size_t>(payload)), payload);
  return NoError;
}

uint64_t ZelkoFirmwareAtom::Size() const {
  return HeaderLength() + firmwareVersion.TextLength();
}

void ZelkoFirmwareAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "FIRMAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "FirmwareVersion: %s", firmwareVersion.IsNull() ? "" : firmwareVersion.CStr());
  out.End(depth, "FIRMAtom");
}

// Shared by the maker atoms whose payload is kept as plain bytes; kind_ says which type the header
// must have. The old data is dropped before the empty case returns, so a second read never shows
// bytes from the first.
QuickTimeAtom::Error ZelkoBlobAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint64_t payload = 0;
  if (!ReadMakerHeader(*this, kind_, buffer, &payload)) {
    return Fail(buffer, at);
  }
  data.clear();
  if (payload == 0) {
    return NoError;
  }
  if (!io::TakeVector(buffer, payload, &data)) {
    return Fail(buffer, at);
  }
  return NoError;
}

uint64_t ZelkoBlobAtom::Size() const {
  return HeaderLength() + data.size();
}

void ZelkoQVMFAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "QVMFAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  // The byte count is printed as a signed 32-bit number.
  out.Line(depth + 1, "QVMF: %d bytes of binary data",
           static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(data.size()))));
  out.End(depth, "QVMFAtom");
}

void ZelkoCameraIDAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "CAMEAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpHexBytes(out, depth, "Camera ID: ", data.data(), data.size());
  out.End(depth, "CAMEAtom");
}

// Keeps the payload as host-order words and its exact byte length in dataSize. Both are needed,
// since the word count alone cannot tell how much of the last word came from the file.
QuickTimeAtom::Error ZelkoCameraSettingsAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint64_t payload = 0;
  if (!ReadMakerHeader(*this, FourCC("SETT"), buffer, &payload)) {
    return Fail(buffer, at);
  }
  data.clear();
  dataSize = 0;
  if (payload == 0) {
    return NoError;
  }
  std::vector<uint8_t> bytes;
  // dataSize has 32 bits, so a longer payload is refused before any of it is read.
  if (payload > 0xFFFFFFFFull || !io::TakeVector(buffer, payload, &bytes)) {
    return Fail(buffer, at);
  }
  // Every word, a partial last one included (zero filled), from big-endian.
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  // A payload of 10 bytes has been padded to 12 by now and gives 3 words, while dataSize stays 10.
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = qv_load_be32(&bytes[4 * i]);
  }
  // The member is filled only after every word has been decoded.
  data.swap(words);
  dataSize = static_cast<uint32_t>(payload);
  return NoError;
}

// Counts the payload bytes and not the padded words, which is also the number Write puts out.
uint64_t ZelkoCameraSettingsAtom::Size() const {
  return HeaderLength() + dataSize;
}

void ZelkoCameraSettingsAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "SETTAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  // The words are shown as they lie in memory, so a little-endian host shows
  // each group of four file bytes reversed.
  std::vector<uint8_t> memory(data.size() * 4);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!data.empty()) {
    std::memcpy(memory.data(), data.data(), memory.size());
  }
  // Bounded by the words actually held, because dataSize is a separate field and could be larger
  // than they are.
  const size_t shown = dataSize < memory.size() ? dataSize : memory.size();
  DumpHexBytes(out, depth, "Camera Settings: ", memory.data(), shown);
  out.End(depth, "SETTAtom");
}

namespace {

// Common to the \"Lens\" and \"LENS\" atoms, which print under the same label. Only the first
// payload byte is shown, as a character; an empty payload leaves the rest of the line blank.
void DumpLens(const ZelkoBlobAtom& atom, DumpWriter& out, uint32_t depth) {
  out.Begin(depth, "LENSAtom");
  atom.QuickTimeAtom::Dump(out, depth + 1);
  out.Indent(depth + 1);
  out.Piece("Lens Vendor: ");
  if (!atom.data.empty()) {
    out.Byte(atom.data[0]);
  }
  out.Newline();
  out.End(depth, "LENSAtom");
}

}  // namespace

void ZelkoCameraLensAtom::Dump(DumpWriter& out, uint32_t depth) const {
  DumpLens(*this, out, depth);
}

void ZelkoCameraLENSAtom::Dump(DumpWriter& out, uint32_t depth) const {
  DumpLens(*this, out, depth);
}

void ZelkoCameraFOVAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "FOVAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpTextLine(out, depth + 1, "FOV: ", data);
  out.End(depth, "FOVAtom");
}

void ZelkoCameraZURIAtom::Dump(DumpWriter& out, uint32_t depth) const {
  // The two forms name the block differently on its Begin line.
  out.Begin(depth, out.IsText() ? "ZURIAtom" : "ZURItom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpTextLine(out, depth + 1, "ZURI: ", data);
  out.End(depth, "ZURIAtom");
}

void ZelkoCameraZUSIAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "ZUSIAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpTextLine(out, depth + 1, "ZUSI: ", data);
  out.End(depth, "ZUSIAtom");
}

void ZelkoMediaUniqueIdAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "MUIDAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  DumpHexBytes(out, depth, "MUID: ", data.data(), data.size());
  out.End(depth, "MUIDAtom");
}

// The file holds a count followed by tag slots, of which at most kSlots are kept. The whole
// payload must be in the buffer before the old tags are cleared.
QuickTimeAtom::Error ZelkoKeymarkTagAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  uint64_t payload = 0;
  if (!ReadMakerHeader(*this, FourCC("KMMT"), buffer, &payload) || !io::Has(buffer, payload)) {
    return Fail(buffer, at);
  }
  count = 0;
  std::memset(tags, 0, sizeof tags);
  // The count and as many slots as the declared size holds (the camera writes
  // all of them); what follows the atom belongs to its siblings.
  uint32_t stored = 0;
  // A payload too short for the count is no failure: the count stays 0 and no slots are taken.
  if (payload >= 4 && !io::TakeU32(buffer, &stored)) {
    return Fail(buffer, at);
  }
  // A payload of 44 bytes has room for 10 slots: 4 bytes are the count and the other 40 are tags.
  const uint64_t room = payload >= 4 ? (payload - 4) / 4 : 0;
  const uint32_t held = room < kSlots ? static_cast<uint32_t>(room) : kSlots;
  // The count in the file is not taken at its word. With 12 stored and 10 slots held it becomes
  // 10, so the loops over the tags stay within what was read.
  count = stored > held ? held : stored;
  // Cleared first, so slots the atom is too short to hold end up as zero.
  uint8_t slots[4 * kSlots] = {};
  if (!io::TakeBytes(buffer, slots, 4 * uint64_t{held})) {
    return Fail(buffer, at);
  }
  // Slots past the count carry no tags and keep the bytes as read.
  std::memcpy(tags, slots, sizeof slots);
  // Just the counted slots are converted. Write has to use the same split, or the remaining slots
  // would come back with their bytes swapped.
  for (uint32_t i = 0; i < count; ++i) {
    tags[i] = qv_load_be32(slots + 4 * i);
  }
  // Passes over slots beyond kSlots and any odd bytes at the end.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

// The length does not depend on the count, because Write puts out all kSlots slots.
uint64_t ZelkoKeymarkTagAtom::Size() const {
  return HeaderLength() + 4 + 4 * kSlots;
}

void ZelkoKeymarkTagAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "Keymark Tags");
  QuickTimeAtom::Dump(out, depth + 1);
  out.Line(depth + 1, "COUNT: %u", count);
  // Keeps the loop inside the tags array if the count was set to more than kSlots after reading.
  const uint32_t shown = count > kSlots ? kSlots : count;
  for (uint32_t i = 0; i < shown; ++i) {
    // The stream form writes the tag lines unindented with a space before the
    // line end; the string form indents them and has no such space.
    if (out.IsText()) {
      out.Line(depth + 2, "TAG: %u.%u sec", tags[i] / 1000, tags[i] % 1000);
    } else {
      out.Line(0, "TAG: %u.%u sec ", tags[i] / 1000, tags[i] % 1000);
    }
  }
  out.End(depth, "Keymark Tags");
}

// Prints the maker atoms in a fixed order, whatever their order in the file, and then the unparsed
// children. Absent atoms are skipped. This list repeats the one in MakerAtoms, so a new maker atom
// has to be entered in both.
void UserDataAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "UserData");
  QuickTimeAtom::Dump(out, depth + 1);
  const QuickTimeAtom* makers[] = {firmwareAtom.get(),       qvmfAtom.get(),         cameraIdAtom.get(),
                                   cameraSettingsAtom.get(), cameraLensAtom.get(),   cameraLENSAtom.get(),
                                   cameraFOVAtom.get(),      cameraZURIAtom.get(),   cameraZUSIAtom.get(),
                                   keymarkTagAtom.get(),     mediaUniqueIdAtom.get()};
  for (const QuickTimeAtom* maker : makers) {
    if (maker != nullptr) {
      maker->Dump(out, depth + 1);
    }
  }
  for (const auto& child : unparsedChildren) {
    child.second.Dump(out, depth + 1);
  }
  out.End(depth, "UserData");
}

// The base class writes the header and the payload follows. An absent text is written as no bytes,
// which keeps the atom as long as Size() says.
QuickTimeAtom::Error ZelkoFirmwareAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer)
      .Bytes(firmwareVersion.IsNull() ? "" : firmwareVersion.CStr(), firmwareVersion.TextLength())
      .Result();
}

QuickTimeAtom::Error ZelkoBlobAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  return io::Writer(buffer).Bytes(data.data(), data.size()).Result();
}

QuickTimeAtom::Error ZelkoCameraSettingsAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  io::Writer out(buffer);
  // Runs down the bytes still to be written, so that a partial last word is cut again: a dataSize
  // of 10 gives pieces of 4, 4 and 2.
  uint64_t left = dataSize;
  for (uint32_t word : data) {
    if (left == 0) {
      break;
    }
    uint8_t raw[4];
    qv_store_be32(raw, word);
    const uint64_t piece = left < 4 ? left : 4;
    out.Bytes(raw, piece);
    left -= piece;
  }
  // A size larger than the words held is filled with zero bytes, so that the
  // atom is as long as Size() says.
  out.Zeros(left);
  return out.Result();
}

// Mirrors Read: the counted tags go back to big-endian, and the other slots are copied out with
// the bytes they were read with.
QuickTimeAtom::Error ZelkoKeymarkTagAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  const uint32_t valid = count > kSlots ? kSlots : count;
  uint8_t slots[4 * kSlots];
  std::memcpy(slots, tags, sizeof slots);
  for (uint32_t i = 0; i < valid; ++i) {
    qv_store_be32(slots + 4 * i, tags[i]);
  }
  return io::Writer(buffer).U32(count).Bytes(slots, sizeof slots).Result();
}

namespace {

// Starts from a new atom each time, so when a type occurs twice the later one replaces the
// earlier. A failed read leaves the member null, and its error, whatever it was, is reported as
// NotEnoughData.
template <typename T>
QuickTimeAtom::Error ReadMaker(std::unique_ptr<T>& member, FileBuffer& buffer) {
  member.reset(new T());
  if (member->Read(buffer) != QuickTimeAtom::NoError) {
    member.reset();
    return QuickTimeAtom::NotEnoughData;
  }
  return QuickTimeAtom::NoError;
}

}  // namespace

// The owning pointers start out null and the assignment fills them, so the list of members to copy
// is kept in one place.
UserDataAtom::UserDataAtom(const UserDataAtom& other) : QuickTimeAtom(other) {
  *this = other;
}

// The maker atoms are held by unique_ptr, which cannot be copied, so each one is duplicated by
// name. A new maker atom needs a line here, a reset and a case in Read, and a place in MakerAtoms
// and Dump; one left out here would be missing from copies.
UserDataAtom& UserDataAtom::operator=(const UserDataAtom& other) {
  if (&other == this) {
    return *this;
  }
  QuickTimeAtom::operator=(other);
  unparsedChildren = other.unparsedChildren;
  firmwareAtom = io::CopyOf(other.firmwareAtom);
  qvmfAtom = io::CopyOf(other.qvmfAtom);
  cameraIdAtom = io::CopyOf(other.cameraIdAtom);
  cameraSettingsAtom = io::CopyOf(other.cameraSettingsAtom);
  cameraLensAtom = io::CopyOf(other.cameraLensAtom);
  cameraLENSAtom = io::CopyOf(other.cameraLENSAtom);
  cameraFOVAtom = io::CopyOf(other.cameraFOVAtom);
  cameraZURIAtom = io::CopyOf(other.cameraZURIAtom);
  cameraZUSIAtom = io::CopyOf(other.cameraZUSIAtom);
  keymarkTagAtom = io::CopyOf(other.keymarkTagAtom);
  mediaUniqueIdAtom = io::CopyOf(other.mediaUniqueIdAtom);
  return *this;
}

QuickTimeAtom::Error UserDataAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("udta")) != NoError) {
    io::SeekBack(buffer, at);
    return NotEnoughData;
  }
  // Results of an earlier read are dropped before the first child, since atoms that do not occur
  // this time would otherwise remain.
  unparsedChildren.clear();
  firmwareAtom.reset();
  qvmfAtom.reset();
  cameraIdAtom.reset();
  cameraSettingsAtom.reset();
  cameraLensAtom.reset();
  cameraLENSAtom.reset();
  cameraFOVAtom.reset();
  cameraZURIAtom.reset();
  cameraZUSIAtom.reset();
  keymarkTagAtom.reset();
  mediaUniqueIdAtom.reset();
  // The children end at the atom's declared end, whichever header form it has.
  while (buffer.position - at < size) {
    Error error = NoError;
    // Remembered so that the check after the switch can tell whether this child moved the position
    // at all.
    const uint64_t childAt = buffer.position;
    // The type is only looked at, not taken: each child reads its own header again from childAt.
    switch (PeekAtomType(buffer)) {
      case FourCC("FIRM"):
        error = ReadMaker(firmwareAtom, buffer);
        break;
      case FourCC("QVMF"):
        error = ReadMaker(qvmfAtom, buffer);
        break;
      case FourCC("CAME"):
        error = ReadMaker(cameraIdAtom, buffer);
        break;
      case FourCC("SETT"):
        error = ReadMaker(cameraSettingsAtom, buffer);
        break;
      case FourCC("Lens"):
        error = ReadMaker(cameraLensAtom, buffer);
        break;
      case FourCC("LENS"):
        error = ReadMaker(cameraLENSAtom, buffer);
        break;
      case FourCC("FOV"):
        error = ReadMaker(cameraFOVAtom, buffer);
        break;
      case FourCC("ZURI"):
        error = ReadMaker(cameraZURIAtom, buffer);
        break;
      case FourCC("ZUSI"):
        error = ReadMaker(cameraZUSIAtom, buffer);
        break;
      case FourCC("KMMT"):
        error = ReadMaker(keymarkTagAtom, buffer);
        break;
      case FourCC("MUID"):
        error = ReadMaker(mediaUniqueIdAtom, buffer);
        break;
      default: {
        UnparsedAtom child;
        error = child.Read(buffer);
        // A child of size 0 ends the list without being an error. The seek skips what is left, so
        // that the caller goes on after the user data.
        if (error == ZeroSize) {
          io::SeekToEnd(buffer, at, size);
          return NoError;
        }
        if (error == NoError) {
          unparsedChildren.emplace(child.type, std::move(child));
        }
        break;
      }
    }
    // One bad child fails the whole atom, and the position goes back to its start.
    if (error != NoError) {
      io::SeekBack(buffer, at);
      return NotEnoughData;
    }
    // A maker atom of 64-bit size 0 leaves the position where it began: it
    // ends the children, as a 32-bit size of 0 does, instead of being read
    // again for ever.
    if (buffer.position <= childAt) {
      io::SeekToEnd(buffer, at, size);
      return NoError;
    }
  }
  // A child may have run past the declared end; this puts the position at that end either way.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

namespace {

// The maker atoms in the order they are written.
std::array<QuickTimeAtom*, 11> MakerAtoms(const UserDataAtom& udta) {
  // The pointers are borrowed and null for absent atoms, so callers test each one. They point to
  // non-const atoms even though udta is const, which lets Write use the list too.
  return {udta.firmwareAtom.get(),       udta.qvmfAtom.get(),         udta.cameraIdAtom.get(),
          udta.cameraSettingsAtom.get(), udta.cameraLensAtom.get(),   udta.cameraLENSAtom.get(),
          udta.cameraFOVAtom.get(),      udta.cameraZURIAtom.get(),   udta.cameraZUSIAtom.get(),
          udta.keymarkTagAtom.get(),     udta.mediaUniqueIdAtom.get()};
}

}  // namespace

// The maker atoms come first in their fixed order and the unparsed children after them, so atoms
// that were mixed in the file are not written back in their old order.
QuickTimeAtom::Error UserDataAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  for (QuickTimeAtom* maker : MakerAtoms(*this)) {
    if (maker != nullptr && maker->Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  for (auto& child : unparsedChildren) {
    if (child.second.Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  return NoError;
}

// Has to count exactly the parts that Write puts out, each at its own Size().
uint64_t UserDataAtom::Size() const {
  uint64_t total = HeaderLength();
  for (const QuickTimeAtom* maker : MakerAtoms(*this)) {
    if (maker != nullptr) {
      total += maker->Size();
    }
  }
  for (const auto& child : unparsedChildren) {
    total += child.second.Size();
  }
  return total;
}

}  // namespace LumagridQuickTime64Atom
