// The pairing procedure of the Torvel remote: the BL sub-commands to the
// Bluetooth daemon, the reading of its white list and scan list, the choice
// of the remote to pair, the judging of the pairing results and the
// clean-up after success, abort and forget.
#include <cstring>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "qvBtWire.h"
#include "qvTlv.h"
#include "torvelInternal.h"

namespace {

// Pairing runs as a chain: enter pairing mode, scan, fetch the scan list, choose the strongest
// suitable remote, pair over BLE, then over BTC. Entry procedures send a BL sub-command and start
// the shared timer where a wait needs a limit; actions later judge the answer and choose the next
// state through the row or by posting an event. Flags in ext->pr carry what was begun, so exit
// procedures can cancel it and the stop procedure can remove entries. An older remote is removed
// after the new one has paired.
constexpr int kListHead = 5;  // status, list id, total, first index, count
// The first request and three retries: failures 1 to 3 ask again, and the fourth gives up.
constexpr int kWlRetryMax = 3;
// scan_count rises on scan entry and again on a fruitless result. Starting from 0, with the scan
// state entered for each round, round 75 brings it to 150, the first value above this limit.
constexpr int kScanCountMax = 149;
// The Bluetooth advertising data type for service data that begins with a 16-bit UUID.
constexpr uint8_t kAdServiceData16 = 0x16;
constexpr int kServiceDataMin = 10;
constexpr uint8_t kStatusPairing = TORVEL_ADV_STATUS_PAIRING;
constexpr uint8_t kCapTorvel = TORVEL_ADV_CAP_TORVEL;

torvel_ctx* heldOf(tv_pr_ext_info* ext) {
  BTM_ASSERT(ext->torvel);
  return ext->torvel;
}

// The second byte switches: 1 starts scanning and 0 stops it.
void scanOp(uint8_t on) {
  BTM_LOG(BTM_INFO, "Send BL-01 cmd to Fernwick to %s scan. len=%d", on ? "start" : "stop", 2);
  const uint8_t arg[2] = {0x01, on};
  tv_send_bl(arg, 2);
}

// A failed start is logged and the caller carries on, so the request is still sent but without
// this time limit.
void startTimer(tv_pr_ext_info* ext, int32_t id, int32_t seconds) {
  const int rc = sm_timer_start(ext->timer, id, seconds);
  if (rc != 0) {
    BTM_LOG(BTM_ERR, "Error: sm_timer_start returns=%d", rc);
  }
}

// The held FK message's status (TLV_RSPARG byte 0) and CMDARG; false when the
// answer element is missing, empty or refuses.
bool heldResult(tv_pr_ext_info* ext, const char* nakText, const uint8_t** arg, int* argLen) {
  torvel_ctx* t = heldOf(ext);
  enum { kRsp, kArg, kSlots };
  // The minimum of 1 makes the status byte readable. The argument may be empty, so callers must
  // test argLen before reading it.
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_RSPARG, 1, TLV_VALUE_MAX},
                                                  {TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(t->msg, kPolicy);
  if (in[kRsp].state == TLV_SLOT_MISSING) {
    BTM_LOG(BTM_ERR, "Error: tlvrsparg is NULL.");
    return false;
  }
  if (in[kRsp].state == TLV_SLOT_BADLEN) {
    BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected 1.", in[kRsp].len);
    return false;
  }
  // Just the value 1 is taken as a refusal; other values go on to the argument. The two outputs
  // are written on success alone.
  if (in[kRsp].value[0] == 1) {
    BTM_LOG(BTM_ERR, "%s", nakText);
    return false;
  }
  if (in[kArg].value == nullptr) {
    return false;
  }
  *arg = in[kArg].value;
  *argLen = in[kArg].len;
  return true;
}

// Service data of type 0x16 in a block of AD structures; false when none.
bool findServiceData(const uint8_t* block, int len, int* offset, int* dataLen) {
  // A structure is a length byte, a type byte and data, and the length counts the type. In 02 01
  // 06 03 16 AA BB the first one is skipped, the second starts at 3, and the result is offset 5
  // with length 2. The loop condition keeps both head bytes inside the block.
  for (int at = 0; at + 1 < len;) {
    const int adLen = block[at];
    // A zero length ends the list, and a length reaching past the block ends the search before its
    // data can be used.
    if (adLen == 0 || at + 1 + adLen > len) {
      return false;
    }
    if (block[at + 1] == kAdServiceData16) {
      *offset = at + 2;
      *dataLen = adLen - 1;
      return true;
    }
    at += adLen + 1;
  }
  return false;
}

// A block (offset, length) of a scan entry, when it lies inside the entry.
bool entryBlock(const uint8_t* entry, int offAt, const uint8_t** block, int* len) {
  // The entry stores an offset byte and a length byte side by side at offAt. Their sum is at most
  // 510, so it cannot overflow an int, and a block reaching past the entry is refused along with
  // an empty one.
  const int off = entry[offAt];
  const int n = entry[offAt + 1];
  if (n == 0 || off + n > BT_SCAN_ENTRY) {
    return false;
  }
  *block = entry + off;
  *len = n;
  return true;
}

// Tries the advertising frame (descriptor at byte 16) before the scan response (byte 18). The
// first service data found is returned whatever its UUID; torvel_check_service_data judges that
// afterwards.
bool check_device_service_data(const uint8_t* entry, const uint8_t** data, int* dataLen) {
  const uint8_t* block = nullptr;
  int len = 0;
  int offset = 0;
  if (entryBlock(entry, 16, &block, &len) && findServiceData(block, len, &offset, dataLen)) {
    BTM_LOG(BTM_INFO, "Found Service data in adv frame. len=%d, offset=%d", *dataLen, offset);
    *data = block + offset;
    return true;
  }
  if (entryBlock(entry, 18, &block, &len) && findServiceData(block, len, &offset, dataLen)) {
    BTM_LOG(BTM_INFO, "Found Service data in Scan Resp frame. len=%d, offset=%d", *dataLen, offset);
    *data = block + offset;
    return true;
  }
  BTM_LOG(BTM_INFO, "No service data found on this QV device");
  return false;
}

// Expects the UUID in bytes 0 and 1, low byte first, the status in byte 2 and the capability in
// byte 3. Bytes 34 12, for example, match UUID 0x1234.
bool torvel_check_service_data(const uint8_t* data, int len, uint16_t uuid) {
  if (len < kServiceDataMin) {
    BTM_LOG(BTM_INFO, "Error: service data size(=%d) too small. Min=%d", len, kServiceDataMin);
    return false;
  }
  if ((data[0] | data[1] << 8) != uuid) {
    BTM_LOG(BTM_INFO, "Error: Service Data UUID incorrect. Given=%x %x, Expected=%x %x", data[0], data[1],
            uuid & 0xFF, uuid >> 8);
    return false;
  }
  // Capability is tested before status so that the log can tell a foreign accessory from a Torvel
  // that is not in pairing mode.
  if (!(data[3] & kCapTorvel)) {
    BTM_LOG(BTM_INFO, "Error: Not a Torvel. Accessory Capability Data = 0x%x", data[3]);
    return false;
  }
  if (!(data[2] & kStatusPairing)) {
    BTM_LOG(BTM_INFO, "Note: A torvel but not in Pairing. Accessory Status Data = 0x%x", data[2]);
    return false;
  }
  return true;
}

}  // namespace

