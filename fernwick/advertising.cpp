/*
 * Builds the Bluetooth LE advertising packet and scan response as raw bytes, and starts or stops
 * the advertising together with an iBeacon on instance 1. Each block writer fills one
 * length-type-value record and returns its size, or -1 when too little room is left; the two
 * builders chain them by a running offset. AdvertiseLE stops advertising marked as running, sets
 * pairability, loads both payloads, enables, and then hands the status byte to the beacon as well.
 * The attribute database holds the advertising flag and the settings that steer this. A lost
 * controller met before the enable goes to the caller's restart hook and ends the call.
 */
#include "advertising.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "btstack.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "fwkLog.h"
#include "gattMgr.h"
#include "gattServer.h"
#include "qvLog.h"

namespace {

// Longer names are cut to this many bytes, which bounds the name block at 12 bytes and the scan
// response at 22.
constexpr int NAME_MAX_ADV = 10;

// Any other character counts as 0, so a caller that must reject bad text checks it first, as
// beacon_uuid does.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 0;
}

// The last 2n characters of text as n bytes, first pair first; a shorter
// text gives zeros for what is missing.
void tail_hex(const char* text, int n, uint8_t* out) {
  // Cleared first, so that null or too short text leaves n zero bytes and not a partly filled
  // field.
  std::memset(out, 0, static_cast<size_t>(n));
  size_t len = text ? std::strlen(text) : 0;
  if (len < static_cast<size_t>(2 * n))
    return;
  // Characters are taken as they stand, so a separator within the tail would be read as a digit 0.
  // With n = 2 and the text "C0012A4F", p points at "2A4F" and out becomes 0x2A, 0x4F.
  const char* p = text + len - 2 * n;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(hex_digit(p[2 * i]) << 4 | hex_digit(p[2 * i + 1]));
}

}  // namespace

int adv_flags_block(uint8_t* out, int left, uint8_t mode) {
  if (left < 3)
    return -1;
  // The length byte counts the type and the data but not itself: 2 here for a record of 3 bytes.
  // The same holds for the blocks below.
  out[0] = 0x02;
  out[1] = 0x01;
  // Mode 2 sets the general discoverable bit, mode 1 the limited one; other modes set neither.
  out[2] = mode == 2 ? 0x02 : mode == 1 ? 0x01 : 0x00;
  return 3;
}

int adv_uuid_block(uint8_t* out, int left) {
  if (left < 4)
    return -1;
  out[0] = 0x03;
  // Type 0x02 is the incomplete list of 16-bit service UUIDs. The UUID goes low byte first, as
  // Bluetooth puts multi-byte values on the air.
  out[1] = 0x02;
  out[2] = static_cast<uint8_t>(QV_SERVICE_UUID16);
  out[3] = static_cast<uint8_t>(QV_SERVICE_UUID16 >> 8);
  return 4;
}

// Manufacturer data (type 0xFF) of fixed size, company id first. Receivers find the fields by
// position, so status, model, capability, hash and state must keep their offsets.
int adv_manufacturer_block(uint8_t* out, int left, const AdvInputs& in) {
  if (left < 16)
    return -1;
  out[0] = 0x0F;
  out[1] = 0xFF;
  out[2] = static_cast<uint8_t>(QV_COMPANY_ID);
  out[3] = static_cast<uint8_t>(QV_COMPANY_ID >> 8);
  out[4] = 0x01;
  out[5] = in.status;
  out[6] = in.model;
  // The base bits are sent in any case; bits 1 and 2 of bt_capability add one more each. A
  // bt_capability of 6 gives 0x27 | 0x10 | 0x08 = 0x3F, one of 2 gives 0x37.
  uint8_t cap = 0x27;
  if (in.bt_capability & 2)
    cap |= 0x10;
  if (in.bt_capability & 4)
    cap |= 0x08;
  out[7] = cap;
  out[8] = 0;
  std::memcpy(out + 9, in.identity_hash, 6);
  out[15] = in.bv_state;
  return 16;
}

