/*
 * Exchanges CSI values with the rest of the camera. Registration sends the list of wanted keys;
 * each incoming record is checked against its announced length and then handled by key, landing in
 * the attribute database, a cached word of FwkCsi or a debug global. Where the role machine must
 * react, post_ind is called after the value is stored, so it finds the new one. Outgoing values
 * are packed into the same key, length and value layout. A network name and its passphrase may
 * come in separate notices, so FwkCsi holds the first half until the second arrives.
 */
#include "fwkCsi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "attrDb.h"
#include "fwkDmsg.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvMailboxes.h"

namespace {

// One key byte and four length bytes stand before the value.
constexpr int CSI_HEAD = 5;

// Reads at most four bytes, lowest first. Shorter values are zero-extended, longer ones cut: bytes
// 34 12 with len 2 give 0x1234, and len 0 gives 0 without touching p.
uint32_t le32(const uint8_t* p, uint32_t len) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4 && i < len; ++i)
    v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void post(FwkCsi* c, uint32_t type) {
  if (c->post_ind)
    c->post_ind(type);
}

void set_str(int id, const char* s, uint32_t len) {
  adbs_set(id, s, len);
}

// Writes both the "new" and the current entry of each value, so the two pairs agree afterwards.
void store_credentials(const char* ssid, uint32_t ssid_len, const char* pass, uint32_t pass_len) {
  set_str(e_adbs_new_ssid, ssid, ssid_len);
  set_str(e_adbs_ssid, ssid, ssid_len);
  set_str(e_adbs_new_password, pass, pass_len);
  set_str(e_adbs_password, pass, pass_len);
}

// Takes the name or the passphrase half; both written once both are here.
void credential_half(FwkCsi* c, bool is_name, const char* v, uint32_t len) {
  // Also bounds the copy into the 51-byte pending buffer below: a limit above 50 would first cost
  // the terminator and then overrun the buffer.
  if (len > ADBS_MAX_LEN) {
    QV_DMSG(FWK_ERR, "%s: Error: %s of %u characters refused\n", __func__, is_name ? "name" : "passphrase",
            len);
    return;
  }
  char* other = is_name ? c->pending_pass : c->pending_ssid;
  int* other_len = is_name ? &c->pending_pass_len : &c->pending_ssid_len;
  // Tests for >= 0 because an empty half has length 0 and still counts as arrived; -1 alone means
  // none. A name "cam" is parked with length 3, and the passphrase that follows completes the
  // pair, writes the entries and resets both lengths to -1.
  if (*other_len >= 0) {
    if (is_name)
      store_credentials(v, len, other, static_cast<uint32_t>(*other_len));
    else
      store_credentials(other, static_cast<uint32_t>(*other_len), v, len);
    csi_clear_credential_halves(c);
    return;
  }
  char* mine = is_name ? c->pending_ssid : c->pending_pass;
  // A second name before the passphrase replaces the first; wiping the buffer leaves no tail of a
  // longer one.
  std::memset(mine, 0, 51);
  std::memcpy(mine, v, len);
  (is_name ? c->pending_ssid_len : c->pending_pass_len) = static_cast<int>(len);
}

// "NN-passphrase-name"; nothing happens when the form does not hold.
void pw_ssid(FwkCsi* c, const char* v, uint32_t len) {
  if (len < 3 || v[0] < '0' || v[0] > '9' || v[1] < '0' || v[1] > '9' || v[2] != '-')
    return;
  // For "05-hello-cam", len is 12 and n is 5; rest becomes 4, pass[5] is the second hyphen and
  // name_len is 3. Because the length is given, the passphrase may itself contain hyphens.
  uint32_t n = static_cast<uint32_t>((v[0] - '0') * 10 + (v[1] - '0'));
  // Must come before rest is computed, since the unsigned subtraction would wrap to a huge value.
  if (3 + n > len)
    return;
  const char* pass = v + 3;
  uint32_t rest = len - 3 - n;
  // rest is tested first, so that pass[n] is not read beyond the value when nothing follows the
  // passphrase.
  if (rest < 1 || pass[n] != '-')
    return;
  const char* name = pass + n + 1;
  uint32_t name_len = rest - 1;
  if (n > ADBS_MAX_LEN || name_len > ADBS_MAX_LEN)
    return;
  store_credentials(name, name_len, pass, n);
  // A full pair replaces a parked half; if it stayed, a later half would be joined to the outdated
  // one.
  csi_clear_credential_halves(c);
  QV_DMSG(FWK_INFO, "CSI EVENT says SSID has changed to (len=%u) %s\n", name_len,
          qvLogEscape(name, name_len).c_str());
  // The passphrase itself never reaches the log.
  QV_DMSG(FWK_INFO, "CSI EVENT says PASSWORD has changed to (len=%u) %s\n", n, "<hidden>");
}

}  // namespace

