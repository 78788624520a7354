/*
 * Moves atom fields between the big-endian bytes of a FileBuffer and host values, and writes the
 * text of dumps. The Take functions report a short buffer by returning false, and the atom's
 * reader then decides where the cursor goes. Writer calls can be chained, because the first
 * failure is remembered and one Result() at the end covers them all. The table helpers handle what
 * surrounds the entries of a counted table: header and count before them, the count check and the
 * final seek after them. DumpWriter sends its output to either a stream or a string, chosen by
 * which pointer is set.
 */
#include "AtomIO.h"

#include <cstdint>
#include <limits>

#include "qvByteOrder.h"

namespace LumagridQuickTime64Atom {
namespace io {

namespace {

bool TakeRaw(FileBuffer& buffer, uint8_t* bytes, size_t count) {
  return buffer.ReadBytes(bytes, count) == GenericBuffer::NoError;
}

}  // namespace

bool TakeU8(FileBuffer& buffer, uint8_t* value) {
  return TakeRaw(buffer, value, 1);
}

bool TakeU16(FileBuffer& buffer, uint16_t* value) {
  uint8_t raw[2];
  if (!TakeRaw(buffer, raw, sizeof raw)) {
    return false;
  }
  *value = qv_load_be16(raw);
  return true;
}

bool TakeU32(FileBuffer& buffer, uint32_t* value) {
  uint8_t raw[4];
  if (!TakeRaw(buffer, raw, sizeof raw)) {
    return false;
  }
  *value = qv_load_be32(raw);
  return true;
}

bool TakeU64(FileBuffer& buffer, uint64_t* value) {
  uint8_t raw[8];
  if (!TakeRaw(buffer, raw, sizeof raw)) {
    return false;
  }
  *value = qv_load_be64(raw);
  return true;
}

bool TakeBytes(FileBuffer& buffer, void* destination, uint64_t count) {
  return buffer.ReadBytes(destination, count) == GenericBuffer::NoError;
}

bool TakeVector(FileBuffer& buffer, uint64_t count, std::vector<uint8_t>* out) {
  // The second test matters where size_t has 32 bits: the cast below would otherwise cut the count
  // short.
  if (!Has(buffer, count) || count > std::numeric_limits<size_t>::max()) {
    return false;
  }
  // Filled apart from `out` and swapped in only on success, so a failed read leaves the old
  // contents there.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (!TakeBytes(buffer, bytes.data(), count)) {
    return false;
  }
  out->swap(bytes);
  return true;
}

// Every other write method ends up here, so this is the one place that tests and clears ok_.
Writer& Writer::Bytes(const void* bytes, uint64_t count) {
  if (ok_ && (count > SIZE_MAX || buffer_.WriteBytes(bytes, static_cast<size_t>(count)) != 0)) {
    ok_ = false;
  }
  return *this;
}

Writer& Writer::U8(uint8_t value) {
  return Bytes(&value, 1);
}

Writer& Writer::U16(uint16_t value) {
  // High byte first: 0x1234 is written as 12 34.
  const uint8_t raw[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Bytes(raw, sizeof raw);
}

Writer& Writer::U32(uint32_t value) {
  uint8_t raw[4];
  qv_store_be32(raw, value);
  return Bytes(raw, sizeof raw);
}

Writer& Writer::U64(uint64_t value) {
  uint8_t raw[8];
  StoreU64(raw, value);
  return Bytes(raw, sizeof raw);
}

Writer& Writer::U16s(const uint16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    U16(values[i]);
  }
  return *this;
}

Writer& Writer::S32s(const int32_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The cast keeps the bit pattern, so -1 is written as FF FF FF FF.
    U32(static_cast<uint32_t>(values[i]));
  }
  return *this;
}

Writer& Writer::Zeros(uint64_t count) {
  static const uint8_t kZeros[256] = {};
  // A count of 600 goes out as 256, 256 and 88. Testing ok_ ends the loop at the first piece that
  // does not fit, however large the count is.
  while (ok_ && count != 0) {
    const uint64_t piece = count > sizeof kZeros ? sizeof kZeros : count;
    Bytes(kZeros, piece);
    count -= piece;
  }
  return *this;
}

bool ReadTableHeader(QuickTimeAtomStandardToFlags& atom, FileBuffer& buffer, uint32_t fourcc,
                     uint32_t* count) {
  const uint64_t at = buffer.position;
  // The qualified name selects the base class's own ReadAs even if the table's class has another,
  // so that only the flags header is taken here.
  if (atom.QuickTimeAtomStandardToFlags::ReadAs(buffer, fourcc) != QuickTimeAtom::NoError) {
    return false;
  }
  if (!TakeU32(buffer, count)) {
    // The flags header has been consumed by now, so the cursor has to go back over it.
    SeekBack(buffer, at);
    return false;
  }
  return true;
}

