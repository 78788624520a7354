// The manager record and the handlers of the router's tables (other than
// the protobuf rows and the default row).
//
// Commands: BTsetBL (a network-manager client's BL), BTsetFK (the Bluetooth
// daemon's classic link and pairing notices), BTsetBM (its pairing progress
// for the camera), BTsetBQ (a GATT stream record of the camera-management
// service), BTMsetCN (a CSI notification). Replies: BTrspBL, BTrspBM,
// BTrspBQ, BTrspPD, BTrspPX, BTrspYY. Each has the router's handler
// signature and returns a route of btmRouter.h; a handler that answers
// appends TLV_RSPARG to the message first. A message that lacks the element
// a handler needs is logged and dropped. Main thread only.
#pragma once

#include <cstdint>

#include "qvCsiKeys.h"

struct torvel_ctx;

// BL sub-commands this daemon sends or reads the answers of.
constexpr uint8_t BT_GET_CAP = 0x1B;

struct BtMan {
  int sm_timer_fd;
  torvel_ctx* h_torvel;
  uint8_t identity_hash[6];  // from the BT_GET_CAP answer; zero until then
  uint16_t wireless_mode;    // copy of CSI_WIRELESS_MODE
};
extern BtMan* const pBtMan;

// The six bytes of the identity hash.
const uint8_t* btm_get_identity_hash();
// Key CSI_WIRELESS_MODE: its two bytes into dst (len at least 2), 0; any
// other key or a short destination: -1.
int btm_get_csi_var(int key, void* dst, int len);
// "YY" to the camera: voice-control start (action 7) or stop (8).
int appc_narration(int start);
// Sends "BL" {BT_GET_CAP} to the Bluetooth daemon.
int get_bt_capabilities();

int BTsetBL(uint8_t* msg, int len, int size, int row);
int BTsetFK(uint8_t* msg, int len, int size, int row);
int BTsetBM(uint8_t* msg, int len, int size, int row);
int BTsetBQ(uint8_t* msg, int len, int size, int row);
int BTMsetCN(uint8_t* msg, int len, int size, int row);
int BTrspBL(uint8_t* msg, int len, int size, int row);
int BTrspBM(uint8_t* msg, int len, int size, int row);
int BTrspBQ(uint8_t* msg, int len, int size, int row);
int BTrspPD(uint8_t* msg, int len, int size, int row);
int BTrspPX(uint8_t* msg, int len, int size, int row);
int BTrspYY(uint8_t* msg, int len, int size, int row);
