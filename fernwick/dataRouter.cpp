/*
 * Routes GATT stream records between the BLE links, btMan and the mailbox. On the way up,
 * router_from_gatt joins fragments of the higher streams into whole messages for btMan, while
 * control streams go to the mailbox. On the way down, records from btMan are split into packets
 * where needed, and all senders end in router_to_gatt, which picks the GATT role. When a send
 * leaves packets pending, receiving is paused until router_txq_empty resumes it. The joining
 * slots, last link ids and workaround flags all live in the DataRouter.
 */
#include "dataRouter.h"

#include <cstring>

#include "fwkDmsg.h"
#include "qvLog.h"

namespace {

constexpr int WA_STREAM = 14;
constexpr int WA_LEN = 15;
// The two patterns differ only in their second byte, 0x53 against 0x93, which workaround_skip uses
// to tell which one to compare.
constexpr uint8_t WA_P1[WA_LEN] = {0x0E, 0x53, 0x00, 0x0A, 0x01, 0x00, 0x21, 0x01,
                                   0x00, 0x2B, 0x01, 0x00, 0x2C, 0x01, 0x00};
constexpr uint8_t WA_P2[WA_LEN] = {0x0E, 0x93, 0x00, 0x0A, 0x01, 0x00, 0x21, 0x01,
                                   0x00, 0x2B, 0x01, 0x00, 0x2C, 0x01, 0x00};

int to_btman(DataRouter* r, const uint8_t* rec, int len) {
  if (!r->hooks.to_btman)
    return 0;
  return r->hooks.to_btman(rec, len);
}

int to_mailbox(DataRouter* r, const uint8_t* rec, int len) {
  // Only Data records advance the counter, and each 200th one is logged. The result is 1 even
  // without a hook.
  if (rec[0] == QV_GATT_STREAM_EVENT_TYPE_Data && ++r->data_counter % 200 == 0)
    QV_DMSG(FWK_INFO, "%s: DataCounter from BLE=%u\n", __func__, r->data_counter);
  if (!r->hooks.to_mailbox)
    return 1;
  r->hooks.to_mailbox(rec, len);
  return 1;
}

// The joining state of the link: its own slot, else a free one, else the
// one unused the longest (its partial message is dropped).
CMSAssembler* link_assembler(DataRouter* r, uint32_t conn_id) {
  CmsLink* pick = nullptr;
  for (CmsLink& l : r->cms_links) {
    if (l.used && l.conn_id == conn_id) {
      pick = &l;
      break;
    }
    // The first slot is taken as a start, then replaced by a free or older one. With last uses 7,
    // 3 and 9 the slot with 3 wins. Once a free slot is picked it stays, but the loop goes on in
    // case the link's own slot comes later.
    if (pick == nullptr || (pick->used && (!l.used || l.last_use < pick->last_use)))
      pick = &l;
  }
  if (!pick->used || pick->conn_id != conn_id) {
    if (pick->used)
      QV_DMSG(FWK_INFO, "%s: link %u takes over the joining of link %u\n", __func__, conn_id, pick->conn_id);
    // Leaves room for the longer header in front of the message, so cam_mgr_fragment can write the
    // header in place without copying.
    cms_assembler_init(&pick->assembler, pick->area + GSS_LONG_HEAD, CMS_REASM_SIZE);
    pick->used = true;
    pick->conn_id = conn_id;
  }
  pick->last_use = ++r->cms_clock;
  return &pick->assembler;
}

// Frees the slot on disconnect, so a later link with the same id starts with a fresh assembler and
// not with an old partial message.
void forget_link(DataRouter* r, uint32_t conn_id) {
  for (CmsLink& l : r->cms_links) {
    if (l.used && l.conn_id == conn_id)
      l.used = false;
  }
}

int cam_mgr_fragment(DataRouter* r, const uint8_t* rec, int len) {
  int n = 0;
  uint8_t* msg = cms_assembler_join(link_assembler(r, gss_conn_id(rec)), rec + GSS_HEAD, len - GSS_HEAD, &n);
  if (n < 0) {
    QV_DMSG(FWK_ERR, "%s: ERR: Assemble failed!! error:%d\n", __func__, n);
    return 0;
  }
  // The message is not complete yet; the part received so far stays in the link's assembler.
  if (msg == nullptr || n == 0)
    return 0;
  uint8_t* out;
  int out_len;
  // The short record has one length byte, so it holds up to 255 bytes. Longer messages use two,
  // low byte first: 300 is 0x012C, giving 0x2C in out[6] and 0x01 in out[7].
  if (n < 256) {
    out = msg - GSS_HEAD;
    out[6] = static_cast<uint8_t>(n);
    out_len = n + GSS_HEAD;
  } else {
    out = msg - GSS_LONG_HEAD;
    out[6] = static_cast<uint8_t>(n);
    out[7] = static_cast<uint8_t>(n >> 8);
    out_len = n + GSS_LONG_HEAD;
  }
  out[0] = n < 256 ? QV_GATT_STREAM_EVENT_TYPE_Data : QV_GATT_STREAM_EVENT_TYPE_Long_Data;
  gss_set_conn_id(out, gss_conn_id(rec));
  out[5] = rec[5];
  return to_btman(r, out, out_len);
}

// The first of the two link records each link yields feeds analytics and is
// dropped; the second, with the same conn id, goes on to the upper layers.
int link_record(DataRouter* r, uint8_t* rec, int len) {
  bool conn = rec[0] == QV_GATT_STREAM_EVENT_TYPE_Conn;
  // Checked first because the code below reads and writes at fixed offsets.
  if (len < (conn ? GSS_CONN_LEN : GSS_DISCONN_LEN)) {
    QV_DMSG(FWK_ERR, "%s: Error: %s record of %d bytes\n", __func__, gss_event_name(rec[0]), len);
    return -1;
  }
  int type = r->hooks.device_type ? r->hooks.device_type(rec + 5) : DEV_TYPE_UNKNOWN;
  if (type < DEV_TYPE_ACCESSORY || type > DEV_TYPE_SENSOR)
    type = DEV_TYPE_UNKNOWN;
  int64_t id = gss_conn_id(rec);
  bool fresh;
  if (conn) {
    // Each kind of event clears the other's last id. For link 5, connect, connect, disconnect,
    // disconnect gives dropped, passed on, dropped, passed on. Without the clearing, a quick
    // reconnect with the same id would not count as new.
    fresh = id != r->last_conn_id;
    // Written into the caller's record, so the copy passed on carries the device type.
    rec[12] = static_cast<uint8_t>(type);
    r->last_conn_id = id;
    r->last_disconn_id = -1;
  } else {
    fresh = id != r->last_disconn_id;
    r->last_disconn_id = id;
    r->last_conn_id = -1;
    forget_link(r, static_cast<uint32_t>(id));
  }
  if (fresh) {
    if (r->hooks.analytics)
      r->hooks.analytics(conn, type, rec[1]);
    if (conn && type == DEV_TYPE_PHONE && r->hooks.count_phone_connection)
      r->hooks.count_phone_connection();
    return -1;
  }
  to_btman(r, rec, len);
  return to_mailbox(r, rec, len);
}

// True when the record is to be skipped.
bool workaround_skip(DataRouter* r, const uint8_t* rec, int len) {
  // Both flags are needed, and clearing woken_up ends the watch. The first pattern is let through
  // and remembered with its link; the second is skipped only if it follows on the same link.
  if (!(r->board_rev_a && r->woken_up))
    return false;
  bool candidate = len >= GSS_HEAD + WA_LEN && rec[0] == QV_GATT_STREAM_EVENT_TYPE_Data &&
                   rec[5] == WA_STREAM && rec[6] == WA_LEN;
  if (!candidate) {
    // A different record after the first pattern ends the watch. Before the first pattern, other
    // records leave it running.
    if (r->wa_flag) {
      r->wa_flag = false;
      r->woken_up = false;
    }
    return false;
  }
  const uint8_t* d = rec + GSS_HEAD;
  int64_t id = gss_conn_id(rec);
  if (d[1] == 0x53) {
    if (std::memcmp(d, WA_P1, WA_LEN) == 0) {
      r->wa_flag = true;
      r->wa_conn_id = id;
    } else {
      r->wa_flag = false;
      r->wa_conn_id = -1;
      r->woken_up = false;
    }
    return false;
  }
  if (d[1] == 0x93) {
    // Ends the watch whether or not the record matches, so at most one record is skipped per
    // wake-up.
    r->woken_up = false;
    bool skip = r->wa_flag && id == r->wa_conn_id && std::memcmp(d, WA_P2, WA_LEN) == 0;
    r->wa_flag = false;
    r->wa_conn_id = -1;
    return skip;
  }
  return false;
}

void send_gatt_event(DataRouter* r, int role, const uint8_t* rec, int len) {
  if (!r->hooks.send_gatt)
    return;
  int pending = 0;
  int ret = r->hooks.send_gatt(role, rec, len, &pending);
  if (ret < 0)
    QV_DMSG(FWK_ERR, "%s: Error: %s ret=%d\n", __func__,
            role == GATT_ROLE_SERVER ? "gatt_server_send_packet" : "gatt_client_send_packet", ret);
  // Back-pressure: packets still waiting in the stack pause the intake until router_txq_empty is
  // called. This is checked even when the send returned an error.
  if (pending > 0) {
    QV_DMSG(FWK_VERBOSE, "%s: call ble_disable_msg_q_callback\n", __func__);
    if (r->hooks.set_rx_enabled)
      r->hooks.set_rx_enabled(false);
  }
}

}  // namespace

