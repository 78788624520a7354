/*
 * Formats bytes as hexadecimal text, either as lines for the debug output or as a dump in a
 * caller's buffer. The debug printers do nothing unless qvDebugOn(8) holds. Lines are assembled
 * through Writer, which cuts text that does not fit instead of failing. hexprint drives hexline
 * row by row through a shared address and position, while both snhexdump variants differ only in
 * how _snhexdump places and labels its rows.
 */
#include <cstdio>
#include <cstring>

#include "qvLog.h"
#include "qvTlv.h"

namespace {

// A line takes 75 characters with a label of up to 11, or 95 with the longest label hexline's cell
// can hold (31), plus the NUL.
constexpr int kHexLineBuf = 98;
constexpr int kHexprintHead = 79;  // lines ending after this offset may be left out
constexpr int kHexprintTail = 31;  // ... when more than this many bytes follow

char asciiOf(uint8_t c) {
  return (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
}

// Appends to a fixed buffer, never past its capacity (NUL included).
class Writer {
 public:
  Writer(char* dst, size_t capacity) : dst_(dst), cap_(capacity) {
    if (cap_ > 0) {
      dst_[0] = '\0';
    }
  }
  void put(const char* text) {
    // One byte stays reserved for the NUL, so n_ remains below cap_ and the terminator below has
    // room.
    while (*text && n_ + 1 < cap_) {
      dst_[n_++] = *text++;
    }
    if (cap_ > 0) {
      dst_[n_] = '\0';
    }
  }
  void putc(char c) {
    char s[2] = {c, '\0'};
    put(s);
  }
  // Characters actually stored; after a cut this is less than the full text would need, unlike
  // snprintf's result.
  int count() const { return static_cast<int>(n_); }

 private:
  char* dst_;
  size_t cap_;
  size_t n_ = 0;
};

}  // namespace

int hexline(char* dst, size_t capacity, const char* label, uint32_t* addr, int* pos, const void* data,
            int len) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Writer w(dst, capacity);
  char cell[32];
  std::snprintf(cell, sizeof cell, "%-11s", label ? label : "");
  w.put(cell);
  std::snprintf(cell, sizeof cell, "%08x  ", *addr & ~0xfu);
  w.put(cell);
  for (int i = 0; i < 16; ++i) {
    int p = *pos + i;
    // Positions before the data (negative) or behind it become blanks, which keeps the columns
    // lined up.
    if (p >= 0 && p < len && bytes) {
      std::snprintf(cell, sizeof cell, "%02x", bytes[p]);
      w.put(cell);
    } else {
      w.put("  ");
    }
    if (i == 3 || i == 7 || i == 11) {
      w.putc(' ');
    }
  }
  w.put("  ");
  for (int i = 0; i < 16; ++i) {
    int p = *pos + i;
    w.putc((p >= 0 && p < len && bytes) ? asciiOf(bytes[p]) : ' ');
  }
  w.putc('\n');
  *addr += 16;
  *pos += 16;
  return w.count();
}

void hexprint(const char* label, uint32_t addr, const void* data, int len) {
  if (!qvDebugOn(8)) {
    return;
  }
  qvDebugPrint("\n");
  // Starts before the data so that rows fall on 16-byte addresses: addr 0x1005 gives pos -5, and
  // the first row is labelled 00001000 with five blank cells.
  int pos = -static_cast<int>(addr % 16);
  while (pos < len) {
    char line[kHexLineBuf];
    hexline(line, sizeof line, label, &addr, &pos, data, len);
    // pos is already the end of the row here. With addr 0 and len 200, rows ending at 80 to 160
    // are left out, so bytes 0-63 and 160-199 are shown.
    bool middle = pos > kHexprintHead && len - pos > kHexprintTail;
    if ((g_debug_level & QV_DBG_HEXFULL) || !middle) {
      qvDebugPrint("%s", line);
    }
  }
}