// Sends the keys as one "CR" argument, one byte per key. A key added here needs a larger array
// bound and a case in csi_apply_notice. The result covers the sending; the peer's answer arrives
// later as a "CR" reply.
int csi_register(FwkCsi* c) {
  static const uint8_t keys[16] = {1,
                                   CSI_APP_PW_SSID,
                                   CSI_AP_STATE,
                                   CSI_FIRMWARE_VERSION,
                                   CSI_MODEL_NUMBER,
                                   CSI_BATTERY_LIFE,
                                   CSI_COMMON_CAMERA_FEATURES,
                                   CSI_DEBUG_DMSG_LEVEL,
                                   CSI_DEBUG_DMSG_HEXDUMP,
                                   CSI_HTTP_PASSWORD,
                                   CSI_VOICE_LANGUAGE,
                                   CSI_TORVEL_VOICE_LANGUAGE,
                                   CSI_BV_BEACON_UUID,
                                   CSI_BV_BEACON_MAJOR,
                                   CSI_BV_ENABLE_BEACON,
                                   CSI_BV_STATE};
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, QVMSG_MAX, CAT_BLE_CMD);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, "CR");
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, sizeof keys, keys);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_SRC, 7, QVMBOXtoBLE);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_DST, 9, QVMBOXtoQVNET);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_EE, 0, nullptr);
  return fernwick_if_send(c->fi, buf, sntlv_msg_len(buf, QVMSG_MAX));
}

