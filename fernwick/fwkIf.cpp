/*
 * Carries the daemon's TLV messages in both directions. fernwick_if_dispatch copies a valid
 * message into fi->rx, picks the command or the reply table and returns the code of the row's
 * handler, by which the caller knows what happened. A reply is appended to the received message in
 * that same buffer, so it must be sent before the next dispatch overwrites it. The daemon's own
 * commands are built in local buffers, and both kinds leave through fernwick_if_send. A fatal
 * restart spans two messages: "RB" goes out, and its positive reply restarts the process.
 */
#include "fwkIf.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "fwkDmsg.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvSecret.h"

namespace {

// Has to equal BLE_EVT_AP_STATE in fwkCsi.h, because both files post the same indication.
constexpr uint32_t BLE_EVT_AP_STATE_CHANGED = 0x2003;
constexpr int BQ_RECORD_MAX = 1460;  // largest record a 1500-byte "BQ" holds
// Hex-dump directions of the messages the daemon receives (">BT") and of
// every message it sends ("<BT"), replies and its own alike; each dumped
// without addresses through the one mask, for a "BQ" carries what a phone
// wrote and a "CI" or "WC" may carry a passphrase.
constexpr int kDumpReceived = 23;
constexpr int kDumpSent = 24;

// The dump of one message under its direction, when the direction's dump
// bits are on: every line written, what `mask` finds masked.
void dump_message(int direction, const uint8_t* msg, int len, int (*mask)(uint8_t* copy, int len)) {
  // The direction selects both the dump bits and the line prefix, so its number has to be a valid
  // index of s_dmsgstr.
  if (qvDebugDumpOn(direction))
    hexprint_noaddr_masked_by(s_dmsgstr[direction], 0, msg, len, mask);
}

using Handler = int (*)(FwkIf*, const uint8_t* arg, int arglen);

// One table row: the handler and the argument lengths it accepts, both ends included. Dispatch
// checks the length before the call, so a handler may read min bytes without a test of its own.
struct Row {
  Handler handler;
  int max;
  int min;
};

// The command or argument of a dispatched message; len -1 when it has none.
struct Arg {
  // A null value with len -1 means that the element is absent; an empty element has len 0.
  // Dispatch treats the two differently.
  const uint8_t* value = nullptr;
  int len = -1;
};

// The answer of a reply: its status byte, then the data.
constexpr qvTlvPolicy kRspPolicy[] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}};

// The error dump of the message in the receive buffer ("ERROR " before each
// line, at most 1000 characters): no row read its argument, which may carry
// a passphrase anywhere, so the dump is of a copy masked as the one mask
// does for such a message. The copy keeps the buffer's place within a
// 16-byte row, so the dump's lines split where the buffer's would.
void log_error_dump(const FwkIf* fi, uint32_t level) {
  // The 16 spare bytes make room for a skew of up to 15 in front of a full-size message.
  uint8_t area[QVMSG_MAX + 16];
  const int n = fi->rx_len < QVMSG_MAX ? fi->rx_len : QVMSG_MAX;
  // If rx lies at an address ending in 8 and area at one ending in 0, the skew is 8 and the copy
  // also ends in 8.
  const uintptr_t skew = (reinterpret_cast<uintptr_t>(fi->rx) - reinterpret_cast<uintptr_t>(area)) & 15;
  uint8_t* copy = area + skew;
  if (n > 0) {
    std::memcpy(copy, fi->rx, static_cast<size_t>(n));
    tlv_mask_unread(copy, n);
  }
  char dump[1000];
  snhexdump(dump, sizeof dump, copy, n, "ERROR ");
  QV_DMSG(level, "%s\n", dump);
}

// Status byte of a reply: 1 (NAK) when missing.
int status_of(const FwkIf* fi) {
  // Reads the message still held in fi->rx, so it is meaningful while the handler of that reply
  // runs.
  const qvTlvRead in(fi->rx, kRspPolicy);
  return in[0].len >= 1 ? in[0].value[0] : 1;
}

// Builds a message from command, argument, source, destination and the optional name and
// passphrase, then closes it with the end marker. A null j or k leaves its element out. Returns -1
// without sending when an element does not fit or the finished message fails validation, otherwise
// the result of fernwick_if_send.
int send_msg(FwkIf* fi, int category, const char* cmd, const void* arg, int arglen, const char* dst,
             const char* j = nullptr, const char* k = nullptr) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, QVMSG_MAX, category);
  int room = QVMSG_MAX - TLV_ELEM_HDR;  // keeps space for the end marker
  // The chain stops at the first element that does not fit, and ok then keeps the later ones from
  // being added.
  bool ok = sntlv_add_bin(buf, room, TLV_CMD, 2, cmd) > 0 &&
            sntlv_add_bin(buf, room, TLV_CMDARG, arglen, arg) > 0 &&
            sntlv_add_bin(buf, room, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoBLE)), QVMBOXtoBLE) > 0 &&
            sntlv_add_bin(buf, room, TLV_DST, static_cast<int>(std::strlen(dst)), dst) > 0;
  if (ok && j != nullptr)
    ok = sntlv_add_bin(buf, room, TLV_APSSID, static_cast<int>(std::strlen(j)), j) > 0;
  if (ok && k != nullptr)
    ok = sntlv_add_bin(buf, room, TLV_APPASS, static_cast<int>(std::strlen(k)), k) > 0;
  if (ok)
    ok = sntlv_add_bin(buf, QVMSG_MAX, TLV_EE, 0, nullptr) > 0;
  int len = sntlv_msg_len(buf, QVMSG_MAX);
  if (!ok || sntlv_validate(buf, len) != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: %.2s does not fit a message\n", __func__, cmd);
    return -1;
  }
  return fernwick_if_send(fi, buf, len);
}

