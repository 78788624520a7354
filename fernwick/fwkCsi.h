// CSI traffic of the daemon: one "CR" registration at start, "CN" change
// notices in (values land in the attribute database and a few cached
// words), "CI" writes of the daemon's own Bluetooth state out.
#pragma once

#include <cstdint>
#include <functional>

#include "fwkIf.h"
#include "qvCsiKeys.h"

// Indications for the BLE role machine.
constexpr uint32_t BLE_EVT_UPDATE_DIS = 0x2002;
constexpr uint32_t BLE_EVT_AP_STATE = 0x2003;
constexpr uint32_t BLE_EVT_BEACON = 0x2009;

struct FwkCsi {
  FwkIf* fi = nullptr;
  std::function<void(uint32_t type)> post_ind;
  uint32_t camera_features = 0;
  uint32_t bt_capability = 0x06;  // bit 1 new onboarding flow, bit 2 both LE roles at once
  char pending_ssid[51] = {};
  int pending_ssid_len = -1;  // -1: no half pending
  char pending_pass[51] = {};
  int pending_pass_len = -1;
  uint8_t conn_event_counter = 0;
  uint32_t conn_counter = 0;
};

// Sends the registration of the daemon's keys.
int csi_register(FwkCsi* c);
// Applies one csiStruct {u8 key, u32 length little-endian, value}.
void csi_apply_notice(FwkCsi* c, const uint8_t* rec, int len);
// Writes a CSI value ("CI").
int BTsendCI_event(FwkCsi* c, uint8_t key, uint32_t len, const void* value);
int ble_send_csi_conn_event(FwkCsi* c, const uint8_t addr[6]);
// Forgets a pending name or passphrase half.
void csi_clear_credential_halves(FwkCsi* c);
int csi_conn_count_add(FwkCsi* c);
int csi_conn_count_reset(FwkCsi* c);
