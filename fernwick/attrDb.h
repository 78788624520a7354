// The daemon's live values shared between the main thread and the host
// stack's callback threads: 19 integers and 8 strings of at most 50
// characters, each set under its own reader-writer lock. No call holds a
// lock while calling out.
#pragma once

#include <cstddef>
#include <cstdint>

enum AdbInt : int {
  e_adbi_ap_state = 0,
  e_adbi_host_awake,
  e_adbi_processor_on,
  e_adbi_connected,
  e_adbi_le_bonded,
  e_adbi_le_encrypted,
  e_adbi_fixed_passkey,
  e_adbi_wifi_passkey,
  e_adbi_battery_level,
  e_adbi_sleep,
  e_adbi_disconn_indicated,
  e_adbi_conn_indicated,
  e_adbi_encrypt_indicated,
  e_adbi_find_slaves,
  e_adbi_just_works,
  e_adbi_advertising,
  e_adbi_beacon_enable,
  e_adbi_bv_state,
  e_adbi_beacon_major,
  e_adbi_invalid,
};

enum AdbStr : int {
  e_adbs_ssid = 0,
  e_adbs_new_ssid,
  e_adbs_password,
  e_adbs_new_password,
  e_adbs_firmware_version,
  e_adbs_model_number,
  e_adbs_http_password,
  e_adbs_beacon_uuid,
  e_adbs_invalid,
};

constexpr int ADBS_MAX_LEN = 50;

// 0, or -1 when already initialised (values kept) or a lock fails.
int adb_init();
// 0, or -1 when not initialised.
int adb_deinit();
// 0 when not initialised or the id is out of range.
uint32_t adbi_get(int id);
void adbi_set(int id, uint32_t value);
// Copies at most size - 1 characters (and at most 50) and a zero: 0, -1 for
// a bad id, destination or state, -2 when the value was cut.
int adbs_get(int id, char* dst, size_t size);
// 0, or -1 for a bad id, source or state, or a length over 50 (value kept).
int adbs_set(int id, const char* src, size_t len);
// strcmp order of two strings; -1 when not initialised or an id is bad.
int adbs_cmp(int id1, int id2);
// The values Bluetooth start-up writes after adb_init.
void adb_set_defaults();
