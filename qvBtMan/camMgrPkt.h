// Camera-management packets: the whole messages a BLE peer exchanges with
// the camera on the camera-management GATT service, and the GATT stream
// records that carry them between this daemon and the Bluetooth daemon.
//
// Packet, general form (bits 6-5 of byte 0 = 00):
//   [0] bits 4-0 length L   [1] FEATURE_ID   [2] CMD_ID   [3..] payload
// extended form (bits 6-5 = 01):
//   [0] bits 4-0 = bits 12-8 of L   [1] bits 7-0 of L   [2] FEATURE_ID
//   [3] CMD_ID   [4..] payload
// L counts FEATURE_ID, CMD_ID and the payload; bit 7 (continuation) is
// never set in a whole packet; length forms 10 and 11 are invalid.
//
// Record of a packet of n bytes to connection c (stream 23):
//   n <= 255: {2, c (u32 LE), 23, n, packet}          n + 7 bytes
//   n >  255: {4, c (u32 LE), 23, n (u16 LE), packet} n + 8 bytes
//
// Pure functions over caller buffers; they read only the given length.
#pragma once

#include <cstdint>

constexpr uint8_t CAM_MGR_FEATURE_TORVEL = 1;
constexpr uint8_t CAM_MGR_FEATURE_NETWORK = 2;   // "PN"
constexpr uint8_t CAM_MGR_FEATURE_WIRELESS = 3;  // "PB"
constexpr uint8_t CAM_MGR_FEATURE_TEST_SETUP = 240;
constexpr uint8_t CAM_MGR_FEATURE_ECHO = 241;
constexpr uint8_t CAM_MGR_FEATURE_ERROR = 255;

constexpr uint8_t CAM_MGR_STREAM_IN = 21;   // the peer writes
constexpr uint8_t CAM_MGR_STREAM_OUT = 23;  // the camera notifies

// The area packets are built in, and the largest payload it holds.
constexpr int CAM_MGR_PKT_AREA = 1492;
constexpr int CAM_MGR_PAYLOAD_MAX = CAM_MGR_PKT_AREA - 4;
// A whole packet that fits one 20-byte GATT notification uses the general form.
constexpr int CAM_MGR_GATT_MTU = 20;

struct CMSPktInfo {
  int32_t ctx_len;  // always 2: {feature_id, cmd_id} is the TLV_CONTEXT
  uint8_t feature_id;
  uint8_t cmd_id;
  int32_t payload_len;
  const uint8_t* payload;  // inside the packet
};

// 0 valid; -1 continuation flag; -12 length form 10 or 11; -2 general form
// whose length is not 1 + L (also an empty packet); -3 extended form whose
// length is not 2 + L (also one of a single byte).
int CamMgrService_packet_CheckValid(const uint8_t* pkt, int len);
// L of a valid packet, and the offset of its CMD_ID (2 or 3).
int CamMgrService_packet_Length(const uint8_t* pkt, int* cmdOffset);
// 0 with info filled; -1 for an invalid packet or one without a CMD_ID (L < 2).
int Extract_ProtoBuff_from_CMSPkt(CMSPktInfo* info, const uint8_t* pkt, int len);
// Writes the packet into buf; 0, or -1 when n is negative or the packet
// does not fit cap. The payload may already lie at its place in buf.
int CamMgrService_packet_Fill(uint8_t* buf, int cap, int* outLen, uint8_t feature, uint8_t cmd,
                              const uint8_t* payload, int n);
// Writes the record of a packet of n bytes for connection c into rec;
// returns its length, or -1 when it does not fit cap.
int CamMgr_build_record(uint8_t* rec, int cap, int32_t connID, const uint8_t* pkt, int n);