int BTsetBS(FwkIf*, const uint8_t* arg, int len) {
  QV_DMSG(FWK_INFO, "%s: Bluetooth is ready to suspend. Slow advert=%d\n", __func__, len > 0 ? arg[0] : 0);
  return fernwick_event_suspend;
}

int BTsetBR(FwkIf*, const uint8_t* arg, int len) {
  int slow = len > 0 ? arg[0] : 0;
  int silent = len > 1 ? arg[1] : 0;
  QV_DMSG(FWK_INFO, "%s: Bluetooth is ready to resume. Slow advert=%d Silent boot=%d\n", __func__, slow,
          silent);
  // Silent resume needs exactly two bytes with the second non-zero: 01 01 is silent, while 01 00
  // or a single byte is a normal resume.
  return len == 2 && silent != 0 ? fernwick_event_resume_silent : fernwick_event_resume;
}

int BTsetBP(FwkIf* fi, const uint8_t*, int) {
  // Takes bit 1 of the camera features: 0x2 gives 1 and 0x1 gives 0. Without the hook the type is
  // 0.
  uint32_t type = fi->hooks.camera_features ? (fi->hooks.camera_features() >> 1) & 1 : 0;
  QV_DMSG(FWK_INFO, "%s: Start BLE Pairing as Slave. type:%u\n", __func__, type);
  adbi_set(e_adbi_just_works, type);
  return fernwick_event_pair_slave;
}

int BTsetBX(FwkIf*, const uint8_t* arg, int len) {
  // An empty argument counts as outcome 2, which maps to no event.
  int outcome = len > 0 ? arg[0] : 2;
  QV_DMSG(FWK_INFO, "%s: Cancel BLE Pairing. isiz=%d, index=%d\n", __func__, len, 3);
  struct {
    const char* text;
    int code;
  } const outcomes[] = {{"PAIR CANCELLED - TURN BLE OFF", fernwick_event_stop_pair_turn_off},
                        {"PAIR CANCELLED - LEAVE BLE ON", fernwick_event_stop_pair_leave_on},
                        {"NONE", fernwick_event_none},
                        {"PAIR SUCCESSFUL - CENTRAL MODE OK", fernwick_event_stop_pair_peri_ok}};
  // outcome comes from an unsigned byte, so an upper bound is enough to keep the index within the
  // four entries.
  int code = outcome <= 3 ? outcomes[outcome].code : fernwick_event_none;
  QV_DMSG(FWK_INFO, "%s: BLE Pairing done: %s. fernwick_event=%d\n", __func__,
          outcome <= 3 ? outcomes[outcome].text : "NONE", code);
  return code;
}

int BTsetBD(FwkIf*, const uint8_t*, int) {
  QV_DMSG(FWK_INFO, "%s: Start BLE Pairing as Master.\n", __func__);
  return fernwick_event_pair_master;
}

int BTsetBI(FwkIf* fi, const uint8_t* arg, int) {
  // The row's minimum of 3 guarantees this byte; the two before it are not looked at.
  int value = arg[2];
  switch (value) {
    case 1:
      if (fi->hooks.set_interface)
        fi->hooks.set_interface(true);
      // An ON without peers still sets the interface flag, but reports inactive and raises no
      // event. A missing hook counts as no peers.
      if (!fi->hooks.whitelist_has_peers || !fi->hooks.whitelist_has_peers()) {
        QV_DMSG(FWK_INFO, "%s: No slave or master entries in whitelist. Ignore this ON interface cmd\n",
                __func__);
        BTsendBA(fi, 0);
        return fernwick_event_none;
      }
      BTsendBA(fi, 1);
      QV_DMSG(FWK_INFO, "%s: BLE ON\n", __func__);
      return fernwick_event_on;
    case 3:
      if (fi->hooks.set_interface)
        fi->hooks.set_interface(false);
      BTsendBA(fi, 0);
      QV_DMSG(FWK_INFO, "%s: BLE OFF\n", __func__);
      return fernwick_event_off;
    case 4:
    case 6:
      // Bounce reports active at once and neither changes the interface flag nor asks for peers.
      BTsendBA(fi, 1);
      QV_DMSG(FWK_INFO, "%s: BLE BOUNCE. value=%d\n", __func__, value);
      return fernwick_event_bounce;
    default:
      QV_DMSG(FWK_INFO, "%s: BLE NC. value=%d\n", __func__, value);
      return fernwick_event_none;
  }
}

// The row requires at least 5 bytes, the key and length of a CSI record, so the hook gets a
// complete record head.
int BTsetCN(FwkIf* fi, const uint8_t* arg, int len) {
  if (fi->hooks.csi_value)
    fi->hooks.csi_value(arg, len);
  return fernwick_event_none;
}

int BTsetFR(FwkIf*, const uint8_t*, int) {
  QV_DMSG(FWK_INFO, "%s: Start Factory Reset.\n", __func__);
  return fernwick_event_factory_reset;
}

// Sub-commands of "BL": id, shortest argument (id included), action.
int bl_result(int ret, int ok, int fail) {
  // Treats every non-zero result as failure. Hooks that use a positive result for "changed" are
  // therefore evaluated separately in BTgetBL.
  return ret == 0 ? ok : fail;
}

