/*
 * Collects timed samples from open streams as KLV items (key, type, size, repeat, padded data) and
 * joins them on demand into one big-endian payload. metadataStreamStore builds an item and passes
 * it through klvStoreLocked to klvStoreArea, which puts it in the stream's data area or its sticky
 * area; both lie in a buffer the caller lends until metadataStreamClose. metadataGetPayloads sizes
 * the result with estimateLocked and writes it with buildLocked, which empties the data areas and
 * keeps the sticky ones for the next payload. Two kinds of lock are in play: the list lock for the
 * registry and one lock per stream for its areas. Code that needs both takes the list lock first,
 * and storing takes just the stream lock.
 */
#include "qvmfWriter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "qvByteOrder.h"

// A window into the lent buffer. `used` stays a multiple of 4, because items are stored with their
// padding and grow in padded steps.
struct MetadataArea {
  uint8_t* start = nullptr;
  uint32_t capacity = 0;
  uint32_t used = 0;
};

// The stream object is allocated here, but `buffer` belongs to the caller and is handed back on
// close.
struct MetadataStream {
  std::mutex lock;
  MetadataStream* next = nullptr;
  MetadataStream* previous = nullptr;
  int32_t deviceId = 0;
  char name[81] = {};
  uint8_t* buffer = nullptr;
  MetadataArea data;
  MetadataArea sticky;
  // Meaningful on the head of the list, where open reads and writes it; close carries it over to
  // the new head.
  int32_t nextAutomaticId = 0;
  // Samples passed since the last kept one. It survives from payload to payload, so thinning keeps
  // its rhythm across their borders.
  uint32_t decimation = 0;
  // Key and type/size/repeat word of the latest data item, from which buildLocked makes an empty
  // item when no new data came in.
  uint32_t lastKey = 0;
  uint32_t lastHeader = 0;
  // Text of the last "TYPE" item, one type character per field; it tells how to swap the samples
  // of later '?' items.
  char typeText[64] = {};
};

namespace {
// The registry: open streams in opening order, guarded by the list lock.
// A work buffer that a caller set counts as a place to build an item that
// no free tail can take (the bytes are built in a scratch vector).
MetadataStream* g_metadata_devices = nullptr;
std::mutex g_metadata_device_list;
uint8_t* _work_buf = nullptr;
uint32_t _work_buf_size = 0;

// Four bytes of key, one of type, one of element size and two of big-endian repeat count.
constexpr uint32_t kKlvHeader = 8;
// A stream with this id gets no DEVC container; the content of its "PFRM" item is copied into the
// payload as it stands.
constexpr int32_t kPreformattedId = -1;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
uint32_t pad4(uint32_t n) {
  return (n + 3u) & ~3u;
}

uint32_t keyOf(const char k[4]) {
  return qv_load_be32(reinterpret_cast<const uint8_t*>(k));
}

bool validKeyChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}
// Doubles as the end test of the KLV walks: a zero word holds no key character, so a walk stops
// there.
bool validKey(uint32_t key) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!validKeyChar(uint8_t(key >> shift)))
      return false;
  return true;
}

// Element size and the unit in which numbers turn big-endian (0: none).
struct TypeInfo {
  uint8_t size;
  uint8_t unit;
};
// Types with unit 0 are copied byte for byte. An unknown character gives size 0, which ends the
// field walk of a '?' sample.
TypeInfo typeInfo(char type) {
  switch (type) {
    case 'b':
    case 'B':
    case 'c':
    case 'u':
      return {1, 1};
    case 's':
    case 'S':
      return {2, 2};
    case 'l':
    case 'L':
    case 'f':
    case 'F':
    case 'h':
    case 'H':
    case 'q':
      return {4, 4};
    case 'Q':
    case 'd':
    case 'j':
    case 'J':
      return {8, 8};
    case 'G':
    case 'U':
      return {16, 0};
    case '1':
    case '2':
    case '3':
    case '4':
    case '8':
      return {uint8_t(type - '0'), 0};
    default:
      return {0, 0};
  }
}

