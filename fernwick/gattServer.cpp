/*
 * Translates between the BLE stack's server events and stream records, in both directions.
 * start_gatt_server registers two attribute tables and builds a ServiceMap for each, which ties an
 * attribute offset to a stream id and a CCC state. Events enter through
 * QV_GATT_Server_EventCallback, and connections, value writes and CCC changes go up through the
 * from_ble hook. Data records come down through gatt_server_send_packet, which uses the same maps
 * to notify and parks packets in a ring while the stack's queue is full. init_gatt_server has to
 * run first, because registration and the callback's check both use the stack id it stores.
 */
#include "gattServer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fwkDmsg.h"
#include "fwkErr.h"
#include "fwkLog.h"
#include "qvLog.h"

// Must hold the same bytes as gatt_uuid128 in the header, apart from the id. maker_id compares
// against this copy, so if the two differed, no characteristic would be recognised and the map
// entries would keep stream 0.
const uint8_t QV_UUID_BASE[16] = {0x3c, 0x8a, 0x41, 0x1e, 0x5b, 0x72, 0x9d, 0x4f,
                                  0xa2, 0x66, 0x0e, 0xd1, 0x00, 0x00, 0x57, 0xb4};

namespace {

// One notification success line a second.
BtLogThrottle g_notify_throttle;

// Limits for the value bytes of one write request. Two bytes are what write_value needs to read a
// length header, and 80 plus the 7-byte head makes 87, which fits the 88-byte long_rec.
constexpr int WRITE_MIN = 2;
constexpr int WRITE_MAX = 80;
constexpr int LONG_DATA_MAX = QV_BLE_MSGQ_MAX_BUF_SIZE - GSS_HEAD;  // 81 bytes of a record

constexpr uint8_t W = BTS_PERM_WRITE;

// A row's position is its attribute offset, so inserting or moving a row changes what the offsets
// in events refer to. A notify value must be followed directly by its gatt_ccc row, since
// write_ccc takes the map entry just before the CCC as the value it controls.
constexpr std::array<BtsAttr, 21> kControl = {{
    gatt_service(gatt_uuid16(QV_SERVICE_UUID16)),
    gatt_char_decl(0x08, 0x72),
    gatt_char_value(W, 0x72),
    gatt_char_decl(0x10, 0x73),
    gatt_char_value(0, 0x73),
    gatt_ccc(),
    gatt_char_decl(0x08, 0x74),
    gatt_char_value(W, 0x74),
    gatt_char_decl(0x10, 0x75),
    gatt_char_value(0, 0x75),
    gatt_ccc(),
    gatt_char_decl(0x08, 0x76),
    gatt_char_value(W, 0x76),
    gatt_char_decl(0x10, 0x77),
    gatt_char_value(0, 0x77),
    gatt_ccc(),
    gatt_char_decl(0x08, 0x78),
    gatt_char_value(W, 0x78),
    gatt_char_decl(0x10, 0x79),
    gatt_char_value(0, 0x79),
    gatt_ccc(),
}};

// Offsets start again at 0 in this table: offset 4 is stream 23 here but stream 4 in kControl, so
// an offset means nothing without its service id.
constexpr std::array<BtsAttr, 6> kCamMgr = {{
    gatt_service(gatt_uuid128(0x0090)),
    gatt_char_decl(0x08, 0x91),
    gatt_char_value(W, 0x91),
    gatt_char_decl(0x10, 0x92),
    gatt_char_value(0, 0x92),
    gatt_ccc(),
}};

struct StreamRow {
  uint8_t id;
  uint32_t stream;
};
// In kControl the stream number equals the row index of the value, for example 0x75 in row 9 is
// stream 9. In kCamMgr it is the row index plus 19, so 0x92 in row 4 is stream 23. The numbers are
// looked up, not computed, so a new characteristic needs a row here too.
constexpr std::array<StreamRow, 10> kStreams = {{{0x72, 2},
                                                 {0x73, 4},
                                                 {0x74, 7},
                                                 {0x75, 9},
                                                 {0x76, 12},
                                                 {0x77, 14},
                                                 {0x78, 17},
                                                 {0x79, 19},
                                                 {0x91, 21},
                                                 {0x92, 23}}};

// The 16-bit id of a 128-bit UUID on the maker's base, or -1.
int maker_id(const BtsUuid& u) {
  // Other kinds, such as the 16-bit UUID of a CCC, carry no maker id.
  if (u.kind != 1)
    return -1;
  // Byte 12 is skipped because it holds the id. Byte 13 is compared, and the base has 0 there, so
  // only ids up to 0xFF match: 0x0075 gives 0x75, while 0x0175 gives -1.
  for (int i = 0; i < 16; ++i)
    if (i != 12 && u.bytes[i] != QV_UUID_BASE[i])
      return -1;
  return u.bytes[12];
}

// Entry of a service map by the stack's service id and attribute offset.
bool find_entry(GattServer* s, uint32_t service_id, uint16_t offset, int* svc_idx, int* attr_idx) {
  // The two indexes are written only on a match, so a caller must test the result before using
  // them. A free slot is passed over even if the id asked for is 0.
  for (int i = 0; i < GATT_MAX_SERVICES; ++i) {
    ServiceMap& m = s->services[i];
    if (m.service_id == 0 || m.service_id != service_id)
      continue;
    for (int a = 0; a < m.attr_num; ++a) {
      if (m.attr[a].handle == offset) {
        *svc_idx = i;
        *attr_idx = a;
        return true;
      }
    }
  }
  return false;
}

// The record is only lent to the hook: link_event passes a local buffer, and write_value passes
// long_rec, which the next value write overwrites. The hook has to finish with the bytes or copy
// them before it returns.
void deliver(GattServer* s, uint8_t* rec, int len) {
  if (!s->hooks.from_ble) {
    QV_DMSG(FWK_ERR, "%s: Warn: Gatt Server is already stopped. Cannot change.\n", __func__);
    return;
  }
  s->hooks.from_ble(rec, len);
}

// A link event of a link where the camera is central goes to the client
// side; true when it did (or found no client callback to go to).
bool to_client(GattServer* s, const BtsGattEvent* ev, const char* event_name) {
  // With no central_link hook set, a link counts as one where the camera is the peripheral, and
  // its events stay on the server side.
  if (!s->hooks.central_link || !s->hooks.central_link(ev->addr))
    return false;
  if (s->hooks.client_event) {
    s->hooks.client_event(ev);
  } else {
    QV_DMSG(FWK_INFO, "%s: INFO:Camera as master, but there is no Gatt_Client_CallBack to hook.\n",
            "gatt_Server_Client_cb_switch");
    QV_DMSG(FWK_ERR, "%s: ERROR:%s cannot find a gatt call back\n", "GATT_Server_EventCallback", event_name);
  }
  return true;
}

void link_event(GattServer* s, const BtsGattEvent* ev) {
  // An event that belongs to the client ends here, so it sends no record up and leaves the CCC
  // states alone.
  if (to_client(s, ev,
                ev->type == BTS_GATT_DEVICE_CONNECTION ? "etGATT_Server_Device_Connection"
                                                       : "etGATT_Server_Device_Disconnection"))
    return;
  uint8_t rec[GSS_CONN_LEN] = {};
  bool conn = ev->type == BTS_GATT_DEVICE_CONNECTION;
  // CCC states are held per attribute, not per link, so this clears them for the whole server. A
  // disconnection does not touch them; they stay as they are until the next connection gets here.
  if (conn && (!s->hooks.peripheral_link || s->hooks.peripheral_link(ev->conn_id))) {
    // Notifications start off on every new link.
    for (ServiceMap& m : s->services)
      for (AttrEntry& a : m.attr)
        a.ccc = 0;
  }
  // The Disconn record ends right after the address (5 + 6 = 11 bytes) and so has no MTU. In a
  // Conn record, byte 12 keeps the 0 from the initialiser.
  rec[0] = conn ? QV_GATT_STREAM_EVENT_TYPE_Conn : QV_GATT_STREAM_EVENT_TYPE_Disconn;
  gss_set_conn_id(rec, ev->conn_id);
  std::memcpy(rec + 5, ev->addr, 6);
  if (conn)
    rec[11] = static_cast<uint8_t>(ev->mtu);
  deliver(s, rec, conn ? GSS_CONN_LEN : GSS_DISCONN_LEN);
}

void read_request(GattServer* s, unsigned stack, const BtsGattEvent* ev) {
  if (ev->without_data) {
    QV_DMSG(FWK_ERR, "%s: etGATT_Server_Read_Request: Invalid Read Request Event Data.\n", __func__);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: READ : ValueOffset %d, Offset %d\n", __func__, ev->value_offset,
          ev->attribute_offset);
  // Only a two-byte CCC can be read here, so there is no long value that a read at a later offset
  // could continue.
  if (ev->value_offset != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: failed long read. AttributeValueOffset=%d\n", __func__, ev->value_offset);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset, ATT_ERR_ATTRIBUTE_NOT_LONG);
    return;
  }
  if (s->hooks.security_ok && !s->hooks.security_ok(ev->conn_id)) {
    QV_DMSG(FWK_ERR, "%s: Error: security check failed, ret=%d\n", __func__, -1);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset,
                            ATT_ERR_INSUFFICIENT_AUTHENTICATION);
    return;
  }
  int si, ai;
  // The lookup has to come first in this condition, because si and ai are unset until it succeeds.
  // A known offset that is not a CCC, such as the value at offset 2, gets the same error as an
  // unknown one.
  if (!find_entry(s, ev->service_id, ev->attribute_offset, &si, &ai) ||
      !(s->services[si].attr[ai].type & ATTR_TYPE_CCC)) {
    QV_DMSG(FWK_ERR, "%s: Error: Cannot find CCC index for AttributeOffset=%d\n", __func__,
            ev->attribute_offset);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset, ATT_ERR_INVALID_OFFSET);
    return;
  }
  // A CCC is a 16-bit little-endian value, but only its low byte is stored. With notifications on,
  // the phone reads back 01 00.
  uint8_t word[2] = {s->services[si].attr[ai].ccc, 0};
  bts_gatt_read_response(stack, ev->transaction_id, 2, word);
  QV_DMSG(FWK_VERBOSE, "%s: Read of services[%d].attr[%d], AttributeOffset=%d, word=0x%x\n", __func__, si, ai,
          ev->attribute_offset, word[0]);
}