// The first argument byte selects the sub-command. Its hook does the work, and the returned code
// names the outcome; no reply is sent from here.
int BTgetBL(FwkIf* fi, const uint8_t* arg, int len) {
  struct Sub {
    uint8_t id;
    int min_len;
  };
  // Lengths include the id byte and are checked before the switch, so the cases index without
  // further tests. For 0x07, nine bytes are the id, two parameters and the six bytes from arg + 3.
  // A new sub-command needs an entry here as well as a case, or it is refused as unhandled.
  static constexpr std::array<Sub, 19> subs = {{{0x01, 2},
                                                {0x02, 8},
                                                {0x03, 8},
                                                {0x04, 3},
                                                {0x06, 2},
                                                {0x07, 9},
                                                {0x08, 3},
                                                {0x09, 1},
                                                {0x0A, 1},
                                                {0x0B, 7},
                                                {0x0C, 7},
                                                {0x0D, 2},
                                                {0x0E, 7},
                                                {0x0F, 7},
                                                {0x12, 1},
                                                {0x13, 1},
                                                {0x1B, 1},
                                                {0x1C, 2},
                                                {0x1F, 6}}};
  int id = arg[0];
  const Sub* sub = nullptr;
  for (const Sub& s : subs)
    if (s.id == id)
      sub = &s;
  if (sub == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: unhandled cmd_id=%d\n", __func__, id);
    return fernwick_cmd_unhandled;
  }
  if (len < sub->min_len) {
    QV_DMSG(FWK_ERR, "%s: Error: cmd_id=%d argument of %d bytes, needs %d\n", __func__, id, len,
            sub->min_len);
    return fernwick_cmd_unhandled;
  }
  const BlHooks& h = fi->hooks.bl;
  const uint8_t* addr = arg + 1;
  // Used in place of a hook's result when the hook is unset, so the sender gets the failure code
  // of that sub-command.
  constexpr int kFail = -1;
  switch (id) {
    case 0x01: {
      // The value 1 alone passes true; 0 and all other values pass false.
      int ret = h.le_scan ? h.le_scan(arg[1] == 1) : kFail;
      // Picked out before bl_result, which would report it as an ordinary scan failure.
      if (ret == -26)
        return fernwick_cmd_scan_state_collision;
      return bl_result(ret, fernwick_cmd_scan_success, fernwick_cmd_scan_fail);
    }
    case 0x02: {
      // The flags are optional and little-endian: bytes 01 02 at offsets 8 and 9 give 0x0201. An
      // argument of 8 or 9 bytes gives 0.
      uint16_t flags = len >= 10 ? static_cast<uint16_t>(arg[8] | arg[9] << 8) : 0;
      if (len >= 10)
        QV_DMSG(FWK_INFO, "%s: BLE_START_PAIRING: addr=%02x:%02x:%02x:%02x:%02x:%02x, pairing_flags=0x%x\n",
                __func__, addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], flags);
      else
        QV_DMSG(FWK_INFO,
                "%s: BLE_START_PAIRING: addr=%02x:%02x:%02x:%02x:%02x:%02x, no pairing_flags=0x%x\n",
                __func__, addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], flags);
      if (h.start_pairing)
        h.start_pairing(addr, arg[7], flags);
      // The same code is returned whatever the hook did, so it confirms the request and not the
      // pairing.
      return fernwick_cmd_start_pair_sens;
    }
    case 0x03:
      if (h.cancel_pairing)
        h.cancel_pairing(addr, arg[7]);
      return fernwick_cmd_stop_pair_sens;
    case 0x04:
      return bl_result(h.get_scan_list ? h.get_scan_list(arg[1], arg[2]) : kFail,
                       fernwick_cmd_get_scan_success, fernwick_cmd_get_scan_fail);
    case 0x06:
      return bl_result(h.get_whitelist ? h.get_whitelist(arg[1]) : kFail, fernwick_cmd_get_whitelist_success,
                       fernwick_cmd_get_whitelist_fail);
    case 0x07: {
      int ret = h.config_whitelist ? h.config_whitelist(arg[1], arg[2], arg + 3) : kFail;
      // Three outcomes: negative is a failure, 0 means accepted without a change, and positive
      // means the list changed. Sub-command 0x08 follows the same pattern.
      if (ret < 0)
        return fernwick_cmd_config_whitelist_fail;
      return ret ? fernwick_cmd_config_whitelist_changed : fernwick_cmd_config_whitelist_success;
    }
    case 0x08: {
      int ret = h.set_config ? h.set_config(arg[1], arg[2]) : kFail;
      if (ret < 0)
        return fernwick_cmd_config_ble_fail;
      return ret ? fernwick_cmd_config_ble_changed : fernwick_cmd_config_ble_success;
    }
    case 0x09:
      QV_DMSG(FWK_INFO, "%s: Get pairing status.\n", __func__);
      return fernwick_cmd_get_pair_status;
    case 0x0A:
      // Like 0x09 and 0x1B, this calls no hook; the code alone tells the caller which data was
      // asked for.
      return fernwick_cmd_get_config_ble_success;
    case 0x0B:
      return bl_result(h.btc_pair ? h.btc_pair(addr) : kFail, fernwick_cmd_bt_pair_success,
                       fernwick_cmd_bt_pair_fail);
    case 0x0C:
      return bl_result(h.btc_unpair ? h.btc_unpair(addr) : kFail, fernwick_cmd_bt_unpair_success,
                       fernwick_cmd_bt_unpair_fail);
    case 0x0D:
      return bl_result(h.btc_inquiry ? h.btc_inquiry(arg[1]) : kFail, fernwick_cmd_bt_start_inquiry_success,
                       fernwick_cmd_bt_start_inquiry_fail);
    case 0x0E:
      return bl_result(h.btc_connect ? h.btc_connect(addr) : kFail, fernwick_cmd_bt_enter_connect_success,
                       fernwick_cmd_bt_enter_connect_fail);
    case 0x0F:
      return bl_result(h.btc_disconnect ? h.btc_disconnect(addr) : kFail,
                       fernwick_cmd_bt_exit_connect_success, fernwick_cmd_bt_exit_connect_fail);
    case 0x12:
      return bl_result(h.audio_enable ? h.audio_enable() : kFail, fernwick_cmd_bt_audio_enable_success,
                       fernwick_cmd_bt_audio_enable_fail);
    case 0x13:
      return bl_result(h.audio_disable ? h.audio_disable() : kFail, fernwick_cmd_bt_audio_disable_success,
                       fernwick_cmd_bt_audio_disable_fail);
    case 0x1B:
      QV_DMSG(FWK_INFO, "%s: Get BT Capability.\n", __func__);
      return fernwick_cmd_get_bt_cap;
    case 0x1C:
      QV_DMSG(FWK_INFO, "%s: BT_SET_WAKE_VOTE: Wake Vote=%d.\n", __func__, arg[1]);
      return arg[1] ? fernwick_cmd_wake_vote_on : fernwick_cmd_wake_vote_off;
    case 0x1F: {
      // Little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned before
      // its shift, because a byte of 0x80 or more would otherwise be shifted into the sign bit of
      // an int.
      uint32_t conn =
          static_cast<uint32_t>(arg[1] | arg[2] << 8 | arg[3] << 16) | static_cast<uint32_t>(arg[4]) << 24;
      return bl_result(h.change_wwrsp ? h.change_wwrsp(conn, arg[5] != 0) : kFail,
                       fernwick_cmd_config_ble_success, fernwick_cmd_config_ble_fail);
    }
    default:
      return fernwick_cmd_unhandled;
  }
}