// Turns `count` host-order units of `unit` bytes big-endian.
void toBigEndian(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint8_t unit) {
  // Works on whole units and leaves `i` at the first byte not yet handled. With unit 4 and 10
  // bytes, two units are turned and the last 2 bytes are copied as they are.
  uint32_t i = 0;
  if (unit == 2 || unit == 4 || unit == 8) {
    for (; i + unit <= bytes; i += unit) {
      uint64_t v = 0;
      if (unit == 2) {
        uint16_t x;
        std::memcpy(&x, src + i, 2);
        v = x;
      } else if (unit == 4) {
        uint32_t x;
        std::memcpy(&x, src + i, 4);
        v = x;
      } else {
        std::memcpy(&v, src + i, 8);
      }
      // Shifting the value writes the highest byte first whatever the host's order is: 0x1234
      // becomes 0x12, 0x34.
      for (uint8_t b = 0; b < unit; ++b)
        dst[i + b] = uint8_t(v >> (8 * (unit - 1 - b)));
    }
  }
  // Takes the remainder, which for units 0 and 1 is the whole input.
  std::memcpy(dst + i, src + i, bytes - i);
}

// Total bytes of the KLV at offset o of an area (header and padded data).
uint32_t klvSpan(const uint8_t* p) {
  // Five one-byte samples span 8 + 8 = 16 bytes; three four-byte samples span 8 + 12 = 20.
  return kKlvHeader + pad4(uint32_t(p[5]) * qv_load_be16(p + 6));
}

// Offset of the KLV with `key`, or the offset where the walk stopped when
// none (found false).
uint32_t findKlv(const MetadataArea& a, uint32_t key, bool& found) {
  found = false;
  uint32_t o = 0;
  while (o + kKlvHeader <= a.used && validKey(qv_load_be32(a.start + o))) {
    if (qv_load_be32(a.start + o) == key) {
      found = true;
      return o;
    }
    uint32_t span = klvSpan(a.start + o);
    // An item that would reach past `used` ends the walk, so the returned offset can lie before
    // the end of the area.
    if (o + span > a.used)
      break;
    o += span;
  }
  return o;
}

// Puts a word that is no valid key behind the last item if four bytes are left. `used` does not
// count it, so the next item overwrites it.
void zeroWordAfter(MetadataArea& a) {
  if (a.used + 4 <= a.capacity)
    qv_store_be32(a.start + a.used, 0);
}

// Declared ahead because it and addCounter call each other. The recursion ends after one step:
// addCounter stores a sticky item, and the sticky branch returns before it reaches addCounter.
void klvStoreLocked(MetadataStream* s, const uint8_t* item, uint32_t length, uint32_t flags,
                    uint32_t sampleCount);

// Adds `value` to the sticky counter `key`, creating it when it is not there yet. The caller holds
// the stream lock.
void addCounter(MetadataStream* s, const char key[4], uint32_t value) {
  uint8_t item[12];
  qv_store_be32(item, keyOf(key));
  item[4] = 'L';
  item[5] = 4;
  qv_store_be16(item + 6, 1);
  qv_store_be32(item + 8, value);
  klvStoreLocked(s, item, sizeof item, kMetadataSticky | kMetadataAccumulate, 1);
}