void write_ccc(GattServer* s, unsigned stack, const BtsGattEvent* ev, int si, int ai) {
  // The notify state is copied to entry ai - 1, so a CCC in entry 0 would have no value to
  // control.
  if (ai < 1) {
    QV_DMSG(FWK_ERR, "%s: Error: cannot find idx, AttributeOffset=%d\n", __func__, ev->attribute_offset);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset, ATT_ERR_INVALID_OFFSET);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: Write of services[%d].attr[%d], AttributeOffset=%d\n", __func__, si, ai,
          ev->attribute_offset);
  if (ev->value_length != 2) {
    QV_DMSG(FWK_ERR, "%s: writing state ccd - returning error response, incorrect length=%d\n", __func__,
            ev->value_length);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset,
                            ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  // The new state is in place before the phone hears the response, so a
  // notification it triggers right after is not lost.
  AttrEntry& e = s->services[si].attr[ai];
  // Only bit 0, the notification bit, counts as a change. Going from 0 to 1 updates the value
  // entry and sends a record up; going from 1 to 3 stores 3 in the CCC entry and does no more than
  // answer the write.
  uint8_t old = e.ccc;
  e.ccc = ev->value[0];
  bool changed = (old & 1) != (e.ccc & 1);
  // send_notification_pkt tests the value's entry, not the CCC's, so this copy is what really
  // switches the stream's notifications on or off.
  if (changed && s->hooks.from_ble)
    s->services[si].attr[ai - 1].ccc = e.ccc;
  bts_gatt_write_response(stack, ev->transaction_id);
  QV_DMSG(FWK_VERBOSE, "%s: Write of services[%d].attr[%d], old=0x%x, new=0x%x\n", __func__, si, ai, old,
          e.ccc);
  if (!changed)
    return;
  if (!s->hooks.from_ble) {
    QV_DMSG(FWK_ERR, "%s: Warn: Gatt Server is already stopped. Cannot change.\n", __func__);
    return;
  }
  uint8_t rec[GSS_HEAD] = {QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC};
  gss_set_conn_id(rec, ev->conn_id);
  // Byte 5 is the attribute offset of the CCC, not a stream id as in a Data record. Enabling
  // notifications for 0x75 sends 10 here, with 1 in byte 6.
  rec[5] = static_cast<uint8_t>(ev->attribute_offset);
  rec[6] = e.ccc & 1;
  QV_DMSG(FWK_INFO, "%s: QV_GATT_STREAM_EVENT_TYPE_Ntfy_CCC: bEnableNotify=%d, offset=%d, len=%d\n", __func__,
          rec[6], rec[5], GSS_HEAD);
  s->hooks.from_ble(rec, GSS_HEAD);
}