int BTgetBQ(FwkIf* fi, const uint8_t* arg, int len) {
  if (!fi->hooks.btman_to_ble) {
    QV_DMSG(FWK_ERR, "%s: pipe is not initialized\n", __func__);
    // Once a restart has been requested, a record without a receiver is dropped as no event
    // instead of being returned as unhandled.
    if (fi->restart_requested) {
      QV_DMSG(FWK_ERR, "%s: FATAL_ERROR_RESTART is triggered, ignore this failure!!\n", __func__);
      return fernwick_event_none;
    }
    return fernwick_cmd_unhandled;
  }
  fi->hooks.btman_to_ble(arg, len);
  return fernwick_cmd_unhandled;
}

// Last row of the command table. It receives unknown codes and also known commands whose argument
// length was refused, so it must not interpret the argument.
int unexpected_command(FwkIf* fi, const uint8_t*, int) {
  QV_DMSG(FWK_ERR, "%s: UNEXPECTED COMMAND RECEIVED.\n", __func__);
  log_error_dump(fi, FWK_ERR);
  return fernwick_event_none;
}

// Handles the reply to BTsendWCget. Name and passphrase come in elements of their own and not
// behind the status byte, so the buffer is read a second time with another policy. A negative
// reply or a missing element leaves the stored credentials as they were.
int BTgotWC(FwkIf* fi, const uint8_t*, int) {
  if (status_of(fi) != 0) {
    QV_DMSG(FWK_INFO, "%s NAK!\n", __func__);
    return fernwick_event_response;
  }
  QV_DMSG(FWK_INFO, "%s ACK!\n", __func__);
  enum { kName, kPass, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_APSSID, 0, TLV_VALUE_MAX},
                                                  {TLV_APPASS, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(fi->rx, kPolicy);
  if (in[kName].value == nullptr || in[kPass].value == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: answer without name or passphrase, dropped\n", __func__);
    return fernwick_event_response;
  }
  const char* name = reinterpret_cast<const char*>(in[kName].value);
  const char* pass = reinterpret_cast<const char*>(in[kPass].value);
  size_t jl = static_cast<size_t>(in[kName].len);
  size_t kl = static_cast<size_t>(in[kPass].len);
  // Fills the same four entries as store_credentials in fwkCsi.cpp; the two places have to stay in
  // step.
  adbs_set(e_adbs_new_ssid, name, jl);
  adbs_set(e_adbs_ssid, name, jl);
  adbs_set(e_adbs_new_password, pass, kl);
  adbs_set(e_adbs_password, pass, kl);
  // A half parked from an earlier CSI notice is now outdated and must not be joined with a later
  // one.
  if (fi->hooks.clear_credential_halves)
    fi->hooks.clear_credential_halves();
  return fernwick_event_response;
}

int BTWCresp(FwkIf* fi, const uint8_t*, int) {
  if (status_of(fi) != 0)
    QV_DMSG(FWK_INFO, "%s NAK!\n", __func__);
  return fernwick_event_response;
}

// Reads the status and then the state byte: 00 01 stores 3 for on, 00 00 stores 0. A negative or
// missing status also stores 0.
int BTAPresp(FwkIf* fi, const uint8_t*, int) {
  const qvTlvRead in(fi->rx, kRspPolicy);
  if (status_of(fi) != 0) {
    adbi_set(e_adbi_ap_state, 0);
    QV_DMSG(FWK_INFO, "%s NAK!\n", __func__);
  } else if (in[0].len >= 2 && in[0].value[1] == 1) {
    QV_DMSG(FWK_INFO, "%s ACK the AP is on!\n", __func__);
    adbi_set(e_adbi_ap_state, 3);
  } else {
    QV_DMSG(FWK_INFO, "%s ACK. the AP is off!\n", __func__);
    adbi_set(e_adbi_ap_state, 0);
  }
  // Posted after the attribute is written and also on a negative reply, so the role machine sees
  // the updated state in each case.
  if (fi->hooks.post_ble_event)
    fi->hooks.post_ble_event(BLE_EVT_AP_STATE_CHANGED);
  return fernwick_event_response;
}

int BTCRresp(FwkIf* fi, const uint8_t*, int) {
  if (status_of(fi) != 0) {
    QV_DMSG(FWK_INFO, "%s NAK!\n", __func__);
  } else {
    QV_DMSG(FWK_INFO, "%s ACK!, CSI has been registered!!!\n", __func__);
    QV_DMSG(FWK_INFO, "%s: RESPONSE RECEIVED.\n", __func__);
  }
  return fernwick_event_response;
}

int BTCIresp(FwkIf* fi, const uint8_t*, int) {
  if (status_of(fi) != 0)
    QV_DMSG(FWK_INFO, "%s: CSI Response is NAK!\n", __func__);
  return fernwick_event_response;
}

// Unlike status_of, this separates a missing status, which is logged and dropped, from status 1.
// Status 1 alone yields fernwick_event_bm_nak; other values count as accepted.
int BTBMresp(FwkIf* fi, const uint8_t*, int) {
  const qvTlvRead in(fi->rx, kRspPolicy);
  if (in[0].len < 1) {
    QV_DMSG(FWK_ERR, "%s: Error: reply without status, dropped\n", __func__);
    return fernwick_event_response;
  }
  if (in[0].value[0] == 1) {
    QV_DMSG(FWK_INFO, "%s: Got NAK\n", __func__);
    return fernwick_event_bm_nak;
  }
  QV_DMSG(FWK_INFO, "%s: Got ACK\n", __func__);
  return fernwick_event_response;
}

int ack_nak(FwkIf* fi, const char* name) {
  QV_DMSG(FWK_INFO, status_of(fi) == 0 ? "%s ACK!\n" : "%s NAK!\n", name);
  return fernwick_event_response;
}
int BTBQresp(FwkIf* fi, const uint8_t*, int) {
  return ack_nak(fi, "BTBQresp");
}
int BTFKresp(FwkIf* fi, const uint8_t*, int) {
  return ack_nak(fi, "BTFKresp");
}

// Second step of the restart begun by fernwick_FATAL_ERROR_RESTART. A positive status calls
// process_restart even if this process did not ask for the reset, because the chip has been reset
// either way.
int BTRBresp(FwkIf* fi, const uint8_t*, int) {
  if (status_of(fi) == 0) {
    if (!fi->restart_requested)
      QV_DMSG(FWK_INFO, "XXXXXXXXXXXXXXXXXXX The RB is not triggered by this process XXXXXXXXXXXXXXXXXXX\n");
    QV_DMSG(FWK_INFO, "%s XXXXXXXXXXXXXXXXXXX RTOS>>>BT Chip reseted XXXXXXXXXXXXXXXXXXX\n", __func__);
    QV_DMSG(FWK_INFO, "%s XXXXXXXXXXXXXXXXXXX STEP:2 Fernwick restart XXXXXXXXXXXXXXXXXXX\n", __func__);
    if (fi->hooks.process_restart)
      fi->hooks.process_restart();
  } else {
    QV_DMSG(FWK_INFO, "%s NAK!\n", __func__);
  }
  QV_DMSG(FWK_INFO, "%s: RESPONSE RECEIVED.\n", __func__);
  return fernwick_event_response;
}

// Last row of the reply table, for unknown replies and refused lengths. It logs the masked dump at
// information level, where unexpected_command uses the error level.
int BTrspDefault(FwkIf* fi, const uint8_t*, int) {
  QV_DMSG(FWK_INFO, "%s: RESPONSE RECEIVED!\n", __func__);
  log_error_dump(fi, FWK_INFO);
  return fernwick_event_response;
}

constexpr const char* kCmdCodes = "BSBRBPBXBDBICNFRBLBQ??";
constexpr std::array<Row, 11> kCmdRows = {{{BTsetBS, 1, 0},
                                           {BTsetBR, 2, 0},
                                           {BTsetBP, 0, 0},
                                           {BTsetBX, 1, 0},
                                           {BTsetBD, 0, 0},
                                           {BTsetBI, 4, 3},
                                           {BTsetCN, 1500, 5},
                                           {BTsetFR, 0, 0},
                                           {BTgetBL, 1500, 1},
                                           {BTgetBQ, 1500, 1},
                                           {unexpected_command, 1500, 0}}};
constexpr const char* kRspCodes = "wcWCAPCRCIBMBQFKRB??";
// These limits apply to the TLV_CMDARG found in the reply, not to the status and data in
// TLV_RSPARG, which the handlers read themselves. They fit what the daemon sends: "AP" carries one
// byte, "wc" and "WC" an empty argument, and "CR" 16 key bytes.
constexpr std::array<Row, 10> kRspRows = {{{BTgotWC, 0, 0},
                                           {BTWCresp, 0, 0},
                                           {BTAPresp, 1, 1},
                                           {BTCRresp, 257, 2},
                                           {BTCIresp, 257, 2},
                                           {BTBMresp, 2, 1},
                                           {BTBQresp, 1500, 1},
                                           {BTFKresp, 200, 1},
                                           {BTRBresp, 1500, 0},
                                           {BTrspDefault, 1500, 0}}};
// Catches a missing row but not two rows in the wrong order. The literal is a second copy of the
// code string and has to be edited with it.
static_assert(sizeof("BSBRBPBXBDBICNFRBLBQ??") - 1 == 2 * kCmdRows.size(), "one code per row");
static_assert(sizeof("wcWCAPCRCIBMBQFKRB??") - 1 == 2 * kRspRows.size(), "one code per row");

// Row of a code: a hit counts only at an even offset; else the last row.
size_t lookup(const char* codes, size_t rows, const uint8_t* cmd, int cmdlen) {
  // A missing or one-character command skips the search, so cmd may be null here. The comparison
  // is case-sensitive: "wc" finds row 0 and "WC" row 1. Stepping by two keeps "SB", which
  // straddles "BS" and "BR", from matching.
  if (cmdlen >= 2) {
    for (size_t i = 0; i + 1 < 2 * rows; i += 2)
      if (codes[i] == static_cast<char>(cmd[0]) && codes[i + 1] == static_cast<char>(cmd[1]))
        return i / 2;
  }
  return rows - 1;
}

}  // namespace