// Places one finished item in an area: as the first item, over an old sticky one, merged into a
// data item of the same key, or as a new item. An item that does not fit or does not match is
// dropped, and the area stays as it was.
void klvStoreArea(MetadataArea& a, bool sticky, const uint8_t* item, uint32_t length, uint32_t flags) {
  const uint32_t key = qv_load_be32(item);
  const uint32_t itemData = uint32_t(item[5]) * qv_load_be16(item + 6);
  const uint32_t padded = pad4(length);
  if (a.used == 0 && a.capacity > padded) {
    std::memset(a.start, 0, padded);
    std::memcpy(a.start, item, length);
    a.used = padded;
    zeroWordAfter(a);
    return;
  }
  // The four spare bytes cover the padding, since pad4 adds at most 3. The test uses the full item
  // length even where a replacement or merge would grow the area by less.
  if (uint64_t(a.used) + length + 4 >= a.capacity)
    return;
  bool found = false;
  uint32_t o = findKlv(a, key, found);
  if (found && sticky) {
    uint8_t* old = a.start + o;
    const uint32_t oldData = uint32_t(old[5]) * qv_load_be16(old + 6);
    // A sticky item is overwritten in place, so its padded size must not change; otherwise the
    // items behind it would no longer line up.
    if (pad4(oldData) != pad4(itemData))
      return;
    // Clears the old data first so that a shorter value leaves zeros in its padding.
    std::memset(old + kKlvHeader, 0, pad4(oldData));
    std::memcpy(old, item, length);
    return;
  }
  if (found) {
    uint8_t* old = a.start + o;
    // Merged samples share one header, so the element size must match and the summed repeat must
    // fit its 16-bit field.
    if (old[5] != item[5] || uint32_t(qv_load_be16(old + 6)) + qv_load_be16(item + 6) > 0xFFFFu)
      return;
    const uint32_t oldData = uint32_t(old[5]) * qv_load_be16(old + 6);
    // The new samples go right behind the old ones, into the old padding first. With 3 old and 2
    // new one-byte samples, growth is pad4(5) - pad4(3) = 4, so the items behind move up by 4
    // bytes.
    const uint32_t growth = pad4(oldData + itemData) - pad4(oldData);
    const uint32_t tail = o + kKlvHeader + pad4(oldData);
    std::memmove(a.start + tail + growth, a.start + tail, a.used - tail);
    uint8_t* dst = a.start + o + kKlvHeader + oldData;
    // Runs after the move, because it clears the place where the following items stood. In the
    // example it zeroes 5 bytes, of which 2 then take samples and 3 remain as padding.
    std::memset(dst, 0, pad4(oldData + itemData) - oldData);
    std::memcpy(dst, item + kKlvHeader, itemData);
    qv_store_be16(old + 6, uint16_t(qv_load_be16(old + 6) + qv_load_be16(item + 6)));
    a.used += growth;
    zeroWordAfter(a);
    return;
  }
  uint32_t at = o;
  // A new accumulating item goes to the front of the area, which is how the TSMP and EMPT counters
  // come to lead the sticky items.
  if ((flags & kMetadataAccumulate) && a.used > 0) {
    std::memmove(a.start + padded, a.start, a.used);
    at = 0;
  } else if (at != a.used) {
    // The walk ended early, so the item is appended at `used` rather than written over the bytes
    // where the walk stopped.
    at = a.used;
  }
  std::memset(a.start + at, 0, padded);
  std::memcpy(a.start + at, item, length);
  a.used += padded;
  zeroWordAfter(a);
}

// Routes an item by its flags; the caller holds the stream lock. Items shorter than a header or
// with an invalid key are ignored.
void klvStoreLocked(MetadataStream* s, const uint8_t* item, uint32_t length, uint32_t flags,
                    uint32_t sampleCount) {
  if (length < kKlvHeader || !validKey(qv_load_be32(item)))
    return;
  const bool sticky = flags & kMetadataSticky;
  if (sticky) {
    bool found = false;
    uint32_t o = findKlv(s->sticky, qv_load_be32(item), found);
    // Accumulation adds the first data word of the old and the new item, both big-endian: a stored
    // 10 and a new 5 give 15. It needs equal types and at least four data bytes on both sides;
    // otherwise the new value replaces the old one.
    if (found && (flags & kMetadataAccumulate) && (item[4] == 'L' || item[4] == 'h') && length >= 12 &&
        s->sticky.start[o + 4] == item[4] &&
        uint32_t(s->sticky.start[o + 5]) * qv_load_be16(s->sticky.start + o + 6) >= 4) {
      std::vector<uint8_t> sum(item, item + length);
      qv_store_be32(sum.data() + 8, qv_load_be32(sum.data() + 8) + qv_load_be32(s->sticky.start + o + 8));
      klvStoreArea(s->sticky, true, sum.data(), length, flags);
      return;
    }
    klvStoreArea(s->sticky, true, item, length, flags);
    return;
  }
  s->lastKey = qv_load_be32(item);
  s->lastHeader = qv_load_be32(item + 4);
  klvStoreArea(s->data, false, item, length, flags);
  // TSMP counts the samples handed in, including those for which the data area had no room.
  addCounter(s, "TSMP", sampleCount);
}

// Empties the data and sets the TSMP and EMPT counts to zero. Other sticky items stay, and so does
// lastKey, so a payload built before the next store still carries an empty item.
void resetLocked(MetadataStream* s) {
  s->data.used = 0;
  qv_store_be32(s->data.start, 0);
  uint32_t o = 0;
  while (o + kKlvHeader <= s->sticky.used && validKey(qv_load_be32(s->sticky.start + o))) {
    uint32_t key = qv_load_be32(s->sticky.start + o);
    if ((key == keyOf("TSMP") || key == keyOf("EMPT")) && o + 12 <= s->sticky.used)
      qv_store_be32(s->sticky.start + o + 8, 0);
    o += klvSpan(s->sticky.start + o);
  }
}

