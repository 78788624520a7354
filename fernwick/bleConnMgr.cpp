/*
 * Tracks peripherals the camera connects to in a fixed table whose entry 0 is reserved for pairing
 * and whose other entries serve whitelist reconnections. A scan hit or a pairing request allocates
 * an entry, fills it and starts the link through a hook. Stack events arrive as byte records, are
 * matched to an entry by index or address, and are passed on through the link_event hook.
 * ble_conn_mgr_change_conn_status takes the resulting states back, updates pairing and whitelist
 * status, and frees the entry on idle. init_conn_mgr has to run before the rest.
 */
#include "bleConnMgr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "attrDb.h"
#include "fwkAddrText.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "gattStream.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "whiteList.h"

namespace {

bool zero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

// Addresses are stored lowest byte first, so a[5] holds the top bits; 01 there marks a resolvable
// private address. A top byte of 0x5A gives 0x40 and matches, while 0xC3 gives 0xC0 and does not.
bool resolvable(int addr_type, const uint8_t* a) {
  return addr_type == 1 && (a[5] & 0xC0) == 0x40;
}

bool valid_idx(int idx) {
  return idx >= 0 && idx < MAX_NUM_CONNECTED_PEER;
}

// Returns the lowest matching index, compared on the address used for the link and not on the
// identity. With allocated_only false it also finds freed entries, because free_conn_struc leaves
// their address in place.
int find_by_addr(ConnMgr* m, const uint8_t* addr, bool allocated_only) {
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    const ConnEntry& e = m->conn_list[i];
    if ((e.alloc || !allocated_only) && std::memcmp(e.conn_addr, addr, 6) == 0)
      return i;
  }
  return -1;
}

// Expects an entry just reset by alloc_conn_struc, since fields not written here keep their reset
// values. During pairing wl is null: keys and identity arrive later through
// ble_conn_mgr_pairing_info.
void fill_in_conn_info(ConnMgr* m, int idx, const uint8_t* addr, int addr_type, bool in_pairing,
                       const BtleClient* wl, uint16_t flags) {
  ConnEntry& e = m->conn_list[idx];
  if (wl != nullptr) {
    std::memcpy(e.ltk, wl->ltk, 16);
    // Low byte first: stored bytes 34 12 become 0x1234. ble_conn_mgr_add_whitelist splits it the
    // same way.
    e.ediv = static_cast<uint16_t>(wl->ediv[0] | wl->ediv[1] << 8);
    std::memcpy(e.rand, wl->rand, 8);
    std::memcpy(e.irk, wl->irk, 16);
  }
  e.addr_type = addr_type;
  std::memcpy(e.conn_addr, addr, 6);
  e.slave = 1;
  // 0 marks a pairing and 1 a reconnection; ble_conn_mgr_get_pairing_flags answers only for 0.
  e.conn_type = in_pairing ? 0 : 1;
  e.pairing_flags = in_pairing ? flags : 0;
  if (wl != nullptr) {
    e.has_wl = true;
    std::memcpy(e.wl_addr, wl->addr, 6);
    e.wl_attrib = wl->attrib;
    // A known device is reported to upper layers under its stored identity.
    std::memcpy(e.id_addr, wl->addr, 6);
    if (m->hooks.wl_clear_connected_bit)
      m->hooks.wl_clear_connected_bit(e.wl_addr);
    // The key is the six raw address bytes, with the length given because an address may contain a
    // zero byte. Using the whitelist address lets a device that now shows a different private
    // address still find its services.
    auto it = m->service_cache.find(std::string(reinterpret_cast<const char*>(e.wl_addr), 6));
    if (it != m->service_cache.end()) {
      // Copies every slot, so a cached record has to hold GATT_MAX_SERVICES entries.
      for (int i = 0; i < GATT_MAX_SERVICES; ++i)
        e.profile[i] = it->second[static_cast<size_t>(i)];
      e.has_cached_service = 1;
      QV_DMSG(FWK_INFO, "%s: copy service info. size=%d\n", __func__, static_cast<int>(sizeof e.profile));
    }
  } else {
    QV_DMSG(FWK_INFO, "%s: NOTE: device is NULL. Is normal when in_pairing=%d is true\n", __func__,
            in_pairing ? 1 : 0);
  }
}