// Indexed by the numeric code, so the order here must follow the code values. The assertion below
// checks the number of names, not their order. Codes out of range give "unknown".
const char* fernwick_code_name(int code) {
  static const char* const names[] = {
      "fernwick_event_none",
      "fernwick_event_bounce",
      "fernwick_event_off",
      "fernwick_event_on",
      "fernwick_event_pair_slave",
      "fernwick_event_pair_master",
      "fernwick_event_stop_pair_turn_off",
      "fernwick_event_stop_pair_leave_on",
      "fernwick_event_stop_pair_peri_ok",
      "fernwick_event_suspend",
      "fernwick_event_resume",
      "fernwick_event_response",
      "fernwick_event_debug",
      "fernwick_event_factory_reset",
      "fernwick_cmd_start_pair_sens",
      "fernwick_cmd_stop_pair_sens",
      "fernwick_cmd_scan_success",
      "fernwick_cmd_scan_fail",
      "fernwick_cmd_scan_state_collision",
      "fernwick_cmd_get_scan_success",
      "fernwick_cmd_get_scan_fail",
      "fernwick_cmd_get_whitelist_success",
      "fernwick_cmd_get_whitelist_fail",
      "fernwick_cmd_config_ble_changed",
      "fernwick_cmd_config_whitelist_success",
      "fernwick_cmd_config_whitelist_fail",
      "fernwick_cmd_config_whitelist_changed",
      "fernwick_cmd_config_ble_success",
      "fernwick_cmd_config_ble_fail",
      "fernwick_cmd_get_pair_status",
      "fernwick_cmd_get_config_ble_success",
      "fernwick_event_bm_nak",
      "fernwick_cmd_bt_pair_success",
      "fernwick_cmd_bt_pair_fail",
      "fernwick_cmd_bt_unpair_success",
      "fernwick_cmd_bt_unpair_fail",
      "fernwick_cmd_bt_start_inquiry_success",
      "fernwick_cmd_bt_start_inquiry_fail",
      "fernwick_cmd_bt_enter_connect_success",
      "fernwick_cmd_bt_enter_connect_fail",
      "fernwick_cmd_bt_exit_connect_success",
      "fernwick_cmd_bt_exit_connect_fail",
      "fernwick_cmd_bt_audio_enable_success",
      "fernwick_cmd_bt_audio_enable_fail",
      "fernwick_cmd_bt_audio_disable_success",
      "fernwick_cmd_bt_audio_disable_fail",
      "fernwick_cmd_get_bt_cap",
      "fernwick_cmd_wake_vote_on",
      "fernwick_cmd_wake_vote_off",
      "fernwick_event_resume_silent",
      "fernwick_cmd_unhandled",
  };
  static_assert(sizeof names / sizeof names[0] == FERNWICK_EVENT_MAX + 1, "one name per code");
  return code >= 0 && code <= FERNWICK_EVENT_MAX ? names[code] : "unknown";
}