// A bounded cursor over the payload buffer.
struct Out {
  uint8_t* base;
  uint32_t cap;
  uint32_t pos = 0;
  bool failed = false;
  // A failure lasts: later writes do nothing and `pos` stays put, so builders can write on and
  // test `failed` once at the end. `pos` never exceeds `cap`, so the subtraction cannot wrap.
  uint8_t* reserve(uint32_t n) {
    if (failed || n > cap - pos) {
      failed = true;
      return nullptr;
    }
    uint8_t* p = base + pos;
    pos += n;
    return p;
  }
  void bytes(const void* src, uint32_t n) {
    if (uint8_t* p = reserve(n))
      std::memcpy(p, src, n);
  }
  // Returns the offset of the header, which closeNested needs to fill in the length of a
  // container.
  uint32_t header(const char key[4], uint8_t type, uint8_t size, uint16_t repeat) {
    uint32_t at = pos;
    if (uint8_t* p = reserve(8)) {
      qv_store_be32(p, keyOf(key));
      p[4] = type;
      p[5] = size;
      qv_store_be16(p + 6, repeat);
    }
    return at;
  }
  // Sets the length of a container once its content is written. A content of 70000 bytes is too
  // large for a 16-bit repeat of single bytes, so it is stored as size 4 and repeat 17500; that
  // form reaches 262140 bytes.
  void closeNested(uint32_t at) {
    if (failed)
      return;
    uint32_t content = pos - at - kKlvHeader;
    if (content < 65536) {
      base[at + 5] = 1;
      qv_store_be16(base + at + 6, uint16_t(content));
    } else {
      base[at + 5] = 4;
      qv_store_be16(base + at + 6, uint16_t(content / 4));
    }
  }
};

// Rounds to the nearest whole step, but at least 2: 100 samples at resolution 30 give (100 + 15) /
// 30 = 3. The resolution must not be 0.
uint32_t decimationStep(uint32_t repeat, uint32_t resolution) {
  return std::max<uint32_t>(2, (repeat + resolution / 2) / resolution);
}

// Copies (or, out null, measures) the data area of s at a resolution.
uint32_t copyData(MetadataStream* s, uint32_t resolution, Out* out, uint32_t& counter) {
  const MetadataArea& a = s->data;
  const uint32_t whole = pad4(a.used);
  // Resolution 0 stands for the full payload, so the area is copied in one piece and the counter
  // is not touched.
  if (resolution == 0) {
    if (out)
      out->bytes(a.start, std::min(whole, a.capacity));
    return whole;
  }
  uint32_t total = 0;
  uint32_t o = 0;
  while (o + kKlvHeader <= a.used && validKey(qv_load_be32(a.start + o))) {
    const uint8_t* k = a.start + o;
    const uint32_t size = k[5];
    const uint32_t repeat = qv_load_be16(k + 6);
    const uint32_t span = klvSpan(k);
    if (o + span > a.used)
      break;
    // Items with fewer than twice `resolution` samples are copied whole, as are items without an
    // element size.
    if (repeat < 2 * resolution || size == 0) {
      if (out)
        out->bytes(k, span);
      total += span;
    } else {
      const uint32_t step = decimationStep(repeat, resolution);
      uint32_t at = out ? out->pos : 0;
      if (out)
        out->bytes(k, kKlvHeader);
      uint32_t kept = 0;
      for (uint32_t i = 0; i < repeat; ++i) {
        // Keeps the last sample of each step. Starting from 0 with step 3, 100 samples yield
        // numbers 2, 5, up to 98, which is 33 kept, and a counter of 1 goes on to the next item.
        // The test is >= because a carried counter can already exceed a smaller step.
        if (++counter >= step) {
          counter = 0;
          if (out)
            out->bytes(k + kKlvHeader + i * size, size);
          ++kept;
        }
      }
      const uint32_t bytes = kept * size;
      if (out) {
        static const uint8_t zeros[4] = {};
        out->bytes(zeros, pad4(bytes) - bytes);
        // The header was copied with the original repeat; the real count is known after the loop.
        if (!out->failed)
          qv_store_be16(out->base + at + 6, uint16_t(kept));
      }
      total += kKlvHeader + pad4(bytes);
    }
    o += span;
  }
  return total;
}

