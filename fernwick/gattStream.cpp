/*
 * Reads a stream record's head to give its name for the log, its full length and a last byte fit
 * for logging, without keeping state or changing the record.
 */
#include "gattStream.h"

#include <cstring>

#include "cmFrag.h"
#include "qvSecret.h"

const char* gss_event_name(int event_type) {
  switch (event_type) {
    case QV_GATT_STREAM_EVENT_TYPE_Conn:
      return "Connect";
    case QV_GATT_STREAM_EVENT_TYPE_Disconn:
      return "Disconnect";
    case QV_GATT_STREAM_EVENT_TYPE_Data:
      return "Data";
    case QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC:
      return "Notify_CCC";
    case QV_GATT_STREAM_EVENT_TYPE_Conn_On:
      return "Connect_On";
    default:
      return "Unknown event_type";
  }
}

// Fixed-size records return their size even if len is smaller, so the caller must compare the two.
int gss_record_len(const uint8_t* rec, int len) {
  if (rec == nullptr || len < 1)
    return -1;
  switch (rec[0]) {
    case QV_GATT_STREAM_EVENT_TYPE_Conn:
      return GSS_CONN_LEN;
    case QV_GATT_STREAM_EVENT_TYPE_Disconn:
      return GSS_DISCONN_LEN;
    case QV_GATT_STREAM_EVENT_TYPE_Data:
      return len < GSS_HEAD ? -1 : GSS_HEAD + rec[6];
    case QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC:
      return GSS_HEAD;
    case QV_GATT_STREAM_EVENT_TYPE_Long_Data:
      // The length is little-endian: bytes 0x2C 0x01 mean 300, so the result is 308.
      return len < GSS_LONG_HEAD ? -1 : GSS_LONG_HEAD + (rec[6] | rec[7] << 8);
    case QV_GATT_STREAM_EVENT_TYPE_Conn_On:
      return GSS_CONN_ON_LEN;
    case QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send:
      return 1;
    default:
      return -1;
  }
}

int gss_log_last_byte(const uint8_t* rec, int len) {
  uint8_t copy[GSS_LONG_HEAD + CMS_REASM_SIZE];
  // Null, empty or oversized input shows as masked.
  if (rec == nullptr || len <= 0 || len > static_cast<int>(sizeof copy))
    return '*';
  // Masking works on a copy, so the caller's record keeps its data.
  std::memcpy(copy, rec, static_cast<size_t>(len));
  qvMaskGattRecord(copy, len);
  return copy[len - 1];
}