// Goes by number: in the name table above, 1 to 10 run from bounce to resume, 13 to 15 are factory
// reset and sensor pairing, 23 and 26 are the two "changed" results and 29 is the pairing status.
// Renumbering the codes means adapting these ranges.
bool fernwick_event_deferred(int code) {
  return (code >= 1 && code <= 10) || (code >= 13 && code <= 15) || code == 23 || code == 26 || code == 29 ||
         (code >= 46 && code <= 50);
}

// Returns the handler's code, or fernwick_event_none for a message that is invalid or lacks
// command, source or destination. The argument given to a handler points into fi->rx, so a hook
// that needs it after the next dispatch has to copy it.
int fernwick_if_dispatch(FwkIf* fi, const uint8_t* msg, int len) {
  // The length limits are tested before validation and before the copy, so a refused message
  // leaves the earlier content of fi->rx in place.
  if (len < TLV_HDR_LEN || len > QVMSG_MAX || sntlv_validate(msg, len) != 0) {
    QV_DMSG(FWK_ERR, "%s - received invalid buffer\n", __func__);
    return fernwick_event_none;
  }
  std::memcpy(fi->rx, msg, static_cast<size_t>(len));
  fi->rx_len = len;
  // The lowest bit of header byte 3 marks a reply. It selects the table, so the same two letters
  // can mean a command or an answer, as with "BQ".
  bool response = fi->rx[3] & 1;
  enum { kCmd, kSrc, kDst, kArg, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_CMD, 0, TLV_VALUE_MAX},
                                                  {TLV_SRC, 0, TLV_NAME_MAX},
                                                  {TLV_DST, 0, TLV_NAME_MAX},
                                                  {TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(fi->rx, kPolicy);
  const Arg cmd{in[kCmd].value, in[kCmd].value != nullptr ? in[kCmd].len : -1};
  const Arg arg{in[kArg].value, in[kArg].value != nullptr ? in[kArg].len : -1};
  const char* codes = response ? kRspCodes : kCmdCodes;
  const Row* rows = response ? kRspRows.data() : kCmdRows.data();
  size_t count = response ? kRspRows.size() : kCmdRows.size();
  size_t idx = lookup(codes, count, cmd.value, cmd.len);
  const Row& row = rows[idx];
  // A row's handler reads the argument by its command's layout, where the
  // one mask finds a passphrase; an argument that no row takes (an unknown
  // code, a length refused) may carry one anywhere and is masked whole, as
  // in the error dump.
  const bool fits = arg.len >= row.min && arg.len <= row.max;
  // The last row accepts nearly everything but interprets nothing, so reaching it never counts as
  // taken.
  const bool taken = fits && idx + 1 < count;
  // Placed before the completeness check, so that a message dropped below still shows up in the
  // dump.
  dump_message(kDumpReceived, fi->rx, len, taken ? tlv_mask_passphrases : tlv_mask_unread);
  if (cmd.len < 0 || in[kSrc].state == TLV_SLOT_MISSING || in[kDst].state == TLV_SLOT_MISSING) {
    QV_DMSG(FWK_ERR, "%s - message without command, source or destination, dropped\n", __func__);
    return fernwick_event_none;
  }
  // Without its end marker the reply can be appended in place.
  int total = sntlv_msg_len(fi->rx, QVMSG_MAX) - TLV_ELEM_HDR;
  // Stores the shortened length highest byte first: 300 becomes 01 2C. Handlers run on the message
  // in this open form.
  fi->rx[0] = static_cast<uint8_t>(total >> 8);
  fi->rx[1] = static_cast<uint8_t>(total);
  fi->rx_len = total;
  if (fits)
    return row.handler(fi, arg.value, arg.len);
  std::fprintf(stderr, "ERROR - Illegal parm length %.2s:(%d<=%d<=%d)\n",
               cmd.len >= 2 ? reinterpret_cast<const char*>(cmd.value) : "??", row.min,
               arg.len < 0 ? 0 : arg.len, row.max);
  // The refused argument goes to the fallback instead of the row's own handler, which could read
  // beyond it. An absent argument is passed as length 0.
  return rows[count - 1].handler(fi, arg.value, arg.len < 0 ? 0 : arg.len);
}

// Answers the message last dispatched into fi->rx with a status byte, 0 for ack and 1 otherwise,
// followed by the data. Returns -1 when no message is waiting for an answer or the reply cannot be
// built, otherwise the result of the send.
int fernwick_if_send_response(FwkIf* fi, int ack, const uint8_t* data, int len) {
  uint8_t scratch[QVMSG_MAX];
  scratch[0] = ack ? 0 : 1;
  int slen = 1;
  if (data != nullptr && len > 0) {
    // One byte of scratch is taken by the status, so data beyond QVMSG_MAX - 1 bytes is cut.
    int n = len < QVMSG_MAX - 1 ? len : QVMSG_MAX - 1;
    std::memcpy(scratch + 1, data, static_cast<size_t>(n));
    slen += n;
    QV_DMSG(FWK_VERBOSE, "%s gsiz %d glen %d orig_glen %d resp_len %d\n", __func__, QVMSG_MAX, fi->rx_len,
            fi->rx_len, slen);
  }
  // A buffer already answered has rx_len 0 and is given the code for a missing source, so it takes
  // the same error path as a message without one.
  int total =
      fi->rx_len < TLV_HDR_LEN ? QVMSG_REPLY_NO_SRC : qvmsg_reply_open(fi->rx, QVMSG_MAX, scratch, slen);
  if (total == QVMSG_REPLY_NO_SRC || total == QVMSG_REPLY_NO_DST) {
    QV_DMSG(FWK_ERR, "%s: Error: no message to answer\n", __func__);
    return -1;
  }
  // A receiver that reads the status as status_of does will take such a reply as a NAK.
  if (total == QVMSG_REPLY_NO_ROOM) {
    // The reply still goes out, without its TLV_RSPARG.
    QV_DMSG(FWK_ERR, "%s: Error: unable to add TLV_RSPARG. s_len=%d, glen=%d, my buf len=%d\n", __func__,
            slen, sntlv_msg_len(fi->rx, QVMSG_MAX), QVMSG_MAX);
    total = qvmsg_reply_open(fi->rx, QVMSG_MAX);
  }
  // Cleared before the send, so a failed send cannot be repeated by calling this again.
  fi->rx_len = 0;  // answered: no second reply from this buffer
  if (total < 0)
    return -1;
  return fernwick_if_send(fi, fi->rx, total);
}

// Common exit for replies and the daemon's own messages. Without a send hook it returns -1 and
// dumps nothing. The dump comes before the hook runs and therefore does not prove delivery.
int fernwick_if_send(FwkIf* fi, const uint8_t* msg, int len) {
  if (fi == nullptr || !fi->hooks.send)
    return -1;
  dump_message(kDumpSent, msg, len, tlv_mask_passphrases);
  return fi->hooks.send(msg, len);
}

int BTsendBM(FwkIf* fi, uint8_t progress) {
  QV_DMSG(FWK_INFO, "%s: progress_status=%d\n", __func__, progress);
  return send_msg(fi, CAT_BLE_CMD, "BM", &progress, 1, QVMBOXtoWIF);
}
int BTsendAP(FwkIf* fi, uint8_t value) {
  return send_msg(fi, CAT_BLE_CMD, "AP", &value, 1, QVMBOXtoQVNET);
}
int BTsendPZ(FwkIf* fi, uint8_t status) {
  QV_DMSG(FWK_INFO, "%s: status=%d\n", __func__, status);
  return send_msg(fi, CAT_BLE_CMD, "PZ", &status, 1, QVMBOXtoQVNET);
}
int BTsendBE(FwkIf* fi) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  return send_msg(fi, CAT_BLE_CMD, "BE", nullptr, 0, QVMBOXtoQVNET);
}
int BTsendWCget(FwkIf* fi) {
  return send_msg(fi, CAT_BLE_CMD, "wc", nullptr, 0, QVMBOXtoQVNET);
}
// The argument stays empty because name and passphrase travel in elements of their own. Their
// lengths come from strlen, so neither can contain a zero byte.
int BTsendWCset(FwkIf* fi, const char* name, const char* passphrase) {
  return send_msg(fi, CAT_BLE_CMD, "WC", nullptr, 0, QVMBOXtoQVNET, name, passphrase);
}
int BTsendBU(FwkIf* fi) {
  return send_msg(fi, CAT_BLE_CMD, "BU", nullptr, 0, QVMBOXtoQVNET);
}
int BTsendBA(FwkIf* fi, uint8_t state) {
  static const char* const names[] = {"inactive", "active", "super active"};
  QV_DMSG(FWK_INFO, "%s: set to %s\n", __func__, state <= 2 ? names[state] : "unknown");
  return send_msg(fi, CAT_BLE_CMD, "BA", &state, 1, QVMBOXtoQVNET);
}
// Sent under the RTOS category, unlike the other commands here, and answered through BTRBresp.
int BTsendRB(FwkIf* fi) {
  return send_msg(fi, CAT_RTOS_CMD, "RB", nullptr, 0, QVMBOXtoWIF);
}
// Source and destination are both QVMBOXtoBLE, so the record is queued to the daemon's own mailbox
// name. A "BQ" command dispatched here goes to BTgetBQ.
int BTsendBQ(FwkIf* fi, const uint8_t* rec, int len) {
  if (rec == nullptr || len < 1 || len > BQ_RECORD_MAX) {
    QV_DMSG(FWK_ERR, "%s: Error: record of %d bytes does not fit a message, dropped\n", __func__, len);
    return -1;
  }
  return send_msg(fi, CAT_BLE_CMD, "BQ", rec, len, QVMBOXtoBLE);
}
int BTsendFK(FwkIf* fi, const uint8_t notice[9]) {
  return send_msg(fi, CAT_BLE_CMD, "FK", notice, 9, QVMBOXtoBLE);
}