void write_value(GattServer* s, unsigned stack, const BtsGattEvent* ev, const AttrEntry& e) {
  int len = ev->value_length;
  if (len < WRITE_MIN || len > WRITE_MAX) {
    QV_DMSG(FWK_ERR, "%s: Error: invalid length. Given=%d, min=%d, max=%d\n", __func__, len, WRITE_MIN,
            WRITE_MAX);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset,
                            ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  // The write is acknowledged before the segments are joined below. If sending the response fails,
  // that is only logged and the data is still processed.
  if (bts_gatt_write_response(stack, ev->transaction_id) != 0)
    QV_DMSG(FWK_ERR, "%s: GATT_Write_Response(AttributeOffset=%d) returns error\n", __func__,
            ev->attribute_offset);
  // Value writes are built in the server's one long_rec, with 7 bytes left in front for the head.
  // So only one prepared write can be in progress, and a plain write overwrites it and has to
  // cancel it.
  uint8_t* rec = s->long_rec;
  int total;
  if (!ev->delayed_write) {
    s->long_in_progress = false;
    std::memcpy(rec + GSS_HEAD, ev->value, static_cast<size_t>(len));
    total = len;
  } else if (ev->value_offset == 0) {
    // The low 5 bits of byte 0 and the whole of byte 1 announce the length, and the 2 adds these
    // header bytes themselves. 0x20 0x28 gives 40 + 0 + 2 = 42, and 0x20 0x4F gives 81, the
    // largest accepted. WRITE_MIN guarantees that both bytes exist.
    uint32_t expected = static_cast<uint32_t>(ev->value[1] + 256 * (ev->value[0] & 0x1f) + 2);
    if (expected > LONG_DATA_MAX) {
      // A record holds 81 bytes: a longer prepared write is refused.
      QV_DMSG(FWK_ERR, "%s: Error: long write of %u bytes, max=%d\n", __func__, expected, LONG_DATA_MAX);
      s->long_in_progress = false;
      return;
    }
    // A segment at offset 0 starts afresh, replacing whatever an unfinished message had collected.
    s->long_in_progress = true;
    s->long_expected = expected;
    s->long_held = static_cast<uint32_t>(len);
    std::memcpy(rec + GSS_HEAD, ev->value, static_cast<size_t>(len));
    return;
  } else if (!s->long_in_progress || ev->value_offset != s->long_held ||
             s->long_held + static_cast<uint32_t>(len) > s->long_expected) {
    // A gap, a repeated segment, a surplus or a segment without a start drops the whole message.
    // The test against long_expected, itself at most 81, also keeps the copy below inside
    // long_rec.
    s->long_in_progress = false;
    return;
  } else {
    // Segments are joined until the announced length is complete.
    std::memcpy(rec + GSS_HEAD + s->long_held, ev->value, static_cast<size_t>(len));
    // With 42 bytes announced, segments of 18, 18 and 6 move long_held to 18, 36 and 42, and only
    // the last one goes on to the record below.
    s->long_held += static_cast<uint32_t>(len);
    if (s->long_held < s->long_expected)
      return;
    s->long_in_progress = false;
    total = static_cast<int>(s->long_expected);
  }
  rec[0] = QV_GATT_STREAM_EVENT_TYPE_Data;
  gss_set_conn_id(rec, ev->conn_id);
  // For a joined write, the stream and the connection id are those of the last segment. The total
  // is at most 81, so it fits the one-byte length field.
  rec[5] = static_cast<uint8_t>(e.mapped_id);
  rec[6] = static_cast<uint8_t>(total);
  QV_DMSG(FWK_VERBOSE,
          "%s: QV_GATT_Event_ID_Write_Attrib: conn_id=%u, stream_id=%d, data_len=%d, pkt len=%d\n", __func__,
          ev->conn_id, rec[5], total, total + GSS_HEAD);
  deliver(s, rec, total + GSS_HEAD);
}

void write_request(GattServer* s, unsigned stack, const BtsGattEvent* ev) {
  if (ev->without_data) {
    QV_DMSG(FWK_ERR, "%s: etGATT_Server_Write_Request: Invalid Write Request Event Data.\n", __func__);
    return;
  }
  // Only a packet's first byte (its header) is shown: a later segment of a
  // prepared write starts inside the message, which may carry a password.
  if (ev->value != nullptr && ev->value_length > 0 && ev->value_offset == 0)
    QV_DMSG(FWK_VERBOSE, "WRITE : ValueOffset %d, Offset %d, Value[0] %x, ValueLength %d\n", ev->value_offset,
            ev->attribute_offset, ev->value[0], ev->value_length);
  else if (ev->value != nullptr && ev->value_length > 0)
    QV_DMSG(FWK_VERBOSE, "WRITE : ValueOffset %d, Offset %d, ValueLength %d\n", ev->value_offset,
            ev->attribute_offset, ev->value_length);
  else
    QV_DMSG(FWK_VERBOSE, "WRITE : ValueOffset %d, Offset %d, Value is NULL(!), ValueLength %d\n",
            ev->value_offset, ev->attribute_offset, ev->value_length);
  // Past this point the value is non-null and has at least one byte, which write_ccc and
  // write_value rely on.
  if (ev->value_length == 0 || ev->value == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: AttributeValueLength=%d or AttributeValue=%p\n", __func__, ev->value_length,
            static_cast<const void*>(ev->value));
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset,
                            ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s:  write. AttributeValueOffset=%d  DelayWrite:%d\n", __func__, ev->value_offset,
          ev->delayed_write ? 1 : 0);
  // This comes before the lookup, so CCC and value writes both depend on it. With no hook set, the
  // check is skipped.
  if (s->hooks.security_ok && !s->hooks.security_ok(ev->conn_id)) {
    QV_DMSG(FWK_ERR, "%s: Error: security check failed.\n", __func__);
    bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset,
                            ATT_ERR_INSUFFICIENT_AUTHENTICATION);
    return;
  }
  int si, ai;
  if (!find_entry(s, ev->service_id, ev->attribute_offset, &si, &ai))
    return;  // an offset outside the map gets no response
  const AttrEntry& e = s->services[si].attr[ai];
  if (e.type & ATTR_TYPE_CCC)
    write_ccc(s, stack, ev, si, ai);
  else
    write_value(s, stack, ev, e);
}

