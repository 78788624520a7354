/*
 * Builds and reads messages made of a header and a run of elements, each with a 16-bit length and
 * a type byte ahead of its value. sntlv_msg_init must come first: each add appends at the total
 * stored in the header and then raises it. Readers go through tlv_find, which trusts that total,
 * so received bytes need sntlv_validate to compare it with their real count. sntlv_parse does so,
 * then fills one slot per policy row.
 */
#include "qvTlv.h"

#include <cstdio>
#include <cstring>

#include "qvByteOrder.h"
#include "qvLog.h"

namespace {

// Largest total that the signed 16-bit length of the header can hold.
constexpr int kMaxTotal = 0x7fff;

// The total length a reader may walk: the header's when it lies between a
// bare header and QVMSG_MAX, else 0 (nothing to read).
int readableTotal(const uint8_t* buf) {
  if (buf == nullptr) {
    return 0;
  }
  int total = sntlv_msg_len(buf, 0);
  return (total >= TLV_HDR_LEN && total <= QVMSG_MAX) ? total : 0;
}

// Total length of a message that a writer may extend, or -1 when the header
// is broken or claims more than the buffer holds.
int writableTotal(const uint8_t* buf, int capacity) {
  if (buf == nullptr || capacity < TLV_HDR_LEN) {
    return -1;
  }
  int total = sntlv_msg_len(buf, capacity);
  return (total >= TLV_HDR_LEN && total <= capacity) ? total : -1;
}

bool isReplyCategory(int category) {
  return (category & 1) && category >= 1 && category <= 13;
}

}  // namespace

int sntlv_msg_init(uint8_t* buf, int /*capacity*/, int category) {
  qv_store_be16(buf, TLV_HDR_LEN);
  buf[2] = 0;
  buf[3] = static_cast<uint8_t>(category);
  return TLV_HDR_LEN;
}

int sntlv_msg_len(const uint8_t* buf, int /*capacity*/) {
  // Read as signed: a stored 0xffff becomes -1, which the lower bound of the range checks rejects.
  return static_cast<int16_t>(static_cast<uint16_t>(qv_load_be16(buf)));
}

int sntlv_add_bin(uint8_t* buf, int capacity, int type, int length, const void* value) {
  // The header could not express a larger total: 0x8000 would read back as negative.
  if (capacity > kMaxTotal) {
    capacity = kMaxTotal;
  }
  int total = writableTotal(buf, capacity);
  if (total < 0 || length < 0 || total + TLV_ELEM_HDR + length > capacity) {
    return 0;
  }
  if (type == TLV_SRC && length <= 0) {
    qvAssertFail(__FILE__, __func__, __LINE__, "(atype != TLV_SRC) || (alen > 0)");
  }
  if (type == TLV_DST && length <= 0) {
    qvAssertFail(__FILE__, __func__, __LINE__, "(atype != TLV_DST) || (alen > 0)");
  }
  uint8_t* elem = buf + total;
  elem[0] = 0;
  qv_store_be16(elem + 1, length);
  elem[3] = static_cast<uint8_t>(type);
  if (length > 0) {
    if (value != nullptr) {
      // memmove permits a value that overlaps the buffer; a null value gives zeroed bytes instead.
      std::memmove(elem + TLV_ELEM_HDR, value, static_cast<size_t>(length));
    } else {
      std::memset(elem + TLV_ELEM_HDR, 0, static_cast<size_t>(length));
    }
  }
  qv_store_be16(buf, total + TLV_ELEM_HDR + length);
  return TLV_ELEM_HDR + length;
}

int sntlv_add_dat(uint8_t* buf, int capacity, int type, int length, uint32_t value) {
  if (length < 0 || length > 4) {
    return 0;
  }
  // Low byte first on every host, unlike the lengths: 0x0102 with length 2 is stored as 02 01. A
  // shorter length drops the high bytes.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return sntlv_add_bin(buf, capacity, type, length, bytes);
}

// Returns the first element of the type, so later duplicates stay hidden. An element that runs
// past the total ends the search with null.
const uint8_t* tlv_find(const uint8_t* buf, int type) {
  int total = readableTotal(buf);
  int area = total - TLV_HDR_LEN;
  int off = 0;
  while (off < area) {
    if (off + TLV_ELEM_HDR > area) {
      return nullptr;
    }
    const uint8_t* elem = buf + TLV_HDR_LEN + off;
    int size = TLV_ELEM_HDR + tlv_elem_len(elem);
    if (off + size > area) {
      return nullptr;
    }
    if (elem[3] == type) {
      return elem;
    }
    off += size;
  }
  return nullptr;
}

