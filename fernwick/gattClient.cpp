/*
 * Translates between stream records and GATT traffic on links where the peer holds the
 * characteristics. Outgoing records are resolved to an attribute handle through the link's profile
 * in the connection manager and written; a write the stack has no room for goes into a ring, which
 * a later TxQ_Can_Send record drains. Peer events travel the other way: they are packed into
 * records in local buffers and handed to hooks.from_ble. init_gatt_client must come before
 * start_gatt_client, which needs the connection manager and routes its discovery results to
 * service_disc_ind. No lock guards the ring or its counters.
 */
#include "gattClient.h"

#include <algorithm>
#include <cstring>

#include "fwkDmsg.h"
#include "fwkLog.h"
#include "gattStream.h"
#include "qvLog.h"

namespace {

// The first entry mapped to the stream wins, CCC entries included; the CCC writes of
// service_disc_ind depend on that. Returns 0 for an unmapped stream, which works as a miss because
// ATT reserves handle 0 as invalid.
uint16_t find_handle(const ConnEntry& e, uint16_t stream) {
  for (const ServiceMap& s : e.profile)
    for (int i = 0; i < s.attr_num && i < QV_STR_ID_MAX; ++i)
      if (s.attr[i].mapped_id == stream)
        return s.attr[i].handle;
  return 0;
}

// Reverse lookup for notifications. CCC entries are skipped because a notification carries the
// handle of a value, not of its configuration descriptor. A miss is -1, so stream 0 remains usable
// as a result.
int find_stream(const ConnEntry& e, uint16_t handle) {
  for (const ServiceMap& s : e.profile)
    for (int i = 0; i < s.attr_num && i < QV_STR_ID_MAX; ++i)
      if (s.attr[i].handle == handle && !(s.attr[i].type & ATTR_TYPE_CCC))
        return s.attr[i].mapped_id;
  return -1;
}

// rec points into the caller's stack frame, so a hook that needs the bytes after it returns has to
// copy them. The hook's own result is ignored.
void deliver(GattClient* c, uint8_t* rec, int len) {
  if (!c->hooks.from_ble) {
    QV_DMSG(FWK_ERR, "%s: Warn: Gatt Client is already stopped. Cannot send notifications up.\n", __func__);
    return;
  }
  c->hooks.from_ble(rec, len);
}

}  // namespace

// Leaves the hooks alone, so they may be set before or after. The ring is not cleared: with
// pending at 0, no old slot is read.
void init_gatt_client(GattClient* c, unsigned stack_id, ConnMgr* mgr) {
  c->stack_id = stack_id;
  c->conn_mgr = mgr;
  c->pending = 0;
  c->write_index = 0;
}

int start_gatt_client(GattClient* c) {
  if (c->conn_mgr == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Register_Gatt_Client returned: %d\n", __func__, -1);
    return -1;
  }
  // The lambda keeps the bare pointer c, so the client must stay alive and in place until
  // stop_gatt_client replaces the callback.
  ble_conn_mgr_reg_serv_disc_ind(c->conn_mgr, [c](int idx, int status) { service_disc_ind(c, idx, status); });
  QV_DMSG(FWK_INFO, "%s: returns =%d\n", __func__, 0);
  return 0;
}

void stop_gatt_client(GattClient* c) {
  if (c->conn_mgr != nullptr)
    ble_conn_mgr_reg_serv_disc_ind(c->conn_mgr, nullptr);
}

int find_list_index(GattClient* c, uint32_t conn_id) {
  int idx = c->conn_mgr ? ble_conn_mgr_find_by_conn_id(c->conn_mgr, conn_id) : -1;
  if (idx < 0)
    QV_DMSG(FWK_ERR, "%s: Error: Cannot find list index for conn_id=%u\n", __func__, conn_id);
  return idx;
}