// Caller holds the list lock.
uint32_t estimateLocked(uint32_t resolution) {
  uint64_t total = 0;
  bool first = true;
  int32_t previous = 0;
  for (MetadataStream* s = g_metadata_devices; s; s = s->next) {
    std::lock_guard<std::mutex> guard(s->lock);
    // 8 bytes for the DEVC header, 12 for the DVID item and 8 for the DVNM header, plus the padded
    // name. Neighbouring streams with the same id share one container, as in buildLocked.
    if ((first || s->deviceId != previous) && s->deviceId != kPreformattedId)
      total += 8 + 20 + pad4(uint32_t(std::strlen(s->name)));
    first = false;
    previous = s->deviceId;
    // Allows for the empty item (8) and the EMPT counter (12) that buildLocked adds when no data
    // came in.
    if (s->data.used == 0 && s->lastKey != 0)
      total += 8 + 12;
    if (s->sticky.used > 0)
      total += 8 + pad4(s->sticky.used);
    // Measures on a copy, so an estimate does not shift which samples the build will keep.
    uint32_t counter = s->decimation;
    total += copyData(s, resolution, nullptr, counter);
  }
  // Adds a tenth as a margin and keeps a multiple of four: 1000 becomes 11000 / 40 = 275, times 4
  // = 1100.
  return uint32_t(std::min<uint64_t>(total * 11 / 40 * 4, 0xFFFFFFFFu));
}

// Builds one payload at out; caller holds the list lock.
void buildLocked(Out& out, uint32_t resolution, bool empty) {
  bool first = true;
  int32_t previous = 0;
  // Offset of the open DEVC header, or -1 when none is open.
  int64_t devc = -1;
  for (MetadataStream* s = g_metadata_devices; s; s = s->next) {
    std::lock_guard<std::mutex> guard(s->lock);
    // A change of device id from one stream to the next closes the old container and opens a new
    // one, so streams of one device must be neighbours in the list to share it.
    if (first || s->deviceId != previous) {
      if (devc >= 0)
        out.closeNested(uint32_t(devc));
      devc = -1;
      if (s->deviceId != kPreformattedId) {
        devc = out.header("DEVC", 0, 1, 0);
        uint8_t id[4];
        qv_store_be32(id, uint32_t(s->deviceId));
        out.header("DVID", 'L', 4, 1);
        out.bytes(id, 4);
        const uint32_t n = uint32_t(std::strlen(s->name));
        out.header("DVNM", 'c', 1, uint16_t(n));
        out.bytes(s->name, n);
        static const uint8_t zeros[4] = {};
        out.bytes(zeros, pad4(n) - n);
      }
    }
    first = false;
    previous = s->deviceId;
    // The 8-byte PFRM header is left out and the rest is copied only if it is a run of whole DEVC
    // items. Both areas are then cleared whatever `empty` says, so of a full and a reduced payload
    // built together the full one gets this content.
    if (s->deviceId == kPreformattedId && s->data.used >= 8 && qv_load_be32(s->data.start) == keyOf("PFRM")) {
      const uint32_t length = pad4(s->data.used) - 8;
      if (length <= s->data.capacity - 8 && metadataValidate(s->data.start + 8, length, false))
        out.bytes(s->data.start + 8, length);
      s->data.used = 0;
      s->sticky.used = 0;
      qv_store_be32(s->data.start, 0);
      qv_store_be32(s->sticky.start, 0);
      continue;
    }
    // Without new data, the last item is repeated with its type and size but repeat 0, and EMPT
    // goes up by one. In a full and reduced pair the 8 bytes remain for the second pass, which
    // therefore does not count EMPT again.
    if (s->data.used == 0 && s->lastKey != 0 && s->data.capacity >= 12) {
      qv_store_be32(s->data.start, s->lastKey);
      qv_store_be32(s->data.start + 4, s->lastHeader & 0xFFFF0000u);
      s->data.used = 8;
      zeroWordAfter(s->data);
      addCounter(s, "EMPT", 1);
    }
    int64_t strm = -1;
    // STRM encloses the sticky items and the data after them; with no sticky items, the data is
    // written without it.
    if (s->sticky.used > 0) {
      strm = out.header("STRM", 0, 1, 0);
      out.bytes(s->sticky.start, std::min(pad4(s->sticky.used), s->sticky.capacity));
    }
    copyData(s, resolution, &out, s->decimation);
    if (strm >= 0)
      out.closeNested(uint32_t(strm));
    // Just the last pass over the streams may clear the data, since an earlier one leaves it for
    // the next.
    if (empty) {
      s->data.used = 0;
      qv_store_be32(s->data.start, 0);
    }
  }
  if (devc >= 0)
    out.closeNested(uint32_t(devc));
}

