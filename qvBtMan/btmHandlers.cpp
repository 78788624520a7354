/*
 * Turns each message the router hands over into a route: pass it on, drop it, or send it back with
 * a one-byte status appended. A handler first reads the TLVs it needs, then gives the argument to
 * the Torvel manager or the device table, and its return value decides where the message goes
 * next. The handlers share g_btman, whose timer and Torvel handle are filled in by init_modules.
 * Replies to this daemon's own requests end here, while BL replies meant for another mailbox
 * travel on to qvNet.
 */
#include "btmHandlers.h"

#include <cstring>

#include "bleDevHandler.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "btmRouter.h"
#include "camMgrCarriage.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "torvel.h"

namespace {

// The timer starts at -1 because 0 is a valid descriptor.
BtMan g_btman = {-1, nullptr, {0, 0, 0, 0, 0, 0}, 0};

// Sent as byte 1 of the YY header and expected again in byte 1 of the reply's argument, so
// appc_narration and BTrspYY must agree on it.
constexpr int kRemoteApiGroupVoiceControl = 15;
// Length of the YY header, and so the shortest argument BTrspYY accepts before it reads bytes 1
// and 2.
constexpr int kArgBufIdxPayloadStart = 5;

// The argument of a command: a handler drops a message without one.
constexpr qvTlvPolicy kArgPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};
constexpr qvTlvPolicy kRspPolicy[] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}};

// Appends a one-byte TLV_RSPARG and returns `route`; a message without room
// for it is dropped.
int answer(uint8_t* msg, int size, uint8_t status, int route) {
  // A result of 0 means nothing was appended; routing the message anyway would return it without a
  // status.
  if (sntlv_add_dat(msg, size < QVMSG_MAX ? size : QVMSG_MAX, TLV_RSPARG, 1, status) == 0) {
    BTM_LOG(BTM_ERR, "Error: no room for the answer, dropped");
    return MSG_DROP;
  }
  return route;
}

// Reads at most four bytes, low byte first. Missing bytes count as zero: 34 12 with n = 2 gives
// 0x1234, and n = 0 gives 0.
uint32_t le32(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && i < n; ++i) {
    v |= static_cast<uint32_t>(p[i]) << (8 * i);
  }
  return v;
}

// Affects the log only, never the route. A first byte of 1 is a NAK; any other value, or an empty
// element, is logged as an ACK.
void logAck(const uint8_t* msg) {
  const qvTlvRead in(msg, kRspPolicy);
  if (in[0].value == nullptr) {
    BTM_LOG(BTM_ERR, "Error: no TLV_RSPARG");
  } else if (in[0].len >= 1 && in[0].value[0] == 1) {
    BTM_LOG(BTM_ERR, "Error: Got a NAK");
  } else {
    BTM_LOG(BTM_ERR, "Got a ACK");
  }
}

// The answer is a status byte followed by six hash bytes, hence the minimum of 7. All checks come
// before the copy, so a refused answer leaves the earlier hash untouched.
void procGetBtCap(const qvTlvSlot& rsp) {
  if (rsp.value == nullptr || rsp.len < 1) {
    BTM_LOG(BTM_ERR, "Error: no status in the response for BT_GET_CAP");
    return;
  }
  const uint8_t* v = rsp.value;
  // Tested before the length, so that a refusal of a single byte is reported as a NAK and not as a
  // short answer.
  if (v[0] != 0) {
    BTM_LOG(BTM_ERR, "Error: NAK response for BT_GET_CAP");
    return;
  }
  if (rsp.len < 7) {
    BTM_LOG(BTM_ERR, "Error: len (%d) of response for BT_GET_CAP too small. Exp=%d", rsp.len, 7);
    return;
  }
  std::memcpy(g_btman.identity_hash, v + 1, 6);
  BTM_LOG(BTM_INFO, "Got Identity Hash=%x %x %x %x %x %x", v[1], v[2], v[3], v[4], v[5], v[6]);
}

}  // namespace

BtMan* const pBtMan = &g_btman;

// Points into g_btman, not at a copy: a later BT_GET_CAP answer changes the bytes the caller sees.
const uint8_t* btm_get_identity_hash() {
  return g_btman.identity_hash;
}

