// The 88-byte record exchanged with the Bluetooth daemon on "/Mq_to_BleSdk"
// and "/Mq_to_Fernwick": byte 0 event, bytes 1-4 connection id (i32,
// little-endian), byte 5 stream id (CCC attribute of a CCC record, first
// address byte of a connect), byte 6 data length (CCC value), data from 7.
// A connect carries the peer address in bytes 5-10 and its kind in byte 12.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "qvByteOrder.h"

constexpr int kGattRecordSize = 88;
constexpr int kGattDataOffset = 7;
constexpr int kGattMaxData = 20;

enum GattEvent : uint8_t {
  kGattConnect = 0,
  kGattDisconnect = 1,
  kGattData = 2,
  kGattCcc = 3,
  kGattCccCentral = 5,
  kGattDebug = 128,
};

using GattRecord = std::array<uint8_t, kGattRecordSize>;

inline int32_t gattConnectionId(const GattRecord& r) {
  return int32_t(qv_load_le32(r.data() + 1));
}
inline void gattSetConnectionId(GattRecord& r, int32_t id) {
  qv_store_le32(r.data() + 1, uint32_t(id));
}
// The debug record: bytes 4-7 the command, 8-11 the level (i32, little-endian).
inline int32_t gattLe32(const GattRecord& r, int offset) {
  return int32_t(qv_load_le32(r.data() + offset));
}
