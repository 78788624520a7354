// The stack side of the LE links where the camera is the central: creating
// and dropping connections, pairing and re-encryption through the LE
// pairing module, service discovery, and the stack's callbacks of these
// links. The callbacks run on the stack's thread and only post indications
// (the discovery callback also fills the entry's maps while the entry sits
// in the discovery state, which the control loop leaves alone).
#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "bleConnMgr.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

bool valid_idx(int idx) {
  return idx >= 0 && idx < MAX_NUM_CONNECTED_PEER;
}

// Stores the value low byte first, whatever the host's order: 258 becomes 02 01 00 00. Going
// through an unsigned type makes -1 come out as four FF bytes.
void put32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Without a post hook the indication is dropped. Callers pass buffers on their own stack, so the
// hook must take what it needs before it returns.
void post(ConnMgr* m, uint32_t type, const void* p, uint32_t len) {
  if (m->hooks.post)
    m->hooks.post(type, p, len);
}

// The payload has a fixed layout: entry index in bytes 0 to 3, kind in bytes 4 to 7, then up to 16
// bytes of value. Longer values are cut and unused bytes stay zero, so the receiver has to know
// each kind's length.
void post_pairing_info(ConnMgr* m, int idx, PairingInfoKind kind, const void* value, int len) {
  uint8_t p[PAIRING_INFO_LEN] = {};
  put32(p, idx);
  put32(p + 4, kind);
  if (value != nullptr && len > 0)
    std::memcpy(p + 8, value, static_cast<size_t>(len > 16 ? 16 : len));
  post(m, 0x2008, p, sizeof p);
}

// The service pipe table's rows that a central discovers: the peer control
// service and the peer's camera-management service.
int discovery_filter(BtsUuid out[2]) {
  out[0] = gatt_uuid16(QV_PEER_SERVICE_UUID16);
  out[1] = gatt_uuid128(0x0098);
  return 2;
}

// Maps the one variable byte of a characteristic's UUID to its stream number, or gives -1 when the
// peer table has no such row.
int peer_stream(uint8_t short_id) {
  int n = 0;
  const StreamRow* t = btle_peer_stream_table(&n);
  for (int i = 0; i < n; ++i)
    if (t[i].short_id == short_id)
      return static_cast<int>(t[i].stream);
  return -1;
}

