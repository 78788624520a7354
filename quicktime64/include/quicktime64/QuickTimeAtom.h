// Atoms of QuickTime and MP4 movie files: the base classes with their header
// reads and dumps, the generic atoms, and the movie, track and media headers
// and the handler reference.
//
// Every read takes a FileBuffer positioned at the atom's first byte, never
// throws and never logs. It checks the bytes left before every field; on
// failure it puts the position back at the atom's start and returns its code,
// on success it leaves the position at the atom's end (start + size) when that
// lies inside the buffer. Fields taken before a failure keep their new values.
//
// Every Write appends the whole atom at the position, header first, and never
// allocates: Size() is computed from the held fields, the size field becomes
// that value, and the first part that does not fit ends the write with 5,
// leaving what fitted in the buffer. Multi-byte fields go out big-endian;
// reserved runs go out as held.
//
// Print writes an atom's dump to standard output, PrintToString appends the
// same text to a string: one "|\t" per depth level, a Begin and an End line
// around each block. In the string form a zero byte ends the piece it is in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeFileBuffer.h"

namespace LumagridQuickTime64Atom {

class DumpWriter;

// A four-character code held with its first character in the most significant
// byte: FourCC("moov") is 0x6D6F6F76, FourCC("FOV") is 0x464F5600.
constexpr uint32_t FourCC(const char* code) {
  uint32_t value = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    ended = ended || code[i] == '\0';
    value = (value << 8) | (ended ? 0u : static_cast<uint8_t>(code[i]));
  }
  return value;
}

// Text taken from a file or set by a builder: absent, or its bytes followed by
// one added zero byte. Bytes of value zero inside the text are kept; the text
// reads up to the first of them.
class HeldText {
 public:
  bool IsNull() const { return bytes_.empty(); }
  const char* CStr() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  // Bytes held before the added terminator.
  size_t StoredLength() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
  // Length up to the first zero byte.
  size_t TextLength() const { return bytes_.empty() ? 0 : std::strlen(bytes_.data()); }
  void Reset() { std::vector<char>().swap(bytes_); }
  // Copies a zero-terminated text; null leaves the text absent.
  void Assign(const char* text);
  // Holds `count` zero bytes and the terminator; returns where the bytes go.
  char* Zeroed(size_t count);

 private:
  std::vector<char> bytes_;
};

// Root of every atom class.
class QuickTimeAtom {
 public:
  // The result of every atom operation.
  enum Error : uint32_t {
    NoError = 0,
    // Fewer bytes remain than a header or field needs, or a child failed.
    NotEnoughData = 4,
    // A write finds too little room.
    NoRoom = 5,
    // The fourcc read is not the one expected.
    WrongType = 6,
    // The 32-bit size field is 0.
    ZeroSize = 11,
    // An mdat prefix without a size was to be written.
    SizeNotSet = 12,
    // AtomFactory: a declared size smaller than the header it came with.
    BadSize = 14,
    // AtomFactory: atoms nested deeper than AtomFactory::kMaxDepth.
    TooDeep = 15,
    // AtomFactory: more atoms than a walk accepts.
    TooManyAtoms = 16,
    // An index or entry out of range, a null output, no such entry.
    OutOfRange = 1,
    // The operation does not apply to this track or media.
    NotApplicable = 2,
    // The atom or optional table looked for is not there.
    NotFound = 3,
    // The content does not allow the operation.
    NotAllowed = 8,
    // Not supported for this kind of media.
    NotSupported = 9,
    // The object is in the wrong state or inconsistent for the operation.
    WrongState = 10,
    // A sound media without a time scale where an edit list needs one.
    NoTimeScale = 13,
  };

  QuickTimeAtom() = default;
  explicit QuickTimeAtom(uint32_t fourcc) : type(fourcc) {}
  QuickTimeAtom(const QuickTimeAtom&) = default;
  QuickTimeAtom(QuickTimeAtom&&) = default;
  QuickTimeAtom& operator=(const QuickTimeAtom&) = default;
  QuickTimeAtom& operator=(QuickTimeAtom&&) = default;
  virtual ~QuickTimeAtom();

  // Reads a header of any type: 4 when short, 11 for a size field of 0.
  virtual Error Read(FileBuffer& buffer);
  // Reads a header that must carry `fourcc`: 6 for another one (its fourcc is
  // then in `type`), 4 when short; a size field of 0 gives size 0.
  virtual Error ReadAs(FileBuffer& buffer, uint32_t fourcc);