bool validateWalk(const uint8_t* p, uint32_t length, bool top, bool nested) {
  // Up to 3 bytes pass as an empty run, which also accepts a container without content; 4 to 7
  // bytes are too few for a header and too many for that.
  if (length < 8)
    return length < 4;
  uint32_t o = 0;
  while (o + kKlvHeader <= length) {
    const uint32_t key = qv_load_be32(p + o);
    if (!validKey(key) || (top && key != keyOf("DEVC")))
      return false;
    const uint32_t data = uint32_t(p[o + 5]) * qv_load_be16(p + o + 6);
    if (o + kKlvHeader + pad4(data) > length)
      return false;
    // Type 0 marks a container. Below the top level, keys other than DEVC are allowed.
    if (nested && p[o + 4] == 0 && !validateWalk(p + o + kKlvHeader, pad4(data), false, true))
      return false;
    o += kKlvHeader + pad4(data);
  }
  // The items must fill the length exactly; leftover bytes make the run invalid.
  return o == length;
}
}  // namespace

// Registers a stream at the end of the list. The buffer must stay valid until metadataStreamClose
// returns it; a null or too small buffer gives nullptr.
MetadataStream* metadataStreamOpen(int32_t deviceId, const char* name, uint8_t* buffer, uint32_t size) {
  if (!buffer || size < kMetadataMinBuffer)
    return nullptr;
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  auto* s = new MetadataStream;
  s->buffer = buffer;
  if (name) {
    // Cuts the name at 80 bytes, so the zeroed array of 81 keeps its terminator.
    size_t n = strnlen(name, 80);
    std::memcpy(s->name, name, n);
  }
  // The sticky area has a fixed size and place, and the data area takes the rest of the buffer
  // from its own offset.
  s->sticky = {buffer + kMetadataAreasOffset, kMetadataStickySize, 0};
  std::memset(s->sticky.start, 0, kMetadataStickySize);
  s->data = {buffer + kMetadataDataOffset, size - kMetadataDataOffset, 0};
  std::memset(s->data.start, 0, s->data.capacity);
  // Id 0 asks for a number: the first stream in an empty list gets 1, the next automatic one 2.
  const bool automatic = deviceId == 0;
  if (automatic)
    deviceId = (g_metadata_devices ? g_metadata_devices->nextAutomaticId : 0) + 1;
  s->deviceId = deviceId;
  MetadataStream** tail = &g_metadata_devices;
  MetadataStream* last = nullptr;
  while (*tail) {
    last = *tail;
    tail = &(*tail)->next;
  }
  s->previous = last;
  *tail = s;
  // Done after linking, because the new stream may itself be the head that holds the counter.
  if (automatic)
    g_metadata_devices->nextAutomaticId = deviceId;
  return s;
}

// Unlinks and deletes the stream and returns the caller's buffer.
uint8_t* metadataStreamClose(MetadataStream* stream) {
  if (!stream)
    return nullptr;
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  MetadataStream* s = g_metadata_devices;
  while (s && s != stream)
    s = s->next;
  // The search compares pointers without reading through `stream`, so one that is not in the list
  // gives nullptr.
  if (!s)
    return nullptr;
  { std::lock_guard<std::mutex> guard(s->lock); }
  // Taking the stream lock just before waits for a store in progress to finish.
  if (s->previous)
    s->previous->next = s->next;
  else
    g_metadata_devices = s->next;
  if (s->next)
    s->next->previous = s->previous;
  // Hands the number counter to the new head, so ids are not given out twice while streams remain
  // open. Once the list is empty, numbering starts again at 1.
  if (g_metadata_devices && g_metadata_devices->nextAutomaticId < s->nextAutomaticId)
    g_metadata_devices->nextAutomaticId = s->nextAutomaticId;
  uint8_t* buffer = s->buffer;
  // Other threads must have stopped using the stream by now, as its lock goes with it.
  delete s;
  return buffer;
}

void metadataStreamReset(MetadataStream* stream) {
  if (!stream)
    return;
  std::lock_guard<std::mutex> guard(stream->lock);
  resetLocked(stream);
}