int btc_connect_status(FwkIf* fi, const uint8_t addr[6], bool connected) {
  QV_DMSG(FWK_INFO, "%s:send FK cmd for %s.\n", __func__,
          connected ? "FK_BTC_CONNECTED" : "FK_BTC_DISCONNECT");
  // The first byte is the kind of notice, 2 for connected and 4 for disconnected. The address
  // takes bytes 1 to 6, and the last two stay 0.
  uint8_t n[9] = {static_cast<uint8_t>(connected ? 2 : 4)};
  std::memcpy(n + 1, addr, 6);
  return BTsendFK(fi, n);
}
int btc_pair_status(FwkIf* fi, const uint8_t addr[6], uint8_t status) {
  QV_DMSG(FWK_INFO, "%s:send FK cmd for FK_BTC_PAIRING_COMPLETE. status=%d\n", __func__, status);
  // Kind 6 puts the status in byte 1, so the address starts one byte later than in
  // btc_connect_status; byte 8 stays 0.
  uint8_t n[9] = {6, status};
  std::memcpy(n + 2, addr, 6);
  return BTsendFK(fi, n);
}
int ble_pair_status(FwkIf* fi, const uint8_t addr[6], uint8_t type, uint8_t status) {
  QV_DMSG(FWK_INFO, "%s: status=%d\n", __func__, status);
  // Kind 5 has the layout of btc_pair_status with the type in byte 8, which fills all nine bytes.
  uint8_t n[9] = {5, status};
  std::memcpy(n + 2, addr, 6);
  n[8] = type;
  return BTsendFK(fi, n);
}