// The peer data a finished pairing must have before it is kept.
bool pair_slave_info_check_valid(const ConnEntry& e) {
  if (!e.slave) {
    QV_DMSG(FWK_ERR, "%s: Error: Peer dev is not a slave device\n", __func__);
    return false;
  }
  if (zero(e.id_addr, 6)) {
    QV_DMSG(FWK_ERR, "%s: Error: public address is null\n", __func__);
    return false;
  }
  if (zero(e.ltk, 16)) {
    QV_DMSG(FWK_ERR, "%s: Error: LTK is null\n", __func__);
    return false;
  }
  if (e.ediv == 0) {
    QV_DMSG(FWK_ERR, "%s: Error: EDIV is null\n", __func__);
    return false;
  }
  if (zero(e.rand, 8)) {
    QV_DMSG(FWK_ERR, "%s: Error: Rand is null\n", __func__);
    return false;
  }
  // The IRK is the key that ties changing private addresses to one device, so it is demanded only
  // when the entry's type and address read as resolvable.
  if (resolvable(e.addr_type, e.conn_addr) && zero(e.irk, 16)) {
    QV_DMSG(FWK_ERR, "%s: Error: A random resolvable device, but IRK is null\n", __func__);
    return false;
  }
  return true;
}

void link_event(ConnMgr* m, int idx, LinkEvent ev, int status) {
  if (m->hooks.link_event)
    m->hooks.link_event(idx, ev, status);
}

// The record carries the identity address, not the one used on the air. It lives on the stack, so
// a hook that needs it later has to copy it.
void send_conn_on_events(ConnMgr* m, const ConnEntry& e) {
  uint8_t rec[GSS_CONN_ON_LEN] = {};
  rec[0] = QV_GATT_STREAM_EVENT_TYPE_Conn_On;
  gss_set_conn_id(rec, static_cast<uint32_t>(e.conn_id));
  std::memcpy(rec + 5, e.id_addr, 6);
  if (m->hooks.conn_on)
    m->hooks.conn_on(rec, sizeof rec);
  else
    QV_DMSG(FWK_ERR, "%s: Error: data_router_pipe->CB_fromBLE is NULL\n", __func__);
}

}  // namespace

// Resets the table without disconnecting anything; hooks and the service cache are left alone, so
// they may be set beforehand.
void init_conn_mgr(ConnMgr* m, uint32_t stack_id) {
  m->stack_id = stack_id;
  m->en_auto_connect = 1;
  m->sl_pairing_inprog = 0;
  m->pairing_status = conn_status_idle;
  for (ConnEntry& e : m->conn_list)
    e = ConnEntry{};
  m->conn_list_num = 0;
  m->last_idx = 0;
  m->num_connecting = 0;
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    // Each context points back at m, so the manager must not be moved or copied to another place
    // after this.
    m->ctx[i].mgr = m;
    m->ctx[i].idx = i;
  }
}

// Takes no lock itself: both callers hold conn_list_lock around it and the fill that follows.
// Returns the index, or -1 when entry 0 is still taken or no other entry is free.
int alloc_conn_struc(ConnMgr* m, bool for_pairing) {
  int idx = -1;
  if (for_pairing) {
    if (m->conn_list[0].alloc) {
      QV_DMSG(FWK_ERR, "%s: Error: Peering Pair index is still alloc.\n", __func__);
      return -1;
    }
    idx = 0;
  } else {
    int cand = m->last_idx;
    for (int tries = 0; tries < MAX_NUM_CONNECTED_PEER; ++tries) {
      // Steps round-robin through 1 to MAX_NUM_CONNECTED_PEER - 1 and never yields 0. In a table
      // of 4, a last index of 3 gives 3 % 3 + 1 = 1, and 1 gives 2. Moving on from the last slot
      // also keeps a freed entry's address readable for longer, which helps
      // ble_conn_mgr_ind_le_disconn recognise a late event.
      cand = cand % (MAX_NUM_CONNECTED_PEER - 1) + 1;
      if (!m->conn_list[cand].alloc) {
        idx = cand;
        break;
      }
    }
    if (idx < 0) {
      QV_DMSG(FWK_ERR, "%s: Error: cannot find free index\n", __func__);
      return -1;
    }
    m->last_idx = idx;
  }
  ConnEntry& e = m->conn_list[idx];
  // Old contents are wiped here and not on free, so nothing from the previous peer carries over.
  e = ConnEntry{};
  e.alloc = 1;
  // -1 means no GATT connection yet; ble_conn_mgr_ind_gatt_conn fills in the real id.
  e.conn_id = -1;
  e.list_idx = idx;
  ++m->conn_list_num;
  QV_DMSG(FWK_INFO, "%s: Alloc: index=%d, pairing_peer=%d, new conn_list_num=%d\n", __func__, idx,
          for_pairing ? 1 : 0, m->conn_list_num);
  return idx;
}