// Stores `sampleCount` samples of `structureSize` bytes under `key`, turning numbers big-endian
// unless kMetadataBigEndian says they already are. Refused input returns an error code and leaves
// the item out.
int metadataStreamStore(MetadataStream* s, const char key[4], char type, uint8_t structureSize,
                        float timeOffset, uint32_t sampleCount, const void* data, uint32_t flags) {
  if (!s)
    return kMetadataNoStream;
  // The cap keeps the product within 32 bits; a count above 0xFFFF is refused further down.
  const uint32_t n = uint32_t(structureSize) * std::min<uint32_t>(sampleCount, 0x10000);
  // Header 8 and closing zero word 4 make 12; a time offset adds a 12-byte TIMO item.
  const uint32_t need = n + (timeOffset != 0.0f ? 24 : 12);
  std::unique_lock<std::mutex> guard(s->lock, std::defer_lock);
  // With kMetadataLocked the caller already holds the stream lock, and taking it again here would
  // block.
  if (!(flags & kMetadataLocked))
    guard.lock();
  MetadataArea& target = (flags & kMetadataSticky) ? s->sticky : s->data;
  // The item is built in a free tail of more than twice its size (the
  // target area's, for a sticky item the data area's next) or in the work
  // buffer when that is larger; without such a place it is not stored.
  const uint32_t room = target.capacity - target.used;
  // For 100 data bytes without a time offset, `need` is 112, so more than 224 free bytes are
  // wanted. With 200 free, the item still goes in if the work buffer is larger than 112 bytes.
  bool place = room > 2 * uint64_t(need);
  if (!place && (flags & kMetadataSticky))
    place = s->data.capacity - s->data.used > 2 * uint64_t(need);
  if (!place)
    place = _work_buf != nullptr && _work_buf_size > need;
  if (sampleCount > 0xFFFF || (n > 0 && !data) || !place || room < need) {
    // Refused data samples still count in TSMP, so the total keeps up with what the source
    // delivered.
    if (!(flags & kMetadataSticky))
      addCounter(s, "TSMP", sampleCount);
    return kMetadataNoRoom;
  }
  // TIMO is sticky, so it goes into later payloads too until another offset replaces it; an offset
  // of 0 leaves the earlier one in place.
  if (timeOffset != 0.0f) {
    uint8_t timo[12];
    qv_store_be32(timo, keyOf("TIMO"));
    timo[4] = 'f';
    timo[5] = 4;
    qv_store_be16(timo + 6, 1);
    if (flags & kMetadataBigEndian)
      std::memcpy(timo + 8, &timeOffset, 4);
    else
      toBigEndian(timo + 8, reinterpret_cast<const uint8_t*>(&timeOffset), 4, 4);
    klvStoreLocked(s, timo, sizeof timo, kMetadataSticky, 1);
  }
  const auto* src = static_cast<const uint8_t*>(data);
  if (keyOf(key) == keyOf("TYPE")) {
    std::memset(s->typeText, 0, sizeof s->typeText);
    // Text of 64 bytes or more is not kept, which leaves room for the terminator; '?' samples are
    // then copied unswapped.
    if (n < sizeof s->typeText)
      std::memcpy(s->typeText, src, n);
  }
  std::vector<uint8_t> item(kKlvHeader + n);
  std::memcpy(item.data(), key, 4);
  item[4] = uint8_t(type);
  item[5] = structureSize;
  qv_store_be16(item.data() + 6, uint16_t(sampleCount));
  uint8_t* dst = item.data() + kKlvHeader;
  const TypeInfo info = typeInfo(type);
  if ((flags & kMetadataBigEndian) || n == 0) {
    if (n)
      std::memcpy(dst, src, n);
  } else if (type == '?' && s->typeText[0]) {
    // Each sample is walked field by field. For the text "fSB" and 8-byte samples, units of 4, 2
    // and 1 bytes are handled and the eighth byte is copied as it is.
    for (uint32_t sample = 0; sample < sampleCount; ++sample) {
      uint32_t o = sample * structureSize;
      const uint32_t end = o + structureSize;
      for (const char* c = s->typeText; *c && o < end; ++c) {
        const TypeInfo e = typeInfo(*c);
        // An unknown type or a field that would cross the end of the sample stops the walk, and
        // the rest is copied unchanged.
        if (e.size == 0 || o + e.size > end)
          break;
        toBigEndian(dst + o, src + o, e.size, e.unit);
        o += e.size;
      }
      std::memcpy(dst + o, src + o, end - o);
    }
  } else {
    toBigEndian(dst, src, n, info.unit);
  }
  klvStoreLocked(s, item.data(), uint32_t(item.size()), flags, sampleCount);
  return kMetadataOk;
}