// The BL sub-commands of this module pass through here. Results do not come back from the call;
// they arrive later as messages and are handled as events.
void tv_send_bl(const uint8_t* arg, int len) {
  BTMsendBL(arg, len);
}

void request_ble_whitelist() {
  BTM_LOG(BTM_INFO, "Send BL-06 cmd to Fernwick to get BLE whitelist");
  const uint8_t arg[3] = {0x06, 0x00, 0xFF};
  tv_send_bl(arg, 3);
}

// The bit position and value choose the effect: 8 and 1 mark the entry as a Torvel, while 0 and 0
// remove it. addr must point to six bytes.
void config_ble_whitelist_entry(uint8_t bitPos, uint8_t val, const uint8_t* addr) {
  BTM_LOG(BTM_INFO, "Send BL-07 cmd to Fernwick to config BLE Entry: bit_pos=%d, val=%d", bitPos, val);
  uint8_t arg[9] = {0x07, bitPos, val};
  std::memcpy(arg + 3, addr, 6);
  tv_send_bl(arg, 9);
}

// Also used by st_exit_pair_btc to cancel a classic pairing that has not reported its result.
void remove_btc_whitelist_entry(const uint8_t* addr) {
  BTM_LOG(BTM_INFO, "Send BL-0C (12) cmd to Fernwick to remove/unpair BTC Entry from whitelist");
  uint8_t arg[8] = {0x0C};
  std::memcpy(arg + 1, addr, 6);
  arg[7] = 0;
  tv_send_bl(arg, 8);
}