// Turns one discovered service into a ServiceMap in the entry's first free slot. Characteristics
// that are not recognised are skipped one by one, so a single foreign one does not lose the rest
// of the service.
void parse_service(ConnEntry& e, const BtsDiscEvent* ev) {
  int slot = -1;
  // A service_id of 0 marks a free slot.
  for (int i = 0; i < GATT_MAX_SERVICES; ++i)
    if (e.profile[i].service_id == 0) {
      slot = i;
      break;
    }
  if (slot < 0) {
    QV_DMSG(FWK_ERR, "%s: Service module is full. Ignore this service\n", __func__);
    return;
  }
  BtsUuid filter[2];
  int n = discovery_filter(filter);
  bool target = false;
  for (int i = 0; i < n; ++i)
    target = target || btle_uuid_equal(filter[i], ev->service_uuid);
  // Nothing has been written to the slot yet, so an unwanted service does not use it up.
  if (!target) {
    QV_DMSG(FWK_INFO, "%s: Not a target service. ignore...\n", __func__);
    return;
  }
  ServiceMap& map = e.profile[slot];
  map = ServiceMap{};
  map.uuid = ev->service_uuid;
  map.discover = 1;
  // Marks the slot as taken for the search above. The offset matters for slot 0, which would
  // otherwise get the id 0 and look free; it gets 0xFF00, slot 1 gets 0xFF01.
  map.service_id = static_cast<uint16_t>(slot + 0xFF00);  // non-zero marker
  int num = 0;
  for (int c = 0; c < ev->char_count && ev->chars != nullptr; ++c) {
    const BtsDiscChar& ch = ev->chars[c];
    if (ch.uuid.kind == 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR: Not a 128bits QV_UUID\n", __func__);
      continue;
    }
    bool base = true;
    // All bytes except number 12 must equal the base UUID; byte 12 carries the short id that
    // peer_stream looks up.
    for (int i = 0; i < 16; ++i)
      if (i != 12 && ch.uuid.bytes[i] != QV_UUID_BASE[i])
        base = false;
    if (!base) {
      QV_DMSG(FWK_ERR, "%s: ERROR: Not a Zelko compatible UUID\n", __func__);
      continue;
    }
    int stream = peer_stream(ch.uuid.bytes[12]);
    if (stream < 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR: unknown zelko id=0x%x\n", __func__, ch.uuid.bytes[12]);
      QV_DMSG(FWK_ERR, "%s: No Zelko Characteristic\n", __func__);
      continue;
    }
    // One characteristic can take two entries, its value and its CCC descriptor, so the loop stops
    // unless two are left. At num = QV_STR_ID_MAX - 2 a pair still fits and takes the last two
    // indexes.
    if (num >= QV_STR_ID_MAX - 1) {
      QV_DMSG(FWK_ERR, "%s: ERROR: too many characteristics, the rest ignored\n", __func__);
      break;
    }
    AttrEntry& a = map.attr[num++];
    a.handle = ch.value_handle;
    a.mapped_id = static_cast<uint16_t>(stream);
    // These are the standard GATT property bits: 0x02 is read, 0x04 and 0x08 are the two forms of
    // write, 0x10 is notify. A value of 0x1A therefore sets all three flags. The indicate bit,
    // 0x20, is not mapped.
    a.type = ((ch.properties & 0x02) ? ATTR_TYPE_READ : 0) | ((ch.properties & 0x0C) ? ATTR_TYPE_WRITE : 0) |
             ((ch.properties & 0x10) ? ATTR_TYPE_NOTIFY : 0);
    QV_DMSG(FWK_VERBOSE, "%s: stream_id=%d has handle=%d, \n", __func__, stream, ch.value_handle);
    if (ch.ccc_handle != 0) {
      AttrEntry& ccc = map.attr[num++];
      ccc.handle = ch.ccc_handle;
      // The descriptor is filed under the stream number plus one, so a lookup of a stream's CCC
      // must use that id.
      ccc.mapped_id = static_cast<uint16_t>(stream + 1);
      ccc.type = ATTR_TYPE_CCC;
      QV_DMSG(FWK_VERBOSE, "%s: Found CCC: stream_id=%d has handle=%d, \n", __func__, stream, ch.ccc_handle);
    }
  }
  map.attr_num = static_cast<uint8_t>(num);
}

}  // namespace

// Entries whose conn_id is -1 have no connection and are skipped before the cast; otherwise they
// would match a conn_id of 0xFFFFFFFF.
int ble_conn_mgr_find_by_conn_id(ConnMgr* m, uint32_t conn_id) {
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    const ConnEntry& e = m->conn_list[i];
    if (e.alloc && e.conn_id != -1 && static_cast<uint32_t>(e.conn_id) == conn_id)
      return i;
  }
  return -1;
}

// True only while pairing is in progress and entry 0 is allocated, has conn_type 0 and holds
// exactly this address. A confirmation request from another peer thus falls outside the window.
bool ble_conn_mgr_pairing_window_open(ConnMgr* m, const uint8_t addr[6]) {
  const ConnEntry& e = m->conn_list[0];
  return m->sl_pairing_inprog && e.alloc && e.conn_type == 0 && std::memcmp(e.conn_addr, addr, 6) == 0;
}