// Returns 1 only when the stack's buffer is full, which asks the caller to keep the record. Every
// other failure (bad record, unknown link, unmapped stream, other stack error) is logged or
// ignored and returns 0, so such a record is dropped rather than retried.
int send_write_pkt(GattClient* c, const uint8_t* rec, int len) {
  if (len < GSS_HEAD || rec[0] != QV_GATT_STREAM_EVENT_TYPE_Data) {
    QV_DMSG(FWK_ERR, "%s: Error: not a Data record\n", __func__);
    return 0;
  }
  uint32_t conn_id = gss_conn_id(rec);
  uint8_t stream = rec[5];
  // Takes the smaller of the length byte and the bytes really present. A replay from the ring
  // passes the whole slot size as len, so there it is rec[6] that keeps the padding out of the
  // write.
  int data_len = std::min<int>(rec[6], len - GSS_HEAD);
  int idx = find_list_index(c, conn_id);
  if (idx < 0)
    return 0;
  const ConnEntry& e = c->conn_mgr->conn_list[idx];
  uint16_t handle = find_handle(e, stream);
  if (handle == 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: no attribute handle. conn_id=%u, stream_id=%d\n", __func__, conn_id, stream);
    return 0;
  }
  if (data_len <= 0)
    return 0;
  QV_DMSG(FWK_VERBOSE, "%s: called, conn_id=%u, stream_id=%d, data_len=%d, attrib_handle=%d\n", __func__,
          conn_id, stream, data_len, handle);
  int ret = e.requireWwRsp ? bts_gatt_write_request(c->stack_id, conn_id, handle,
                                                    static_cast<uint16_t>(data_len), rec + GSS_HEAD)
                           : bts_gatt_write_without_response(c->stack_id, conn_id, handle,
                                                             static_cast<uint16_t>(data_len), rec + GSS_HEAD);
  if (ret > 0) {
    static BtLogThrottle throttle;
    bt_log_throttled(&throttle,
                     "%s: GATT_Write_Request Success. ret=%d! BluetoothStackID=%u, attrib_handle=%d",
                     __func__, ret, c->stack_id, handle);
    return 0;
  }
  // The one error that clears up by itself, once the stack has sent some of its backlog; hence the
  // separate return value.
  if (ret == BTS_ERROR_INSUFFICIENT_BUFFER_SPACE) {
    QV_DMSG(
        FWK_ERR,
        "%s: Error: GATT_Write_Request, ret=BTPS_ERROR_INSUFFICIENT_BUFFER_SPACE(%d)! BluetoothStackID=%u, "
        "attrib_handle=%d\n",
        __func__, ret, c->stack_id, handle);
    return 1;
  }
  QV_DMSG(FWK_ERR, "%s: Error: GATT_Write_Request, ret=%d! BluetoothStackID=%u, attrib_handle=%d\n", __func__,
          ret, c->stack_id, handle);
  return 0;
}

// On return *pending holds the number of waiting writes. It stays -1 for an empty record or an
// unknown type; when the ring is full, the new record is lost and the call returns -1 with the
// count still reported.
int gatt_client_send_packet(GattClient* c, const uint8_t* rec, int len, int* pending) {
  *pending = -1;
  if (len < 1)
    return -1;
  if (rec[0] == QV_GATT_STREAM_EVENT_TYPE_Data) {
    if (send_write_pkt(c, rec, len) == 1) {
      if (c->pending >= GATT_PENDING_MAX) {
        QV_DMSG(FWK_ERR, "gatt_client_queue_tx_data_packet: Error: Out of Pending Packet Q. Num=%d.\n",
                c->pending);
        *pending = c->pending;
        return -1;
      }
      uint8_t* slot = c->ring[c->write_index];
      // The slot may hold an older, longer record; clearing it keeps those bytes out of the
      // replay. Records longer than a slot are cut to its size.
      std::memset(slot, 0, GATT_PENDING_SLOT);
      std::memcpy(slot, rec, static_cast<size_t>(std::min(len, GATT_PENDING_SLOT)));
      c->write_index = (c->write_index + 1) % GATT_PENDING_MAX;
      c->pending++;
    }
  } else if (rec[0] == QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send) {
    while (c->pending > 0) {
      // The oldest record lies pending slots behind write_index; adding GATT_PENDING_MAX keeps the
      // difference from going negative. With five slots, write_index 2 and pending 3, this gives
      // (2 + 5 - 3) % 5 = 4, so slots 4, 0 and 1 are sent in that order.
      int idx = (c->write_index + GATT_PENDING_MAX - c->pending) % GATT_PENDING_MAX;
      if (send_write_pkt(c, c->ring[idx], GATT_PENDING_SLOT) == 1) {
        QV_DMSG(FWK_VERBOSE,
                "gatt_client_send_queued_packets: Tx queue is full. Send later. num_pend_pkts=%d\n",
                c->pending);
        // The count is unchanged, so the same record is tried first at the next TxQ_Can_Send and
        // the queued order is kept.
        break;
      }
      // Also reached when the write failed for a reason other than a full buffer, for example
      // because the link is gone; otherwise one such record would block the ring for good.
      c->pending--;
    }
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: unknown event_type=%d\n", __func__, rec[0]);
    return -1;
  }
  *pending = c->pending;
  return 0;
}

void gatt_client_send_notification(GattClient* c, const BtsGattConnEvent* ev) {
  if (c == nullptr || ev == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Bad Params. pGattClient=%p, notif_data=%p\n", __func__,
            static_cast<void*>(c), static_cast<const void*>(ev));
    return;
  }
  int idx = c->conn_mgr ? ble_conn_mgr_find_by_conn_id(c->conn_mgr, ev->conn_id) : -1;
  if (idx < 0) {
    QV_DMSG(FWK_ERR, "%s: Error: Cannot find list_idx with connID=%u\n", __func__, ev->conn_id);
    return;
  }
  int stream = find_stream(c->conn_mgr->conn_list[idx], ev->handle);
  if (stream < 0) {
    QV_DMSG(FWK_ERR, "%s:Not found stream id from AttributeHandle=%d\n", __func__, ev->handle);
    return;
  }
  uint8_t rec[QV_BLE_MSGQ_MAX_BUF_SIZE] = {};
  // A value too long for one queue message is cut to what fits behind the header.
  int n = std::min<int>(ev->value_length, QV_BLE_MSGQ_MAX_BUF_SIZE - GSS_HEAD);
  // A null value still produces a record, with length 0.
  if (ev->value == nullptr)
    n = 0;
  rec[0] = QV_GATT_STREAM_EVENT_TYPE_Data;
  gss_set_conn_id(rec, ev->conn_id);
  rec[5] = static_cast<uint8_t>(stream);
  rec[6] = static_cast<uint8_t>(n);
  if (n > 0)
    std::memcpy(rec + GSS_HEAD, ev->value, static_cast<size_t>(n));
  deliver(c, rec, n + GSS_HEAD);
}