int router_from_gatt(DataRouter* r, uint8_t* rec, int len) {
  if (r == nullptr || rec == nullptr || len < 1)
    return 0;
  switch (rec[0]) {
    case QV_GATT_STREAM_EVENT_TYPE_Data:
      if (len < GSS_HEAD) {
        QV_DMSG(FWK_ERR, "%s: Error: Data record of %d bytes\n", __func__, len);
        return 0;
      }
      // Streams above the control range carry fragments that have to be joined first; control
      // records are passed on as they are.
      if (rec[5] > GSS_LAST_CONTROL_STREAM)
        return cam_mgr_fragment(r, rec, len);
      return to_mailbox(r, rec, len);
    case QV_GATT_STREAM_EVENT_TYPE_Conn:
    case QV_GATT_STREAM_EVENT_TYPE_Disconn:
      return link_record(r, rec, len);
    default:
      to_btman(r, rec, len);
      return to_mailbox(r, rec, len);
  }
}

// Returns 0 for a record refused as malformed or without a usable role, and 1 otherwise, even if
// the send itself failed or the event is unknown.
int router_to_gatt(DataRouter* r, const uint8_t* rec, int len) {
  if (r == nullptr || rec == nullptr || len < 1)
    return 0;
  if (workaround_skip(r, rec, len)) {
    QV_DMSG(FWK_INFO, "%s: WORKAROUND: Hit HCrevA_Torvel_QC Symptom.. skip\n", __func__);
    return 1;
  }
  switch (rec[0]) {
    case QV_GATT_STREAM_EVENT_TYPE_Data: {
      if (len < GSS_HEAD) {
        QV_DMSG(FWK_ERR, "%s: DATA: Warn: Input MQ Buf Len=%d too small. Exp=%d\n", __func__, len, GSS_HEAD);
        return 0;
      }
      // The record's own length byte must fit in the buffer: a value of 20 needs 20 bytes beyond
      // the header. Extra bytes are tolerated.
      if (len < rec[6] + GSS_HEAD) {
        QV_DMSG(FWK_ERR, "%s: DATA: Warn: Input MQ Buf Len=%d too small. DataLen=%d, Exp=%d\n", __func__, len,
                rec[6], rec[6] + GSS_HEAD);
        return 0;
      }
      // Without a role hook the link is treated as one where this side is the server.
      int role = r->hooks.gatt_role ? r->hooks.gatt_role(gss_conn_id(rec)) : GATT_ROLE_SERVER;
      if (role != GATT_ROLE_SERVER && role != GATT_ROLE_CLIENT)
        return 0;
      send_gatt_event(r, role, rec, len);
      return 1;
    }
    case QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send:
      // This event belongs to no single link, so both roles get it.
      send_gatt_event(r, GATT_ROLE_SERVER, rec, len);
      send_gatt_event(r, GATT_ROLE_CLIENT, rec, len);
      return 1;
    default:
      QV_DMSG(FWK_ERR, "%s: Error: unknown event id=%d\n", __func__, rec[0]);
      return 1;
  }
}