// The type tells the receiver whether the name is whole: 0x09 for a complete name, 0x08 for a
// shortened one. A name of 12 characters is sent as its first 10, with length byte 11 and type
// 0x08, and the block takes 12 bytes.
int adv_name_block(uint8_t* out, int left, const char* name) {
  size_t full = name ? std::strlen(name) : 0;
  int n = static_cast<int>(full > NAME_MAX_ADV ? NAME_MAX_ADV : full);
  if (left < n + 2)
    return -1;
  out[0] = static_cast<uint8_t>(n + 1);
  out[1] = full <= NAME_MAX_ADV ? 0x09 : 0x08;
  std::memcpy(out + 2, name, static_cast<size_t>(n));
  return n + 2;
}

// Service data (type 0x16) for the 16-bit UUID: the last 8 hex digits of the MAC as 4 bytes, then
// the last 4 of the serial as 2. Text too short for its field is sent as zeros, and the block
// keeps its size.
int adv_service_data_block(uint8_t* out, int left, const char* wifi_mac, const char* serial) {
  if (left < 10)
    return -1;
  out[0] = 0x09;
  out[1] = 0x16;
  out[2] = static_cast<uint8_t>(QV_SERVICE_UUID16);
  out[3] = static_cast<uint8_t>(QV_SERVICE_UUID16 >> 8);
  tail_hex(wifi_mac, 4, out + 4);
  tail_hex(serial, 2, out + 8);
  return 10;
}

// The blocks start at offsets 0, 3 and 7 and take 23 bytes in all. AdvertiseLE logs the capability
// byte as adv[14], offset 7 of the third block, so a change of order or size must be carried over
// there.
int build_advertising_data(uint8_t out[ADV_MAX], const AdvInputs& in) {
  std::memset(out, 0, ADV_MAX);
  int n = adv_flags_block(out, ADV_MAX, in.discoverable_mode);
  n += adv_uuid_block(out + n, ADV_MAX - n);
  int m = adv_manufacturer_block(out + n, ADV_MAX - n, in);
  return m < 0 ? -1 : n + m;
}

// The service data follows the name directly, so its offset moves with the name's length: a name
// of 4 characters puts it at 6, for 16 bytes in all.
int build_scan_response(uint8_t out[ADV_MAX], const AdvInputs& in) {
  std::memset(out, 0, ADV_MAX);
  int n = adv_name_block(out, ADV_MAX, in.device_name);
  if (n < 0)
    return -1;
  int m = adv_service_data_block(out + n, ADV_MAX - n, in.wifi_mac, in.serial);
  return m < 0 ? -1 : n + m;
}

// One bit per condition: host awake 1, access point in state 3 gives 2, no whitelist 4, central
// role 8. An awake host with a whitelist and nothing else gives 1; without the whitelist 5.
uint8_t adv_camera_status(bool whitelist, bool central_role) {
  uint8_t s = 0;
  if (adbi_get(e_adbi_host_awake) == 1)
    s |= 1;
  if (adbi_get(e_adbi_ap_state) == 3)
    s |= 2;
  if (!whitelist)
    s |= 4;
  if (central_role)
    s |= 8;
  return s;
}