// The stack hands back the registered pointer as param; the stack id check keeps events of another
// stack instance from reaching this client. Event types other than connection and disconnection
// are only logged.
void QV_GATT_Client_EventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param) {
  if (stack_id == 0 || ev == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: BluetoothStackID==%u or GATT_ClientEventData==%p\n", __func__, stack_id,
            static_cast<const void*>(ev));
    return;
  }
  auto* c = static_cast<GattClient*>(param);
  if (c == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Invalid CallbackParameter\n", __func__);
    return;
  }
  if (stack_id != c->stack_id) {
    QV_DMSG(FWK_ERR, "%s: Error: Inconsistent BT Stack ID. pGattClient=%u, param=%u\n", __func__, c->stack_id,
            stack_id);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: Event_Data_Type=%d\n", __func__, ev->type);
  // Sized for the Conn record; a disconnection passes on only its first GSS_DISCONN_LEN bytes.
  uint8_t rec[GSS_CONN_LEN] = {};
  if (ev->type == BTS_GATT_DEVICE_CONNECTION) {
    rec[0] = QV_GATT_STREAM_EVENT_TYPE_Conn;
    gss_set_conn_id(rec, ev->conn_id);
    std::memcpy(rec + 5, ev->addr, 6);
    rec[11] = static_cast<uint8_t>(ev->mtu);
    deliver(c, rec, GSS_CONN_LEN);
  } else if (ev->type == BTS_GATT_DEVICE_DISCONNECTION) {
    rec[0] = QV_GATT_STREAM_EVENT_TYPE_Disconn;
    gss_set_conn_id(rec, ev->conn_id);
    std::memcpy(rec + 5, ev->addr, 6);
    const uint8_t* a = ev->addr;
    QV_DMSG(FWK_INFO,
            "%s: etGATT_Server_Device_Disconnection: mac addr=0x%02X%02X%02X%02X%02X%02X, pkt len=%d\n",
            __func__, a[5], a[4], a[3], a[2], a[1], a[0], GSS_DISCONN_LEN);
    deliver(c, rec, GSS_DISCONN_LEN);
  }
}

// Runs through the callback set by start_gatt_client. A failed discovery leaves the link's CCCs
// untouched.
void service_disc_ind(GattClient* c, int list_idx, int status) {
  if (list_idx < 0 || list_idx >= MAX_NUM_CONNECTED_PEER || c->conn_mgr == nullptr)
    return;
  const ConnEntry& e = c->conn_mgr->conn_list[list_idx];
  QV_DMSG(FWK_INFO, "%s: list_idx=%d, conn_id=%d, status=%d\n", __func__, list_idx, e.conn_id, status);
  if (status != 0) {
    QV_DMSG(FWK_ERR, "%s: Service Discovery Failed, status=%d\n", __func__, status);
    return;
  }
  for (const ServiceMap& s : e.profile) {
    for (int i = 0; i < s.attr_num && i < QV_STR_ID_MAX; ++i) {
      const AttrEntry& a = s.attr[i];
      if (!(a.type & ATTR_TYPE_CCC))
        continue;
      QV_DMSG(FWK_INFO, "%s: For Stream ID=%d, AttributeHandle=%d, conn_id=%d\n", __func__, a.mapped_id,
              a.handle, e.conn_id);
      QV_DMSG(FWK_INFO, "%s: Enable the CCC for srteam id=%d\n", __func__, a.mapped_id);
      // Builds an ordinary Data record so that send_write_pkt does the handle lookup. The payload
      // 01 00 is the value 0x0001, low byte first, which enables notifications.
      uint8_t rec[GSS_HEAD + 2] = {QV_GATT_STREAM_EVENT_TYPE_Data};
      gss_set_conn_id(rec, static_cast<uint32_t>(e.conn_id));
      rec[5] = static_cast<uint8_t>(a.mapped_id);
      rec[6] = 2;
      rec[7] = 1;
      rec[8] = 0;
      // The CCC is the first entry mapped to its stream.
      if (send_write_pkt(c, rec, sizeof rec) == 1)
        QV_DMSG(FWK_ERR, "%s: ERR: unable to send CCC since TxQ is full. Unable to enable this CCC\n",
                __func__);
    }
  }
}