int register_service(GattServer* s, ServiceMap* map, const BtsAttr* table, unsigned count) {
  // A nonzero id marks a slot in use, so a second registration cannot replace a map that events
  // still refer to.
  if (map->service_id != 0) {
    QV_DMSG(FWK_ERR, "%s: GATT Server Service already registered. pGattServer->Service_ID=%d\n", __func__,
            map->service_id);
    return FERNWICK_ERROR_ALREADY_REGISTERED;
  }
  // The stack hands s back as the callback parameter, so the GattServer must stay at the same
  // address as long as the service is registered.
  int id = bts_gatt_register_service(s->stack_id, table, count, QV_GATT_Server_EventCallback, s);
  if (id < 1) {
    QV_DMSG(FWK_ERR, "%s: Did not register, GATT_Register_Service returned: %d\n", "Register_Gatt_Server",
            id);
    // An id of 0 is a failure as well, and it is turned into -1 because the callers take 0 for
    // success.
    return id < 0 ? id : -1;
  }
  QV_DMSG(FWK_INFO, "%s: GATT_Register_Service success: ServiceID=%d\n", "Register_Gatt_Server", id);
  if (setup_ble_service_table(map, table, count) != 0)
    return -1;
  // The id is set only once the map is built; until then find_entry and send_notification_pkt pass
  // over the slot.
  map->service_id = static_cast<uint16_t>(id);
  map->tag = s->next_tag++;
  return 0;
}

}  // namespace