QuickTimeAtom::Error FinishTable(FileBuffer& buffer, uint64_t start, uint64_t size, uint64_t held,
                                 uint32_t count) {
  if (held != count) {
    return QuickTimeAtom::NotEnoughData;
  }
  // Skips whatever the atom's declared size still covers behind the last entry.
  SeekToEnd(buffer, start, size);
  return QuickTimeAtom::NoError;
}

QuickTimeAtom::Error WriteTableHeader(QuickTimeAtomStandardToFlags& atom, FileBuffer& buffer, uint32_t count,
                                      uint64_t held) {
  // The counts are compared first, so a mismatch writes nothing at all.
  if (held != count || atom.QuickTimeAtomStandardToFlags::Write(buffer) != QuickTimeAtom::NoError) {
    return QuickTimeAtom::NoRoom;
  }
  return Writer(buffer).U32(count).Result();
}

void SeekBack(FileBuffer& buffer, uint64_t start) {
  // Seek takes a signed offset; a larger start would turn negative in the cast.
  if (start <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    buffer.Seek(static_cast<int64_t>(start));
  }
}

void SeekToEnd(FileBuffer& buffer, uint64_t start, uint64_t size) {
  if (buffer.valid_length < 0 || start > static_cast<uint64_t>(buffer.valid_length)) {
    return;
  }
  // Compares with the room left instead of adding, since start + size could overflow. With 100
  // valid bytes and start 40, a size of 60 moves to the very end and 61 is refused.
  if (size > static_cast<uint64_t>(buffer.valid_length) - start) {
    return;
  }
  buffer.Seek(static_cast<int64_t>(start + size));
}

bool RestOfAtom(const FileBuffer& buffer, uint64_t start, uint64_t size, uint64_t* rest) {
  // May wrap when the cursor lies before start, but the next test rejects that case before the
  // value counts. With start 100 and size 50, position 120 leaves 30, 150 leaves 0 and 151 fails.
  uint64_t consumed = buffer.position - start;
  if (buffer.position < start || size < consumed) {
    return false;
  }
  *rest = size - consumed;
  return true;
}

}  // namespace io

void DumpWriter::Indent(uint32_t depth) {
  for (uint32_t i = 0; i < depth; ++i) {
    Piece("|\t");
  }
}

void DumpWriter::Piece(const char* text) {
  if (text_ != nullptr) {
    text_->append(text);
  } else {
    std::fputs(text, stream_);
  }
}

void DumpWriter::FormatV(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs this copy.
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The length excludes the terminator: 255 characters still fit, while 256 take the second pass
  // with a buffer of 257.
  if (static_cast<size_t>(length) < sizeof small) {
    Piece(small);
  } else {
    // A line longer than the usual buffer (a long name) is written whole.
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    Piece(large.data());
  }
  va_end(again);
}

void DumpWriter::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void DumpWriter::Line(uint32_t depth, const char* format, ...) {
  Indent(depth);
  va_list args;
  va_start(args, format);
  // Goes through FormatV because variable arguments can be handed on only as a va_list, not to
  // Format.
  FormatV(format, args);
  va_end(args);
  Newline();
}

void DumpWriter::Begin(uint32_t depth, const char* name) {
  Line(depth, "***** %s Begin", name);
}

void DumpWriter::End(uint32_t depth, const char* name) {
  Line(depth, "***** %s End", name);
}

void DumpWriter::Code(uint32_t fourcc) {
  if (text_ != nullptr) {
    QuickTimeAtom::AppendFourCC(*text_, fourcc);
    return;
  }
  // Highest byte first, so 0x6D6F6F76 appears as "moov". Single characters are used because fputs
  // would stop at a zero byte.
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::fputc(static_cast<int>((fourcc >> shift) & 0xFF), stream_);
  }
}

void DumpWriter::Byte(uint8_t byte) {
  if (text_ != nullptr) {
    if (byte != 0) {
      text_->push_back(static_cast<char>(byte));
    }
  } else {
    std::fputc(byte, stream_);
  }
}

void DumpWriter::Bytes(const uint8_t* bytes, size_t count) {
  // The count is tested before the byte is read, so bytes[count] is never touched.
  for (size_t i = 0; i < count && bytes[i] != 0; ++i) {
    Byte(bytes[i]);
  }
}

// `width` must not be zero when there are bytes to show. With 70 bytes and a width of 32 the rows
// hold 32, 32 and 6.
void DumpByteRows(DumpWriter& out, uint32_t depth, const uint8_t* bytes, uint64_t count, uint64_t width,
                  bool indentAfterNewline) {
  for (uint64_t i = 0; i < count; ++i) {
    if (i % width == 0) {
      if (i != 0) {
        out.Newline();
      }
      out.Indent(depth + 2);
    }
    out.Byte(bytes[i]);
    // Adds the indentation only; rows are still counted from the first byte, so a newline in the
    // data does not start a new count.
    if (indentAfterNewline && bytes[i] == '\n') {
      out.Indent(depth + 2);
    }
  }
  if (count != 0) {
    out.Newline();
  }
}

}  // namespace LumagridQuickTime64Atom