uint8_t* tlv_find(uint8_t* buf, int type) {
  return const_cast<uint8_t*>(tlv_find(static_cast<const uint8_t*>(buf), type));
}

int sntlv_find(void* dst, int dstsize, int type, const uint8_t* buf) {
  const uint8_t* elem = tlv_find(buf, type);
  if (elem == nullptr || dst == nullptr) {
    return 0;
  }
  int len = tlv_elem_len(elem);
  // The value must be strictly shorter than dst: 4 bytes need a dstsize of 5. A return of 0 can
  // mean absent, too long or empty.
  if (len >= dstsize) {
    return 0;
  }
  std::memcpy(dst, tlv_elem_value(elem), static_cast<size_t>(len));
  return len;
}

int sntlv_find_str(char* dst, int dstsize, int type, const uint8_t* buf) {
  if (dst == nullptr || dstsize <= 0) {
    return -1;
  }
  // Emptied before the search, so a failed lookup leaves an empty string; -1 sets it apart from an
  // empty value, which returns 0.
  dst[0] = '\0';
  const uint8_t* elem = tlv_find(buf, type);
  if (elem == nullptr) {
    return -1;
  }
  int len = tlv_elem_len(elem);
  if (len >= dstsize) {
    return -1;
  }
  std::memcpy(dst, tlv_elem_value(elem), static_cast<size_t>(len));
  dst[len] = '\0';
  return len;
}

int tlv_validate(const uint8_t* buf) {
  if (buf == nullptr) {
    return -1;
  }
  int total = sntlv_msg_len(buf, 0);
  if (total < TLV_HDR_LEN + 1 || total > QVMSG_MAX) {
    return -1;
  }
  if (buf[total - 1] != TLV_EE) {
    return -1;
  }
  const uint8_t* end = tlv_find(buf, TLV_EE);
  // end + 3 is the element's type byte. Requiring it to be the message's last byte makes the first
  // TLV_EE also the final element, with no value.
  if (end == nullptr || end + 3 != buf + total - 1) {
    return -1;
  }
  int area = total - TLV_HDR_LEN;
  int sum = 0;
  while (sum < area && sum + TLV_ELEM_HDR <= area) {
    sum += TLV_ELEM_HDR + tlv_elem_len(buf + TLV_HDR_LEN + sum);
  }
  if (sum == area) {
    return 0;
  }
  bool cmdarg = tlv_find(buf, TLV_CMDARG) != nullptr;
  bool rsparg = tlv_find(buf, TLV_RSPARG) != nullptr;
  if (isReplyCategory(buf[3])) {
    return (cmdarg && rsparg) ? -2 : -3;
  }
  return (cmdarg && !rsparg) ? -2 : -3;
}

int sntlv_validate(const uint8_t* buf, int len) {
  if (buf == nullptr || len < TLV_HDR_LEN + 1) {
    return -1;
  }
  // Must precede tlv_validate, which reads the byte at total - 1: with 20 bytes received and a
  // total of 24, that lies beyond them.
  if (sntlv_msg_len(buf, len) > len) {
    return -1;
  }
  return tlv_validate(buf);
}

int sntlv_void(uint8_t* buf, int type) {
  uint8_t* elem = tlv_find(buf, type);
  if (elem == nullptr) {
    qvAssertLog(__FILE__, __func__, __LINE__, "tlv != NULL");
    return -1;
  }
  // The element keeps its length and place, so later elements do not move and the total stays
  // right.
  elem[3] = TLV_VOID;
  std::memset(elem + TLV_ELEM_HDR, 0, static_cast<size_t>(tlv_elem_len(elem)));
  return 0;
}

int sntlv_remove(uint8_t* buf, int capacity, int type) {
  int total = writableTotal(buf, capacity);
  uint8_t* elem = total < 0 ? nullptr : tlv_find(buf, type);
  if (elem == nullptr) {
    qvAssertLog(__FILE__, __func__, __LINE__, "tlvend != NULL");
    return 0;
  }
  int size = TLV_ELEM_HDR + tlv_elem_len(elem);
  const uint8_t* after = elem + size;
  // Closes the gap by moving the tail down, so pointers to later elements go stale. The negative
  // return is the change in the total.
  std::memmove(elem, after, static_cast<size_t>(buf + total - after));
  qv_store_be16(buf, total - size);
  return -size;
}

