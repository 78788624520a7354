/*
 * Turns incoming messages and Bluetooth connection notices into events for one state machine, and
 * sends the answers owed for them. A message that the machine must work on is held in the context
 * by store_mq_msg together with its route, and torvel_send_cmd_resp later answers from that slot.
 * Responses take another way: an argument the machine needs is kept in its extra data, then an
 * event is posted. torvel_sm_run closes a turn by running the machine, settling what is still held
 * and dropping the kept pointers. init_torvel must come first, since the entry points reach the
 * machine through the context.
 */
#include <cstdio>
#include <cstring>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "btmRouter.h"
#include "qvTlv.h"
#include "torvelInternal.h"

namespace {

torvel_ctx g_torvel;

// BL request ids of the camera.
constexpr uint8_t kBlStartNarr = 0x10;
constexpr uint8_t kBlForget = 0x14;
constexpr uint8_t kBlStartPair = 0x15;
constexpr uint8_t kBlStopPair = 0x16;
constexpr uint8_t kBlVrCmdEcho = 0x19;
constexpr uint8_t kBlVrCmdStatus = 0x1A;
constexpr uint8_t kBlGetLangList = 0x1D;
constexpr uint8_t kBlSetLang = 0x1E;

// FK notice ids.
constexpr uint8_t kFkBtcConnected = 2;
constexpr uint8_t kFkBtcDisconnect = 4;
constexpr uint8_t kFkBlePairingStatus = 5;
constexpr uint8_t kFkBtcPairingComplete = 6;

constexpr uint8_t kYyVoiceStart = 7;
constexpr uint8_t kYyVoiceStop = 8;

// Entry points call this even when they don't use the result, so that a call before init_torvel or
// after deinit_torvel trips an assertion.
sm_context* machineOf(torvel_ctx* torvel) {
  BTM_ASSERT(torvel != NULL);
  BTM_ASSERT(torvel->sm != NULL);
  return torvel->sm;
}

// There is one slot, and it holds the caller's pointer, not a copy, so msg must stay valid until
// the answer has gone out. A message still held is replaced after the warning.
void store_mq_msg(torvel_ctx* torvel, int32_t event, int32_t route, uint8_t* msg, int len, int size) {
  if (torvel->msg_stored) {
    BTM_LOG(BTM_ERR, "WARN: last mq msg not consumed. Last event=%d, ilen=%d", event, len);
  }
  torvel->msg = msg;
  torvel->event = event;
  torvel->ilen = len;
  torvel->size = size;
  torvel->def_where_to = route;
  torvel->msg_stored = 1;
  torvel->need_resp = 1;
  // Posted last, because the event carries torvel and its handler may read the slot or answer from
  // it.
  sm_post_event(torvel->sm, event, torvel);
}

// Answers a BL request at once (the message is not held).
void answerNow(uint8_t* msg, int size, uint8_t status) {
  // The answer is appended to the request's own buffer as a one-byte TLV_RSPARG. The smaller of
  // size and QVMSG_MAX is the limit, and a result of 0 means that it did not fit.
  if (sntlv_add_dat(msg, size < QVMSG_MAX ? size : QVMSG_MAX, TLV_RSPARG, 1, status) == 0) {
    BTM_LOG(BTM_ERR, "Error: no room for the answer, dropped");
    return;
  }
  send_cmd_rsp(MSG_RSP_TO_QVN, BTM_TAG_TX, msg, sntlv_msg_len(msg, size), size);
}

// Copies the pointer and length, not the bytes. An argument of length 0 still counts as present,
// so readers must check len as well before they touch value.
TvRsp keep(const qvTlvSlot& rsparg) {
  TvRsp r = {nullptr, 0, false};
  if (rsparg.value != nullptr) {
    r.value = rsparg.value;
    r.len = rsparg.len;
    r.present = true;
  }
  return r;
}

bool sameAddr(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 6) == 0;
}

}  // namespace

// The result is a static buffer that the next call overwrites, so two calls within one log
// statement would print the same address twice.
const char* mac_to_string(const uint8_t* addr) {
  static char text[19];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3],
                addr[4], addr[5]);
  return text;
}

const char* hex_string(const uint8_t* data, int len) {
  static char text[200];
  if (data == nullptr) {
    return "NULL";
  }
  text[0] = '\0';
  size_t at = 0;
  // Each byte takes three characters, and snprintf also needs room for the terminator, hence the
  // 4. With 200 characters the loop stops after 66 bytes (198 characters), and longer input is cut
  // off there.
  for (int i = 0; i < len && at + 4 <= sizeof text; ++i) {
    at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%02X ", data[i]));
  }
  return text;
}