  // Writes the whole atom at the position, header first: the size field
  // becomes Size() and the header takes the 16-byte form when that exceeds
  // 0xFFFFFFFF. 5 at the first part that does not fit; what fitted stays.
  virtual Error Write(FileBuffer& buffer);
  // Copies size, type and start; nothing when `other` is this atom.
  void CopyHeader(const QuickTimeAtom& other);

  void Print(uint32_t depth) const;
  void PrintToString(std::string* text, uint32_t depth) const;

  // Serialised size; for the base classes the header alone.
  virtual uint64_t Size() const;
  uint32_t GetType() const { return type; }

  // 16 when the declared size needs the 64-bit form, else 8.
  uint64_t HeaderLength() const { return size > 0xFFFFFFFFull ? 16 : 8; }

  // Appends the fourcc's characters, first character first, up to the first
  // zero byte.
  static void AppendFourCC(std::string& text, uint32_t fourcc);

  // Total size as declared, header included.
  uint64_t size = 0;
  uint32_t type = 0;
  // Buffer position of the first header byte at the last read.
  uint32_t start = 0;

  // Writes the atom's dump. The base's writes the header lines (size, type);
  // classes with their own block override it. Reachable for the dumps of
  // containers inside the library.
  virtual void Dump(DumpWriter& out, uint32_t depth) const;
};

// Base of the "full" atoms: a version byte and three flag bytes after the header.
class QuickTimeAtomStandardToFlags : public QuickTimeAtom {
 public:
  QuickTimeAtomStandardToFlags() = default;
  explicit QuickTimeAtomStandardToFlags(uint32_t fourcc) : QuickTimeAtom(fourcc) {}

  // Header, version and flags; every failure is 4.
  Error Read(FileBuffer& buffer) override;
  Error ReadAs(FileBuffer& buffer, uint32_t fourcc) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;
  using QuickTimeAtom::CopyHeader;
  // Also copies the version and flags.
  void CopyHeader(const QuickTimeAtomStandardToFlags& other);

  uint8_t version = 0;
  // The three flag bytes in file order, never taken as a number.
  uint8_t flags[3] = {0, 0, 0};
};

// Base of the movie, track and media headers: the 32-bit times after the flags.
class QuickTimeAtomStandardToModificationTime : public QuickTimeAtomStandardToFlags {
 public:
  QuickTimeAtomStandardToModificationTime() = default;
  explicit QuickTimeAtomStandardToModificationTime(uint32_t fourcc) : QuickTimeAtomStandardToFlags(fourcc) {}

  Error Read(FileBuffer& buffer) override;
  Error ReadAs(FileBuffer& buffer, uint32_t fourcc) override;
  // Only the 32-bit times are written, whatever the version says.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;
  using QuickTimeAtomStandardToFlags::CopyHeader;
  // Also copies both times.
  void CopyHeader(const QuickTimeAtomStandardToModificationTime& other);

  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;
};

// Any atom held as its raw payload, so that it can be written back unchanged.
class UnparsedAtom : public QuickTimeAtom {
 public:
  UnparsedAtom() = default;

  // Header of any type and the whole payload. The header's own 4 or 11 pass
  // through; a payload cut off, or a size smaller than the header, gives 4.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<uint8_t> data;
};

// Free space: only its size is held, never its bytes.
class FreeAtom : public QuickTimeAtom {
 public:
  FreeAtom() : QuickTimeAtom(FourCC("free")) {}
  // A free atom of `totalSizeIncludingPreamble` bytes, header included; a
  // total below 8 is taken as 8 (the header alone).
  explicit FreeAtom(uint64_t totalSizeIncludingPreamble);

  // 1 and nothing changed for a total of 8 or less (no room for any payload).
  Error SetSize(uint64_t totalSizeIncludingPreamble);
  // The header, then the payload as zero bytes.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Bytes after the header.
  uint64_t payloadSize = 0;
};

// File type and compatible brands, filled by the movie writers.
class FtypAtom : public QuickTimeAtom {
 public:
  FtypAtom() : QuickTimeAtom(FourCC("ftyp")) {}

  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;

  uint32_t MajorBrand = 0;
  uint32_t MinorVersion = 0;
  uint32_t CompatibleBrand = 0;
  uint8_t CompatibleBrands[12] = {};
};

class WideAtom : public QuickTimeAtom {
 public:
  WideAtom() : QuickTimeAtom(FourCC("wide")) {}
};

// The header of a media-data atom; `size` covers the header and all media data
// after it, which is never held in memory.
class MdatAtomPrefix : public QuickTimeAtom {
 public:
  MdatAtomPrefix() : QuickTimeAtom(FourCC("mdat")) {}

  // Writes the header with the stored size: 12 when it is 0, 5 when the room
  // runs out (what was written stays).
  Error Write(FileBuffer& buffer) override;
};

