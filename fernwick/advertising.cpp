#include "advertising.h"

#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "btstack.h"
#include "gattServer.h"
#include "qvLog.h"

namespace {

constexpr int LOG_ERR = 8;
constexpr int LOG_INFO = 16;
constexpr int NAME_MAX_ADV = 10;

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
  std::memset(out, 0, static_cast<size_t>(n));
  size_t len = text ? std::strlen(text) : 0;
  if (len < static_cast<size_t>(2 * n))
    return;
  const char* p = text + len - 2 * n;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(hex_digit(p[2 * i]) << 4 | hex_digit(p[2 * i + 1]));
}

}  // namespace

int adv_flags_block(uint8_t* out, int left, uint8_t mode) {
  if (left < 3)
    return -1;
  out[0] = 0x02;
  out[1] = 0x01;
  out[2] = mode == 2 ? 0x02 : mode == 1 ? 0x01 : 0x00;
  return 3;
}

int adv_uuid_block(uint8_t* out, int left) {
  if (left < 4)
    return -1;
  out[0] = 0x03;
  out[1] = 0x02;
  out[2] = static_cast<uint8_t>(QV_SERVICE_UUID16);
  out[3] = static_cast<uint8_t>(QV_SERVICE_UUID16 >> 8);
  return 4;
}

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

int build_advertising_data(uint8_t out[ADV_MAX], const AdvInputs& in) {
  std::memset(out, 0, ADV_MAX);
  int n = adv_flags_block(out, ADV_MAX, in.discoverable_mode);
  n += adv_uuid_block(out + n, ADV_MAX - n);
  int m = adv_manufacturer_block(out + n, ADV_MAX - n, in);
  return m < 0 ? -1 : n + m;
}

int build_scan_response(uint8_t out[ADV_MAX], const AdvInputs& in) {
  std::memset(out, 0, ADV_MAX);
  int n = adv_name_block(out, ADV_MAX, in.device_name);
  if (n < 0)
    return -1;
  int m = adv_service_data_block(out + n, ADV_MAX - n, in.wifi_mac, in.serial);
  return m < 0 ? -1 : n + m;
}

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

int AdvertiseLE(unsigned stack_id, int on, int whitelist, int connectable, AdvInputs in) {
  if (stack_id == 0) {
    QV_DMSG(LOG_ERR, "%s: Error: invalid BluetoothStackID = 0\n", __func__);
    return 0;
  }
  if (!on || adbi_get(e_adbi_advertising) == 1) {
    if (!on && adbi_get(e_adbi_advertising) == 0)
      QV_DMSG(LOG_INFO, "%s: Note: To disable advertisement but it is already off.\n", __func__);
    int ret = bts_le_advertising_disable(stack_id);
    if (ret == 0)
      adbi_set(e_adbi_advertising, 0);
    else
      QV_DMSG(LOG_ERR, "   GAP_LE_Advertising_Disable returned %d.\n", ret);
    if (!on)
      return 0;
  }
  in.status = static_cast<uint8_t>(in.status | (whitelist ? 0 : 4));
  uint8_t adv[ADV_MAX], rsp[ADV_MAX];
  int adv_len = build_advertising_data(adv, in);
  int rsp_len = build_scan_response(rsp, in);
  BtsAdvParams p{};
  bool fast = adbi_get(e_adbi_processor_on) == 1 && connectable;
  p.interval_min_ms = fast ? 100 : 900;
  p.interval_max_ms = fast ? 200 : 1000;
  p.channel_map = 0x07;
  p.white_list_filter = whitelist != 0;
  p.connectable = connectable != 0;
  QV_DMSG(LOG_INFO, "%s: [%d] CamStatus=0x%02x, cam_model=0x%x, Interval=%d-%d\n", __func__, 5, in.status,
          in.model, p.interval_min_ms, p.interval_max_ms);
  bts_le_set_pairability(stack_id, whitelist ? 0 : 1);
  if (adv_len < 0 || bts_le_set_advertising_data(stack_id, static_cast<uint8_t>(adv_len), adv) != 0) {
    QV_DMSG(LOG_ERR, "   GAP_LE_Set_Advertising_Data(dtAdvertising) returned error.\n");
    return -4;
  }
  if (rsp_len < 0 || bts_le_set_scan_response_data(stack_id, static_cast<uint8_t>(rsp_len), rsp) != 0) {
    QV_DMSG(LOG_ERR, "   GAP_LE_Set_Scan_Response_Data() returned error.\n");
    return -4;
  }
  int ret = bts_le_advertising_enable(stack_id, &p);
  if (ret == 0) {
    QV_DMSG(LOG_INFO, "%s: GAP_LE_Advertising_Enable success. Connectable=%d\n", __func__, connectable);
    adbi_set(e_adbi_advertising, 1);
  } else {
    QV_DMSG(LOG_ERR, "%s: Error: GAP_LE_Advertising_Enable (connectable=%d) returned %d.\n", __func__,
            connectable, ret);
  }
  return ret;
}