void csi_apply_notice(FwkCsi* c, const uint8_t* rec, int len) {
  if (rec == nullptr || len < CSI_HEAD) {
    QV_DMSG(FWK_ERR, "%s: Error: CSI record of %d bytes\n", __func__, len);
    return;
  }
  uint8_t key = rec[0];
  uint32_t vlen = le32(rec + 1, 4);
  // len is at least 5 by now, so the cast cannot turn a negative number into a large room. With
  // len 9 an announced length of 4 passes and 5 is refused; surplus bytes are ignored.
  if (vlen > static_cast<uint32_t>(len - CSI_HEAD)) {
    QV_DMSG(FWK_ERR, "%s: Error: key %d announces %u bytes, has %d\n", __func__, key, vlen, len - CSI_HEAD);
    return;
  }
  const uint8_t* val = rec + CSI_HEAD;
  const char* text = reinterpret_cast<const char*>(val);
  // The value need not be terminated, so the search stops at vlen. "cam" sent with its zero byte
  // has vlen 4 and tlen 3.
  uint32_t tlen = static_cast<uint32_t>(strnlen(text, vlen));
  switch (key) {
    case CSI_APP_SSID:
      QV_DMSG(FWK_INFO, "CSI EVENT says SSID changed to (len=%u) %s\n", tlen,
              qvLogEscape(text, tlen).c_str());
      credential_half(c, true, text, tlen);
      break;
    case CSI_APP_PASSPHRASE:
      QV_DMSG(FWK_INFO, "CSI EVENT says PASSWORD changed\n");
      QV_DMSG(FWK_INFO, "CSI EVENT says PASSWORD changed to (len=%u) %s\n", tlen, "<hidden>");
      credential_half(c, false, text, tlen);
      break;
    case CSI_MODEL_NUMBER: {
      char hex[9];
      // Eight digits and the terminator fill hex exactly: the bytes 34 12 become "00001234".
      std::snprintf(hex, sizeof hex, "%08X", le32(val, vlen));
      adbs_set(e_adbs_model_number, hex, 8);
      post(c, BLE_EVT_UPDATE_DIS);
      QV_DMSG(FWK_INFO, "CSI EVENT says CSI_MODEL_NUMBER changed to (len=%u) %s\n", vlen, hex);
      break;
    }
    case CSI_FIRMWARE_VERSION:
      adbs_set(e_adbs_firmware_version, text, tlen);
      post(c, BLE_EVT_UPDATE_DIS);
      QV_DMSG(FWK_INFO, "CSI EVENT says CSI_FIRMWARE_VERSION changed to (len=%u) %.*s\n", tlen,
              static_cast<int>(tlen), text);
      break;
    case CSI_BV_BEACON_UUID:
      QV_DMSG(FWK_INFO, "%s: CSI_BV_BEACON_UUID :%s\n", __func__, qvLogEscape(text, tlen).c_str());
      adbs_set(e_adbs_beacon_uuid, text, tlen);
      post(c, BLE_EVT_BEACON);
      break;
    case CSI_BV_BEACON_MAJOR:
      QV_DMSG(FWK_INFO, "%s: CSI_BV_BEACON_MAJOR(L:%u):(uint16_t)0x%04X\n", __func__, vlen,
              le32(val, vlen < 2 ? vlen : 2));
      // Uses the first two bytes at most, so a longer value cannot exceed 16 bits.
      adbi_set(e_adbi_beacon_major, le32(val, vlen < 2 ? vlen : 2));
      post(c, BLE_EVT_BEACON);
      break;
    case CSI_BV_ENABLE_BEACON:
    case CSI_BV_STATE:
    case CSI_BATTERY_LIFE: {
      if (key == CSI_BV_ENABLE_BEACON)
        QV_DMSG(FWK_INFO, "%s: CSI_BV_ENABLE_BEACON:%d\n", __func__, vlen > 0 ? val[0] : 0);
      else if (key == CSI_BV_STATE)
        QV_DMSG(FWK_INFO, "%s: CSI_BV_STATE(L:%u):(uint8_t)0x%02X\n", __func__, vlen, vlen > 0 ? val[0] : 0);
      // An empty value keeps the stored one and posts nothing, unlike CSI_AP_STATE below, where
      // empty means down.
      if (vlen < 1)
        break;
      int id = key == CSI_BV_ENABLE_BEACON ? e_adbi_beacon_enable
               : key == CSI_BV_STATE       ? e_adbi_bv_state
                                           : e_adbi_battery_level;
      adbi_set(id, val[0]);
      post(c, key == CSI_BATTERY_LIFE ? BLE_EVT_UPDATE_DIS : BLE_EVT_BEACON);
      if (key == CSI_BATTERY_LIFE)
        QV_DMSG(FWK_INFO, "CSI EVENT says CSI_BATTERY_LIFE changed to (len=%u) %d\n", vlen, val[0]);
      break;
    }
    case CSI_AP_STATE:
      // Stores 3 for up and 0 for down, the same values BTAPresp writes from an "AP" reply.
      adbi_set(e_adbi_ap_state, vlen > 0 && val[0] ? 3 : 0);
      post(c, BLE_EVT_AP_STATE);
      QV_DMSG(FWK_INFO, "CSI EVENT (len=%u) says AP %s\n", vlen, vlen > 0 && val[0] ? "UP" : "Down");
      break;
    case CSI_HTTP_PASSWORD:
      adbs_set(e_adbs_http_password, text, tlen);
      // The password itself never reaches the log.
      QV_DMSG(FWK_INFO, "CSI EVENT says CSI_HTTP_PASSWORD changed to (len=%u) %s\n", tlen, "<hidden>");
      break;
    case CSI_APP_PW_SSID:
      pw_ssid(c, text, tlen);
      break;
    case CSI_DEBUG_DMSG_LEVEL:
      // Logged before the assignment, so the line shows the old level and is itself filtered by
      // it.
      QV_DMSG(FWK_INFO, "%s: CSI_DEBUG_DMSG_LEVEL to change g_debug_level from 0x%x to 0x%x\n", __func__,
              g_debug_level, le32(val, vlen));
      g_debug_level = le32(val, vlen);
      break;
    case CSI_DEBUG_DMSG_HEXDUMP:
      g_debug = le32(val, vlen);
      break;
    case CSI_COMMON_CAMERA_FEATURES:
      c->camera_features = le32(val, vlen);
      // Bit 0 of the features drives bit 1 of the capability and leaves the other bits alone: from
      // the initial 0x06, a clear bit gives 0x04 and a set one restores 0x06.
      if (c->camera_features & 1) {
        c->bt_capability |= 2;
        QV_DMSG(FWK_INFO, "%s: Use WIFI 2.0 onboard flow. g_bt_capability=0x%x\n", __func__,
                c->bt_capability);
      } else {
        c->bt_capability &= ~2u;
        QV_DMSG(FWK_INFO, "%s: Do not Use WIFI 2.0 onboard flow. g_bt_capability=0x%x\n", __func__,
                c->bt_capability);
      }
      QV_DMSG(FWK_INFO, "CSI EVENT says CSI_COMMON_CAMERA_FEATURES changed to (len=%u) 0x%08x\n", vlen,
              c->camera_features);
      break;
    case CSI_VOICE_LANGUAGE:
      QV_DMSG(FWK_INFO, "%s: got CSI EVENT CSI_VOICE_LANGUAGE\n", __func__);
      break;
    case CSI_TORVEL_VOICE_LANGUAGE:
      QV_DMSG(FWK_INFO, "%s: got CSI EVENT CSI_TORVEL_VOICE_LANGUAGE\n", __func__);
      break;
    default:
      QV_DMSG(FWK_INFO, "unhandled CSI EVENT!\n");
      break;
  }
}