// The rows are static constants, so the pointer stays valid and the caller has nothing to free.
const BtsAttr* qv_control_service(unsigned* count) {
  *count = kControl.size();
  return kControl.data();
}

const BtsAttr* qv_cammgr_service(unsigned* count) {
  *count = kCamMgr.size();
  return kCamMgr.data();
}

// Walks the table once and carries state from row to row: a declaration sets the type for the
// value after it, and a value's id sets the stream for itself and its CCC. Service and declaration
// rows are not stored, so a map index differs from an offset: in kControl the value 0x73 is
// attr[1] with handle 4, and its CCC is attr[2] with handle 5.
int setup_ble_service_table(ServiceMap* map, const BtsAttr* table, unsigned count) {
  if (table == nullptr || count == 0 ||
      (table[0].kind != BTS_ATTR_PRIMARY_SERVICE && table[0].kind != BTS_ATTR_SECONDARY_SERVICE)) {
    QV_DMSG(FWK_ERR, "%s: **********ERR setup_ble_service_table***********\n", __func__);
    return -1;
  }
  QV_DMSG(FWK_VERBOSE, "%s: **********Start setup_ble_service_table*****SS1ServiceLength=%u****%p**\n",
          __func__, count, static_cast<const void*>(table));
  // The reset clears everything but the service id. As attr_num stays 0 until the end, a table
  // refused halfway leaves a map in which no lookup succeeds.
  uint16_t keep_id = map->service_id;
  *map = ServiceMap();
  map->service_id = keep_id;
  map->uuid = table[0].uuid;
  uint32_t type = 0;
  uint32_t stream = 0;
  int n = 0;
  for (unsigned i = 1; i < count; ++i) {
    const BtsAttr& a = table[i];
    if (a.kind == BTS_ATTR_CHAR_DECLARATION) {
      type = ((a.properties & 0x02) ? ATTR_TYPE_READ : 0) | ((a.properties & 0x08) ? ATTR_TYPE_WRITE : 0) |
             ((a.properties & 0x10) ? ATTR_TYPE_NOTIFY : 0);
      continue;
    }
    if (a.kind != BTS_ATTR_CHAR_VALUE && a.kind != BTS_ATTR_DESCRIPTOR)
      continue;
    if (n >= QV_STR_ID_MAX) {
      QV_DMSG(FWK_ERR, "%s: Error: more than %d attributes\n", __func__, QV_STR_ID_MAX);
      return -1;
    }
    int id = maker_id(a.uuid);
    if (id >= 0) {
      auto row =
          std::find_if(kStreams.begin(), kStreams.end(), [id](const StreamRow& r) { return r.id == id; });
      if (row != kStreams.end()) {
        stream = row->stream;
        QV_DMSG(FWK_VERBOSE, "%s: Found zelko_id=0x%x, returned stream ID=%u\n", __func__, id, stream);
      } else
        QV_DMSG(FWK_ERR, "%s: ERROR: unknown zelko id=0x%x\n", __func__, id);
    }
    AttrEntry& e = map->attr[n++];
    e.handle = static_cast<uint16_t>(i);
    e.type = a.kind == BTS_ATTR_DESCRIPTOR ? ATTR_TYPE_CCC : type;
    // A CCC has no maker id and so inherits the stream of its value. Since it is stored after that
    // value, a search by stream id meets the value first, and its handle is the one to notify on.
    e.mapped_id = static_cast<uint16_t>(stream);
    QV_DMSG(FWK_VERBOSE, "%s: service_table->attr[%d].mappedID=%d  handle=%d type=%d\n", __func__, n - 1,
            e.mapped_id, e.handle, static_cast<int>(e.type));
  }
  map->attr_num = static_cast<uint8_t>(n);
  QV_DMSG(FWK_VERBOSE, "%s: **********END setup_ble_service_table***********\n", __func__);
  return 0;
}