void hexprint_noaddr(const char* label, uint32_t /*addr*/, const void* data, int len) {
  if (!qvDebugOn(8) || data == nullptr) {
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  char line[128];
  Writer w(line, sizeof line);
  w.put(label ? label : "");
  // Puts the short group first: 10 bytes are split before bytes 2 and 6, giving groups of 2, 4 and
  // 4.
  int groupStart = len >= 4 ? len % 4 : 0;
  int inLine = 0;
  for (int i = 0; i < len; ++i) {
    if (i % 4 == groupStart) {
      w.putc(' ');
    }
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
    w.put(cell);
    if (++inLine == 16) {
      qvDebugPrint("%s\n", line);
      // Restarts the same buffer, so the finished line has to be printed before this.
      w = Writer(line, sizeof line);
      w.put(label ? label : "");
      inLine = 0;
    }
  }
  if (inLine > 0) {
    qvDebugPrint("%s\n", line);
  }
}

void hexprint_noaddr_masked_by(const char* label, uint32_t addr, const uint8_t* msg, int len,
                               int (*mask)(uint8_t* copy, int len)) {
  // The copy is only worth making when its lines are written.
  if (!qvDebugOn(8) || msg == nullptr || len <= 0 || mask == nullptr) {
    return;
  }
  uint8_t copy[QVMSG_MAX];
  // Longer messages are dumped only up to QVMSG_MAX bytes; the mask alters the copy and leaves msg
  // as it was.
  const int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  std::memcpy(copy, msg, static_cast<size_t>(n));
  mask(copy, n);
  hexprint_noaddr(label, addr, copy, n);
}

int _snhexdump(char* dst, size_t capacity, const void* start, int len, bool aligned, const char* prefix) {
  if (dst == nullptr || capacity == 0) {
    return 0;
  }
  Writer w(dst, capacity);
  char cell[32];
  if (len <= 0 || start == nullptr) {
    std::snprintf(cell, sizeof cell, "%p\n", start);
    w.put(cell);
    return w.count();
  }
  const uint8_t* first = static_cast<const uint8_t*>(start);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(first);
  const uintptr_t end = begin + static_cast<uintptr_t>(len);
  // Aligned rows start at a multiple of 16, so the first may begin with blank cells; otherwise row
  // 0 starts at the first byte.
  const uintptr_t base = aligned ? (begin & ~static_cast<uintptr_t>(15)) : begin;
  bool skipped = false;
  for (uintptr_t row = base; row < end; row += 16) {
    bool full = row >= begin && end - row >= 16;
    // A full row equal to the one directly before it is skipped. Requiring begin + 16 keeps the
    // comparison from reading ahead of the data, and a partial row is printed even if its bytes
    // repeat.
    if (full && row >= begin + 16 &&
        std::memcmp(first + (row - begin), first + (row - begin) - 16, 16) == 0) {
      skipped = true;
      continue;
    }
    // A run of skipped rows shares one marker, written ahead of the next printed row.
    if (skipped) {
      w.put("...\n");
      skipped = false;
    }
    w.put(prefix ? prefix : "");
    // Aligned dumps show the low 32 bits of the real address, the others the offset from start.
    uint32_t shown = aligned ? static_cast<uint32_t>(row) : static_cast<uint32_t>(row - begin);
    std::snprintf(cell, sizeof cell, "%08X  ", shown);
    w.put(cell);
    for (int i = 0; i < 16; ++i) {
      uintptr_t a = row + static_cast<uintptr_t>(i);
      if (a >= begin && a < end) {
        std::snprintf(cell, sizeof cell, "%02X ", first[a - begin]);
        w.put(cell);
      } else {
        w.put("   ");
      }
      if (i % 4 == 3) {
        w.putc(' ');
      }
    }
    for (int i = 0; i < 16; ++i) {
      uintptr_t a = row + static_cast<uintptr_t>(i);
      w.putc((a >= begin && a < end) ? asciiOf(first[a - begin]) : ' ');
    }
    w.putc('\n');
  }
  return w.count();
}

int snhexdump(char* dst, size_t capacity, const void* start, int len, const char* prefix) {
  return _snhexdump(dst, capacity, start, len, true, prefix);
}

int snhexdump0(char* dst, size_t capacity, const void* start, int len, const char* prefix) {
  return _snhexdump(dst, capacity, start, len, false, prefix);
}
