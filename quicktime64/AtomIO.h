// Field reading and dump writing shared by the atom classes (not public).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "qvByteOrder.h"

#if defined(__GNUC__)
#define QT_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QT_PRINTF_LIKE(fmt, args)
#endif

namespace LumagridQuickTime64Atom {
namespace io {

// True when at least `count` bytes remain after the cursor.
inline bool Has(const FileBuffer& buffer, uint64_t count) {
  return buffer.remaining >= 0 && static_cast<uint64_t>(buffer.remaining) >= count;
}

// Each Take copies a big-endian field at the cursor into host order and
// advances, or returns false and changes nothing when the buffer is short.
bool TakeU8(FileBuffer& buffer, uint8_t* value);
bool TakeU16(FileBuffer& buffer, uint16_t* value);
bool TakeU32(FileBuffer& buffer, uint32_t* value);
bool TakeU64(FileBuffer& buffer, uint64_t* value);
bool TakeBytes(FileBuffer& buffer, void* destination, uint64_t count);
inline bool TakeS16(FileBuffer& buffer, int16_t* value) {
  uint16_t raw = 0;
  if (!TakeU16(buffer, &raw)) {
    return false;
  }
  *value = static_cast<int16_t>(raw);
  return true;
}
inline bool TakeS32(FileBuffer& buffer, int32_t* value) {
  uint32_t raw = 0;
  if (!TakeU32(buffer, &raw)) {
    return false;
  }
  *value = static_cast<int32_t>(raw);
  return true;
}
// Takes `count` bytes into `out` (replacing its contents), allocating only
// once the buffer is known to hold them.
bool TakeVector(FileBuffer& buffer, uint64_t count, std::vector<uint8_t>* out);

// Puts the cursor back at an atom's start after a failure.
void SeekBack(FileBuffer& buffer, uint64_t start);

// SeekBack, then NotEnoughData: how a read fails.
inline QuickTimeAtom::Error Fail(FileBuffer& buffer, uint64_t start) {
  SeekBack(buffer, start);
  return QuickTimeAtom::NotEnoughData;
}

// Optional owned children: a deep copy (or none), the size they add, and a
// write that an absent child passes.
template <typename T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& from) {
  return from ? std::unique_ptr<T>(new T(*from)) : nullptr;
}
template <typename T>
uint64_t SizeOf(const std::unique_ptr<T>& child) {
  return child ? child->Size() : 0;
}
template <typename T>
bool WriteOptional(const std::unique_ptr<T>& child, FileBuffer& buffer) {
  return !child || child->Write(buffer) == QuickTimeAtom::NoError;
}
// Moves the cursor to start + size; a target outside the buffer (or a sum that
// overflows) is refused and the cursor stays where it is.
void SeekToEnd(FileBuffer& buffer, uint64_t start, uint64_t size);
// Bytes of the atom at `start` with declared `size` that lie after the cursor;
// false when the cursor has already passed the atom's end.
bool RestOfAtom(const FileBuffer& buffer, uint64_t start, uint64_t size, uint64_t* rest);

// Writes big-endian fields at the cursor. The first field that does not fit
// stops the writer: it and every later field are left out, and Result() then
// reports NoRoom. What was written before stays in the buffer.
class Writer {
 public:
  explicit Writer(FileBuffer& buffer) : buffer_(buffer) {}

  Writer& U8(uint8_t value);
  Writer& U16(uint16_t value);
  Writer& U32(uint32_t value);
  Writer& U64(uint64_t value);
  Writer& Bytes(const void* bytes, uint64_t count);
  Writer& U16s(const uint16_t* values, size_t count);
  Writer& S32s(const int32_t* values, size_t count);
  // `count` zero bytes, written in pieces of at most 256.
  Writer& Zeros(uint64_t count);

  bool Ok() const { return ok_; }
  QuickTimeAtom::Error Result() const { return ok_ ? QuickTimeAtom::NoError : QuickTimeAtom::NoRoom; }