int init_gatt_server(GattServer* s, unsigned stack_id) {
  // The id is stored even when the queuing call fails; that call's result is passed on unchanged.
  s->stack_id = stack_id;
  int ret = bts_gatt_set_queuing(stack_id, 20, 1);
  QV_DMSG(FWK_INFO, "%s: GATT_Set_Queuing_Parameters ret=%d, max=%d, low=%d\n", __func__, ret, 20, 1);
  return ret;
}

int start_gatt_server(GattServer* s) {
  unsigned count;
  const BtsAttr* t = qv_control_service(&count);
  int ret = register_service(s, &s->services[0], t, count);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: Register_Gatt_Server returned: %d\n", __func__, ret);
    return ret;
  }
  QV_DMSG(FWK_INFO, "%s: service 0 attrNum= %d\n", __func__, s->services[0].attr_num);
  t = qv_cammgr_service(&count);
  // If this fails, the first service stays registered, and while slot 0 keeps its id another call
  // ends there with FERNWICK_ERROR_ALREADY_REGISTERED.
  ret = register_service(s, &s->services[1], t, count);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: QV_CamMgr_Service returned: %d\n", __func__, ret);
    return ret;
  }
  QV_DMSG(FWK_INFO, "%s: service 1 attrNum= %d\n", __func__, s->services[1].attr_num);
  return 0;
}

