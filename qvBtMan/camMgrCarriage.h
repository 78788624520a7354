// The camera-management service of the daemon: the table of connected BLE
// peers (one BLEDevHandler), the dispatch of their packets by feature, and
// the protobuf carriage between the commander device and the network
// manager.
//
//   feature 1      the Torvel accessory's commands (torvel.h)
//   feature 2, 3   protobuf requests: the sender becomes (or must be) the
//                  commander; "PN" (2) or "PB" (3) to "/to_qvnet" with
//                  TLV_CONTEXT {feature, command}
//   feature 240    accepted, nothing done
//   feature 241    the command and payload are sent back to the sender
//   other          refused
// "PN"/"PB" answers and notifications from the network manager are wrapped
// into a packet {context[0] as feature, context[1] as command, TLV_RSPARG}
// for the commander; without a commander or a two-byte context they drop.
// Main thread only.
#pragma once

#include <cstdint>

#include "bleDevHandler.h"

// The daemon's device table; btm_devices_init fills it and registers the
// receive, connection and transmit callbacks below (the transmit callback
// sends each record to the Bluetooth daemon as "BQ").
BLEDevHandler* btm_devices();
int btm_devices_init();

int BLEDeviceRECVCallBack(BLEDevice* dev, uint8_t stream, const uint8_t* data, int len);
int BLEDeviceConnCallBack(BLEDevice* dev, int type, int connID, const uint8_t* addr);

// Builds the packet and its record and hands it to the device with that
// connection id; the result of SendToDevice, or -1 when the packet does not fit.
int send_Cam_Mgmt_Serv_cmd(int32_t connID, uint8_t feature, uint8_t cmd, const uint8_t* payload, int n);

// Router handlers of "PB" and "PN" (both tables); always MSG_DROP.
int BTProtoBuff_fromQVNet(uint8_t* msg, int len, int size, int row);
int BTProtoBuff_fromQVNet_rsp(uint8_t* msg, int len, int size, int row);