torvel_ctx* init_torvel() {
  std::memset(&g_torvel, 0, sizeof g_torvel);
  BTM_LOG(BTM_INFO, "called. Handle=%p", static_cast<void*>(&g_torvel));
  // Set after the memset and before the machine is created, so that init_tv_pr_sm is handed a
  // context whose route is already valid.
  g_torvel.def_where_to = TV_ROUTE_NONE;
  g_torvel.sm = init_tv_pr_sm(&g_torvel);
  if (g_torvel.sm == nullptr) {
    BTM_LOG(BTM_ERR, "Error: init_tv_pr_sm returns NULL");
    return nullptr;
  }
  sm_post_event(g_torvel.sm, TP_PR_EVT_STARTUP_SM, &g_torvel);
  return &g_torvel;
}

// The context is static, so only the machine is released. Clearing sm makes a second call log an
// error instead of releasing it twice.
void deinit_torvel(torvel_ctx* torvel) {
  BTM_ASSERT(torvel != NULL);
  if (torvel->sm != nullptr) {
    deinit_bt_sm(torvel->sm);
    torvel->sm = nullptr;
  } else {
    BTM_LOG(BTM_ERR, "Error: torvel->sm is NULL");
  }
  BTM_LOG(BTM_INFO, "called. Handle=%p", static_cast<void*>(torvel));
}

void torvel_sm_run(torvel_ctx* torvel) {
  sm_context* sm = machineOf(torvel);
  state_machine(sm);
  // Runs after the machine, so a handler has had its chance to answer with its own status before
  // the default one is sent.
  torvel_check_cmd_resp(torvel);
  // Kept answers point into the receive buffer, which the next receive
  // overwrites: none outlives this turn.
  tv_pr_ext_info* ext = tv_ext(sm);
  ext->wl_rsp = TvRsp{nullptr, 0, false};
  ext->pr.scan_rsp = TvRsp{nullptr, 0, false};
}

// Only the MSG_RSP_TO_QVN route gets a status byte; on other routes the held message goes out as
// it came and status is ignored. The slot is freed in each case, even when the answer did not fit,
// so a second call in the same turn sends nothing.
void torvel_send_cmd_resp(torvel_ctx* torvel, uint8_t status) {
  if (torvel->msg_stored && torvel->need_resp) {
    BTM_LOG(BTM_INFO, "Send response for event=%d, def_where_to=%d", torvel->event, torvel->def_where_to);
    bool ok = true;
    if (torvel->def_where_to == MSG_RSP_TO_QVN) {
      const int cap = torvel->size < QVMSG_MAX ? torvel->size : QVMSG_MAX;
      ok = sntlv_add_dat(torvel->msg, cap, TLV_RSPARG, 1, status) != 0;
      if (!ok) {
        BTM_LOG(BTM_ERR, "Error: no room for the answer, dropped");
      }
    }
    if (ok) {
      send_cmd_rsp(torvel->def_where_to, BTM_TAG_TX, torvel->msg, sntlv_msg_len(torvel->msg, torvel->size),
                   torvel->size);
    }
  }
  torvel->msg_stored = 0;
  torvel->need_resp = 0;
}

void torvel_check_cmd_resp(torvel_ctx* torvel) {
  if (torvel->msg_stored && torvel->need_resp) {
    BTM_LOG(BTM_ERR, "Error: Need to send response for event=%d, def_where_to=%d", torvel->event,
            torvel->def_where_to);
    // Status 0 is the default for a handler that did not answer. A handler that wants to report
    // something else must call torvel_send_cmd_resp before the turn ends.
    torvel_send_cmd_resp(torvel, 0);
  } else if (torvel->msg_stored) {
    torvel->msg_stored = 0;
  }
}

