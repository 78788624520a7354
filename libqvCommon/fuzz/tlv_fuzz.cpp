// Received bytes through validation, element lookup, the table-driven parse,
// the reply rule and the in-place edits: nothing may read or write outside
// the message or the caller's buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_debug_level = 0;  // the ASSERT lines of dropped messages are expected here
  if (size > QVMSG_MAX) {
    return 0;  // a mailbox never delivers more
  }
  // Received messages land in buffers of QVMSG_MAX bytes; the tail is stale.
  uint8_t buf[QVMSG_MAX];
  std::memset(buf, 0xEE, sizeof buf);
  std::memcpy(buf, data, size);
  const int len = static_cast<int>(size);

  int valid = len >= 4 ? sntlv_validate(buf, len) : -1;
  for (int type :
       {TLV_CMD, TLV_CMDARG, TLV_DST, TLV_SRC, TLV_RSPARG, TLV_CONTEXT, TLV_VOID, TLV_RSP, TLV_EE}) {
    const uint8_t* elem = tlv_find(static_cast<const uint8_t*>(buf), type);
    if (elem != nullptr) {
      // Whatever the header says, an element lies inside the buffer.
      const uint8_t* end = tlv_elem_value(elem) + tlv_elem_len(elem);
      if (elem < buf + TLV_HDR_LEN || end > buf + QVMSG_MAX) {
        __builtin_trap();
      }
    }
    char small[3];
    sntlv_find(small, sizeof small, type, buf);
    char text[64];
    sntlv_find_str(text, sizeof text, type, buf);
  }
  if (valid != 0) {
    return 0;
  }

  const qvTlvPolicy policy[] = {
      {TLV_CMD, 2, 2}, {TLV_CMDARG, 0, QVMSG_MAX}, {TLV_SRC, 1, 64}, {TLV_DST, 1, 64}};
  qvTlvSlot slots[4];
  sntlv_parse(buf, len, policy, 4, slots);
  if (slots[0].state == TLV_SLOT_OK) {
    qvTLcmd_index("DBPSPRJSJRFBCNet??", 9, reinterpret_cast<const char*>(slots[0].value));
  }

  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  io.len = static_cast<uint32_t>(len);
  std::memcpy(io.buf, buf, sizeof io.buf);
  const uint8_t* value = nullptr;
  uint16_t vlen = 0;
  qvmsg_response(&io, &value, &vlen);

  // The router's edits: reply in place, or re-address and forward.
  uint8_t reply[QVMSG_MAX];
  std::memcpy(reply, buf, sizeof reply);
  if (qvmsg_reply_inplace(reply, QVMSG_MAX, "\0", 1) > 0 && tlv_validate(reply) != 0) {
    __builtin_trap();
  }
  uint8_t fwd[QVMSG_MAX];
  std::memcpy(fwd, buf, sizeof fwd);
  sntlv_remove(fwd, QVMSG_MAX, TLV_EE);
  sntlv_void(fwd, TLV_DST);
  sntlv_add_bin(fwd, QVMSG_MAX, TLV_DST, 7, QVMBOXtoATH);
  sntlv_add_dat(fwd, QVMSG_MAX, TLV_EE, 0, 0);
  tlv_validate(fwd);

  char dump[QVMSG_MAX * 6];
  snhexdump0(dump, sizeof dump, buf, len, "");
  return 0;
}