// The AVC decoder configuration of a video sample description. Reading skips
// the payload: `data` holds what a track builder put there.
class AVCCAtom : public QuickTimeAtom {
 public:
  AVCCAtom() : QuickTimeAtom(FourCC("avcC")) {}
  AVCCAtom(const uint8_t* bytes, uint64_t count);

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<uint8_t> data;
};

// A sound codec's configuration ("esds" when built for an extracted track).
class GenericSoundCompressionAtom : public QuickTimeAtom {
 public:
  GenericSoundCompressionAtom() : QuickTimeAtom(FourCC("esds")) {}
  GenericSoundCompressionAtom(const uint8_t* bytes, uint64_t count);

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<uint8_t> data;
};

// "mvhd": the version-0 layout is read whatever the version says.
class MovieHeaderAtom : public QuickTimeAtomStandardToModificationTime {
 public:
  MovieHeaderAtom() : QuickTimeAtomStandardToModificationTime(FourCC("mvhd")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t TimeScale = 0;
  uint32_t Duration = 0;
  // 16.16 fixed point, signed.
  int32_t PreferredRate = 0;
  // 8.8 fixed point, signed.
  int16_t PreferredVolume = 0;
  uint8_t Reserved[10] = {};
  // a, b, u, c, d, v, x, y, w: u, v and w are 2.30 fixed point, the others 16.16.
  int32_t Matrix[9] = {};
  uint32_t PreviewTime = 0;
  uint32_t PreviewDuration = 0;
  uint32_t PosterTime = 0;
  uint32_t SelectionTime = 0;
  uint32_t SelectionDuration = 0;
  uint32_t CurrentTime = 0;
  uint32_t NextTrackNumber = 0;
};

// "tkhd": the reserved runs keep the file's bytes.
class TrackHeaderAtom : public QuickTimeAtomStandardToModificationTime {
 public:
  TrackHeaderAtom() : QuickTimeAtomStandardToModificationTime(FourCC("tkhd")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t TrackID = 0;
  uint8_t Reserved1[4] = {};
  uint32_t Duration = 0;
  uint8_t Reserved2[8] = {};
  uint16_t Layer = 0;
  uint16_t AlternateGroup = 0;
  // 8.8 fixed point, held and shown as the stored number.
  uint16_t Volume = 0;
  uint8_t Reserved3[2] = {};
  int32_t Matrix[9] = {};
  // 16.16 fixed point.
  int32_t Width = 0;
  int32_t Height = 0;
};

// "mdhd": the language code is kept as stored, never decoded.
class MediaHeaderAtom : public QuickTimeAtomStandardToModificationTime {
 public:
  MediaHeaderAtom() : QuickTimeAtomStandardToModificationTime(FourCC("mdhd")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t TimeScale = 0;
  uint32_t Duration = 0;
  uint16_t Language = 0;
  uint16_t Quality = 0;
};

// "hdlr": the subtype names the media kind; the name is the rest of the atom's
// body as stored (a counted QuickTime name keeps its count byte).
class HandlerReferenceAtom : public QuickTimeAtomStandardToFlags {
 public:
  HandlerReferenceAtom() : QuickTimeAtomStandardToFlags(FourCC("hdlr")) {}

  Error Read(FileBuffer& buffer) override;
  // The name as a counted string: one count byte (the length cut to 255),
  // then that many bytes; a single zero byte without a name.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Replaces the name with a copy of `name` (null: no name); 0.
  Error SetComponentName(const char* name);

  uint32_t ComponentType = 0;
  uint32_t ComponentSubype = 0;
  uint32_t ComponentManufacturer = 0;
  uint32_t ComponentFlags = 0;
  uint32_t ComponentFlagsMask = 0;
  HeldText ComponentName;
};

// Looks among the sibling atoms that follow the position for the first of
// fourcc `type` that starts less than `limit` bytes after it. 0 with the
// position on the found atom's first header byte, or 3. A size field of 0 ends
// the search; a malformed size or an atom running past the buffer ends it with
// the position back where it began.
QuickTimeAtom::Error FindChildAtom(FileBuffer& buffer, uint32_t type, uint64_t limit);

// The fourcc of the atom at the position, without moving it; 0 when fewer than
// 8 bytes remain or its 32-bit size field is 0.
uint32_t PeekAtomType(FileBuffer& buffer);

// Seconds from 1904-01-01 00:00:00 local time to now, as new headers carry
// them; saturates at 0xFFFFFFFF.
uint32_t CurrentTime1904();

}  // namespace LumagridQuickTime64Atom