void tv_send_btc_addr_cmd(uint8_t id, const uint8_t* addr) {
  uint8_t arg[7] = {id};
  std::memcpy(arg + 1, addr, 6);
  tv_send_bl(arg, 7);
}

// Takes nxt_state2 while a retry is out, and nxt_state1 both on success and after giving up.
// Giving up leaves have_existing_torvel and the address as they were.
int32_t sm_tv_pr_ble_whitelist(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  const TvRsp r = ext->wl_rsp;
  // Cleared before the answer is judged, so a later event without an answer is seen as missing and
  // does not reuse the old pointer.
  ext->wl_rsp = TvRsp{nullptr, 0, false};
  bool ok = false;
  if (!r.present) {
    BTM_LOG(BTM_ERR, "Error: NULL response buffer");
  } else if (r.len == 0) {
    BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected at least 1.", r.len);
  } else if (r.value[0] == 1) {
    BTM_LOG(BTM_ERR, "Error: Got NAK from Get BLE Whitelist");
  } else if (r.len < kListHead) {
    BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected at least %d.", r.len + 1,
            4);
  } else {
    ok = true;
  }
  if (!ok) {
    ++ext->wl_retry;
    if (ext->wl_retry <= kWlRetryMax) {
      BTM_LOG(BTM_ERR, "Error: Retry (%d) to get BLE Whitelist.", ext->wl_retry);
      request_ble_whitelist();
      return static_cast<int32_t>(row->nxt_state2);
    }
    BTM_LOG(BTM_ERR, "Error: Still unable to get BLE Whitelist. Gave up!!!");
    return static_cast<int32_t>(row->nxt_state1);
  }
  const uint8_t* v = r.value;
  BTM_LOG(BTM_INFO,
          "Get BLE Whitelist: list_id=%d, total_recs=%d, first_rec=%d, num_recs=%d. have_existing_torvel=%d",
          v[1], v[2], v[3], v[4], ext->have_existing_torvel);
  // Reset after a valid answer, so a list without a Torvel entry clears a flag left from before.
  // The search below sets it again at the first match.
  ext->have_existing_torvel = 0;
  // Only the records that lie wholly inside the answer are read.
  const int n = v[4];
  // The count comes from the answer and is not relied on alone: if it says 3 but just two whole
  // records follow the five-byte head, two are read.
  for (int i = 0; i < n && kListHead + (i + 1) * BT_WHITE_LIST_ENTRY <= r.len; ++i) {
    const uint8_t* e = v + kListHead + i * BT_WHITE_LIST_ENTRY;
    // Low byte first, so 0x100 is found when byte 6 is 00 and byte 7 is 01.
    const uint16_t attrib = static_cast<uint16_t>(e[6] | e[7] << 8);
    if (attrib & PEER_ATTRIB_TORVEL) {
      BTM_LOG(BTM_INFO, "Found Torvel device(%d). MacAddr=%x %x %x %x %x %x", i, e[0], e[1], e[2], e[3], e[4],
              e[5]);
      ext->have_existing_torvel = 1;
      std::memcpy(ext->torvel_addr, e, 6);
      break;
    }
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// A wireless mode that cannot be read counts as disabled, and pairing is requested all the same.
// Progress 0 arriving in this state is what sm_tv_bm_cmd turns into TP_PR_EVT_STARTED.
void st_enter_enter_pr(sm_context*, int32_t) {
  uint8_t mode[2] = {0, 0};
  if (btm_get_csi_var(CSI_WIRELESS_MODE, mode, 2) != 0) {
    BTM_LOG(BTM_ERR, "Error: btm_get_csi_var(CSI_WIRELESS_MODE) fails");
    mode[0] = 0;
    mode[1] = 0;
  }
  const uint8_t enabled = mode[0] != 0 ? 1 : 0;
  BTM_LOG(BTM_INFO, "Wireless Enabled=%d", enabled);
  BTM_LOG(BTM_INFO, "Send PD cmd to qvNet to start Sensor-Pairing");
  const uint8_t arg[2] = {enabled, 3};
  BTMsendPD(arg, 2);
}

// Translates the network manager's generic progress into Torvel values by changing the held
// message in place. The meaning depends on the state: 0 while entering becomes 4, and 1 while
// leaving becomes 5 or 6.
int32_t sm_tv_bm_cmd(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  torvel_ctx* t = heldOf(ext);
  if (!t->msg_stored) {
    BTM_LOG(BTM_ERR, "Error: Mq Message is not available");
    return static_cast<int32_t>(row->nxt_state1);
  }
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 1, TLV_VALUE_MAX}};
  const qvTlvRead in(t->msg, kPolicy);
  if (in[0].value == nullptr) {
    BTM_LOG(BTM_ERR, "Error: Mq Message is not available");
    return static_cast<int32_t>(row->nxt_state1);
  }
  // Points into the held message itself, so the assignments below change the bytes that are passed
  // on, not a copy.
  uint8_t* status = sntlv_slot_in(t->msg, in[0]);
  BTM_LOG(BTM_INFO, "got BM(progress_status=%d) command", *status);
  // Returns before the answer call below, with the value unchanged and no event posted.
  if (*status == BM_IND_TORVEL_LANG_SET_OK || *status == BM_IND_TORVEL_LANG_SET_UNSUPP) {
    BTM_LOG(BTM_ERR, "Error: Should never get this BM(progress_status=%d) command", *status);
    return static_cast<int32_t>(row->nxt_state1);
  }
  const int32_t st = sm_get_curr_state(sm);
  if (st == TP_PR_ST_ENTER_PR && *status == 0) {
    tv_post(sm, TP_PR_EVT_STARTED);
    BTM_LOG(BTM_INFO,
            "processing BM cmd. Change progress_status from %d to BM_IND_TORVEL_PAIRING_STARTED(%d)", *status,
            BM_IND_TORVEL_PAIRING_STARTED);
    *status = BM_IND_TORVEL_PAIRING_STARTED;
  } else if (st == TP_PR_ST_EXIT_PR && *status == 1) {
    tv_post(sm, TP_PR_EVT_PAIR_EXITED);
    // Set by st_enter_success; it decides whether the end is reported as normal or as an abort.
    if (ext->pr.last_pair_ok) {
      BTM_LOG(BTM_INFO,
              "processing BM cmd. Last Pair OK. Change progress_status from %d to "
              "BM_IND_TORVEL_PAIRING_STOP_NORMAL(%d)",
              *status, BM_IND_TORVEL_PAIRING_STOP_NORMAL);
      *status = BM_IND_TORVEL_PAIRING_STOP_NORMAL;
    } else {
      BTM_LOG(BTM_INFO,
              "processing BM cmd. Last Pair Failed. Change progress_status from %d to "
              "BM_IND_TORVEL_PAIRING_STOP_ABORT(%d)",
              *status, BM_IND_TORVEL_PAIRING_STOP_ABORT);
      *status = BM_IND_TORVEL_PAIRING_STOP_ABORT;
    }
  } else {
    BTM_LOG(BTM_ERR, "Warn: got unexpected BM with (progress_status=%d) command", *status);
  }
  // Also reached for unexpected progress, which keeps its value.
  torvel_send_cmd_resp(t, 0);
  return static_cast<int32_t>(row->nxt_state1);
}