namespace {

// Instance 1 was started once: every later stop stops it again.
bool g_beacon_on = false;

// -14 from the stack means the controller is lost: ask for a chip reset.
bool lost(int ret, const AdvInputs& in) {
  if (ret != -14)
    return false;
  // The hook is optional; the loss is reported to the caller with or without it.
  if (in.fatal_restart)
    in.fatal_restart();
  return true;
}

// Passes on the stack's result and tells a lost controller apart from other failures, since
// AdvertiseLE gives up only on the former.
int disable(unsigned stack_id, const AdvInputs& in, bool* lost_controller) {
  int ret = bts_le_advertising_disable(stack_id);
  *lost_controller = ret != 0 && lost(ret, in);
  return ret;
}

// The beacon's UUID text without its dashes; false when it is not 32 hex digits.
bool beacon_uuid(uint8_t uuid[16], bool* non_zero) {
  char text[ADBS_MAX_LEN + 1] = {};
  adbs_get(e_adbs_beacon_uuid, text, sizeof text);
  // As large as text and zero-filled, so the copied digits stay terminated whatever the number of
  // dashes.
  char digits[ADBS_MAX_LEN + 1] = {};
  int n = 0;
  for (int i = 0; text[i] != 0 && i < ADBS_MAX_LEN; ++i)
    if (text[i] != '-')
      digits[n++] = text[i];
  if (n != 32) {
    QV_DMSG(FWK_ERR, "%s: WARN: UUID(strL:%d):%s has wrong size, has to equal to %d, iBeacon disable\n",
            __func__, n, qvLogEscape(digits).c_str(), 32);
    return false;
  }
  *non_zero = false;
  for (int i = 0; i < 16; ++i) {
    char hi = digits[2 * i], lo = digits[2 * i + 1];
    // Checked here because hex_digit would turn a wrong character into 0 without notice.
    if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo))) {
      QV_DMSG(FWK_ERR, "%s: WARN: UUID(strL:%d):%s format is wrong, iBeacon disable\n", __func__, n,
              qvLogEscape(digits).c_str());
      return false;
    }
    uuid[i] = static_cast<uint8_t>(hex_digit(hi) << 4 | hex_digit(lo));
    *non_zero = *non_zero || uuid[i] != 0;
  }
  return true;
}

}  // namespace

// Stops instance 1 and, if activate is set, loads a new frame and starts it again. The pointers
// may be null only for a stop, which is how AdvertiseLE calls it when turning off.
int Adv_iBeaconLE(unsigned stack_id, int activate, const uint8_t uuid16[16], const uint8_t major2[2],
                  const uint8_t minor2[2], const uint8_t own_addr[6]) {
  if (!activate && !g_beacon_on)
    return 0;
  // Also done before a start, so a beacon already running is stopped before its data and
  // parameters are replaced.
  int ret = btle_ANDL_disable(stack_id, 1);
  if (ret != 0)
    return ret;
  if (!activate)
    return 0;
  if (uuid16 == nullptr || major2 == nullptr || minor2 == nullptr || own_addr == nullptr)
    return -1;
  uint8_t frame[ADV_MAX] = {};
  int len = btle_build_ibeacon(frame, sizeof frame, uuid16, major2, minor2);
  char hex[3 * ADV_MAX + 1];
  QV_DMSG(FWK_INFO, "%s: iBeacon(L:%d)-> %s\n", __func__, len,
          len < 0 ? "" : bt_log_hexstr(hex, sizeof hex, frame, static_cast<size_t>(len)));
  ret = btle_ANDL_set_data(stack_id, 1, frame, static_cast<uint8_t>(len));
  if (ret != 0)
    return ret;
  BtsAdvParams p{};
  p.interval_min_ms = 80;
  p.interval_max_ms = 110;
  // Bits 0 to 2 select the three advertising channels 37, 38 and 39.
  p.channel_map = 0x07;
  p.white_list_filter = false;
  p.connectable = false;
  ret = btle_ANDL_enable(stack_id, 1, own_addr, p);
  if (ret == 0)
    g_beacon_on = true;
  return ret;
}