int btm_get_csi_var(int key, void* dst, int len) {
  if (key != CSI_WIRELESS_MODE || dst == nullptr || len < 2) {
    BTM_LOG(BTM_ERR, "Error: csikey=%d not handled", key);
    return -1;
  }
  // Split by hand so that dst gets the low byte first on any host, the order BTMsetCN reads: mode
  // 0x0102 is stored as 02 01.
  const uint8_t v[2] = {static_cast<uint8_t>(g_btman.wireless_mode),
                        static_cast<uint8_t>(g_btman.wireless_mode >> 8)};
  std::memcpy(dst, v, 2);
  return 0;
}

int appc_narration(int start) {
  BTM_LOG(BTM_TRACE, "Send YY cmd to %s Voice Recognition", start ? "start" : "stop");
  const uint8_t header[5] = {0, kRemoteApiGroupVoiceControl, static_cast<uint8_t>(start ? 7 : 8), 0, 0};
  return BTsendYY(header);
}

// A result of 0 means only that the request went out. The answer arrives later through BTrspBL,
// which gives it to procGetBtCap.
int get_bt_capabilities() {
  BTM_LOG(BTM_INFO, "Send BL-1B (BT_GET_CAP) cmd to Fernwick to get BT Capabilities");
  const uint8_t arg = BT_GET_CAP;
  return BTMsendBL(&arg, 1);
}

int BTsetBL(uint8_t* msg, int len, int size, int) {
  const qvTlvRead in(msg, kArgPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  const int vlen = in[0].len;
  const uint8_t* v = in[0].value;
  // An empty argument becomes id 0, which no case lists, so it is answered with status 1.
  const int id = vlen >= 1 ? v[0] : 0;
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 27:
      return MSG_TO_FWK;
    case 7:
      // The length test must stay first, as it guards v[1] and v[2]. {7, 0, 0} is offered to the
      // Torvel manager and stops here if that returns 1; {7, 1, 0} is passed on without asking.
      if (vlen >= 3 && v[1] == 0 && v[2] == 0 && torvel_proc_del_whitelist(g_btman.h_torvel, v, vlen) == 1) {
        BTM_LOG(BTM_TRACE, "got BL ID %d and is intercepted by BtMan", id);
        return MSG_DROP;
      }
      return MSG_TO_FWK;
    case 16:
    case 20:
    case 21:
    case 22:
    case 25:
    case 26:
    case 29:
    case 30:
      // On 0 this handler adds no answer of its own; any other result goes back to qvNet as status
      // 1.
      if (torvel_proc_bl_msg(g_btman.h_torvel, v, vlen, msg, len, size) == 0) {
        return MSG_DROP;
      }
      BTM_LOG(BTM_TRACE, "got BL ID %d and torvel_proc_bl_msg returns err", id);
      return answer(msg, size, 1, MSG_RSP_TO_QVN);
    case 17:
    case 24:
      BTM_LOG(BTM_TRACE, "got BL ID %d. Responding back to qvNet", id);
      // These two are acknowledged with status 0 and have no other effect here.
      return answer(msg, size, 0, MSG_RSP_TO_QVN);
    default:
      BTM_LOG(BTM_ERR, "ERROR: invalid command=%d", id);
      return answer(msg, size, 1, MSG_RSP_TO_QVN);
  }
}

int BTsetFK(uint8_t* msg, int len, int size, int) {
  const qvTlvRead in(msg, kArgPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  const int vlen = in[0].len;
  const uint8_t* v = in[0].value;
  // -1 lies outside the range of a byte, so an empty argument cannot match a real command and is
  // answered with status 1.
  const int id = vlen >= 1 ? v[0] : -1;
  if (id == 2 || id == 4 || id == 5 || id == 6) {
    // The answer is 0 whatever comes of this call. TLV_RSPARG is appended afterwards, so the
    // Torvel manager gets the message without it.
    torvel_proc_fk_cmd(g_btman.h_torvel, v, vlen, msg, len, size);
    return answer(msg, size, 0, MSG_RSP_TO_FWK);
  }
  BTM_LOG(BTM_ERR, "ERROR: unhandled FK command=%d", id);
  return answer(msg, size, 1, MSG_RSP_TO_FWK);
}

int BTsetBM(uint8_t* msg, int len, int size, int) {
  const qvTlvRead in(msg, kArgPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0)) || in[0].len < 1) {
    return MSG_DROP;
  }
  const uint8_t status = in[0].value[0];
  BTM_LOG(BTM_TRACE, "Send this BM Cmd(progress_status=%d) message to BtMan State Machine", status);
  torvel_proc_bm_cmd(g_btman.h_torvel, status, msg, len, size);
  return MSG_DROP;
}

