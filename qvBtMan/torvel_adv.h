// What the Torvel remote's advertising and the camera's scan check share:
// the peer-advertisement UUID that the camera's accessories carry as a
// 16-bit UUID in their UUID list and at the head of their service data
// (AD type 0x16, little-endian), followed by the accessory status (bit 0x04:
// in pairing mode) and capability (bit 0x04: a Torvel) bytes.
#pragma once

#include <cstdint>

constexpr uint16_t TORVEL_PEER_ADV_UUID = 0xFDB3;
constexpr uint8_t TORVEL_ADV_STATUS_PAIRING = 0x04;
constexpr uint8_t TORVEL_ADV_CAP_TORVEL = 0x04;