// A result of 0 does not mean sent: malformed records, unknown streams, disabled notifications and
// other stack errors return it too. Only 1 asks the caller to keep the packet for a later try.
int send_notification_pkt(GattServer* s, const uint8_t* rec, int len) {
  // The length test has to come first, because bytes 5 and 6 exist only in a record of 7 bytes or
  // more. The record may be shorter than len, as a flushed ring slot is passed with its full 87
  // bytes.
  if (len < GSS_HEAD || rec[0] != QV_GATT_STREAM_EVENT_TYPE_Data || rec[6] + GSS_HEAD > len)
    return 0;
  for (ServiceMap& m : s->services) {
    if (m.service_id == 0)
      continue;
    for (int a = 0; a < m.attr_num; ++a) {
      if (m.attr[a].mapped_id != rec[5])
        continue;
      if (!(m.attr[a].ccc & 1)) {
        QV_DMSG(FWK_ERR, "%s: Error: stream_id=%d does not have notification enabled!\n", __func__, rec[5]);
        return 0;
      }
      int ret = bts_gatt_notify(s->stack_id, m.service_id, gss_conn_id(rec), m.attr[a].handle, rec[6],
                                rec + GSS_HEAD);
      if (ret > 0) {
        bt_log_throttled(
            &g_notify_throttle,
            "%s: GATT_Handle_Value_Notification Success. ret=%d! BluetoothStackID=%u, Service_ID=%d",
            __func__, ret, s->stack_id, m.service_id);
        return 0;
      }
      if (ret == BTS_ERROR_INSUFFICIENT_BUFFER_SPACE)
        return 1;
      QV_DMSG(FWK_ERR,
              "%s: Error: GATT_Handle_Value_Notification ret=%d! BluetoothStackID=%u, Service_ID=%d\n",
              __func__, ret, s->stack_id, m.service_id);
      return 0;
    }
  }
  return 0;
}