int BTsetBQ(uint8_t* msg, int, int size, int) {
  const qvTlvRead in(msg, kArgPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  // Only the sign of the result reaches the daemon: any negative code becomes status 1.
  const int rc = UpdateStatus(btm_devices(), in[0].value, in[0].len);
  return answer(msg, size, rc < 0 ? 1 : 0, MSG_RSP_TO_FWK);
}

// The argument is a key byte, a four-byte length (low byte first) and the value. Once an argument
// is present the notice goes on to the Bluetooth daemon, even if it is too short or its key is
// unknown; the updates here are side effects.
int BTMsetCN(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kArgPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  const int vlen = in[0].len;
  const uint8_t* v = in[0].value;
  if (vlen < 5) {
    BTM_LOG(BTM_ERR, "Error: CN argument of %d bytes, expected at least 5", vlen);
    return MSG_TO_FWK;
  }
  const int key = v[0];
  // The value is what the notice carries of its declared length.
  const uint32_t declared = le32(v + 1, 4);
  // Compared as unsigned, so a huge declared length cannot turn negative; vlen - 5 is at least 0
  // after the check above. With vlen 9 and a declared length of 100, n is 4.
  const int n = declared < static_cast<uint32_t>(vlen - 5) ? static_cast<int>(declared) : vlen - 5;
  const uint8_t* value = v + 5;
  const uint32_t number = le32(value, n);
  switch (key) {
    case CSI_WIRELESS_MODE:
      if (n < 2) {
        BTM_LOG(BTM_ERR, "Error: CSI_WIRELESS_MODE, len=%d too short. Expected=%d", n, 2);
        break;
      }
      BTM_LOG(BTM_INFO, "CSI_WIRELESS_MODE, len=%d, change from =%d to %d (0x%x, 0x%x)", n,
              g_btman.wireless_mode, value[0] | value[1] << 8, value[0], value[1]);
      g_btman.wireless_mode = static_cast<uint16_t>(value[0] | value[1] << 8);
      break;
    case CSI_DEBUG_DMSG_LEVEL: {
      uint32_t word = number;
      // The level byte is pinned to its current value and only the other bits are taken from the
      // notice. With 0x4024 in force, a word of 0x10 becomes 0x24 here and 0x4024 after the next
      // step.
      if ((word & QV_DBG_LEVEL_MASK) != (g_debug_level & QV_DBG_LEVEL_MASK)) {
        BTM_LOG(BTM_INFO,
                "******* NOTE *******: ignore this request CSI_DEBUG_DMSG_LEVEL to change log level from "
                "0x%x to 0x%x",
                g_debug_level & QV_DBG_LEVEL_MASK, word & QV_DBG_LEVEL_MASK);
        word = (word & ~QV_DBG_LEVEL_MASK) | (g_debug_level & QV_DBG_LEVEL_MASK);
      }
      // Without this bit btm_log_on is false for every level, which would silence error lines too.
      if ((word & BTM_LOG_BIT) == 0) {
        BTM_LOG(BTM_INFO,
                "******* NOTE *******: ignore this request CSI_DEBUG_DMSG_LEVEL to shut off BLE Logging");
        word |= BTM_LOG_BIT;
      }
      BTM_LOG(BTM_INFO, "CSI_DEBUG_DMSG_LEVEL to change g_debug_level from 0x%x to 0x%x", g_debug_level,
              word);
      g_debug_level = word;
      break;
    }
    case CSI_DEBUG_DMSG_HEXDUMP:
      BTM_LOG(BTM_INFO, "CSI_DEBUG_DMSG_HEXDUMP: change from 0x%x to 0x%x", g_debug, number);
      g_debug = number;
      break;
    case CSI_VOICE_LANGUAGE:
      BTM_LOG(BTM_INFO, "got CSI EVENT CSI_VOICE_LANGUAGE. new Voice Lang=%d", static_cast<int>(number));
      torvel_proc_csi_voice_lang(g_btman.h_torvel, number);
      break;
    case CSI_TORVEL_VOICE_LANGUAGE:
      BTM_LOG(BTM_INFO, "got CSI EVENT CSI_VOICE_LANGUAGE. Voice Lang=%d", static_cast<int>(number));
      torvel_proc_csi_torvel_voice_lang(g_btman.h_torvel, number);
      break;
    default:
      break;
  }
  return MSG_TO_FWK;
}

int BTrspBL(uint8_t* msg, int len, int, int) {
  enum { kDst, kArg, kRsp, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_DST, 0, TLV_NAME_MAX, "tlvdst != NULL"},
                                                  {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvcmdarg != NULL"},
                                                  {TLV_RSPARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kDst))) {
    return MSG_DROP;
  }
  const int id = in[kArg].len >= 1 ? in[kArg].value[0] : -1;
  // Another destination means the reply belongs to a client's request, so it goes to qvNet before
  // the argument is required; id may still be -1 in the log line.
  if (!btm_is_own_mailbox(in[kDst])) {
    BTM_LOG(BTM_TRACE, "Got BL-%x (%d) Response and forward to qvNet. len=%d", id, id, len);
    return MSG_TO_QVN;
  }
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || id < 0) {
    return MSG_DROP;
  }
  switch (id) {
    case 4:
    case 6:
    case 7:
    case 15:
    case 18:
      // TLV_RSPARG is not required above, so the slot passed here can hold a null value.
      torvel_proc_bl_resp(g_btman.h_torvel, in[kArg].value, in[kArg].len, in[kRsp]);
      break;
    case BT_GET_CAP:
      procGetBtCap(in[kRsp]);
      break;
    default:
      break;
  }
  BTM_LOG(BTM_INFO, "Got BL-%x (%d) Response that originated from BtMan. Do not forward to qvNet.", id, id);
  return MSG_DROP;
}

