// Pairing with the phone app (Wi-Fi key exchange or BLE), a Wi-Fi remote
// control or Bluetooth sensors.
//
// "PD" {u8 -, u8 type} starts a pairing (one at a time) and names the
// mailbox that receives the answer (element 0x4F, else TLV_SRC); "PX"
// cancels; the outcome goes to the camera as "PZ" {status, wifi enable,
// wifi mode, type} (status 1 started, 2 aborted, 3 cancelled, 4 succeeded).
// An app pairing over Bluetooth is answered once the Bluetooth side reports
// its PINs ("BP" answer): the "PD" answer {0, PIN big-endian} in category
// 11. The app ends the pairing with "KX" (Wi-Fi) or the protobuf pairing
// finish (BLE). Main thread only.
#pragma once

#include <cstdint>

enum PairType : uint8_t {
  PAIR_NONE = 0,
  PAIR_APP = 1,
  PAIR_RC = 2,
  PAIR_SENSOR = 3,
};

enum PairStatus : uint8_t {
  PAIR_STARTED = 1,
  PAIR_ABORTED = 2,
  PAIR_CANCELLED = 3,
  PAIR_SUCCEEDED = 4,
};

// Handlers of the router (netRouter.h).
int KQsetPD(uint8_t* msg, int len, int cap, int row);
int KQsetPX(uint8_t* msg, int len, int cap, int row);
int BTrspBP(uint8_t* msg, int len, int cap, int row);
int KQsetKX(uint8_t* msg, int len, int cap, int row);

// Protobuf pairing finish (wireless_management.RequestPairingFinish):
// writes the packed generic.ResponseGeneric into out (cap bytes) and
// returns its length, or -1 when it does not fit.
int PRBsetKX(const uint8_t* request, int len, uint8_t* out, int cap);

// Reports a pairing status to the camera and ends the current pairing.
int RTsendPZ(uint8_t status);
// Answers the stored "PD" requester: {status} or {status, PIN big-endian}.
int RTsendPDrsp(uint8_t status, int pin_len, uint32_t pin);

// Records a Bluetooth app pairing ("ble_pair") or a network pairing
// ("net_pair", status bit 2, MENU_ON_NETWORK) in the configuration.
void ble_pair();
void net_pair();
// Smart menu: the low byte of "smart_menu" unless "smart_menu_classic" is
// 1; sets status bit 4 by the result.
int smart_menu_check();

uint8_t pair_type();
// The kind of the current pairing, as the wireless settings report it.
uint8_t get_pair_kind();
const char* pair_type_name(uint8_t type);
// The PIN reported to the app ("key"), and the app PIN of the last "BP" answer.
uint32_t pair_key();
void pair_set_key(uint32_t key);
uint32_t pair_app_pin();
const char* pair_requester();

// No pairing, no requester, PINs 0 (tests).
void pairing_reset();
