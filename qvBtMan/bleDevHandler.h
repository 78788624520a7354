// The table of BLE peers connected to the camera-management GATT service.
// Each GATT stream record the Bluetooth daemon reports (inside "BQ") goes
// through UpdateStatus, which keeps the table and calls one of three
// callbacks: connection (Conn 0, Disconn 1, Conn_On 5), receive (Data and
// Long_Data) and transmit (records going back to a device). One device at a
// time is the commander, the peer allowed to exchange protobuf requests
// with the camera; it keeps the role until it disconnects.
//
// GATT stream record: [0] event type, [1-4] connection id (i32 LE), then
//   Conn      [5-10] address, [12] device type            13 bytes
//   Disconn   [5-10] address                              11 bytes
//   Data      [5] stream id, [6] length n, data from [7]  7 + n bytes
//   Ntfy_CCC  [6] notifications on                        7 bytes
//   Long_Data [5] stream id, [6-7] length n (LE), data from [8]
//   Conn_On   [5-10] address                              at least 11 bytes
// A record shorter than its type needs is logged and refused (-1).
//
// The handler owns devList (freed by DeinitBLEDevHandler). Main thread only.
#pragma once

#include <cstdint>

constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Conn = 0;
constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Disconn = 1;
constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Data = 2;
constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC = 3;
constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Long_Data = 4;
constexpr uint8_t QV_GATT_STREAM_EVENT_TYPE_Conn_On = 5;

constexpr uint32_t DEV_STATUS_USED = 0x1;
constexpr uint32_t DEV_STATUS_CONNECTED = 0x2;
constexpr uint32_t DEV_STATUS_NOTIFY = 0x4;
constexpr uint32_t DEV_STATUS_COMMANDER = 0x8;

constexpr int BLE_DEV_CAPACITY = 10;

struct BLEDevice {
  int32_t connID;
  uint8_t addr[6];
  uint32_t devStatus;
  uint8_t dev_type;
};

using BLERecvCallback = int (*)(BLEDevice* dev, uint8_t stream, const uint8_t* data, int len);
using BLETxCallback = int (*)(BLEDevice* dev, const uint8_t* record, int len, int slot);
using BLEConnCallback = int (*)(BLEDevice* dev, int type, int connID, const uint8_t* addr);

struct BLEDevHandler {
  BLEDevice* devList;
  int devCapacity;
  BLERecvCallback recv;
  BLETxCallback tx;
  BLEConnCallback conn;
  int devNum;
};

// 0, or -1 for a null handler (or no memory).
int InitBLEDevHandler(BLEDevHandler* h);
int DeinitBLEDevHandler(BLEDevHandler* h);
void SetRecvCallback(BLEDevHandler* h, BLERecvCallback cb);
void SetConnCallback(BLEDevHandler* h, BLEConnCallback cb);
void SetTxCallback(BLEDevHandler* h, BLETxCallback cb);

BLEDevice* FindDevice(BLEDevHandler* h, int32_t connID);
BLEDevice* FindFreeSlot(BLEDevHandler* h);
// -1 null device, else 0 (the record zeroed).
int ClearDevice(BLEDevHandler* h, BLEDevice* dev);
// 0; -1 null handler; -2 null record; -3 connID already used; -4 no free slot.
int AddDevice(BLEDevHandler* h, const BLEDevice* dev);
// 0; -1 null handler; -2 no such device.
int RemoveDevice(BLEDevHandler* h, int32_t connID);
// 0; -1 null handler (or no memory); -10 n below devNum. Above 10 is taken as 10.
int ResizeCapacity(BLEDevHandler* h, int n);
BLEDevice* FindBLECommander(BLEDevHandler* h);
// 0 the device is (now) the commander; -1 another device is; -2 not in the table.
int SetBLECommander(BLEDevHandler* h, const BLEDevice* dev);
// 0 after the transmit callback ran; -1 null handler; -20 no callback;
// -30 no device with the record's connection id (or a record under 5 bytes).
int SendToDevice(BLEDevHandler* h, const uint8_t* record, int len);
// 0, or -1 (see the record table above and the failures of AddDevice,
// RemoveDevice and a missing receive callback).
int UpdateStatus(BLEDevHandler* h, const uint8_t* record, int len);