int BTrspBM(uint8_t* msg, int len, int size, int) {
  logAck(msg);
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 1, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  // A reply without an argument still reaches the state machine, as status 0.
  uint8_t status = 0;
  if (in[0].value == nullptr) {
    BTM_LOG(BTM_ERR, "Error: no TLV_CMDARG");
  } else {
    status = in[0].value[0];
  }
  BTM_LOG(BTM_TRACE, "Send this BM Resp (progress_status=%d) message to BtMan State Machine", status);
  torvel_proc_bm_resp(g_btman.h_torvel, status, msg, len, size);
  return MSG_DROP;
}

int BTrspBQ(uint8_t* msg, int, int, int) {
  // The result is unused because the message is dropped either way.
  SNTLV_REQUIRE(qvTlvRead(msg, kRspPolicy).slot, sntlv_row(0));
  return MSG_DROP;
}

int BTrspPD(uint8_t* msg, int, int, int) {
  logAck(msg);
  return MSG_DROP;
}

int BTrspPX(uint8_t* msg, int, int, int) {
  logAck(msg);
  return MSG_DROP;
}

int BTrspYY(uint8_t* msg, int, int, int) {
  enum { kArg, kRsp, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {
      {TLV_CMDARG, kArgBufIdxPayloadStart, TLV_VALUE_MAX, "tlvcmdarg != NULL"},
      {TLV_RSPARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || !QV_CHECK(in[kArg].len >= kArgBufIdxPayloadStart)) {
    return MSG_DROP;
  }
  const uint8_t* v = in[kArg].value;
  if (v[1] != kRemoteApiGroupVoiceControl) {
    BTM_LOG(BTM_ERR, "Error: Got a YY rsp not from REMOTE_API_GROUP_VOICE_CONTROL. Rx=%d", v[1]);
    return MSG_DROP;
  }
  if (in[kRsp].value == nullptr) {
    BTM_LOG(BTM_ERR, "Error: no TLV_RSPARG. Id=%d", v[2]);
    return MSG_DROP;
  }
  // v[2] is the action byte, 7 or 8 for requests made by appc_narration, and tells the Torvel
  // manager which request was answered.
  torvel_proc_yy_resp(g_btman.h_torvel, v[2], in[kRsp]);
  return MSG_DROP;
}
