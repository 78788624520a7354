// The camera's LE advertising: flags, the control service UUID and a
// manufacturer block with the camera's status, model, capabilities and
// identity hash; the scan response with the device name and a service-data
// block. Builders write into a caller's buffer and return the bytes
// written, or -1 when the block does not fit.
#pragma once

#include <cstdint>
#include <functional>

constexpr uint16_t QV_COMPANY_ID = 0xFFFF;  // company identifier of the manufacturer block
constexpr int ADV_MAX = 31;

struct AdvInputs {
  uint8_t discoverable_mode = 2;
  uint8_t status = 0;  // camera status bits
  uint8_t model = 0;
  uint32_t bt_capability = 0x06;
  uint8_t identity_hash[6] = {};
  uint8_t bv_state = 0;
  const char* device_name = "";
  const char* wifi_mac = "";
  const char* serial = "";
  uint8_t beacon_addr[6] = {};  // own address of the beacon instance
  // A lost controller (-14 from the stack): the chip reset is asked for.
  std::function<void()> fatal_restart;
};

int adv_flags_block(uint8_t* out, int left, uint8_t discoverable_mode);
int adv_uuid_block(uint8_t* out, int left);
int adv_manufacturer_block(uint8_t* out, int left, const AdvInputs& in);
int adv_name_block(uint8_t* out, int left, const char* name);
int adv_service_data_block(uint8_t* out, int left, const char* wifi_mac, const char* serial);
// The whole payloads (23 bytes of advertising data; the scan response).
int build_advertising_data(uint8_t out[ADV_MAX], const AdvInputs& in);
int build_scan_response(uint8_t out[ADV_MAX], const AdvInputs& in);
// Camera status bits from the attribute database and the role.
uint8_t adv_camera_status(bool whitelist, bool central_role);
// Starts (on) or stops advertising, and the beacon with it; 0, -4, or the
// stack's code of a failed enable or beacon start.
int AdvertiseLE(unsigned stack_id, int on, int whitelist, int connectable, AdvInputs in);
// The iBeacon on advertising instance 1 (activate 0 stops it); 0, -1 for a
// missing input, or the stack's code.
int Adv_iBeaconLE(unsigned stack_id, int activate, const uint8_t uuid16[16], const uint8_t major2[2],
                  const uint8_t minor2[2], const uint8_t own_addr[6]);