uint32_t metadataPayloadSize(uint32_t resolution) {
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  return estimateLocked(resolution);
}

uint32_t metadataMaxPayloadSize() {
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  uint64_t sum = 0;
  for (MetadataStream* s = g_metadata_devices; s; s = s->next) {
    std::lock_guard<std::mutex> guard(s->lock);
    for (const MetadataArea* a : {&s->data, &s->sticky})
      if (a->used > 0)
        sum += pad4(a->capacity) + 8;
  }
  // Room for a full and a reduced payload, each with a tenth of margin: a sum of 1000 gives 550 *
  // 4 = 2200.
  return uint32_t(sum * 22 / 40 * 4);
}

// Writes the full payload, the reduced one or both into one buffer, the reduced one directly
// behind the full one. An output is requested by passing both its pointer and its size pointer.
int metadataGetPayloads(uint8_t* buffer, uint32_t size, uint8_t** full, uint32_t* fullSize, uint8_t** reduced,
                        uint32_t* reducedSize, uint32_t resolution) {
  const bool wantFull = full && fullSize;
  const bool wantReduced = reduced && reducedSize;
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  uint64_t required = 0;
  if (wantFull)
    required += estimateLocked(0);
  if (wantReduced)
    required += estimateLocked(resolution);
  // With nothing to write, the call succeeds but sets no outputs, so callers need to preset them.
  if (required == 0)
    return kMetadataOk;
  if (!buffer || size < required)
    return kMetadataNoRoom;
  uint32_t at = 0;
  if (wantFull) {
    Out out{buffer, size};
    buildLocked(out, 0, !wantReduced);
    // Stores do not need the list lock, so a stream can grow after the estimate; the bound in Out
    // then ends the build here.
    if (out.failed)
      return kMetadataNoRoom;
    *full = buffer;
    *fullSize = out.pos;
    at = out.pos;
  }
  if (wantReduced) {
    Out out{buffer + at, size - at};
    // Runs last and empties the data areas, which the full pass left filled for it.
    buildLocked(out, resolution, true);
    if (out.failed)
      return kMetadataNoRoom;
    *reduced = buffer + at;
    *reducedSize = out.pos;
  }
  return kMetadataOk;
}

int metadataGetPayload(uint8_t* buffer, uint32_t size, uint8_t** payload, uint32_t* payloadSize) {
  return metadataGetPayloads(buffer, size, payload, payloadSize, nullptr, nullptr, 0);
}

// Checks that a buffer is a run of whole DEVC items; `nested` extends the check to the content of
// containers. A null buffer passes for lengths below 4.
bool metadataValidate(const uint8_t* buffer, uint32_t length, bool nested) {
  if (!buffer)
    return length < 4;
  return validateWalk(buffer, length, true, nested);
}

int metadataSetWorkBuffer(uint8_t* buffer, uint32_t size) {
  if (!buffer || size == 0)
    return kMetadataNoRoom;
  _work_buf = buffer;
  _work_buf_size = size;
  return kMetadataOk;
}

// Discards collected samples in all open streams. Unlike a reset, it leaves the TSMP and EMPT
// counts as they are.
void metadataDropData() {
  std::lock_guard<std::mutex> list(g_metadata_device_list);
  for (MetadataStream* s = g_metadata_devices; s; s = s->next) {
    std::lock_guard<std::mutex> guard(s->lock);
    s->data.used = 0;
    qv_store_be32(s->data.start, 0);
  }
}

// This and the getters below accept null and take no lock, so a value can be outdated as soon as
// another thread stores.
uint32_t metadataDataCapacity(const MetadataStream* s) {
  return s ? s->data.capacity : 0;
}
uint32_t metadataDataUsed(const MetadataStream* s) {
  return s ? s->data.used : 0;
}
uint32_t metadataStickyCapacity(const MetadataStream* s) {
  return s ? s->sticky.capacity : 0;
}
uint32_t metadataStickyUsed(const MetadataStream* s) {
  return s ? s->sticky.used : 0;
}
int32_t metadataDeviceId(const MetadataStream* s) {
  return s ? s->deviceId : 0;
}