int snLoclbin(void* dst, int dstsize, int length, const void* src) {
  if (dst == nullptr || length < 0 || length > dstsize || (src == nullptr && length > 0)) {
    return 0;
  }
  if (length > 0) {
    std::memmove(dst, src, static_cast<size_t>(length));
  }
  return length;
}

int snLoclItoI(void* dst, int dstsize, int length, uint32_t value) {
  if (dst == nullptr || length <= 0 || length > 4) {
    return 0;
  }
  char* out = static_cast<char*>(dst);
  int n = 0;
  // High byte first, the reverse of sntlv_add_dat: 0x0102 with length 2 gives 01 02. A small dst
  // keeps the leading bytes, here 01 when dstsize is 1.
  for (int i = length - 1; i >= 0 && n < dstsize; --i) {
    out[n++] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return n;
}

// Slot values point into buf, so they hold only while it stays unchanged. A length outside the
// row's min and max is kept in len, but value stays null.
void sntlv_fill(const uint8_t* buf, const qvTlvPolicy* policy, int count, qvTlvSlot* slots) {
  for (int i = 0; i < count; ++i) {
    slots[i] = qvTlvSlot{nullptr, 0, TLV_SLOT_MISSING, policy[i].check};
    const uint8_t* elem = buf != nullptr ? tlv_find(buf, policy[i].type) : nullptr;
    if (elem == nullptr) {
      continue;
    }
    int vlen = tlv_elem_len(elem);
    slots[i].len = vlen;
    if (vlen >= policy[i].min && vlen <= policy[i].max) {
      slots[i].value = tlv_elem_value(elem);
      slots[i].state = TLV_SLOT_OK;
    } else {
      slots[i].state = TLV_SLOT_BADLEN;
    }
  }
}

int sntlv_parse(const uint8_t* buf, int len, const qvTlvPolicy* policy, int count, qvTlvSlot* slots) {
  // Set before validation, so a rejected message leaves the slots marked missing, not
  // uninitialised.
  for (int i = 0; i < count; ++i) {
    slots[i] = qvTlvSlot{nullptr, 0, TLV_SLOT_MISSING, policy[i].check};
  }
  int rc = sntlv_validate(buf, len);
  if (rc != 0) {
    return rc;
  }
  sntlv_fill(buf, policy, count, slots);
  return 0;
}

bool sntlv_require_at(const qvTlvSlot* slots, int count, uint32_t required, const char* file,
                      const char* func, int line) {
  for (int i = 0; i < count && i < 32; ++i) {
    // Only absence is refused; a required row in state TLV_SLOT_BADLEN passes and is left to
    // whoever reads the slot.
    if ((required & sntlv_row(i)) != 0 && slots[i].state == TLV_SLOT_MISSING) {
      if (slots[i].check != nullptr) {
        qvAssertLog(file, func, line, slots[i].check);
        return false;
      }
      char expr[40];
      std::snprintf(expr, sizeof expr, "policy row %d present", i);
      qvAssertLog(file, func, line, expr);
      return false;
    }
  }
  return true;
}

int sntlv_slot_str(const qvTlvSlot& slot, char* dst, int dstsize) {
  if (dst == nullptr || dstsize <= 0) {
    return -1;
  }
  dst[0] = '\0';
  // The value is taken whole or not at all; NUL bytes inside it are copied and counted.
  if (slot.state != TLV_SLOT_OK || slot.len >= dstsize) {
    return -1;
  }
  std::memcpy(dst, slot.value, static_cast<size_t>(slot.len));
  dst[slot.len] = '\0';
  return slot.len;
}

int sntlv_slot_text(const qvTlvSlot& slot, char* dst, int dstsize) {
  if (dst == nullptr || dstsize <= 0) {
    return 0;
  }
  int n = 0;
  if (slot.state == TLV_SLOT_OK) {
    // Cuts where sntlv_slot_str fails: "abcdef" with dstsize 4 gives "abc" and returns 3. The copy
    // also stops at the first NUL.
    n = slot.len < dstsize - 1 ? slot.len : dstsize - 1;
  }
  int i = 0;
  for (; i < n && slot.value[i] != 0; ++i) {
    dst[i] = static_cast<char>(slot.value[i]);
  }
  dst[i] = '\0';
  return i;
}