// First step of the restart: asks for a reset of the Bluetooth chip and returns without waiting.
// The process itself restarts when BTRBresp sees the positive reply.
void fernwick_FATAL_ERROR_RESTART(FwkIf* fi) {
  // Repeated errors while the reply is outstanding log a reminder and send no second request.
  if (fi->restart_requested) {
    QV_DMSG(FWK_ERR,
            "XXXXXXXXXXXXXXXXXXX The RB(RTOS restart BT chip) is already sent.... XXXXXXXXXXXXXXXXXXX\n");
    QV_DMSG(FWK_ERR,
            "XXXXXXXXXXXXXXXXXXX please wait for RB rsp from RTOS and run step 2  XXXXXXXXXXXXXXXXXXX\n");
    return;
  }
  for (int i = 0; i < 3; ++i)
    QV_DMSG(FWK_ERR, "XXXXXXXXXXXXXXXXXXX %s XXXXXXXXXXXXXXXXXXX\n", __func__);
  QV_DMSG(FWK_ERR, "%s XXXXXXXXXXXXXXXXXXX STEP:1 reset BT Chip >>>RTOS XXXXXXXXXXXXXXXXXXX\n", __func__);
  BTsendRB(fi);
  // BTgetBQ reads this flag to excuse a missing receiver, and BTRBresp to tell whether the reset
  // was asked for here.
  fi->restart_requested = true;
}