// Returns 0 when the request was taken and -1 when it is empty or has an unknown id; in that case
// nothing is posted, held or answered here.
int torvel_proc_bl_msg(torvel_ctx* torvel, const uint8_t* val, int vlen, uint8_t* msg, int len, int size) {
  sm_context* sm = machineOf(torvel);
  if (vlen < 1) {
    return -1;
  }
  const uint8_t id = val[0];
  int32_t event = -1;
  switch (id) {
    case kBlStartNarr:
      BTM_LOG(BTM_INFO, "Got BL id=%d (0x%x). Send out event=%d", id, id, TP_NR_EVT_START_NARR);
      // Answered before the event is posted and never stored, so a message already in the slot is
      // left alone.
      answerNow(msg, size, 0);
      sm_post_event(sm, TP_NR_EVT_START_NARR, torvel);
      return 0;
    case kBlForget:
      event = TP_PR_EVT_FORGET_REQ;
      break;
    case kBlStartPair:
      event = TP_PR_EVT_STARTPAIR_REQ;
      break;
    case kBlStopPair:
      event = TP_PR_EVT_STOPPAIR_REQ;
      break;
    case kBlGetLangList:
      event = TP_PR_EVT_GET_LANG_LIST;
      break;
    case kBlSetLang:
      event = TP_PR_EVT_SET_LANG;
      break;
    case kBlVrCmdEcho:
    case kBlVrCmdStatus: {
      BTM_LOG(BTM_INFO, "BT_VR_CMD_ECHO/STTS:%s", hex_string(val, vlen));
      // Handled within this call, without an event, so the result is known at once: 0 is answered
      // as 0, anything else as 1.
      const int rc = tv_sm_ble_proc_vr_cmd_and_status(sm, val, vlen);
      answerNow(msg, size, rc == 0 ? 0 : 1);
      return 0;
    }
    default:
      BTM_LOG(BTM_ERR, "Unhandled Torvel cmd. id=%d", id);
      return -1;
  }
  BTM_LOG(BTM_INFO, "Got BL id=%d (0x%x). Send out event=%d", id, id, event);
  store_mq_msg(torvel, event, MSG_RSP_TO_QVN, msg, len, size);
  return 0;
}

int torvel_proc_del_whitelist(torvel_ctx* torvel, const uint8_t* val, int vlen) {
  sm_context* sm = machineOf(torvel);
  tv_pr_ext_info* ext = tv_ext(sm);
  // Nine bytes are needed: the id, two bytes that must be zero, and the six-byte address from
  // offset 3. Returns 0 unless that address is the paired one, which tells the caller that the
  // request was not taken here.
  if (vlen < 9 || val[1] != 0 || val[2] != 0 || !ext->have_existing_torvel ||
      !sameAddr(val + 3, ext->torvel_addr)) {
    return 0;
  }
  BTM_LOG(BTM_INFO, "BL cmd to delete Torvel Whitelist Entry");
  // The request is not held: the forget runs on, and the requester gets
  // no answer.
  sm_post_event(sm, TP_PR_EVT_FORGET_REQ, torvel);
  return 1;
}

void torvel_proc_fk_cmd(torvel_ctx* torvel, const uint8_t* val, int vlen, uint8_t* msg, int len, int size) {
  machineOf(torvel);
  if (vlen < 1) {
    return;
  }
  int32_t event = -1;
  switch (val[0]) {
    case kFkBtcConnected:
      event = TP_NR_EVT_BTC_CONN_IND;
      break;
    case kFkBtcDisconnect:
      event = TP_NR_EVT_BTC_DISC_IND;
      break;
    case kFkBlePairingStatus:
      event = TP_PR_EVT_BLE_PAIRED;
      break;
    case kFkBtcPairingComplete:
      event = TP_PR_EVT_BTC_PAIRED;
      break;
    default:
      return;
  }
  // Notices go through the same slot as requests, with need_resp set, so the turn's end also
  // settles them, under TV_ROUTE_NONE and without a status byte.
  store_mq_msg(torvel, event, TV_ROUTE_NONE, msg, len, size);
}

void torvel_proc_bm_cmd(torvel_ctx* torvel, uint8_t, uint8_t* msg, int len, int size) {
  machineOf(torvel);
  // The route makes the later answer pass this message on to QVN unchanged; torvel_proc_bm_resp
  // does the same towards FWK.
  store_mq_msg(torvel, TP_PR_EVT_BM_CMD, MSG_TO_QVN, msg, len, size);
}

void torvel_proc_bm_resp(torvel_ctx* torvel, uint8_t, uint8_t* msg, int len, int size) {
  machineOf(torvel);
  store_mq_msg(torvel, TP_PR_EVT_BM_RESP, MSG_TO_FWK, msg, len, size);
}

