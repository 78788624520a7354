// The GATT stream record exchanged with the BLE command daemon on
// "/Mq_to_BleSdk" and "/Mq_to_Fernwick", and with the Bluetooth manager
// inside "BQ" messages. Packed, little-endian:
//   0 event_type, 1-4 conn_id, 5 stream_id, 6 data_len, 7.. data
// A mailbox message carries at most QV_BLE_MSGQ_MAX_BUF_SIZE bytes; only the
// used length is sent and a reader takes whatever length arrives.
#pragma once

#include <cstdint>

#include "qvByteOrder.h"
#include "qvMailboxes.h"

constexpr int QV_BLE_MSGQ_MAX_BUF_SIZE = 88;
constexpr long QV_BLE_MSGQ_DEPTH = 100;

enum GattStreamEvent : uint8_t {
  QV_GATT_STREAM_EVENT_TYPE_Conn = 0,
  QV_GATT_STREAM_EVENT_TYPE_Disconn = 1,
  QV_GATT_STREAM_EVENT_TYPE_Data = 2,
  QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC = 3,
  QV_GATT_STREAM_EVENT_TYPE_Long_Data = 4,
  QV_GATT_STREAM_EVENT_TYPE_Conn_On = 5,
  QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send = 128,
};

constexpr int GSS_HEAD = 7;       // head of a Data record
constexpr int GSS_LONG_HEAD = 8;  // head of a Long_Data record
constexpr int GSS_CONN_LEN = 13;  // Conn record: address 5-10, MTU 11, device type 12
constexpr int GSS_DISCONN_LEN = 11;
constexpr int GSS_CONN_ON_LEN = 45;
constexpr int GSS_LAST_CONTROL_STREAM = 20;  // streams above belong to camera management

inline uint32_t gss_conn_id(const uint8_t* rec) {
  return qv_load_le32(rec + 1);
}
inline void gss_set_conn_id(uint8_t* rec, uint32_t id) {
  qv_store_le32(rec + 1, id);
}

// "Connect", "Disconnect", "Data", "Notify_CCC", "Connect_On", else
// "Unknown event_type".
const char* gss_event_name(int event_type);
// The last byte of a record as a log line shows it: a byte of what a peer
// wrote (a phone's request, its password last) as the one mask leaves it
// ('*'); a byte of the record's own head as it is.
int gss_log_last_byte(const uint8_t* rec, int len);
// Length a record of this code must have at least to be complete, read from
// its head (len bytes available); -1 when the head itself is cut or the
// code is unknown.
int gss_record_len(const uint8_t* rec, int len);