void free_conn_struc(ConnMgr* m, int idx) {
  // Refusing an entry that is already free keeps conn_list_num from being decremented twice.
  if (!valid_idx(idx) || !m->conn_list[idx].alloc) {
    QV_DMSG(FWK_ERR, "%s: Error: pConnMgr->conn_list[%d].alloc == false\n", __func__, idx);
    return;
  }
  m->conn_list[idx].alloc = 0;
  --m->conn_list_num;
  QV_DMSG(FWK_INFO, "%s: for pConnMgr->conn_list[%d]. conn_list_num = %d\n", __func__, idx, m->conn_list_num);
}

// Decides whether an advertising device gets connected. A device that is not wanted, or not now,
// returns 0 like a success; an error means the lock, a free entry or the link start failed.
int ble_conn_mgr_found_scan(ConnMgr* m, const uint8_t* addr, uint8_t addr_type) {
  if (adbi_get(e_adbi_find_slaves) == 0) {
    QV_DMSG(FWK_INFO, "%s: Note: not interested in connection anymore.\n", __func__);
    return 0;
  }
  BtleClient c;
  if (!m->hooks.wl_find || !m->hooks.wl_find(addr, resolvable(addr_type, addr), &c)) {
    QV_DMSG(FWK_INFO, "%s: Note: not in whitelist. mac addr=%s\n", __func__, addr_text(addr).s);
    return 0;
  }
  // Both attribute bits are needed, 0x40 for a slave and 0x10 for auto connect: 0x50 passes, while
  // 0x40 alone stops at the second test.
  if (!(c.attrib & 0x40)) {
    QV_DMSG(FWK_INFO, "%s: Note: not a slave device. mac addr=%s\n", __func__, addr_text(addr).s);
    return 0;
  }
  if (!(c.attrib & 0x10)) {
    QV_DMSG(FWK_INFO, "%s: Note: not an auto connectable device. mac addr=%s\n", __func__, addr_text(addr).s);
    return 0;
  }
  // A peripheral still advertising while its link is up is not connected twice.
  if (find_by_addr(m, addr, true) >= 0) {
    QV_DMSG(FWK_INFO, "%s: Note: already in connection list. mac addr=%s\n", __func__, addr_text(addr).s);
    return 0;
  }
  // Only one connection attempt runs at a time; the address goes to set_reconnect instead of
  // taking an entry.
  if (m->num_connecting >= 1) {
    QV_DMSG(FWK_INFO, "%s: ble_conn_mgr_sm_can_do_conn() ret false. Cannot do connecting now. mac addr=%s\n",
            __func__, addr_text(addr).s);
    if (m->hooks.set_reconnect)
      m->hooks.set_reconnect(addr);
    return 0;
  }
  int idx;
  {
    // Locking is deferred into the try block so that a throwing lock() becomes an error return.
    // The scope ends before link_start, so the hook runs without the lock held.
    std::unique_lock<std::mutex> l(m->conn_list_lock, std::defer_lock);
    try {
      l.lock();
    } catch (const std::system_error&) {
      QV_DMSG(FWK_ERR, "%s: Warn: cannot get lock.\n", __func__);
      return FERNWICK_ERROR_INVALID_PARAMETERS;
    }
    idx = alloc_conn_struc(m, false);
    if (idx < 0) {
      QV_DMSG(FWK_ERR, "%s: Error: no free conn slot. conn_list_num=%d\n", __func__, m->conn_list_num);
      return FERNWICK_ERROR_INVALID_PARAMETERS;
    }
    fill_in_conn_info(m, idx, addr, addr_type, false, &c, 0);
  }
  // A missing hook counts as a failed start, and the entry is given back so it does not stay
  // occupied.
  int ret = m->hooks.link_start ? m->hooks.link_start(idx) : -1;
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: ble_conn_mgr_sm_conn_peer returns=%d\n", __func__, ret);
    free_conn_struc(m, idx);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  QV_DMSG(FWK_INFO, "%s: ble_conn_mgr_sm_conn_peer returns OK. list_idx=%d\n", __func__, idx);
  return 0;
}