// Returns -1 without sending when the value is too long or is null with a non-zero length.
// Otherwise it sends a record of len + 5 bytes, so a counter of 4 bytes makes 9.
int BTsendCI_event(FwkCsi* c, uint8_t key, uint32_t len, const void* value) {
  // A buffer per call: the kit's threads and the loop send at the same time.
  constexpr uint32_t kMax = QVMSG_MAX - 64;
  if (len > kMax || (len > 0 && value == nullptr))
    return -1;
  uint8_t rec[QVMSG_MAX];
  rec[0] = key;
  // Lowest byte first, the order in which csi_apply_notice reads the length.
  for (int i = 0; i < 4; ++i)
    rec[1 + i] = static_cast<uint8_t>(len >> (8 * i));
  if (len > 0)
    std::memcpy(rec + CSI_HEAD, value, len);
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, QVMSG_MAX, CAT_BLE_CMD);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, "CI");
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, static_cast<int>(len) + CSI_HEAD, rec);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_SRC, 7, QVMBOXtoBLE);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_DST, 9, QVMBOXtoQVNET);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_EE, 0, nullptr);
  return fernwick_if_send(c->fi, buf, sntlv_msg_len(buf, QVMSG_MAX));
}

int ble_send_csi_conn_event(FwkCsi* c, const uint8_t addr[6]) {
  char text[15];
  // Six address bytes and the counter make 14 hex digits plus the terminator: 01 02 03 04 05 06
  // with counter 10 gives "0102030405060a".
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x", addr[0], addr[1], addr[2], addr[3],
                addr[4], addr[5], c->conn_event_counter);
  QV_DMSG(FWK_INFO, "%s: CSI Write: CSI_BLE_CONN_EVENT. Addr=%s, len=%d, rev_count=%d\n", __func__, text, 14,
          c->conn_event_counter);
  // Wraps from 255 to 0. The step makes two consecutive events for the same address differ in
  // value.
  c->conn_event_counter = static_cast<uint8_t>(c->conn_event_counter + 1);
  return BTsendCI_event(c, CSI_BLE_CONN_EVENT, 14, text);
}

// The lengths go to -1, not 0, because 0 would mean that an empty half is waiting. The text is
// wiped as well, so no passphrase stays in the buffers.
void csi_clear_credential_halves(FwkCsi* c) {
  c->pending_ssid_len = c->pending_pass_len = -1;
  std::memset(c->pending_ssid, 0, sizeof c->pending_ssid);
  std::memset(c->pending_pass, 0, sizeof c->pending_pass);
}

// Counts in memory and sends the new total as four little-endian bytes. The result is 0 even if
// the send fails, and the next event carries the full count again.
int csi_conn_count_add(FwkCsi* c) {
  c->conn_counter++;
  uint8_t v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = static_cast<uint8_t>(c->conn_counter >> (8 * i));
  BTsendCI_event(c, CSI_CNT_THIS_BOOT_BT, 4, v);
  return 0;
}

int csi_conn_count_reset(FwkCsi* c) {
  c->conn_counter = 0;
  uint8_t v[4] = {};
  BTsendCI_event(c, CSI_CNT_THIS_BOOT_BT, 4, v);
  return 0;
}