// The first byte of cmdarg tells which command the response belongs to; other values are ignored.
void torvel_proc_bl_resp(torvel_ctx* torvel, const uint8_t* cmdarg, int cmdlen, const qvTlvSlot& rsparg) {
  sm_context* sm = machineOf(torvel);
  tv_pr_ext_info* ext = tv_ext(sm);
  if (cmdlen < 1) {
    return;
  }
  switch (cmdarg[0]) {
    case 0x04:
      // Stored before the event is posted, so the handler can find it. The event is posted even
      // without an argument, so the handler must test present. The pointer is valid only until
      // torvel_sm_run ends.
      ext->pr.scan_rsp = keep(rsparg);
      if (rsparg.value != nullptr) {
        BTM_LOG(BTM_INFO, "Post TP_PR_EVT_SCAN_RESULT, tlvrsparg=%p, tlv_len=%d",
                static_cast<const void*>(rsparg.value), rsparg.len);
      } else {
        BTM_LOG(BTM_ERR, "Post TP_PR_EVT_SCAN_RESULT, tlvrsparg=%p is NULL!",
                static_cast<const void*>(rsparg.value));
      }
      tv_post(sm, TP_PR_EVT_SCAN_RESULT);
      break;
    case 0x06:
      ext->wl_rsp = keep(rsparg);
      if (rsparg.value != nullptr) {
        BTM_LOG(BTM_INFO, "Post TP_PR_EVT_BLE_WHITELIST, tlvrsparg=%p, tlv_len=%d",
                static_cast<const void*>(rsparg.value), rsparg.len);
      } else {
        BTM_LOG(BTM_ERR, "Error: Post TP_PR_EVT_BLE_WHITELIST but tlvrsparg=%p is NULL!",
                static_cast<const void*>(rsparg.value));
      }
      tv_post(sm, TP_PR_EVT_BLE_WHITELIST);
      break;
    case 0x07:
      // Posted only when both bytes after the id are zero; rsparg is not looked at.
      if (cmdlen >= 3 && cmdarg[1] == 0 && cmdarg[2] == 0) {
        tv_post(sm, TP_PR_EVT_BLE_WL_DEL);
      }
      break;
    case 0x0F: {
      const TvRsp r = keep(rsparg);
      // The outcome only selects the log text. The event is posted either way and carries no
      // result.
      bool failed = true;
      if (!r.present || r.len < 1) {
        BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected at least 1.", r.len);
      } else if (r.value[0] == 1) {
        BTM_LOG(BTM_ERR, "Error: Got NAK from BL-BT_DISCONNECT");
      } else {
        failed = false;
      }
      if (failed) {
        BTM_LOG(BTM_ERR, "BL-BT_DISCONNECT failed. Posting TP_NR_EVT_BTC_DISC_RSP");
      } else {
        BTM_LOG(BTM_INFO, "BL-BT_DISCONNECT succeeded. Posting TP_NR_EVT_BTC_DISC_RSP");
      }
      tv_post(sm, TP_NR_EVT_BTC_DISC_RSP);
      break;
    }
    case 0x12:
      tv_post(sm, TP_NR_EVT_AUDIO_EN_RSP);
      break;
    default:
      break;
  }
}

// A first byte of 1 is a NAK. It is logged, but the event for the action is posted all the same.
void torvel_proc_yy_resp(torvel_ctx* torvel, uint8_t action, const qvTlvSlot& rsparg) {
  sm_context* sm = machineOf(torvel);
  if (rsparg.value != nullptr && rsparg.len >= 1 && rsparg.value[0] == 1) {
    BTM_LOG(BTM_ERR, "Error: Got a NAK. Id=%d", action);
  }
  if (action == kYyVoiceStart) {
    BTM_LOG(BTM_INFO, "Got a yy ACK for REMOTE_VOICE_CONTROL_LOCAL_VOICE_START. Id=%d", action);
    tv_post(sm, TP_NR_EVT_START_VR_RSP);
  } else if (action == kYyVoiceStop) {
    BTM_LOG(BTM_INFO, "Got a yy ACK for REMOTE_VOICE_CONTROL_LOCAL_VOICE_STOP. Id=%d", action);
    tv_post(sm, TP_NR_EVT_STOP_VR_RSP);
  } else {
    BTM_LOG(BTM_ERR, "Error: Unhandled YY rsp (REMOTE_API_GROUP_VOICE_CONTROL). Id=%d", action);
  }
}