// Sets *pending to the number of waiting packets, or to -1 when the record is empty or of an
// unknown type. A return of 0 covers sent, queued and dropped packets alike.
int gatt_server_send_packet(GattServer* s, const uint8_t* rec, int len, int* pending) {
  *pending = -1;
  if (len < 1)
    return -1;
  if (rec[0] == QV_GATT_STREAM_EVENT_TYPE_Data) {
    if (send_notification_pkt(s, rec, len) == 1) {
      // A full ring refuses the new packet and keeps the five already waiting.
      if (s->pending >= GATT_PENDING_MAX) {
        QV_DMSG(FWK_ERR, "%s: Error: Out of Pending Packet Q. Num=%d.\n", __func__, s->pending);
        QV_DMSG(FWK_ERR, "%s: Error: queue_tx_data_packet ret = %d \n", __func__, -1);
        *pending = s->pending;
        return -1;
      }
      // The slot stores no length of its own; the data_len in the copied head tells the flush how
      // much to send.
      uint8_t* slot = s->ring[s->write_index];
      std::memset(slot, 0, GATT_PENDING_SLOT);
      std::memcpy(slot, rec, static_cast<size_t>(std::min(len, GATT_PENDING_SLOT)));
      s->write_index = (s->write_index + 1) % GATT_PENDING_MAX;
      s->pending++;
      QV_DMSG(FWK_VERBOSE, "%s: Queued pkt idx=%d, num=%d.\n", __func__, s->write_index, s->pending);
    }
    QV_DMSG(FWK_VERBOSE, "%s: packets_in_queue = %d\n", __func__, s->pending);
  } else if (rec[0] == QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send) {
    QV_DMSG(FWK_VERBOSE, "%s: Have %d packets queued.\n", __func__, s->pending);
    while (s->pending > 0) {
      // The oldest packet lies as many slots behind write_index as there are packets pending, and
      // adding 5 keeps the sum from going negative. With write_index 1 and 3 pending, slots 3, 4
      // and 0 are sent in that order.
      int idx = (s->write_index + GATT_PENDING_MAX - s->pending) % GATT_PENDING_MAX;
      QV_DMSG(FWK_VERBOSE, "%s: Sending queued pkt.idx=%d, num_pend_pkts=%d\n", __func__, idx, s->pending);
      if (send_notification_pkt(s, s->ring[idx], GATT_PENDING_SLOT) == 1) {
        QV_DMSG(FWK_VERBOSE, "%s: Tx queue is full. Send later. num_pend_pkts=%d\n", __func__, s->pending);
        break;
      }
      // A packet leaves the ring on any result but 1, for instance when its stream was switched
      // off while it waited, so it cannot block those behind it.
      s->pending--;
    }
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: unknown event_type=%d\n", __func__, rec[0]);
    return -1;
  }
  if (s->pending > 0)
    QV_DMSG(FWK_VERBOSE, "%s: send_write_pkt() called and TxQ is full.\n", __func__);
  *pending = s->pending;
  return 0;
}

void QV_GATT_Server_EventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param) {
  if (stack_id == 0 || ev == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: BluetoothStackID==%u or GATT_ServerEventData==%p\n", __func__, stack_id,
            static_cast<const void*>(ev));
    return;
  }
  auto* s = static_cast<GattServer*>(param);
  if (s == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Invalid CallbackParameter\n", __func__);
    return;
  }
  if (stack_id != s->stack_id) {
    QV_DMSG(FWK_ERR, "%s: Error: Inconsistent BT Stack ID. pGattServer=%u, param=%u\n", __func__, s->stack_id,
            stack_id);
    return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: Event_Data_Type=%d\n", __func__, ev->type);
  switch (ev->type) {
    case BTS_GATT_DEVICE_CONNECTION:
    case BTS_GATT_DEVICE_DISCONNECTION:
      link_event(s, ev);
      break;
    case BTS_GATT_READ_REQUEST:
      read_request(s, stack_id, ev);
      break;
    case BTS_GATT_WRITE_REQUEST:
      write_request(s, stack_id, ev);
      break;
    // write_value delivers a prepared write by its announced length, so no data waits for an
    // execute request.
    case BTS_GATT_SIGNED_WRITE_REQUEST:
    case BTS_GATT_EXECUTE_WRITE_REQUEST:
      QV_DMSG(FWK_ERR, "%s: Unexpected GATT_Server_Event_Type_t in GATT_ServerEventCallback: %d\n", __func__,
              ev->type);
      bts_gatt_error_response(stack_id, ev->transaction_id, ev->attribute_offset, ATT_ERR_UNLIKELY_ERROR);
      break;
    case BTS_GATT_MTU_UPDATE:
      to_client(s, ev, "etGATT_Server_Device_Connection_MTU_Update");
      QV_DMSG(FWK_VERBOSE, "%s: etGATT_Server_Device_Connection_MTU_Update::%d ignored.\n", __func__,
              ev->mtu);
      break;
    case BTS_GATT_BUFFER_EMPTY:
      // Both roles' rings are flushed by the one indication below.
      to_client(s, ev, "etGATT_Server_Device_Buffer_Empty");
      QV_DMSG(FWK_VERBOSE,
              "%s: got etGATT_Server_Device_Buffer_Empty. Send BT_SM_IND_SIGNAL_BT_STK_TXQ_EMPTY\n",
              __func__);
      // The ring is not flushed here; that happens when gatt_server_send_packet gets a
      // TxQ_Can_Send record.
      if (s->hooks.txq_empty)
        s->hooks.txq_empty();
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: Unhandled GATT_Server_Event_Type_t in GATT_ServerEventCallback: %d\n", __func__,
              ev->type);
      break;
  }
}