// Posts one event per call: TP_PR_EVT_TRVL_FOUND, TP_PR_EVT_SCAN_RETRY or TP_PR_EVT_SCAN_REQ_ERR.
// The row's nxt_state1 is returned each time, so the posted event decides how pairing goes on.
int32_t sm_tv_pr_scan_result(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  const TvRsp r = ext->pr.scan_rsp;
  ext->pr.scan_rsp = TvRsp{nullptr, 0, false};
  if (!r.present) {
    BTM_LOG(BTM_ERR, "Error: tlvrsparg is NULL.");
  } else if (r.len == 0) {
    BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected 1.", r.len);
  } else if (r.value[0] == 1) {
    BTM_LOG(BTM_ERR, "Error: Got NAK from Scan Request");
  } else if (r.len <= 4) {
    BTM_LOG(BTM_ERR, "Error: Response Argument of message is too short %d. Expected %d", r.len, 5);
  }
  // Gathers the cases logged above. The order matters: presence and length are tested before byte
  // 0 is read.
  if (!r.present || r.len <= 4 || r.value[0] == 1) {
    tv_post(sm, TP_PR_EVT_SCAN_REQ_ERR);
    return static_cast<int32_t>(row->nxt_state1);
  }
  const uint8_t* v = r.value;
  BTM_LOG(BTM_INFO, "scan_id=%d, total_num_entries=%d, first_idx=%d, num_entries=%d.", v[1], v[2], v[3],
          v[4]);
  if (v[2] != v[4]) {
    BTM_LOG(BTM_INFO,
            "Warn: Scan list in subsequent buffers are not used! total_num_entries=%d, num_entries=%d.", v[2],
            v[4]);
  }
  // Below the lowest signed byte, -128, so the first suitable entry beats it whatever its signal.
  int best = -300;
  const uint8_t* chosen = nullptr;
  // Only entries that lie wholly inside the answer are examined.
  for (int i = 0; i < v[4] && kListHead + (i + 1) * BT_SCAN_ENTRY <= r.len; ++i) {
    const uint8_t* e = v + kListHead + i * BT_SCAN_ENTRY;
    // The byte is signed: 0xC8 is 200 unsigned and becomes -56.
    const int rssi = static_cast<int8_t>(e[7]);
    const uint8_t* uuids = nullptr;
    int uuidLen = 0;
    if (!entryBlock(e, 12, &uuids, &uuidLen)) {
      continue;
    }
    // Walks the UUID list in pairs; an odd byte at the end is ignored.
    for (int u = 0; u + 1 < uuidLen; u += 2) {
      const uint16_t uuid = static_cast<uint16_t>(uuids[u] | uuids[u + 1] << 8);
      // The signal is compared before the costlier service data search. Equal strength keeps the
      // earlier entry: for -70, -55, -55 the second one is chosen.
      if (uuid != TORVEL_PEER_ADV_UUID || rssi <= best) {
        continue;
      }
      const uint8_t* data = nullptr;
      int dataLen = 0;
      if (!check_device_service_data(e, &data, &dataLen)) {
        continue;
      }
      if (!torvel_check_service_data(data, dataLen, uuid)) {
        BTM_LOG(BTM_INFO, "No Torvel that is pairing in the service data found on this QV device");
        continue;
      }
      BTM_LOG(BTM_INFO, "Found a pairing torvel.");
      BTM_LOG(BTM_INFO, "Found a match with Zelko Comp. UUID. Entry %d, Mac Addr=%x %x %x %x %x %x, RSSI=%d",
              i, e[0], e[1], e[2], e[3], e[4], e[5], rssi);
      best = rssi;
      chosen = e;
    }
  }
  if (chosen != nullptr) {
    // chosen points into the answer, so the address and its type are copied into the context for
    // the pairing states.
    std::memcpy(ext->pr.cand_addr, chosen, 6);
    ext->pr.cand_addr_type = chosen[6];
    BTM_LOG(BTM_INFO, "Posting the SCAN DONE message to state machine.");
    tv_post(sm, TP_PR_EVT_TRVL_FOUND);
    return static_cast<int32_t>(row->nxt_state1);
  }
  ++ext->pr.scan_count;
  if (ext->pr.scan_count > kScanCountMax) {
    BTM_LOG(BTM_ERR, "Exceed max retry count=%d. Give up trying to find Torvel", ext->pr.scan_count);
    tv_post(sm, TP_PR_EVT_SCAN_REQ_ERR);
  } else {
    BTM_LOG(BTM_INFO, "Cannot find Torvel device in scan results. Count=%d", ext->pr.scan_count);
    BTM_LOG(BTM_INFO, "Retry scan to find scan. count=%d", ext->pr.scan_count);
    tv_post(sm, TP_PR_EVT_SCAN_RETRY);
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Records that an older remote has to go but removes nothing yet, so a failed attempt leaves the
// old pairing in place.
int32_t sm_tv_pr_torvel_found(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->have_existing_torvel) {
    // Pairing the known remote again must not mark it for removal, or success would delete the
    // entry just renewed.
    if (std::memcmp(ext->pr.cand_addr, ext->torvel_addr, 6) != 0) {
      BTM_LOG(BTM_INFO,
              "Note: Pairing new torvel but have existing entry (addr=%s). Need to remove it later.",
              mac_to_string(ext->torvel_addr));
      ext->pr.remove_old = 1;
      // A copy is needed because st_enter_success replaces torvel_addr with the new address.
      std::memcpy(ext->pr.old_torvel_addr, ext->torvel_addr, 6);
    } else {
      BTM_LOG(BTM_INFO, "Note: Pairing torvel and have existing entry");
    }
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// A zero status leads to nxt_state1 and a refusal or other status to nxt_state2. ble_paired
// records the outcome for the clean-up in st_enter_stop_pair.
int32_t sm_tv_pr_ble_paired(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  torvel_ctx* t = heldOf(ext);
  if (!ext->pr.pending_ble_pair) {
    BTM_LOG(BTM_ERR, "Error: Inconsistent internal state: ext_info->pending_ble_pair=%d",
            ext->pr.pending_ble_pair);
  }
  // Cleared since the result is in; otherwise leaving the state would send a cancel for a finished
  // pairing.
  ext->pr.pending_ble_pair = 0;
  ext->pr.pending_ble_disc = 1;
  if (!t->msg_stored) {
    BTM_LOG(BTM_ERR, "Error: Mq Message is not available");
    return static_cast<int32_t>(row->nxt_state1);
  }
  const uint8_t* arg = nullptr;
  int argLen = 0;
  if (heldResult(ext, "Error: Got NAK from BLE Pair", &arg, &argLen)) {
    // Byte 1 is the pairing status. An argument too short to have it gives -1, which is handled as
    // a failure.
    const int status = argLen >= 2 ? arg[1] : -1;
    if (status == 0) {
      BTM_LOG(BTM_INFO, "Tell Fernwick to set Torvel bit in Device Attributes in WL.");
      // Marks the new white-list entry, so the next reading of the list recognises this remote by
      // PEER_ATTRIB_TORVEL.
      config_ble_whitelist_entry(8, 1, ext->pr.cand_addr);
      ext->pr.ble_paired = 1;
      std::memcpy(ext->pr.btc_addr, ext->pr.cand_addr, 6);
      return static_cast<int32_t>(row->nxt_state1);
    }
    BTM_LOG(BTM_ERR, "Error: Pairing failed. Pairing Status=%d", status);
  }
  BTM_LOG(BTM_ERR, "Error: Failed to do BLE Pair. Give up.");
  ext->pr.ble_paired = 0;
  return static_cast<int32_t>(row->nxt_state2);
}

int32_t sm_tv_pr_btc_paired(sm_context* sm, const sm_table_entry* row, void*) {
  tv_pr_ext_info* ext = tv_ext(sm);
  torvel_ctx* t = heldOf(ext);
  if (!ext->pr.pending_btc_pair) {
    BTM_LOG(BTM_ERR, "Error: Inconsistent internal state: ext_info->pending_btc_pair=%d",
            ext->pr.pending_btc_pair);
  }
  ext->pr.pending_btc_pair = 0;
  if (!t->msg_stored) {
    BTM_LOG(BTM_ERR, "Error: Mq Message is not available");
    return static_cast<int32_t>(row->nxt_state1);
  }
  const uint8_t* arg = nullptr;
  int argLen = 0;
  // Eight bytes cover the status in byte 1 and the six address bytes from 2 that the log prints. A
  // shorter argument counts as a failed pairing.
  if (heldResult(ext, "Error: Got NAK from BTC Pair", &arg, &argLen) && argLen >= 8) {
    BTM_LOG(BTM_INFO, "status=%d, addr=%s", arg[1], mac_to_string(arg + 2));
    if (arg[1] == 0) {
      return static_cast<int32_t>(row->nxt_state1);
    }
  }
  BTM_LOG(BTM_ERR, "Error: Failed to do BTC Pair. Give up.");
  ext->pr.btc_pair_entry = 0;
  return static_cast<int32_t>(row->nxt_state2);
}

// Removes the replaced remote first, then makes the candidate the known one. The removal works on
// old_torvel_addr, so overwriting torvel_addr afterwards does not disturb it.
void st_enter_success(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  ext->pending_evts = 0;
  ext->pr.btc_pair_entry = 1;
  ext->pr.last_pair_ok = 1;
  BTM_LOG(BTM_INFO, "Pairing is successful!");
  if (ext->pr.remove_old) {
    BTM_LOG(BTM_INFO, "Clear out old Torvel. Remove BTC Pairing from whitelist.  addr=%s",
            mac_to_string(ext->pr.old_torvel_addr));
    remove_btc_whitelist_entry(ext->pr.old_torvel_addr);
    BTM_LOG(BTM_INFO, "Clear out old Torvel. Remove BLE Pairing from whitelist. addr=%s",
            mac_to_string(ext->pr.old_torvel_addr));
    config_ble_whitelist_entry(0, 0, ext->pr.old_torvel_addr);
  } else {
    // No removal is sent on this path, so the event is posted here to let the machine go on.
    tv_post(sm, TP_PR_EVT_BLE_WL_DEL);
  }
  ext->have_existing_torvel = 1;
  std::memcpy(ext->torvel_addr, ext->pr.cand_addr, 6);
  BTM_LOG(BTM_INFO, "New Paired Torvel. addr=%s", mac_to_string(ext->torvel_addr));
}

// Undoes what the flags say was made. After BLE pairing both entries are removed, even if the
// classic one may not exist; with the classic flag alone, just that entry goes.
// TP_PR_EVT_STOP_DONE is posted in all cases, without waiting for the daemon's answers.
void st_enter_stop_pair(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (ext->pr.ble_paired) {
    BTM_LOG(BTM_INFO, "Aborting Torvel Pair. Remove BLE Pairing from whitelist");
    config_ble_whitelist_entry(0, 0, ext->pr.cand_addr);
    BTM_LOG(BTM_INFO, "Remove BTC Pairing from whitelist. Note: may fail due to missing entry");
    remove_btc_whitelist_entry(ext->pr.btc_addr);
  } else if (ext->pr.btc_pair_entry) {
    BTM_LOG(BTM_INFO, "Aborting Torvel Pair. Remove BTC Pairing from whitelist");
    remove_btc_whitelist_entry(ext->pr.btc_addr);
  }
  tv_post(sm, TP_PR_EVT_STOP_DONE);
}

void st_enter_exit_pr(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  // The cancel goes out before the request to leave pairing mode, and clearing the flag keeps it
  // from being sent again on a later entry.
  if (ext->pr.pending_ble_disc) {
    BTM_LOG(BTM_INFO, "Pending BLE Disc. Send BLE_CANCEL_PAIRING to Fernwick so that it disconnects.");
    uint8_t arg[8] = {0x03};
    std::memcpy(arg + 1, ext->pr.cand_addr, 6);
    arg[7] = ext->pr.cand_addr_type;
    tv_send_bl(arg, 8);
    ext->pr.pending_ble_disc = 0;
  }
  BTM_LOG(BTM_INFO, "Send PX cmd to qvNet to stop Sensor-Pairing");
  // Progress 1 arriving in this state makes sm_tv_bm_cmd post TP_PR_EVT_PAIR_EXITED.
  BTMsendPX(nullptr, 0);
}

void st_enter_forget(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (!ext->have_existing_torvel) {
    BTM_LOG(BTM_ERR, "Error: no existing Torvel!!!");
  }
  const uint8_t* a = ext->torvel_addr;
  BTM_LOG(BTM_INFO, "Remove BTC and BLE Pairing from whitelist. mac addr=%x %x %x %x %x %x", a[0], a[1], a[2],
          a[3], a[4], a[5]);
  remove_btc_whitelist_entry(ext->torvel_addr);
  config_ble_whitelist_entry(0, 0, ext->torvel_addr);
  // Cleared without waiting for the answers to the two removals, so from here the manager regards
  // itself as having no remote.
  ext->have_existing_torvel = 0;
}

void st_enter_scan(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  ++ext->pr.scan_count;
  BTM_LOG(BTM_INFO, "Start Scanning. Count=%d", ext->pr.scan_count);
  scanOp(1);
  startTimer(ext, TIME_ID_SCAN_TO, TV_SCAN_SECONDS);
}

// Runs however the state is left, so neither the scan nor its timer carries on into the next
// state.
void st_exit_scan(sm_context* sm, int32_t) {
  sm_timer_stop(tv_ext(sm)->timer);
  scanOp(0);
}

// Asks for the list after scanning has been stopped; sm_tv_pr_scan_result reads the answer.
void st_enter_chk_scan(sm_context*, int32_t) {
  BTM_LOG(BTM_INFO, "Send BL-04 cmd to Fernwick to get Scan List");
  const uint8_t arg[3] = {0x04, 0x00, 0x64};
  tv_send_bl(arg, 3);
}

// Pairs with the address and address type copied from the chosen scan entry. The timer is started
// before the request is sent, so the limit covers the whole exchange.
void st_enter_pair_ble(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  startTimer(ext, TIME_ID_BLE_PAIR_TO, TV_BLE_PAIR_SECONDS);
  BTM_LOG(BTM_INFO, "Send BL-02 cmd to Fernwick to start BLE Pairing. Flags=0x%x", 3);
  uint8_t arg[10] = {0x02};
  std::memcpy(arg + 1, ext->pr.cand_addr, 6);
  arg[7] = ext->pr.cand_addr_type;
  arg[8] = 0x03;
  arg[9] = 0x00;
  tv_send_bl(arg, 10);
  ext->pr.pending_ble_pair = 1;
  // Resets the result of an earlier attempt, so an abort now does not remove an entry this attempt
  // has not made.
  ext->pr.ble_paired = 0;
}

void st_exit_pair_ble(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (sm_timer_is_scheduled(ext->timer)) {
    sm_timer_stop(ext->timer);
  }
  // Still set when the state is left without a result, as on a timeout or a stop; the daemon is
  // then told to cancel with BL-03.
  if (ext->pr.pending_ble_pair) {
    uint8_t arg[8] = {0x03};
    std::memcpy(arg + 1, ext->pr.cand_addr, 6);
    arg[7] = ext->pr.cand_addr_type;
    tv_send_bl(arg, 8);
    ext->pr.pending_ble_pair = 0;
  }
}

// Uses btc_addr, which sm_tv_pr_ble_paired fills after a successful BLE pairing, so that step has
// to come first.
void st_enter_pair_btc(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  startTimer(ext, TIME_ID_BTC_PAIR_TO, TV_BTC_PAIR_SECONDS);
  BTM_LOG(BTM_INFO, "Send BL-0B cmd to Fernwick to start BTC Pairing");
  uint8_t arg[8] = {0x0B};
  std::memcpy(arg + 1, ext->pr.btc_addr, 6);
  arg[7] = 0;
  tv_send_bl(arg, 8);
  ext->pr.pending_btc_pair = 1;
}

void st_exit_pair_btc(sm_context* sm, int32_t) {
  tv_pr_ext_info* ext = tv_ext(sm);
  if (sm_timer_is_scheduled(ext->timer)) {
    sm_timer_stop(ext->timer);
  }
  // No result has arrived, so the removal command serves as the cancel. After a result the flag is
  // 0 and the new entry is left alone.
  if (ext->pr.pending_btc_pair) {
    BTM_LOG(BTM_INFO, "Send BL-0C cmd to Fernwick to cancel BTC Pairing");
    remove_btc_whitelist_entry(ext->pr.btc_addr);
  }
}