void tv_sm_ble_conn_ind(sm_context* sm, int connID, const uint8_t* addr) {
  tv_pr_ext_info* ext = tv_ext(sm);
  // While a pairing is pending only the candidate's address counts. This branch always returns, so
  // the stored peer is not considered until pairing is over.
  if (ext->pr.pending_ble_pair) {
    if (sameAddr(addr, ext->pr.cand_addr)) {
      BTM_LOG(BTM_INFO, "Got a Torvel candidate connection. conn_id=%d", connID);
      ext->conn_id = static_cast<uint8_t>(connID);
      ext->ble_connected = 1;
      tv_post(sm, TP_NR_EVT_BLE_CONN_IND);
    } else {
      const uint8_t* c = ext->pr.cand_addr;
      BTM_LOG(BTM_INFO,
              "Skip not same addr. During Torvel Pairing. incoming mac_addr=%x %x %x %x %x %x. My "
              "candidate=%x %x "
              "%x %x %x %x",
              addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    return;
  }
  if (!ext->have_existing_torvel) {
    BTM_LOG(BTM_INFO, "Skip since No Torvel paired. conn_id=%d", connID);
    return;
  }
  if (!sameAddr(addr, ext->torvel_addr)) {
    const uint8_t* t = ext->torvel_addr;
    BTM_LOG(BTM_INFO, "Skip not same addr. incoming mac_addr=%x %x %x %x %x %x. My Torvel=%x %x %x %x %x %x",
            addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], t[0], t[1], t[2], t[3], t[4], t[5]);
    return;
  }
  BTM_LOG(BTM_INFO, "Got a Torvel connection. conn_id=%d", connID);
  BTM_LOG(BTM_INFO, "Enable GATT write-with-resp method for Torvel. conn_id=%d", connID);
  const uint32_t c = static_cast<uint32_t>(connID);
  // The connection id goes out in four bytes, lowest first: 0x0102 becomes 02 01 00 00. Shifting
  // the unsigned copy keeps this well defined for any value.
  const uint8_t arg[6] = {0x1F,
                          static_cast<uint8_t>(c),
                          static_cast<uint8_t>(c >> 8),
                          static_cast<uint8_t>(c >> 16),
                          static_cast<uint8_t>(c >> 24),
                          0x01};
  tv_send_bl(arg, sizeof arg);
  // A second connection leaves conn_id and the connected flag as they were, and no event is posted
  // for it.
  if (ext->ble_connected) {
    BTM_LOG(BTM_ERR, "Error: Rejected Second Torvel Connection from mac_addr=%x %x %x %x %x %x", addr[0],
            addr[1], addr[2], addr[3], addr[4], addr[5]);
    return;
  }
  ext->conn_id = static_cast<uint8_t>(connID);
  ext->ble_connected = 1;
  tv_post(sm, TP_NR_EVT_BLE_CONN_IND);
}

void tv_sm_ble_disc_ind(sm_context* sm, int connID, const uint8_t* addr) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (!ext->ble_connected) {
    BTM_LOG(BTM_INFO, "Note: unexpected Torvel BLE Disconnection. conn_id=%d", connID);
    return;
  }
  // The match is by address; connID is only logged. The flag is cleared before the event is
  // posted, so the handler already sees the link as down.
  if (sameAddr(addr, ext->torvel_addr)) {
    BTM_LOG(BTM_INFO, "Got a Torvel Disconnection. conn_id=%d", connID);
    ext->ble_connected = 0;
    tv_post(sm, TP_NR_EVT_BLE_DISC_IND);
  }
}

void torvel_Conn_Ind(torvel_ctx* torvel, int connID, const uint8_t* addr) {
  tv_sm_ble_conn_ind(machineOf(torvel), connID, addr);
}

void torvel_Disconn_Ind(torvel_ctx* torvel, int connID, const uint8_t* addr) {
  tv_sm_ble_disc_ind(machineOf(torvel), connID, addr);
}

void torvel_Conn_On_Ind(torvel_ctx* torvel, int, const uint8_t*) {
  // Neither the connection id nor the address is used, so the event is posted for any peer.
  sm_post_event(machineOf(torvel), TP_NR_EVT_BLE_CONN_ON_IND, torvel);
}

void torvel_proc_csi_voice_lang(torvel_ctx* torvel, uint32_t lang) {
  tv_sm_ble_proc_csi_voice_lang(machineOf(torvel), lang);
}

void torvel_proc_csi_torvel_voice_lang(torvel_ctx* torvel, uint32_t lang) {
  tv_sm_ble_proc_csi_torvel_voice_lang(machineOf(torvel), lang);
}