// A return of 0 means only that the stack took the request. The outcome arrives later in
// ble_conn_mgr_GAP_LE_Event_Callback. A bad index and a refusal by the stack give the same error
// code.
int ble_conn_mgr_conn_slave(ConnMgr* m, int idx) {
  if (!valid_idx(idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  ConnEntry& e = m->conn_list[idx];
  const uint8_t* a = e.conn_addr;
  QV_DMSG(FWK_INFO, "%s: Create Connect: Addr=0x%02X%02X%02X%02X%02X%02X, type=%s(%d)\n", __func__, a[5],
          a[4], a[3], a[2], a[1], a[0], e.addr_type ? "random" : "public", e.addr_type);
  // The context's address goes to the stack and comes back with the link's events, so the ConnMgr
  // must not move or be destroyed while a link may still report.
  int ret = bts_le_create_connection(m->stack_id, static_cast<uint8_t>(e.addr_type), a,
                                     ble_conn_mgr_GAP_LE_Event_Callback, &m->ctx[idx]);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: GAP_LE_Create_Connection returns=%d\n", __func__, ret);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  return 0;
}

// Passes on the stack's own return code, unlike the connect and disconnect functions, which
// replace it with a FERNWICK_ERROR value.
int ble_conn_mgr_cancel_create_conn(ConnMgr* m) {
  int ret = bts_le_cancel_create_connection(m->stack_id);
  if (ret == 0)
    QV_DMSG(FWK_INFO, "%s: GAP_LE_Cancel_Create_Connection OK.\n", __func__);
  else
    QV_DMSG(FWK_ERR, "%s: Error: GAP_LE_Cancel_Create_Connection returns=%d\n", __func__, ret);
  return ret;
}

int ble_conn_mgr_disconn_slave(ConnMgr* m, int idx) {
  if (!valid_idx(idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  const uint8_t* a = m->conn_list[idx].conn_addr;
  QV_DMSG(FWK_INFO, "%s: ADDR >> 0x%02X%02X%02X%02X%02X%02X\n", __func__, a[5], a[4], a[3], a[2], a[1], a[0]);
  // Disconnects by the entry's address, not by conn_id. The entry itself is not changed here; the
  // disconnection event is what posts 0x2007.
  int ret = bts_le_disconnect_addr(m->stack_id, a);
  if (ret != 0) {
    QV_DMSG(FWK_INFO, "%s: Note: GAP_LE_Disconnect (list_idx=%d) returns=%d\n", __func__, idx, ret);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  QV_DMSG(FWK_INFO, "%s: GAP_LE_Disconnect (list_idx=%d) disconnected successfully.\n", __func__, idx);
  return 0;
}

int ble_conn_mgr_start_serv_disc(ConnMgr* m, int idx) {
  if (!valid_idx(idx))
    return FERNWICK_ERROR_DISCOVERY;
  ConnEntry& e = m->conn_list[idx];
  // Old maps must go first, since parse_service fills only free slots: leftovers from an earlier
  // discovery would use up the table and new services would be ignored.
  for (ServiceMap& s : e.profile)
    s = ServiceMap{};
  BtsUuid filter[2];
  int n = discovery_filter(filter);
  for (int i = 0; i < n; ++i)
    QV_DMSG(FWK_VERBOSE, "%s: ADD a new serv_disc filter\n", __func__);
  // Success means only that discovery has started. The services then arrive one event at a time,
  // and a final event posts CONN_MGR_DISC_DONE_IND.
  int ret = bts_gatt_start_service_discovery(m->stack_id, static_cast<uint32_t>(e.conn_id),
                                             static_cast<unsigned>(n), filter,
                                             ble_conn_mgr_Service_Dis_Event_Callback, &m->ctx[idx]);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: GATT_Start_Service_Discovery ret=%d. list_idx=%d, conn_id=%d\n", __func__,
            ret, idx, e.conn_id);
    return FERNWICK_ERROR_DISCOVERY;
  }
  QV_DMSG(FWK_INFO, "%s: GATT_Start_Service_Discovery success. list_idx=%d, conn_id=%d\n", __func__, idx,
          e.conn_id);
  return 0;
}

// Starts a first pairing with the entry's peer. The index is not checked here, so the caller must
// pass a valid one. Progress and result come through PairingResultCallBack, which finds the entry
// again through the context in auth.arg.
void ble_conn_mgr_pair_slave(ConnMgr* m, int idx) {
  ConnLinkCtx& c = m->ctx[idx];
  c.auth.handler = PairingResultCallBack;
  c.auth.arg = &c;
  // The lambda captures nothing and works from arg alone. It adds the condition that the link is
  // entry 0, the only entry that ble_conn_mgr_pairing_window_open examines.
  c.auth.window_open = [](const uint8_t addr[6], void* arg) {
    auto* ctx = static_cast<ConnLinkCtx*>(arg);
    return ctx->idx == 0 && ble_conn_mgr_pairing_window_open(ctx->mgr, addr);
  };
  QV_DMSG(FWK_INFO, "%s:  >>Start pairing: list_idx=%d\n", __func__, idx);
  int ret = btle_pair_remote_device(m->stack_id, m->conn_list[idx].conn_addr, 1, &c.auth);
  // A start that fails at once produces the same indication as a failure reported later, so the
  // control loop has one path for both.
  if (ret != 0)
    post_pairing_info(m, idx, pinfo_failed, nullptr, 0);
}

// Encrypts the link again with the LTK, EDIV and random value already held in the entry, so these
// must be loaded before the call. The index is not checked here. Success is reported as
// pinfo_reestablished, failure as pinfo_failed.
void ble_conn_mgr_enter_authen(ConnMgr* m, int idx) {
  ConnLinkCtx& c = m->ctx[idx];
  c.auth.handler = PairingResultCallBack;
  c.auth.arg = &c;
  // A bonded peer has no reason to ask for a confirmation.
  c.auth.window_open = nullptr;
  ConnEntry& e = m->conn_list[idx];
  QV_DMSG(FWK_INFO, "%s:  >>Re-establish security list_idx=%d/%d\n", __func__, idx, MAX_NUM_CONNECTED_PEER);
  int ret = btle_reestablish_security(m->stack_id, e.conn_addr, 16, e.ltk, e.ediv, e.rand, &c.auth);
  if (ret != 0)
    post_pairing_info(m, idx, pinfo_failed, nullptr, 0);
}

// Holds a single callback: a new one replaces the old after a log line, and an empty one
// unregisters it.
void ble_conn_mgr_reg_serv_disc_ind(ConnMgr* m, std::function<void(int idx, int status)> callback) {
  if (m->hooks.serv_disc && callback)
    QV_DMSG(FWK_INFO, "%s: WARN: Service Discovery Callback is not NULL.\n", __func__);
  m->hooks.serv_disc = std::move(callback);
}

// Gives 0 for a bad index or a free entry as well, so a caller simply goes on to run discovery.
int ble_conn_mgr_have_service_info(ConnMgr* m, int idx) {
  int cached = valid_idx(idx) && m->conn_list[idx].alloc ? m->conn_list[idx].has_cached_service : 0;
  QV_DMSG(FWK_INFO, "%s: has_cached_service=%d\n", __func__, cached);
  return cached;
}

// Finishes a discovery. With status 0 it marks the entry as having service data and copies its
// maps into the cache; with another status the cache is left alone. The registered callback is
// told in both cases. A return of -1 for a missing callback does not undo the caching.
int ble_conn_mgr_service_discovery_complete(ConnMgr* m, int idx, int status) {
  if (!valid_idx(idx) || !m->conn_list[idx].alloc)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  ConnEntry& e = m->conn_list[idx];
  for (int i = 0; i < GATT_MAX_SERVICES; ++i) {
    const ServiceMap& s = e.profile[i];
    if (s.service_id == 0)
      continue;
    QV_DMSG(FWK_VERBOSE, "Service[%d] {attrNum=%d, handle=%d}\n", i, s.attr_num, s.tag);
    for (int k = 0; k < s.attr_num; ++k)
      QV_DMSG(FWK_VERBOSE, "      Attr[%d] {handle=%d, mappedID=%d, type=%x}\n", k, s.attr[k].handle,
              s.attr[k].mapped_id, s.attr[k].type);
  }
  if (status == 0) {
    e.has_cached_service = 1;
    // Kept under the address the white list knows the peer by: its entry's,
    // or for a peer just paired its identity address.
    const uint8_t* a = e.has_wl ? e.wl_addr : e.id_addr;
    bool none = true;
    for (int i = 0; i < 6; ++i)
      none = none && a[i] == 0;
    // Six zero bytes mean the chosen address was not filled in, so the address used for the
    // connection becomes the key.
    if (none)
      a = e.conn_addr;
    // The length is given explicitly because an address may contain zero bytes, which would end a
    // C string early.
    std::string key(reinterpret_cast<const char*>(a), 6);
    if (m->service_cache.count(key))
      QV_DMSG(FWK_INFO, "%s: Warning: device entry already has Service Info\n", __func__);
    // Creates the cache record or returns the existing one, so a repeated discovery replaces the
    // older maps slot by slot.
    auto& cache = m->service_cache[key];
    for (int i = 0; i < GATT_MAX_SERVICES; ++i)
      cache[static_cast<size_t>(i)] = e.profile[i];
  }
  if (!m->hooks.serv_disc) {
    QV_DMSG(FWK_ERR, "%s: ERROR: serv_disc_callback is NULL\n", __func__);
    return -1;
  }
  m->hooks.serv_disc(idx, status);
  return 0;
}

// Turns the stack's link events into indications for the control loop. The param is the context
// given to bts_le_create_connection, and its idx names the list entry.
void ble_conn_mgr_GAP_LE_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param) {
  auto* c = static_cast<ConnLinkCtx*>(param);
  if (c == nullptr || c->mgr == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: etLE_Connection_Complete-CallbackParameter is NULL\n", __func__);
    return;
  }
  if (stack_id == 0 || ev == nullptr)
    return;
  ConnMgr* m = c->mgr;
  const uint8_t* a = ev->addr;
  switch (ev->type) {
    case BTS_LE_CONNECTION: {
      const ConnEntry& e = m->conn_list[c->idx];
      QV_DMSG(FWK_INFO,
              "%s: etLE_Connection_Complete: Pair=%d, Status=%d, Master=%d, Addr=0x%02X%02X%02X%02X%02X%02X, "
              "type=%s(%d),\nParam:CI=%d,SL=%d,ST=%d\n",
              __func__, e.conn_type == 0, ev->status, ev->role, a[5], a[4], a[3], a[2], a[1], a[0],
              ev->addr_type ? "random" : "public", ev->addr_type, ev->interval_max, ev->latency,
              ev->supervision_timeout);
      // The hook hears only of links that came up, whereas the indication below is posted for
      // every status, so the control loop also learns of failed attempts.
      if (ev->status == 0 && m->hooks.central_link)
        m->hooks.central_link(a, ev->addr_type, ev->conn_id, true);
      // Layout of the indication: status in byte 0, the pairing flag in byte 1, address in 2 to 7,
      // address type in 8, and the entry index from byte 12. Bytes 9 to 11 stay zero.
      uint8_t p[CONN_STATUS_LEN] = {};
      p[0] = ev->status;
      p[1] = e.conn_type == 0 ? 1 : 0;
      std::memcpy(p + 2, a, 6);
      p[8] = ev->addr_type;
      put32(p + 12, c->idx);
      post(m, 0x2004, p, sizeof p);
      break;
    }
    case BTS_LE_DISCONNECTION: {
      QV_DMSG(FWK_INFO, "%s: etLE_Disconnection_Complete: Status=%d, Reason=%d\n", __func__, ev->status, 0);
      if (m->hooks.central_link)
        m->hooks.central_link(a, ev->addr_type, ev->conn_id, false);
      uint8_t p[CONN_DISC_LEN] = {};
      p[0] = ev->status;
      std::memcpy(p + 2, a, 6);
      p[8] = ev->addr_type;
      // No index is given for a disconnection, so the receiver has to identify the link by the
      // address in bytes 2 to 7.
      put32(p + 12, -1);
      post(m, 0x2007, p, sizeof p);
      break;
    }
    case BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST: {
      // The camera as central keeps the parameters it connected with.
      int ret = bts_le_conn_param_response(stack_id, a, false, nullptr);
      if (ret != 0)
        QV_DMSG(FWK_ERR, "%s: GAP_LE_Connection_Parameter_Update_Response(FALSE) error %d.\r\n", __func__,
                ret);
      break;
    }
    // Only logged, because the outcome of pairing and of re-encryption reaches this file through
    // PairingResultCallBack.
    case BTS_LE_ENCRYPTION_CHANGE:
      QV_DMSG(FWK_INFO, "%s: WARN: Unhandled etLE_Encryption_Change(%d)\n", __func__, ev->type);
      break;
    default:
      QV_DMSG(FWK_INFO, "%s: WARN: Unexpected Event=%d\n", __func__, ev->type);
      break;
  }
}

// Serves both ble_conn_mgr_pair_slave and ble_conn_mgr_enter_authen. Requests for the camera's own
// keys are answered straight away on the stack's thread; the peer's keys and the results are
// posted, so this function does not write to the entry.
void PairingResultCallBack(unsigned stack_id, const BtsLeEvent* ev, void* arg) {
  auto* c = static_cast<ConnLinkCtx*>(arg);
  if (c == nullptr || ev == nullptr || ev->auth == nullptr)
    return;
  ConnMgr* m = c->mgr;
  const BtsAuthEvent* a = ev->auth;
  int idx = c->idx;
  const uint8_t* ad = ev->addr;
  QV_DMSG(FWK_INFO, "%s: callback AUTH EVENT %d, list_idx=%d, mac addr=0x%02X%02X%02X%02X%02X%02X\n",
          __func__, a->type, idx, ad[5], ad[4], ad[3], ad[2], ad[1], ad[0]);
  switch (a->type) {
    case BTS_AUTH_PAIRING_STATUS:
      QV_DMSG(FWK_INFO, "latPairingStatus. case %d\n", a->type);
      if (a->status == 0) {
        QV_DMSG(FWK_INFO, " Key Size: %d.\n", a->key_size);
        QV_DMSG(FWK_INFO, "        Pairing complete!!!!\n");
        post_pairing_info(m, idx, pinfo_complete, nullptr, 0);
      } else {
        QV_DMSG(FWK_INFO, "Pairing Failed & DISCONNECTED... Pairing_Status:%d\n", a->status);
        post_pairing_info(m, idx, pinfo_failed, nullptr, 0);
      }
      break;
    case BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST: {
      // The camera's own LTK for the peer; never logged.
      uint8_t dhk[16] = {}, er[16] = {}, irk[16] = {}, pub[6] = {};
      // The hook fills all four outputs at once, though only dhk and er are needed here; irk and
      // pub serve merely as places to write to.
      if (m->hooks.keys)
        m->hooks.keys(dhk, er, irk, pub);
      BtsAuthResponse r{};
      r.type = BTS_AR_ENCRYPTION_INFORMATION;
      r.key_size = a->key_size;
      int ret = bts_le_generate_ltk(stack_id, dhk, er, r.ltk, &r.ediv, r.rand);
      // The response goes out only if a key was generated. A failure of either step ends in the
      // same log line.
      if (ret == 0) {
        r.length = 28;
        ret = bts_le_auth_response(stack_id, ev->addr, &r);
      }
      if (ret != 0)
        QV_DMSG(FWK_ERR, "   Error - SM_Generate_Long_Term_Key returned %d.\n", ret);
      break;
    }
    case BTS_AUTH_IDENTITY_INFORMATION_REQUEST: {
      uint8_t dhk[16] = {}, er[16] = {};
      BtsAuthResponse r{};
      r.type = BTS_AR_IDENTITY_INFORMATION;
      r.length = 28;
      // The hook writes the IRK and the address directly into the response, while dhk and er are
      // only there to complete the call.
      if (m->hooks.keys)
        m->hooks.keys(dhk, er, r.irk, r.addr);
      // Type 0 is a public address, as the log lines of this file print it, and it must match the
      // kind of address the hook supplies.
      r.addr_type = 0;
      bts_le_auth_response(stack_id, ev->addr, &r);
      break;
    }
    case BTS_AUTH_ENCRYPTION_INFORMATION: {
      QV_DMSG(FWK_INFO, "KEY size  >> %d\n", a->key_size);
      // One indication holds a single value, so the peer's key set is sent as four: LTK, key size,
      // EDIV and random value. The receiver has a usable set only after the last of them.
      post_pairing_info(m, idx, pinfo_ltk, a->ltk, 16);
      uint8_t ks = a->key_size;
      post_pairing_info(m, idx, pinfo_key_size, &ks, 1);
      // Sent low byte first, so an EDIV of 0x1234 goes out as 34 12.
      uint8_t ediv[2] = {static_cast<uint8_t>(a->ediv), static_cast<uint8_t>(a->ediv >> 8)};
      post_pairing_info(m, idx, pinfo_ediv, ediv, 2);
      post_pairing_info(m, idx, pinfo_rand, a->rand, 8);
      break;
    }
    case BTS_AUTH_IDENTITY_INFORMATION: {
      post_pairing_info(m, idx, pinfo_irk, a->irk, 16);
      // The value is the address in bytes 0 to 5, two zero bytes, then the type as 32 bits from
      // byte 8. In the whole indication the type therefore starts at byte 16.
      uint8_t v[12] = {};
      std::memcpy(v, a->id_addr, 6);
      // The type is read from the connection entry, not from the event.
      int32_t type = m->conn_list[idx].addr_type;
      put32(v + 8, type);
      post_pairing_info(m, idx, pinfo_identity, v, sizeof v);
      break;
    }
    case BTS_AUTH_SECURITY_ESTABLISHMENT_COMPLETE:
      QV_DMSG(FWK_INFO, "latSecurityEstablishmentComplete...0x%02X.\n", a->status);
      if (a->status == 0) {
        // A kind of its own lets the control loop tell a restored bond from a new pairing, which
        // reports pinfo_complete.
        post_pairing_info(m, idx, pinfo_reestablished, nullptr, 0);
      } else {
        QV_DMSG(FWK_INFO, "Pairing Failed & DISCONNECTED...\n");
        post_pairing_info(m, idx, pinfo_failed, nullptr, 0);
      }
      break;
    default:
      QV_DMSG(FWK_INFO, "%s: Unexpected Event_Type=%d \n", __func__, a->type);
      break;
  }
}

// Receives the discovery started by ble_conn_mgr_start_serv_disc. Each service event fills one map
// in the entry, and the completion event hands over to the control loop, which should not use the
// maps before that.
void ble_conn_mgr_Service_Dis_Event_Callback(unsigned stack_id, const BtsDiscEvent* ev, void* param) {
  auto* c = static_cast<ConnLinkCtx*>(param);
  if (stack_id == 0 || ev == nullptr || c == nullptr) {
    QV_DMSG(FWK_ERR,
            "%s: Error: Bad Parameters. BluetoothStackID=%u, GATT_Service_Discovery_Event_Data=%p.\n",
            __func__, stack_id, static_cast<const void*>(ev));
    return;
  }
  ConnMgr* m = c->mgr;
  ConnEntry& e = m->conn_list[c->idx];
  if (!e.alloc)
    QV_DMSG(FWK_ERR, "%s: Error: This list entry is de-alloc! list_idx=%d\n", __func__, c->idx);
  switch (ev->type) {
    case BTS_DISC_SERVICE:
      parse_service(e, ev);
      break;
    case BTS_DISC_COMPLETE: {
      QV_DMSG(FWK_INFO, "%s:Service Discovery Operation Complete, Status 0x%02X. ConnectionID=%u\n", __func__,
              ev->status, ev->conn_id);
      // A different connection id is only logged. The completion is still posted, and the index
      // from the context says which entry it concerns.
      if (static_cast<int32_t>(ev->conn_id) != e.conn_id)
        QV_DMSG(FWK_ERR,
                "%s: ERROR: etGATT_Service_Discovery_Complete: given Conn ID=%u does not match mine=%d\n",
                __func__, ev->conn_id, e.conn_id);
      // The rest runs on the control loop, with the link's other events.
      uint8_t p[CONN_MGR_DISC_DONE_LEN];
      // Carries the index and then the status, the same two values that
      // ble_conn_mgr_service_discovery_complete takes.
      put32(p, c->idx);
      put32(p + 4, ev->status);
      post(m, CONN_MGR_DISC_DONE_IND, p, sizeof p);
      break;
    }
    default:
      QV_DMSG(FWK_ERR, "%s: Warn: Unknown Type=%d\n", __func__, ev->type);
      break;
  }
}