 private:
  FileBuffer& buffer_;
  bool ok_ = true;
};

// The shared steps of the counted tables. ReadTableHeader takes the flags
// header of `fourcc` and the count; false with the position back at the
// atom's start when either is short. FinishTable gives 4 (position left where
// reading ended) when `held` differs from `count`, else moves to start + size
// when the buffer holds it and gives 0. WriteTableHeader refuses a `count`
// other than `held`, then writes the flags header and the count.
bool ReadTableHeader(QuickTimeAtomStandardToFlags& atom, FileBuffer& buffer, uint32_t fourcc,
                     uint32_t* count);
QuickTimeAtom::Error FinishTable(FileBuffer& buffer, uint64_t start, uint64_t size, uint64_t held,
                                 uint32_t count);
QuickTimeAtom::Error WriteTableHeader(QuickTimeAtomStandardToFlags& atom, FileBuffer& buffer, uint32_t count,
                                      uint64_t held);

inline void StoreU64(uint8_t* p, uint64_t v) {
  qv_store_be32(p, static_cast<uint32_t>(v >> 32));
  qv_store_be32(p + 4, static_cast<uint32_t>(v));
}

// 16.16, 8.8 and 2.30 fixed point shown as single precision.
inline double Fixed16(int32_t v) {
  return static_cast<float>(v / 65536.0);
}
inline double Fixed8(int16_t v) {
  return static_cast<float>(v / 256.0);
}
inline double Fixed30(int32_t v) {
  return static_cast<float>(v / 1073741824.0);
}

}  // namespace io

// Writes the text of a dump either to a stream (the Print form) or into a
// string (the PrintToString form). Both forms produce the same characters,
// except that in the string form a zero byte ends the piece it is in: fourccs
// with a zero byte show only the characters before it and zero bytes of byte
// dumps are left out, while the stream form writes them as they are.
class DumpWriter {
 public:
  explicit DumpWriter(std::FILE* stream) : stream_(stream) {}
  explicit DumpWriter(std::string* text) : text_(text) {}

  bool IsText() const { return text_ != nullptr; }

  void Indent(uint32_t depth);
  // A piece of text up to its first zero byte.
  void Piece(const char* text);
  void Format(const char* format, ...) QT_PRINTF_LIKE(2, 3);
  void Newline() { Piece("\n"); }
  // The indentation of `depth`, the formatted text and a newline.
  void Line(uint32_t depth, const char* format, ...) QT_PRINTF_LIKE(3, 4);
  // "***** <name> Begin" and "***** <name> End" lines.
  void Begin(uint32_t depth, const char* name);
  void End(uint32_t depth, const char* name);
  // Four characters, first first: all four bytes on a stream, up to the first
  // zero byte in a string.
  void Code(uint32_t fourcc);
  // One byte as a character; a zero byte is left out of a string.
  void Byte(uint8_t byte);
  // Bytes of a text that is not terminated, up to its first zero byte and
  // never past `count`.
  void Bytes(const uint8_t* bytes, size_t count);

 private:
  void FormatV(const char* format, va_list args);

  std::FILE* stream_ = nullptr;
  std::string* text_ = nullptr;
};

// One line at `depth`: the label, then the fourcc as characters.
inline void DumpCodeLine(DumpWriter& out, uint32_t depth, const char* label, uint32_t fourcc) {
  out.Indent(depth);
  out.Piece(label);
  out.Code(fourcc);
  out.Newline();
}

// Dumps `bytes` as characters at depth + 2, `width` to a line, after a label
// line the caller wrote; a newline follows the last byte. With
// `indentAfterNewline` a newline byte is followed by the indentation, so that
// text payloads keep it.
void DumpByteRows(DumpWriter& out, uint32_t depth, const uint8_t* bytes, uint64_t count, uint64_t width,
                  bool indentAfterNewline);

// Rows of table entries at depth + 2, `perRow` to a row (ten unless a table
// says otherwise), each entry ending in its own separator; `entry` writes
// entry i. Nothing at all for an empty table.
template <typename WriteEntry>
void DumpTableRows(DumpWriter& out, uint32_t depth, uint64_t count, WriteEntry entry, uint64_t perRow = 10) {
  for (uint64_t i = 0; i < count; ++i) {
    if (i % perRow == 0) {
      if (i != 0) {
        out.Newline();
      }
      out.Indent(depth + 2);
    }
    entry(i);
  }
  if (count != 0) {
    out.Newline();
  }
}

}  // namespace LumagridQuickTime64Atom