int router_from_blesdk(DataRouter* r, const uint8_t* msg, int len) {
  if (len > QV_BLE_MSGQ_MAX_BUF_SIZE) {
    QV_DMSG(FWK_ERR, "%s: Error: Input MQ Buf Len=%d too big. Max=%d\n", __func__, len,
            QV_BLE_MSGQ_MAX_BUF_SIZE);
    return 0;
  }
  // Refuses the one-byte can-send record too, which is why router_txq_empty calls router_to_gatt
  // directly.
  if (len < 5) {
    QV_DMSG(FWK_ERR, "%s: Error: Input MQ Buf Len=%d too small. Min=%d\n", __func__, len, 5);
    return 0;
  }
  return router_to_gatt(r, msg, len);
}

int router_from_btman(DataRouter* r, const uint8_t* rec, int len) {
  if (r == nullptr || rec == nullptr || len < 1)
    return -1;
  int code = rec[0];
  if (code != QV_GATT_STREAM_EVENT_TYPE_Data && code != QV_GATT_STREAM_EVENT_TYPE_Long_Data) {
    QV_DMSG(FWK_ERR, "%s: Error: btMan data type=%s is not data pkt....skip\n", __func__,
            gss_event_name(code));
    return -1;
  }
  int need = gss_record_len(rec, len);
  if (need < 0 || need > len) {
    QV_DMSG(FWK_ERR, "%s: Error: record of %d bytes, needs %d\n", __func__, len, need);
    return -1;
  }
  // Up to 20 bytes go out as one record without splitting; 21 bytes or more, and each Long_Data
  // record, go through the fragmenter. Only the needed bytes are sent, so trailing ones are
  // dropped.
  if (code == QV_GATT_STREAM_EVENT_TYPE_Data && rec[6] < 21) {
    router_to_gatt(r, rec, need);
    return 0;
  }
  int head = code == QV_GATT_STREAM_EVENT_TYPE_Data ? GSS_HEAD : GSS_LONG_HEAD;
  uint8_t packet[CMS_PACKET_SIZE];
  CMSFragmentStruct frag;
  int ret = init_CMSFragmentStruct(&frag, rec + head, need - head, packet, CMS_PACKET_SIZE);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: init_CMSFragmentStruct return %d\n", __func__, ret);
    return -1;
  }
  // The header is built once; in the loop only the length byte and the payload change.
  uint8_t out[GSS_HEAD + CMS_PACKET_SIZE] = {};
  out[0] = QV_GATT_STREAM_EVENT_TYPE_Data;
  gss_set_conn_id(out, gss_conn_id(rec));
  out[5] = rec[5];
  for (;;) {
    int n = 0;
    // Three outcomes: a negative n is an error, a null pointer means all fragments are out, and
    // anything else is the next packet. Fragments sent before an error are not taken back.
    uint8_t* p = CMSFragmentStruct_GetNextFragment(&frag, &n);
    if (n < 0) {
      QV_DMSG(FWK_ERR, "%s: Error: CMSFragmentStruct_GetNextFragment return %d\n", __func__, n);
      return -1;
    }
    if (p == nullptr)
      return 0;
    out[6] = static_cast<uint8_t>(n);
    std::memcpy(out + GSS_HEAD, p, static_cast<size_t>(n));
    router_to_gatt(r, out, n + GSS_HEAD);
  }
}

void router_txq_empty(DataRouter* r) {
  QV_DMSG(FWK_VERBOSE, "%s: Sending QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send to both GATT client and Server\n",
          __func__);
  uint8_t rec[QV_BLE_MSGQ_MAX_BUF_SIZE - 1] = {};
  rec[0] = QV_GATT_STREAM_EVENT_TYPE_TxQ_Can_Send;
  // One byte is enough, since this event is handled by its type alone.
  router_to_gatt(r, rec, 1);
  if (r->hooks.set_rx_enabled)
    r->hooks.set_rx_enabled(true);
}