int ble_conn_mgr_sl_pairing(ConnMgr* m, const uint8_t* addr, uint32_t addr_type, uint32_t flags) {
  if (m->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s: No valid Bluetooth Stack ID exists\n", __func__);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  if (addr == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: invalid address.\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  if (m->sl_pairing_inprog) {
    QV_DMSG(FWK_ERR, "%s: Error: already in the middle of another slave pairing.\n", __func__);
    // Separates a repeated request for the same peer (-26) from a request for another one (-6).
    return std::memcmp(m->conn_list[0].conn_addr, addr, 6) == 0 ? -26 : -6;
  }
  int idx;
  {
    std::lock_guard<std::mutex> l(m->conn_list_lock);
    idx = alloc_conn_struc(m, true);
    if (idx < 0)
      return FERNWICK_ERROR_INVALID_PARAMETERS;
    fill_in_conn_info(m, idx, addr, static_cast<int>(addr_type), true, nullptr, static_cast<uint16_t>(flags));
  }
  int ret = m->hooks.link_start ? m->hooks.link_start(idx) : -1;
  if (ret != 0) {
    free_conn_struc(m, idx);
    return ret;
  }
  QV_DMSG(FWK_INFO, "%s: Reset pairing status to IDLE.\n", __func__);
  m->pairing_status = conn_status_idle;
  // Set only after the link start succeeded, so a failed start does not block the next attempt. It
  // is cleared by ble_conn_mgr_cancel_sl_pairing or when entry 0 reaches conn_status_on.
  m->sl_pairing_inprog = 1;
  return 0;
}

