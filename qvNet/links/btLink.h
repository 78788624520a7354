// The link to the Bluetooth side through the Bluetooth manager's inbox
// "/to_ble", and the reset notices of both radios that pass the network
// manager.
//
// Commands, category 14 from "/to_qvnet" to "/to_ble" (TLV_CMD, TLV_CMDARG,
// further elements, TLV_SRC, TLV_DST, end marker):
//   "BP"  empty                   start app pairing as the peripheral
//   "BD"  empty                   start sensor pairing
//   "BX"  {code}                  end the pairing (BxCode)
//   "BI"  {AP, RC, Bluetooth request, paired-or-sensor flag}, then the
//         elements 'J' "ssidprimary", 'K' "passphrase", 'H' "rcssid" and
//         'I' "rcmacadd" of "User Configuration" (empty when absent)
//   "DB"  {debug level, debug mask}, u32 little-endian each
//
// Notices and answers (handlers with the router's signature):
//   "BD" answer (15)       logged as ACK or NAK
//   "BE" (12, 14, 18)      a central connected: BT_CONNECTS
//   "PZ" (12, 14, 18)      pairing result: 1 BT_PAIR_SUCCESS (and AP_KX7_OK
//                          unless the model pairs the app itself), else
//                          BT_PAIR_FAIL
//   "BA" (12, 14, 18)      activity: 1 bit 13 set, bit 29 clear; 2 bits 13,
//                          29 and 54 set; else bits 13 and 29 clear
//   "RB", "RR" (0, 1, 10)  counted, forwarded to the camera
//   "RB" answer (3, 7, 11) NETW_WANTS_BT_OFF and the menu event, forwarded
//   "WW" (12, 14, 18)      with Wi-Fi enabled: MENU_OFF and the menu event
// The menu event is the one the wireless enable and mode restore.
// Main thread only.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"

enum BxCode : uint8_t {
  BX_PAIR_CANCEL_TURN_OFF = 0,
  BX_PAIR_CANCEL_LEAVE_ON = 1,
  BX_PAIR_UNUSED = 2,
  BX_PAIR_PERIPHERAL_DONE = 3,
  BX_END = 4,
};

// Senders: NET_SENT or the failure (logged; the daemon goes on).
int BTsendBP();
int BTsendBD();
int BTsendBX(uint8_t code);
// The three requests of the menu machines (IFMODES values).
int BTsendBI(uint8_t rc_request, uint8_t ap_request, uint8_t bt_request);
int BTsendDB();

int BTrspBD(uint8_t* msg, int len, int cap, int row);
int BTsetBE(uint8_t* msg, int len, int cap, int row);
int BTsetPZ(uint8_t* msg, int len, int cap, int row);
int BTsetBA(uint8_t* msg, int len, int cap, int row);
int BTfwdRB(uint8_t* msg, int len, int cap, int row);
int ATfwdRR(uint8_t* msg, int len, int cap, int row);
int BTrspRB(uint8_t* msg, int len, int cap, int row);
int ATsetWW(uint8_t* msg, int len, int cap, int row);

// White-listed Bluetooth sensors (from CSI_BT_NUM_WHITELISTED_SENSORS), for
// the flag byte of "BI".
void set_bt_sensor_count(uint8_t count);
uint8_t bt_sensor_count();
