/*
 * Checks, splits and builds camera-management packets and the stream records around them, keeping
 * no state. On the way in, CamMgrService_packet_CheckValid has to accept a packet before its
 * length or fields are read, and Extract_ProtoBuff_from_CMSPkt does both steps itself. On the way
 * out, CamMgrService_packet_Fill makes the packet and CamMgr_build_record puts the record head
 * before it.
 */
#include "camMgrPkt.h"

#include <cstring>

#include "btmLog.h"

namespace {

constexpr uint8_t kContinuation = 0x80;
constexpr int kFormShift = 5;

}  // namespace

int CamMgrService_packet_CheckValid(const uint8_t* pkt, int len) {
  if (pkt == nullptr || len < 1) {
    BTM_LOG(BTM_ERR, "ERR: General pkt, total len(%d) != header len(%d) + payload len(%d)", len, 1, 0);
    return -2;
  }
  if (pkt[0] & kContinuation) {
    BTM_LOG(BTM_ERR, "ERR: it shouldn't be continue packet, drop it");
    return -1;
  }
  const int form = (pkt[0] >> kFormShift) & 3;
  if (form == 0) {
    const int l = pkt[0] & 0x1F;
    if (len != 1 + l) {
      BTM_LOG(BTM_ERR, "ERR: General pkt, total len(%d) != header len(%d) + payload len(%d)", len, 1, l);
      return -2;
    }
    return 0;
  }
  if (form == 1) {
    // A lone byte has no second length byte to read, so l becomes -1 and the packet is refused.
    const int l = len >= 2 ? ((pkt[0] & 0x1F) << 8 | pkt[1]) : -1;
    if (l < 0 || len != 2 + l) {
      BTM_LOG(BTM_ERR, "ERR: Extended pkt, total len(%d) != header len(%d) + payload len(%d)", len, 2, l);
      return -3;
    }
    return 0;
  }
  BTM_LOG(BTM_ERR, "ERR: Unknown packet length type:%d", form);
  return -12;
}

// Takes no length and checks nothing, so the packet must already have passed
// CamMgrService_packet_CheckValid.
int CamMgrService_packet_Length(const uint8_t* pkt, int* cmdOffset) {
  if (((pkt[0] >> kFormShift) & 3) == 0) {
    *cmdOffset = 2;
    return pkt[0] & 0x1F;
  }
  *cmdOffset = 3;
  return (pkt[0] & 0x1F) << 8 | pkt[1];
}

int Extract_ProtoBuff_from_CMSPkt(CMSPktInfo* info, const uint8_t* pkt, int len) {
  int cmdAt = 0;
  if (CamMgrService_packet_CheckValid(pkt, len) != 0 || CamMgrService_packet_Length(pkt, &cmdAt) < 2) {
    BTM_LOG(BTM_ERR, "ERR: This CamMgrPkt is invalid");
    return -1;
  }
  const int l = CamMgrService_packet_Length(pkt, &cmdAt);
  info->ctx_len = 2;
  info->feature_id = pkt[cmdAt - 1];
  info->cmd_id = pkt[cmdAt];
  info->payload_len = l - 2;
  // Borrowed from pkt and valid only as long as it. With L = 2 the payload length is 0 and the
  // pointer stands at the packet's end, so it must not be read.
  info->payload = pkt + cmdAt + 1;
  BTM_LOG(BTM_TRACE, "FEATURE_ID:%d  CMD_ID:%d", info->feature_id, info->cmd_id);
  return 0;
}

int CamMgrService_packet_Fill(uint8_t* buf, int cap, int* outLen, uint8_t feature, uint8_t cmd,
                              const uint8_t* payload, int n) {
  if (buf == nullptr || n < 0 || (n > 0 && payload == nullptr)) {
    return -1;
  }
  // Up to 17 payload bytes use the short head: 17 + 3 = 20. With 18 the head grows to 4 bytes and
  // the packet to 22.
  const bool general = n + 3 <= CAM_MGR_GATT_MTU;
  const int head = general ? 3 : 4;
  // The length field has 13 bits, so L = n + 2 may not exceed 0x1FFF, however large the buffer is.
  if (n > cap - head || n + 2 > 0x1FFF) {
    return -1;
  }
  uint8_t* at = buf + head;
  if (n > 0 && payload != at) {
    // Moved before the head is written, because the payload may overlap the start of buf and the
    // head would overwrite it.
    std::memmove(at, payload, static_cast<size_t>(n));
  }
  if (general) {
    buf[0] = static_cast<uint8_t>(n + 2);
    buf[1] = feature;
    buf[2] = cmd;
  } else {
    // For n = 300, L is 302 (0x12E), giving the bytes 0x21 and 0x2E.
    buf[0] = static_cast<uint8_t>(0x20 | (((n + 2) >> 8) & 0x1F));
    buf[1] = static_cast<uint8_t>((n + 2) & 0xFF);
    buf[2] = feature;
    buf[3] = cmd;
  }
  *outLen = n + head;
  return 0;
}

int CamMgr_build_record(uint8_t* rec, int cap, int32_t connID, const uint8_t* pkt, int n) {
  const bool isLong = n > 255;
  const int head = isLong ? 8 : 7;
  if (n < 0 || n > 0xFFFF || n > cap - head) {
    return -1;
  }
  // Made unsigned so that the shifts below are well defined for a negative id as well.
  const uint32_t c = static_cast<uint32_t>(connID);
  rec[0] = isLong ? 4 : 2;
  rec[1] = static_cast<uint8_t>(c);
  rec[2] = static_cast<uint8_t>(c >> 8);
  rec[3] = static_cast<uint8_t>(c >> 16);
  rec[4] = static_cast<uint8_t>(c >> 24);
  rec[5] = CAM_MGR_STREAM_OUT;
  rec[6] = static_cast<uint8_t>(n);
  if (isLong) {
    rec[7] = static_cast<uint8_t>(n >> 8);
  }
  if (n > 0) {
    // The head bytes are already written here, so pkt must not overlap the first 7 or 8 bytes of
    // rec. Lying exactly behind them is fine.
    std::memmove(rec + head, pkt, static_cast<size_t>(n));
  }
  return n + head;
}