// Asks for a disconnect and leaves the entry allocated; it is freed when conn_status_idle is
// reported. The in-progress mark is dropped even if the address is then not found.
int ble_conn_mgr_cancel_sl_pairing(ConnMgr* m, const uint8_t* addr) {
  if (!m->sl_pairing_inprog)
    QV_DMSG(FWK_INFO, "%s: WARN: not in the middle of another slave pairing.\n", __func__);
  m->sl_pairing_inprog = 0;
  uint8_t a[6] = {};
  if (addr != nullptr)
    std::memcpy(a, addr, 6);
  // A null or all-zero address means the peer in the pairing entry.
  if (zero(a, 6))
    std::memcpy(a, m->conn_list[0].conn_addr, 6);
  int idx = find_by_addr(m, a, true);
  if (idx < 0) {
    QV_DMSG(FWK_ERR, "%s: Error: address not found in connection list.\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  if (m->hooks.link_disconnect)
    m->hooks.link_disconnect(idx);
  return 0;
}

int ble_conn_mgr_conn_status(ConnMgr* m, const uint8_t* p, uint32_t len) {
  if (p == nullptr || len < CONN_STATUS_LEN)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  // The index comes from the event record, so it is checked before use. Byte 0 is the status
  // passed on, and byte 1 is only logged.
  int idx = qv_load_le32(p + 12);
  if (!valid_idx(idx) || !m->conn_list[idx].alloc) {
    QV_DMSG(FWK_ERR, "%s: Error: either bad conn_list_idx=%d or not alloc\n", __func__, idx);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  QV_DMSG(FWK_INFO, "%s: Got LE_CONN for conn_list_idx=%d, conn_for_pairing=%d\n", __func__, idx, p[1]);
  link_event(m, idx, link_le_conn, p[0]);
  return 0;
}

int ble_conn_mgr_ind_gatt_conn(ConnMgr* m, const uint8_t* p, uint32_t len) {
  if (p == nullptr || len < 16)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  int32_t conn_id = qv_load_le32(p);
  // This record has no table index, so the entry is found by the address at byte 5; the connection
  // id fills bytes 0 to 3.
  int idx = find_by_addr(m, p + 5, true);
  if (idx < 0) {
    QV_DMSG(FWK_ERR, "%s: Error: address (%s)not found in connection list. is_master=%d, conn_id=%d\n",
            __func__, addr_text(p + 5).s, p[4], conn_id);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  ConnEntry& e = m->conn_list[idx];
  // Stored before the link event, so the hook already sees the new id in the entry.
  e.conn_id = conn_id;
  e.list_idx = idx;
  QV_DMSG(FWK_INFO, "%s: Update the conn_list[%d].conn_id=%d\n", __func__, idx, conn_id);
  if (e.slave)
    link_event(m, idx, link_gatt_conn, 0);
  return 0;
}

int ble_conn_mgr_ind_le_disconn(ConnMgr* m, const uint8_t* p, uint32_t len) {
  if (p == nullptr || len < CONN_DISC_LEN)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  // Allocated entries are searched first, because a freed entry with a lower index may still hold
  // the same address. A match found only among freed entries is a late event and returns 0 without
  // a link event.
  int idx = find_by_addr(m, p + 2, true);
  if (idx < 0) {
    idx = find_by_addr(m, p + 2, false);
    if (idx < 0) {
      QV_DMSG(FWK_ERR, "%s: Error: address not found in connection list.\n", __func__);
      return FERNWICK_ERROR_INVALID_PARAMETERS;
    }
    QV_DMSG(FWK_ERR, "%s: ERROR: list_idx=%d is already freed\n", __func__, idx);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: Disconnect Indication: conn_list[%d]\n", __func__, idx);
  link_event(m, idx, link_le_disc, p[0]);
  return 0;
}

// Collects pairing data piece by piece: each record names an entry at byte 0, a kind at byte 4 and
// a value from byte 8. Keys are only stored as they come; the verdict falls at pinfo_complete,
// which therefore has to arrive last.
int ble_conn_mgr_pairing_info(ConnMgr* m, const uint8_t* p, uint32_t len) {
  if (p == nullptr || len < PAIRING_INFO_LEN)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  int idx = qv_load_le32(p);
  int32_t kind = qv_load_le32(p + 4);
  const uint8_t* v = p + 8;
  if (!valid_idx(idx) || !m->conn_list[idx].alloc) {
    QV_DMSG(FWK_ERR, "%s: Error: either bad conn_list_idx=%d or not alloc\n", __func__, idx);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  ConnEntry& e = m->conn_list[idx];
  switch (kind) {
    case pinfo_ltk:
      std::memcpy(e.ltk, v, 16);
      QV_DMSG(FWK_INFO, "%s: conn_list_idx=%d, get LTK info\n", __func__, idx);
      break;
    case pinfo_key_size:
      QV_DMSG(FWK_INFO, "%s: conn_list_idx=%d, get KeySize %d\n", __func__, idx, v[0]);
      break;
    case pinfo_ediv:
      e.ediv = static_cast<uint16_t>(v[0] | v[1] << 8);
      break;
    case pinfo_rand:
      std::memcpy(e.rand, v, 8);
      break;
    case pinfo_irk:
      std::memcpy(e.irk, v, 16);
      break;
    case pinfo_identity:
      // The value holds six address bytes, then the address type as a 32-bit number at offset 8.
      std::memcpy(e.id_addr, v, 6);
      e.addr_type = qv_load_le32(v + 8);
      break;
    case pinfo_complete: {
      bool ok = pair_slave_info_check_valid(e);
      // A peer that sent no identity address is taken to be known by its connection address. The
      // check runs again because it stops at the first problem: with good keys the second pass
      // succeeds, with a missing LTK it still fails and the link event carries status 1.
      if (!ok && zero(e.id_addr, 6)) {
        QV_DMSG(FWK_INFO, "%s: public addr assign it as public\n", __func__);
        std::memcpy(e.id_addr, e.conn_addr, 6);
        ok = pair_slave_info_check_valid(e);
      }
      if (!ok) {
        QV_DMSG(FWK_ERR,
                "%s: ERROR: conn_list_idx=%d, pairing process finished, however peer data may have problem=> "
                "failed\n",
                __func__, idx);
        link_event(m, idx, link_key_exchange, 1);
      } else {
        QV_DMSG(FWK_INFO, "%s: conn_list_idx=%d, get pairing info ::Paired\n", __func__, idx);
        link_event(m, idx, link_key_exchange, 0);
      }
      break;
    }
    // An existing bond was used again, so no new key set is checked.
    case pinfo_reestablished:
      QV_DMSG(FWK_INFO, "%s: conn_list_idx=%d, Security reestablish success!!!\n", __func__, idx);
      link_event(m, idx, link_key_exchange, 0);
      break;
    case pinfo_failed:
      QV_DMSG(FWK_INFO, "%s: conn_list_idx=%d, get pairing info ::Pairing Failed\n", __func__, idx);
      link_event(m, idx, link_key_exchange, 1);
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: get pairing info :: something goes wrong please debug\n", __func__);
      return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  return 0;
}

// Entry 0 tracks its progress in pairing_status, while the other entries only keep a connected
// mark that is mirrored to the whitelist.
void ble_conn_mgr_change_conn_status(ConnMgr* m, int idx, ConnStatus status) {
  if (!valid_idx(idx)) {
    QV_DMSG(FWK_ERR, "%s: ERROR: bad list_idx=%d\n", __func__, idx);
    return;
  }
  ConnEntry& e = m->conn_list[idx];
  QV_DMSG(FWK_INFO, "%s: Change to new_status=%d from %d. whitelist_connected=%d, sl_pairing_inprog=%d\n",
          __func__, status, m->pairing_status, e.whitelist_connected, m->sl_pairing_inprog);
  int32_t before = m->pairing_status;
  switch (status) {
    case conn_status_idle:
      if (idx == 0) {
        // A finished pairing stays visible after its link drops; the next ble_conn_mgr_sl_pairing
        // resets the status.
        if (m->pairing_status == conn_status_on)
          QV_DMSG(FWK_INFO, "%s: Do not reset pairing status since it is in PAIRED.\n", __func__);
        else
          m->pairing_status = conn_status_idle;
      } else if (e.whitelist_connected) {
        // Clearing the mark first means the whitelist is told once per connection, even if idle is
        // reported again.
        e.whitelist_connected = 0;
        if (e.has_wl && m->hooks.wl_set_connected)
          m->hooks.wl_set_connected(e.wl_addr, false);
      } else {
        QV_DMSG(FWK_ERR, "%s: ERROR: list_index=%d. status conn_status_idle is called more than once!\n",
                __func__, idx);
      }
      QV_DMSG(FWK_INFO, "%s: Free the list_index=%d.\n", __func__, idx);
      // Has to precede the count below, which skips free entries; otherwise this link could still
      // be counted and the all-idle indication missed.
      free_conn_struc(m, idx);
      if (ble_conn_mgr_num_active_slaves(m) == 0) {
        QV_DMSG(FWK_INFO, "%s: All BLE peripheral connections are Idle\n", __func__);
        if (m->hooks.post_ind)
          m->hooks.post_ind(CONN_MGR_ALL_IDLE_IND);
      }
      break;
    case conn_status_connecting:
    case conn_status_gatt_connected:
      if (idx == 0)
        m->pairing_status = status;
      break;
    case conn_status_on:
      if (idx != 0) {
        if (e.whitelist_connected)
          QV_DMSG(FWK_ERR, "%s: ERROR: list_index=%d. status conn_status_on is called more than once!\n",
                  __func__, idx);
        e.whitelist_connected = 1;
        if (e.has_wl && m->hooks.wl_set_connected)
          m->hooks.wl_set_connected(e.wl_addr, true);
      } else {
        QV_DMSG(FWK_INFO, "%s: Pairing Successful and Done. current inprog=%d and conn_state=%d.\n", __func__,
                m->sl_pairing_inprog, m->pairing_status);
        m->sl_pairing_inprog = 0;
        m->pairing_status = conn_status_on;
      }
      // Sent for pairing and reconnection alike, once the state has been updated.
      send_conn_on_events(m, e);
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: ERROR: unhandled status=%d.\n", __func__, status);
      return;
  }
  if (before != m->pairing_status)
    QV_DMSG(FWK_INFO, "%s: Change of Pairing Status from %d to %d.\n", __func__, before, m->pairing_status);
}

// A listed connection is one the camera opened to a peripheral, so it acts as client (1). An
// unknown id is taken to be a peer using the camera's own server (0).
int ble_conn_mgr_get_gatt_role(ConnMgr* m, uint32_t conn_id) {
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    const ConnEntry& e = m->conn_list[i];
    // Testing for -1 keeps an id of 0xFFFFFFFF from matching an entry that has no GATT connection
    // yet.
    if (e.alloc && e.conn_id != -1 && static_cast<uint32_t>(e.conn_id) == conn_id) {
      QV_DMSG(FWK_INFO, "%s: conn_id=%u, list_idx=%d. Return GATT_ROLE_CLIENT\n", __func__, conn_id, i);
      return 1;
    }
  }
  QV_DMSG(FWK_INFO, "%s: Note: cannot find list_idx. Assuming GATT_ROLE_SERVER.\n", __func__);
  return 0;
}

// Only requests the disconnects; the entries are freed as each link reports conn_status_idle.
void ble_conn_mgr_disc_all_slaves(ConnMgr* m) {
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    const ConnEntry& e = m->conn_list[i];
    if (!e.alloc)
      continue;
    if (!e.slave) {
      QV_DMSG(FWK_INFO, "%s: Skip %d device since it is not a slave\n", __func__, i);
      continue;
    }
    if (m->hooks.link_disconnect)
      m->hooks.link_disconnect(i);
  }
}

// The address has to be the one the link uses, not the stored identity. A result of 0 means the
// request was passed on, not that the link is down.
int ble_conn_mgr_disconnect_sensor(ConnMgr* m, const uint8_t* addr) {
  int idx = find_by_addr(m, addr, true);
  if (idx < 0)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  if (!m->conn_list[idx].slave) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Skip %d device since it is not a slave\n", __func__, idx);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  QV_DMSG(FWK_INFO, "%s: Disconnect Peer. List Index=%d\n", __func__, idx);
  if (m->hooks.link_disconnect)
    m->hooks.link_disconnect(idx);
  return 0;
}

// An allocated entry counts only if link_active confirms it, so without that hook the result is 0.
int ble_conn_mgr_num_active_slaves(ConnMgr* m) {
  int n = 0;
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i)
    if (m->conn_list[i].alloc && m->conn_list[i].slave && m->hooks.link_active && m->hooks.link_active(i))
      ++n;
  return n;
}

int ble_conn_mgr_add_whitelist(ConnMgr* m, int idx, const char* dev_name) {
  if (idx < 0 || idx >= MAX_NUM_CONNECTED_PEER || !m->conn_list[idx].alloc) {
    QV_DMSG(FWK_ERR, "%s: Error: either bad conn_list_idx=%d or not alloc\n", __func__, idx);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  // A peripheral the camera paired with as central: in use, re-connected
  // automatically, under its identity address and with its keys.
  const ConnEntry& e = m->conn_list[idx];
  BtleClient c;
  std::memcpy(c.addr, e.id_addr, 6);
  c.priv = e.addr_type == 1 ? 1 : 0;
  c.attrib = CONN_MGR_PAIRED_SLAVE_ATTRIB;
  std::memcpy(c.ltk, e.ltk, 16);
  std::memcpy(c.rand, e.rand, 8);
  // The reverse of fill_in_conn_info: 0x1234 is stored as 34 12.
  c.ediv[0] = static_cast<uint8_t>(e.ediv);
  c.ediv[1] = static_cast<uint8_t>(e.ediv >> 8);
  std::memcpy(c.irk, e.irk, 16);
  // A name that fills dev_name is stored without a closing zero, which is why its reads are
  // bounded by strnlen.
  if (dev_name != nullptr)
    std::memcpy(c.dev_name, dev_name, strnlen(dev_name, sizeof c.dev_name));
  // The name came over the air: escaped for the log.
  const std::string name = qvLogEscape(c.dev_name, strnlen(c.dev_name, sizeof c.dev_name));
  const uint8_t* a = c.addr;
  QV_DMSG(FWK_INFO, "%s: Add to whitelist for devicename=%s, addr=0x%02X%02X%02X%02X%02X%02X\n", __func__,
          name.c_str(), a[5], a[4], a[3], a[2], a[1], a[0]);
  int ret = m->hooks.wl_add ? m->hooks.wl_add(c) : 0;
  // Reported whatever wl_add returned. The id is cut to its low byte: 0x0102 gives 2, and an unset
  // -1 gives 255.
  if (m->hooks.analytics_paired)
    m->hooks.analytics_paired(ble_device_type(c.attrib),
                              static_cast<int>(static_cast<uint32_t>(e.conn_id) & 0xFF));
  // Only a result of 1 from wl_add is success, so a missing hook gives -1 too.
  return ret == 1 ? 0 : -1;
}

int ble_conn_mgr_num_paired_slaves(ConnMgr* m) {
  return m->hooks.wl_num_slaves ? m->hooks.wl_num_slaves() : 0;
}

int ble_conn_mgr_change_WwRsp(ConnMgr* m, int32_t conn_id, uint8_t flag) {
  for (ConnEntry& e : m->conn_list) {
    if (e.alloc && e.conn_id == conn_id) {
      QV_DMSG(FWK_INFO, "%s: conn_id:%d requireWwRsp : (%d)=>(%d)\n", __func__, conn_id, e.requireWwRsp,
              flag);
      e.requireWwRsp = flag;
      return 0;
    }
  }
  QV_DMSG(FWK_ERR, "%s: Error: conn_id:%d not found\n", __func__, conn_id);
  return FERNWICK_ERROR_INVALID_PARAMETERS;
}

void ble_conn_mgr_set_auto_connect(ConnMgr* m, int value, int* changed) {
  // Any value other than 1 switches it off, so 2 is stored as 0. The changed pointer is written on
  // both paths and must not be null.
  uint8_t v = value == 1 ? 1 : 0;
  *changed = v != m->en_auto_connect ? 1 : 0;
  if (!*changed) {
    QV_DMSG(FWK_INFO, "%s: No change, en_auto_connect=%d\n", __func__, v);
    return;
  }
  m->en_auto_connect = v;
  QV_DMSG(FWK_INFO, "%s: en_auto_connect=%d\n", __func__, v);
}

int ble_conn_mgr_get_auto_connect(const ConnMgr* m) {
  return m->en_auto_connect;
}

// Points into the table, where the bytes change once the entry is reused; a caller that keeps the
// address has to copy it.
const uint8_t* ble_conn_mgr_get_mac_addr(const ConnMgr* m, int idx) {
  if (!valid_idx(idx)) {
    QV_DMSG(FWK_ERR, "%s: Error: connection list_idx=%d is invalid\n", __func__, idx);
    return nullptr;
  }
  if (!m->conn_list[idx].alloc) {
    QV_DMSG(FWK_ERR, "%s: Error: connection list_idx=%d is not allocated\n", __func__, idx);
    return nullptr;
  }
  return m->conn_list[idx].conn_addr;
}

// 0 stands both for a pairing without flags and for an entry that is free or not a pairing.
uint16_t ble_conn_mgr_get_pairing_flags(const ConnMgr* m, int idx) {
  if (!valid_idx(idx) || !m->conn_list[idx].alloc || m->conn_list[idx].conn_type != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: either unalloc (%d) or not pairing type\n", __func__, idx);
    return 0;
  }
  return m->conn_list[idx].pairing_flags;
}