// Takes its inputs by value, so the status bit added below stays local to this call.
int AdvertiseLE(unsigned stack_id, int on, int whitelist, int connectable, AdvInputs in) {
  if (stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s: Error: invalid BluetoothStackID = 0\n", __func__);
    return 0;
  }
  bool lost_controller = false;
  if (!on) {
    // Only noted: the disable is sent to the stack all the same.
    if (adbi_get(e_adbi_advertising) == 0)
      QV_DMSG(FWK_INFO, "%s: Note: To disable advertisement but it is already off.\n", __func__);
    int ret = disable(stack_id, in, &lost_controller);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "   GAP_LE_Advertising_Disable returned %d.\n", ret);
      // A failed stop leaves the advertising flag and the beacon as they were; only a lost
      // controller is reported, as -4.
      return lost_controller ? -4 : 0;
    }
    QV_DMSG(FWK_INFO, "   GAP_LE_Advertising_Disable success.\n");
    Adv_iBeaconLE(stack_id, 0, nullptr, nullptr, nullptr, nullptr);
    adbi_set(e_adbi_advertising, 0);
    return 0;
  }
  if (adbi_get(e_adbi_advertising) == 1) {
    QV_DMSG(FWK_INFO, "%s: To enable Advertisement but currently On. Disable it first.\n", __func__);
    int ret = disable(stack_id, in, &lost_controller);
    if (ret == 0) {
      QV_DMSG(FWK_INFO, "%s: GAP_LE_Advertising_Disable success.\n", __func__);
      adbi_set(e_adbi_advertising, 0);
    } else {
      QV_DMSG(FWK_ERR, "%s: GAP_LE_Advertising_Disable returned %d.\n", __func__, ret);
      // Other failures do not end the call: the flag stays 1 and the set-up goes on, with the
      // enable below left to show whether the controller is still advertising.
      if (lost_controller)
        return FERNWICK_ERROR_COMMAND_FAILED;
    }
  }
  // Adds the no-whitelist bit that adv_camera_status also uses. It is only ever set here, so a bit
  // the caller already put in stays even with a whitelist.
  in.status = static_cast<uint8_t>(in.status | (whitelist ? 0 : 4));
  uint8_t adv[ADV_MAX], rsp[ADV_MAX];
  int adv_len = build_advertising_data(adv, in);
  int rsp_len = build_scan_response(rsp, in);
  BtsAdvParams p{};
  // Short intervals need both the processor on and a connectable advertisement; otherwise the slow
  // pair is used.
  bool fast = adbi_get(e_adbi_processor_on) == 1 && connectable;
  p.interval_min_ms = fast ? 100 : 900;
  p.interval_max_ms = fast ? 200 : 1000;
  p.channel_map = 0x07;
  p.white_list_filter = whitelist != 0;
  p.connectable = connectable != 0;
  if (fast)
    QV_DMSG(FWK_VERBOSE, "%s - using fast interval because processor is ON\n", __func__);
  else if (adbi_get(e_adbi_processor_on) == 1)
    QV_DMSG(FWK_VERBOSE, "%s - using slow interval because processor is ON but non-connectable\n", __func__);
  else
    QV_DMSG(FWK_VERBOSE, "%s - using slow interval because processor is OFF\n", __func__);
  QV_DMSG(FWK_INFO,
          "%s: [%d] CamStatus=0x%02x, Host-Awake=%d, AP-On=%d, Pair=%d, Cent-Role=%d, cam_model=0x%x, "
          "CamCap=0x%02x, Interval=%d-%d\n",
          __func__, 5, in.status, in.status & 1, (in.status >> 1) & 1, (in.status >> 2) & 1,
          (in.status >> 3) & 1, in.model, adv_len >= 15 ? adv[14] : 0, p.interval_min_ms, p.interval_max_ms);
  // Pairing is open only without a whitelist, in step with status bit 4 above.
  int pair_mode = whitelist ? 0 : 1;
  int ret = bts_le_set_pairability(stack_id, pair_mode);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - GAP_LE_Set_Pairability_Mode error: %d\n", __func__, ret);
    // Any other pairability error is only logged and advertising still starts.
    if (lost(ret, in))
      return FERNWICK_ERROR_COMMAND_FAILED;
  } else {
    QV_DMSG(FWK_VERBOSE, "%s - GAP_LE_Set_Pairability_Mode OK: %d\n", __func__, pair_mode);
  }
  char hex[3 * ADV_MAX + 1];
  if (adv_len >= 0)
    QV_DMSG(FWK_INFO, "%s: pair_mode=%d, FULL AD(L:%d)-> %s\n", __func__, pair_mode, adv_len,
            bt_log_hexstr(hex, sizeof hex, adv, static_cast<size_t>(adv_len)));
  // Both payloads are loaded before the enable; a failure of either ends the call with advertising
  // still off in the database unless the earlier stop failed.
  ret = adv_len < 0 ? -1 : bts_le_set_advertising_data(stack_id, static_cast<uint8_t>(adv_len), adv);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "   GAP_LE_Set_Advertising_Data(dtAdvertising) returned %d.\n", ret);
    lost(ret, in);
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  const char* name = in.device_name != nullptr ? in.device_name : "";
  if (std::strlen(name) <= NAME_MAX_ADV)
    QV_DMSG(FWK_INFO, "%s: setting device name in advertising data to %s\n", __func__, name);
  else
    QV_DMSG(FWK_INFO, "%s: setting device short name in advertising data to %.*s\n", __func__, NAME_MAX_ADV,
            name);
  if (rsp_len >= 0)
    QV_DMSG(FWK_INFO, "%s: FULL AD rsp(L:%d)-> %s\n", __func__, rsp_len,
            bt_log_hexstr(hex, sizeof hex, rsp, static_cast<size_t>(rsp_len)));
  ret = rsp_len < 0 ? -1 : bts_le_set_scan_response_data(stack_id, static_cast<uint8_t>(rsp_len), rsp);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "   GAP_LE_Set_Scan_Response_Data() returned %d.\n", ret);
    lost(ret, in);
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  int first = bts_le_advertising_enable(stack_id, &p);
  if (first == 0) {
    QV_DMSG(FWK_INFO, "%s: GAP_LE_Advertising_Enable success. Connectable=%d\n", __func__, connectable);
    adbi_set(e_adbi_advertising, 1);
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: GAP_LE_Advertising_Enable (connectable=%d) returned %d.\n", __func__,
            connectable, first);
    if (first == -66) {
      // The controller still advertised: stop it once and start again.
      int d = bts_le_advertising_disable(stack_id);
      if (d == 0)
        QV_DMSG(FWK_INFO, "%s: Retry: Stopping the Adv and GAP_LE_Advertising_Disable returns success.\n",
                __func__);
      else
        QV_DMSG(FWK_ERR, "%s: Retry: Stopping the Adv and GAP_LE_Advertising_Disable returned err=%d.\n",
                __func__, d);
      // Tried once, whatever the stop returned. The result is kept apart from first, which still
      // holds -66.
      int again = bts_le_advertising_enable(stack_id, &p);
      if (again == 0) {
        QV_DMSG(FWK_INFO, "%s: Retry: GAP_LE_Advertising_Enable success. Connectable=%d\n", __func__,
                connectable);
        adbi_set(e_adbi_advertising, 1);
      } else {
        QV_DMSG(FWK_ERR, "%s: Retry: Error: GAP_LE_Advertising_Enable (connectable=%d) returned %d.\n",
                __func__, connectable, again);
      }
    }
  }
  uint8_t uuid[16];
  bool non_zero = false;
  if (!beacon_uuid(uuid, &non_zero))
    return first;
  uint32_t major = static_cast<uint32_t>(adbi_get(e_adbi_beacon_major));
  // Low byte first: a major of 0x1234 gives 0x34, 0x12.
  uint8_t major2[2] = {static_cast<uint8_t>(major), static_cast<uint8_t>(major >> 8)};
  // The minor number carries live state, the status byte and the bv state, so the beacon shows a
  // change only after this function runs again.
  uint8_t minor2[2] = {in.status, static_cast<uint8_t>(adbi_get(e_adbi_bv_state))};
  int enable = adbi_get(e_adbi_beacon_enable) != 0 ? 1 : 0;
  // A UUID of all zeros keeps the beacon off even when it is enabled; the call below then stops
  // one that was started earlier.
  int activate = on && enable && non_zero ? 1 : 0;
  if (!activate)
    QV_DMSG(FWK_INFO,
            "%s: INFO: iBeacon ibeacon_activate(%d) = enable(%d) && CSI_iBEACON_EN(%d) && "
            "is_UUID_non_zero(%d) \n",
            __func__, activate, on, enable, non_zero ? 1 : 0);
  ret = Adv_iBeaconLE(stack_id, activate, uuid, major2, minor2, in.beacon_addr);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: Adv_iBeaconLE ret:%d\n", __func__, ret);
  return ret;
}
