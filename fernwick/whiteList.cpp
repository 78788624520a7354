/*
 * Keeps the bonded peers in an ordered list in memory, oldest first, and carries changes from
 * there to the bond store and the controller's white and resolving lists. ble_whilelist_init has
 * to run first, as it sets the stack, the path and the local IRK; ble_whilelist_load then fills
 * the list from the store. Adding a peer updates the memory and the counters, saves the whole
 * list, rebuilds the controller's lists and bumps the revision. The functions that work on the
 * list hold its recursive lock, which lets them call each other; counts, revision and disconnects
 * go out through optional hooks.
 */
#include "whiteList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "btstack.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

bool zero(const uint8_t* b, int n) {
  return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

// The value is a local of this call, so the hook has to read it before it returns.
void csi_byte(WhiteList* wl, uint8_t key, uint8_t v) {
  if (wl->hooks.csi_write)
    wl->hooks.csi_write(key, 1, &v);
}

// The attributes passed must be those the peer was or will be counted with: the old ones with -1,
// the new ones with +1. Otherwise the counters drift from the list. The caller holds the lock.
void add_counts(WhiteList* wl, uint32_t attrib, int delta) {
  if (attrib & PEER_ATTRIB_SLAVE) {
    if (attrib & PEER_ATTRIB_AUTO_CONN) {
      wl->num_slaves += delta;
      // Reports just the change between none and some: 0 to 1 and 1 to 0 are sent, 1 to 2 and 2 to
      // 1 are not.
      bool report = (delta > 0 && wl->num_slaves == 1) || (delta < 0 && wl->num_slaves == 0);
      QV_DMSG(FWK_INFO, "%s: g_num_slaves=%d, CSI Report=%s\n", __func__, wl->num_slaves,
              report ? "yes" : "no");
      if (report)
        csi_byte(wl, CSI_BT_NUM_WHITELISTED_SENSORS, static_cast<uint8_t>(wl->num_slaves));
    } else {
      QV_DMSG(FWK_INFO, "%s: this slave entry has auto-conn disabled, Not counted.\n", __func__);
    }
  }
  if (attrib & PEER_ATTRIB_MASTER) {
    wl->num_masters += delta;
    QV_DMSG(FWK_INFO, "%s: g_num_masters=%d\n", __func__, wl->num_masters);
  }
}

// Must run after the list itself has changed, because the peers of type 10 are counted afresh from
// the entries while the other two figures come from the counters.
void send_counts(WhiteList* wl) {
  if (!wl->hooks.analytics)
    return;
  int torvel =
      static_cast<int>(std::count_if(wl->devices.begin(), wl->devices.end(),
                                     [](const BtleClient& c) { return ble_device_type(c.attrib) == 10; }));
  wl->hooks.analytics(11, wl->num_masters & 0xff);
  // num_slaves leaves out peripherals without auto-connect, but type 10 is counted with or without
  // it. A single peer with 0x141 gives 0 slaves and 1 of type 10, and 0 is sent instead of -1.
  if (wl->num_slaves < torvel) {
    QV_DMSG(FWK_ERR, "%s: Error: g_num_slaves(%d) < torvelCount(%d) \n", __func__, wl->num_slaves, torvel);
    wl->hooks.analytics(12, 0);
  } else {
    wl->hooks.analytics(12, wl->num_slaves - torvel);
  }
  wl->hooks.analytics(10, torvel);
}

// An address as the log shows it, most significant byte first.
struct AddrText {
  // Twelve hex digits and the terminating null. Returned by value, the text lives until the end of
  // the full expression that asked for it.
  char s[13];
};
AddrText addr_text(const uint8_t* a) {
  AddrText t;
  // Addresses are held low byte first, hence the reversed order: 66 55 44 33 22 11 prints as
  // 112233445566.
  std::snprintf(t.s, sizeof t.s, "%02X%02X%02X%02X%02X%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
  return t;
}

// Gives the first match in list order, or end(). Without resolve the six bytes must be equal; with
// it, the stack tries the IRK of each peer that has one on the address, which finds a peer behind
// a changing private address. Hold the lock for as long as the iterator is used.
std::list<BtleClient>::iterator find_node(WhiteList* wl, const uint8_t addr[6], bool resolve) {
  auto it = std::find_if(wl->devices.begin(), wl->devices.end(), [&](const BtleClient& c) {
    if (!resolve)
      return std::memcmp(c.addr, addr, 6) == 0;
    return !zero(c.irk, 16) && bts_le_resolve_address(wl->stack_id, addr, c.irk);
  });
  if (it != wl->devices.end())
    QV_DMSG(FWK_VERBOSE, "%s: Matched with %s addr. devIter->ConnectionAddressType: %x\n",
            "ble_whitelist_search_by_pubaddr_or_irk_addr", resolve ? "resolvable" : "equal non-resolvable",
            it->priv);
  return it;
}

// Writes the complete list in its order, so the next load finds the oldest bond at the front
// again. The list in memory must already be in its new state.
int save(WhiteList* wl) {
  std::vector<BtleClient> all(wl->devices.begin(), wl->devices.end());
  int ret = btle_server_update_all_clients(wl->path.c_str(), all);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: btle_server_update_all_clients error:%d\n", __func__, ret);
  return ret;
}

}  // namespace

int ble_device_type(uint32_t attrib) {
  // Bits 8 and 6 set with bit 7 clear: 0x151 & 0x1C0 is 0x140, while 0x51 leaves 0x40 and goes on.
  // This test has to come first, since such a peer also has the slave bit and would end as 12.
  if ((attrib & 0x1C0) == 0x140)
    return 10;
  if (attrib & PEER_ATTRIB_MASTER)
    return 11;
  if (attrib & PEER_ATTRIB_SLAVE)
    return 12;
  return 13;
}

// Resets the memory side only; the store and the controller are not touched, and the revision
// keeps its value. The hooks should be set before this call, or the two zero counts are not
// reported. A null path becomes an empty one, but local_irk must point to 16 bytes.
int ble_whilelist_init(WhiteList* wl, unsigned stack_id, const char* path, const uint8_t local_irk[16]) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  wl->stack_id = stack_id;
  wl->path = path ? path : "";
  std::memcpy(wl->local_irk, local_irk, 16);
  wl->devices.clear();
  wl->num_slaves = wl->num_masters = wl->connected_sensors = 0;
  QV_DMSG(FWK_INFO, "%s: CSI Write: CSI_BT_NUM_WHITELISTED_SENSORS=%d\n", __func__, 0);
  csi_byte(wl, CSI_BT_NUM_WHITELISTED_SENSORS, 0);
  QV_DMSG(FWK_INFO, "%s: CSI Write: CSI_BT_NUM_CONNECTED_SENSORS=%d\n", __func__, 0);
  csi_byte(wl, CSI_BT_NUM_CONNECTED_SENSORS, 0);
  return 0;
}

// Appends to the list, so it needs the empty one init leaves: a second load of the same bonds
// would stop at the first as a duplicate. On a bad entry, those before it stay in memory and
// counted, and the controller's lists are not refilled.
int ble_whilelist_load(WhiteList* wl) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  // Its failure is logged there; the soft list is loaded all the same.
  ble_whitelistEX_init(wl);
  std::vector<BtleClient> clients;
  int ret = btle_server_load_all_clients(wl->path.c_str(), &clients);
  if (ret != 0) {
    // The bonds before the failing one were read.
    QV_DMSG(FWK_ERR, "%s: btle_server_get_client error:%d, for index:%d\n", __func__, ret,
            static_cast<int>(clients.size()));
    return FERNWICK_ERROR_WHITE_LIST;
  }
  for (const BtleClient& c : clients) {
    if (zero(c.addr, 6)) {
      QV_DMSG(FWK_ERR, "%s: Err. Null BD Addr\n", __func__);
      QV_DMSG(FWK_ERR, "%s:%d add_paired_client error\n", __func__, __LINE__);
      return FERNWICK_ERROR_WHITE_LIST;
    }
    // Addresses must be unique, because a lookup stops at the first match and would never reach a
    // second entry.
    if (find_node(wl, c.addr, false) != wl->devices.end()) {
      QV_DMSG(FWK_ERR, "%s: Err. BSC_AddGenericListEntry_Actual. Most likely duplicate entry\n", __func__);
      QV_DMSG(FWK_ERR, "%s:%d add_paired_client error\n", __func__, __LINE__);
      return FERNWICK_ERROR_WHITE_LIST;
    }
    wl->devices.push_back(c);
    add_counts(wl, c.attrib, 1);
    // The IRK is key material (it lets a reader follow the peer through its
    // private addresses): the line shows whether a random address has one,
    // never its bytes.
    const bool has_irk = c.priv == 1 && !zero(c.irk, 16);
    QV_DMSG(FWK_INFO, "WHITELIST->, addr:%02X:%02X:%02X:%02X:%02X:%02X, attrib=0x%x, sl=%d, ms=%d, irk:%s\n",
            c.addr[5], c.addr[4], c.addr[3], c.addr[2], c.addr[1], c.addr[0], c.attrib,
            (c.attrib & PEER_ATTRIB_SLAVE) ? 1 : 0, (c.attrib & PEER_ATTRIB_MASTER) ? 1 : 0,
            has_irk ? "**:**:**:**:**:**:**:**:**:**:**:**:**:**:**:**"
                    : "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00");
  }
  // Comes after the loop so that one rebuild and one revision bump cover all peers. Its result is
  // not passed on: a refusal by the controller is logged and the load still returns 0.
  ble_whitelistEX_reload(wl);
  ble_whitelist_rev_bump(wl);
  send_counts(wl);
  QV_DMSG(FWK_INFO, "%s: g_num_slaves=%d\n", __func__, wl->num_slaves);
  return 0;
}

int ble_whitelistEX_init(WhiteList* wl) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  // Without resolution on, the controller never uses the resolving list and
  // a bonded peer with a private address would not pass the white list.
  int ret = bts_le_set_address_resolution_enable(wl->stack_id, true);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: ERR: GAP_LE_Set_Address_Resolution_Enable ret:%d \n", __func__, ret);
    return ret;
  }
  // The controller's own code is returned here, not FERNWICK_ERROR_WHITE_LIST, and no count of
  // removed entries is wanted.
  return ble_whitelistEX_wipeout(wl, nullptr);
}

// Clears both controller lists and leaves the list in memory alone. The number given in removed is
// the list's own tally of white-list additions, not an answer of the controller; it is 0 on
// failure, and the pointer may be null.
int ble_whitelistEX_wipeout(WhiteList* wl, int* removed) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  if (removed != nullptr)
    *removed = 0;
  int ret = bts_le_white_list_clear(wl->stack_id);
  if (ret < 0) {
    QV_DMSG(FWK_ERR, "%s: ERR: GAP_LE_Remove_Device_From_White_List ret:%d \n", __func__, ret);
    return ret;
  }
  ret = bts_le_resolving_list_clear(wl->stack_id);
  if (ret < 0) {
    QV_DMSG(FWK_ERR, "%s: ERR: GAP_LE_Remove_Device_From_Resolving_List ret:%d \n", __func__, ret);
    return ret;
  }
  // The tally is handed out before it is reset, and both happen only once the two clears have
  // succeeded.
  if (removed != nullptr)
    *removed = wl->on_chip;
  wl->on_chip = 0;
  return 0;
}

// Rebuilds the controller's lists from memory instead of patching them. A failed wipe is logged
// and the filling goes on; a refused entry ends it, leaving the peers before it on the controller.
int ble_whitelistEX_reload(WhiteList* wl) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  int removed = 0;
  int ret = ble_whitelistEX_wipeout(wl, &removed);
  if (ret == 0)
    QV_DMSG(FWK_VERBOSE, "%s: GAP_LE_Remove_Device_From_White_List Success, %d entries removed\n", __func__,
            removed);
  else
    QV_DMSG(FWK_ERR, "%s: GAP_LE_Remove_Device_From_White_List error:%d\n", __func__, ret);
  int count = 0;
  for (const BtleClient& c : wl->devices) {
    // Looks at bits 6 and 4 together: 0x41 gives 0x40 and is skipped, 0x51 gives 0x50 and a phone
    // with 0xAD gives 0, so both are added.
    if ((c.attrib & 0x50) == 0x40)
      continue;  // a peripheral the camera does not reconnect to
    // priv is passed as the address type, 0 for public and 1 for private. Any result but 0 is a
    // failure here, whereas the resolving list below fails on negative ones only.
    ret = bts_le_white_list_add(wl->stack_id, c.priv, c.addr);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: ERR: GAP_LE_Add_Device_To_White_List ret:%d \n", __func__, ret);
      return FERNWICK_ERROR_WHITE_LIST;
    }
    ++wl->on_chip;
    if (c.priv == 1 && zero(c.irk, 16)) {
      QV_DMSG(FWK_INFO, " add device with PRIVATE non-resolvable address to whitelist\n");
    } else if (c.priv == 1) {
      QV_DMSG(FWK_INFO, " add device with PRIVATE resolvable address to whitelist\n");
      // Pairs the peer's IRK with the local one, so the controller can match the peer's changing
      // addresses to the white-list entry just added. A private address without an IRK gets no
      // such entry.
      ret = bts_le_resolving_list_add(wl->stack_id, c.priv, c.addr, c.irk, wl->local_irk);
      if (ret < 0) {
        QV_DMSG(FWK_ERR, "%s: ERR: GAP_LE_Add_Device_To_Resolving_List ret:%d \n", __func__, ret);
        return FERNWICK_ERROR_WHITE_LIST;
      }
    } else {
      QV_DMSG(FWK_INFO, " add device with PUBLIC address to whitelist\n");
    }
    QV_DMSG(FWK_INFO, "%s: Add device %s success, index:%d\n", __func__, addr_text(c.addr).s, count);
    // Counts the peers added, so the logged index is the place on the controller and differs from
    // the place in memory once a peer has been skipped.
    ++count;
  }
  QV_DMSG(FWK_INFO, "%s: INFO: Reload chip whitelist..... devCount:%d\n", __func__, count);
  return 0;
}

// Hands out a copy, which stays usable after the lock is released. out may be null for a plain
// check and is left as it was when nothing matches.
bool ble_whitelist_find(WhiteList* wl, const uint8_t addr[6], bool resolve, BtleClient* out) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  auto it = find_node(wl, addr, resolve);
  if (it == wl->devices.end())
    return false;
  if (out != nullptr)
    *out = *it;
  return true;
}

// Returns 1 once the bond is in the store and 0 if saving failed, in which case the list in memory
// has changed all the same. A known address is overwritten in place and keeps its age; a new one
// goes to the end.
int ble_whitelist_add_update_new(WhiteList* wl, const BtleClient& client) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  QV_DMSG(FWK_INFO, "%s: address=0x%s\n", "ble_soft_whitelist_updateDevice", addr_text(client.addr).s);
  auto it = find_node(wl, client.addr, false);
  if (it != wl->devices.end()) {
    // The old attributes are taken off before the entry is overwritten, as they are lost
    // afterwards. Updating the only auto-connect sensor runs the count 1, 0, 1 and so reports
    // twice.
    add_counts(wl, it->attrib, -1);
    *it = client;
    add_counts(wl, client.attrib, 1);
  } else {
    QV_DMSG(FWK_INFO, "%s: Note: Cannot find this address in whitelist\n", "ble_soft_whitelist_updateDevice");
    QV_DMSG(FWK_INFO, "%s:no exist entry or Update the entry Failed....\n", __func__);
    if (wl->devices.size() >= BOND_MAX_LE) {
      QV_DMSG(FWK_INFO, "%s:reuse the oldest one....\n", __func__);
      // The front entry is the oldest. It is uncounted while it still exists, then dropped before
      // the new one is appended, so the list never grows past BOND_MAX_LE.
      add_counts(wl, wl->devices.front().attrib, -1);
      wl->devices.pop_front();
    } else {
      QV_DMSG(FWK_INFO, "%s:creat a new one....\n", __func__);
    }
    wl->devices.push_back(client);
    QV_DMSG(FWK_INFO, "%s:ATTR %d\n", __func__, static_cast<int>(client.attrib));
    add_counts(wl, client.attrib, 1);
  }
  // The store comes first: if it cannot be written, the controller and the revision stay as they
  // were. A failed reload after it is only logged.
  if (save(wl) != 0)
    return 0;
  int ret = ble_whitelistEX_reload(wl);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ble_whitelistEX_reload error:%d\n", __func__, ret);
  ble_whitelist_rev_bump(wl);
  send_counts(wl);
  return 1;
}

// Returns -1 for an unknown peer or a bit other than 0, 4 and 8, and 0 with changed at 0 when the
// bit already has the value. changed must not be null; it becomes 1 for a removal or a switch of
// auto-connect. The controller's lists are not rebuilt here.
int btle_config_whitelist(WhiteList* wl, int bit_pos, int new_val, const uint8_t addr[6], int* changed) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  *changed = 0;
  auto it = find_node(wl, addr, false);
  if (it == wl->devices.end()) {
    QV_DMSG(FWK_INFO,
            "%s: ERROR: cannot find device in WL via Direct Address matching. addr=%x %x %x %x %x %x\n",
            __func__, addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
    QV_DMSG(FWK_INFO, "%s: WorkAround: Assume it's Random type, resolve it via IRK\n", __func__);
    // The given address may thus differ from the stored one, which is why the entry's own address
    // goes to the disconnect hook below.
    it = find_node(wl, addr, true);
  }
  if (it == wl->devices.end()) {
    QV_DMSG(FWK_ERR, "%s: ERROR: cannot find device in WL. addr=%x %x %x %x %x %x\n", __func__, addr[0],
            addr[1], addr[2], addr[3], addr[4], addr[5]);
    return -1;
  }
  QV_DMSG(FWK_INFO, "%s: bit_pos=%d, new_val=%d\n", __func__, bit_pos, new_val);
  if (bit_pos != 0 && bit_pos != 4 && bit_pos != 8) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Invalid bit to change, bit_pos=%d, new_val=%d\n", __func__, bit_pos,
            new_val);
    return -1;
  }
  uint32_t bit = 1u << bit_pos;
  uint32_t old = it->attrib;
  // Only the lowest bit of new_val counts. Setting bit 4 turns 0x41 into 0x51; clearing bit 0
  // turns 0x51 into 0x50.
  uint32_t now = (new_val & 1) ? old | bit : old & ~bit;
  if (now == old) {
    QV_DMSG(FWK_INFO, "%s: Warning: no change in attributes (0x%x), bit_pos=%d. Nothing to do.\n", __func__,
            old, bit_pos);
    return 0;
  }
  it->attrib = now;
  if (bit_pos == 0) {
    if (!(now & 1)) {
      BtleClient gone = *it;
      if (wl->hooks.disconnect)
        wl->hooks.disconnect(gone.addr);
      // The entry leaves the list before send_counts goes through it, and the old attributes are
      // used because the peer was counted with them.
      wl->devices.erase(it);
      add_counts(wl, old, -1);
      send_counts(wl);
      *changed = 1;
    } else {
      QV_DMSG(FWK_INFO, "%s: NOTE: PEER_ATTRIB_ACTIVE_POS and new value==1 does not make sense!\n", __func__);
    }
  } else if (bit_pos == 4) {
    if (now & bit) {
      // The new value has the auto-connect bit and the old one lacks it, so only the new one makes
      // a peripheral count; when the bit is cleared it is the other way round.
      add_counts(wl, now, 1);
      QV_DMSG(FWK_INFO, "%s: Call btle_flush_scan_results to flush scan results.\n", __func__);
      if (wl->hooks.flush_scan)
        wl->hooks.flush_scan();
    } else {
      add_counts(wl, old, -1);
      if (wl->hooks.disconnect)
        wl->hooks.disconnect(it->addr);
    }
    *changed = 1;
  } else {
    QV_DMSG(FWK_INFO, "%s: Got a the Torvel bit on this device\n", __func__);
    // Only the split of the figures moves. With one sensor going from 0x51 to 0x151, value 10
    // rises from 0 to 1 and value 12 falls from 1 to 0, while num_slaves and changed stay as they
    // are.
    send_counts(wl);
  }
  QV_DMSG(FWK_INFO, "%s updating all clients\n", __func__);
  // A failed save returns before the revision is bumped, though the change in memory stays.
  if (save(wl) != 0)
    return FERNWICK_ERROR_WHITE_LIST;
  wl->changed = static_cast<uint8_t>(*changed);
  ble_whitelist_rev_bump(wl);
  return 0;
}

// Builds a header of revision, count, first index and count again, then one fixed-size entry per
// peer from first_index on. An index past the end gives a count of 0 and no error.
int ble_get_whitelist(WhiteList* wl, int first_index, std::vector<uint8_t>* answer) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  answer->assign(4, 0);
  (*answer)[0] = wl->rev_id;
  QV_DMSG(FWK_VERBOSE, "%s first_idx %d ix %d lptr %p\n", __func__, first_index, 0,
          wl->devices.empty() ? nullptr : static_cast<const void*>(&wl->devices.front()));
  if (first_index < 0)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  int idx = 0, count = 0;
  for (const BtleClient& c : wl->devices) {
    if (idx++ < first_index)
      continue;
    // The answer is kept to at most WL_ANSWER_MAX - 1 bytes. If the remaining peers do not all
    // fit, nothing is cut short: the entries are dropped, and the bare header goes back with an
    // error.
    if (answer->size() + BT_WHITE_LIST_ENTRY > WL_ANSWER_MAX - 1) {
      QV_DMSG(FWK_ERR, "%s ERROR: got first_idx %d ix %d\n", __func__, first_index, idx);
      answer->assign(4, 0);
      (*answer)[0] = wl->rev_id;
      return FERNWICK_ERROR_INVALID_PARAMETERS;
    }
    uint8_t e[BT_WHITE_LIST_ENTRY] = {};
    std::memcpy(e, c.addr, 6);
    // Only the low 16 bits are sent, low byte first: 0x151 becomes 0x51, 0x01.
    e[6] = static_cast<uint8_t>(c.attrib);
    e[7] = static_cast<uint8_t>(c.attrib >> 8);
    e[8] = 10;
    // The name need not end in a null, so the search stops at BOND_NAME_LEN; the rest of the entry
    // stays zero.
    size_t n = strnlen(c.dev_name, BOND_NAME_LEN);
    e[9] = static_cast<uint8_t>(n);
    std::memcpy(e + 10, c.dev_name, n);
    // Names came over the air: escaped for the log.
    QV_DMSG(FWK_INFO, "%s: Addr=%x%x%x%x%x%x, attrib=0x%x, dev_name=%s\n", __func__, c.addr[0], c.addr[1],
            c.addr[2], c.addr[3], c.addr[4], c.addr[5], c.attrib, qvLogEscape(c.dev_name, n).c_str());
    answer->insert(answer->end(), e, e + BT_WHITE_LIST_ENTRY);
    ++count;
  }
  (*answer)[1] = static_cast<uint8_t>(count);
  (*answer)[2] = static_cast<uint8_t>(first_index);
  (*answer)[3] = static_cast<uint8_t>(count);
  return 0;
}

// Needs the stored address, as no IRK is tried. Each call for a peripheral adds one to
// connected_sensors even if the bit is already set, so call it once per connection. Unlike
// num_slaves, this count includes peripherals without auto-connect.
int ble_whitelist_set_connected(WhiteList* wl, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  auto it = find_node(wl, addr, false);
  if (it == wl->devices.end()) {
    QV_DMSG(FWK_ERR, "%s: WARN: Device Info is NULL\n", __func__);
    return -1;
  }
  it->attrib |= PEER_ATTRIB_CONNECTED;
  if (it->attrib & PEER_ATTRIB_SLAVE) {
    wl->connected_sensors++;
    QV_DMSG(FWK_INFO, "%s: CSI Write: CSI_BT_NUM_CONNECTED_SENSORS=%d\n", __func__, wl->connected_sensors);
    csi_byte(wl, CSI_BT_NUM_CONNECTED_SENSORS, static_cast<uint8_t>(wl->connected_sensors));
  } else {
    QV_DMSG(FWK_INFO, "%s: A master device (e.g. Wendix) is connected\n", __func__);
  }
  // Runs with the lock held and before the revision is bumped.
  if (wl->hooks.conn_event)
    wl->hooks.conn_event(it->addr);
  ble_whitelist_rev_bump(wl);
  return 0;
}

int ble_whitelist_clear_connected(WhiteList* wl, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  auto it = find_node(wl, addr, false);
  if (it == wl->devices.end()) {
    QV_DMSG(FWK_ERR, "%s: WARN: Device Info is NULL\n", __func__);
    return -1;
  }
  it->attrib &= ~PEER_ATTRIB_CONNECTED;
  if (it->attrib & PEER_ATTRIB_SLAVE) {
    // Stops at 0, so a disconnect that was never counted cannot make the number negative.
    if (wl->connected_sensors > 0)
      wl->connected_sensors--;
    QV_DMSG(FWK_INFO, "%s: CSI Write: CSI_BT_NUM_CONNECTED_SENSORS=%d\n", __func__, wl->connected_sensors);
    csi_byte(wl, CSI_BT_NUM_CONNECTED_SENSORS, static_cast<uint8_t>(wl->connected_sensors));
  } else {
    QV_DMSG(FWK_INFO, "%s: A master device (e.g. Wendix) is disconnected\n", __func__);
  }
  ble_whitelist_rev_bump(wl);
  return 0;
}

// Clears the mark alone: the sensor count, the CSI values and the revision are left as they are,
// unlike in ble_whitelist_clear_connected.
int ble_whitelist_clear_connected_bit(WhiteList* wl, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  auto it = find_node(wl, addr, false);
  if (it == wl->devices.end())
    return -1;
  it->attrib &= ~PEER_ATTRIB_CONNECTED;
  return 0;
}

// Takes no lock itself, so the caller must hold it. The revision is one byte and goes from 255 to
// 0; a reader can test it for being different, not for being larger.
void ble_whitelist_rev_bump(WhiteList* wl) {
  uint8_t old = wl->rev_id;
  wl->rev_id = static_cast<uint8_t>(old + 1);
  QV_DMSG(FWK_INFO, "%s: bump rev id,CSI_BT_WHITELIST_REV_ID, from %d to %d\n", __func__, old, wl->rev_id);
  csi_byte(wl, CSI_BT_WHITELIST_REV_ID, wl->rev_id);
}

// Goes by the counters and not by the list: with a single 0x41 peripheral, which is not counted,
// the answer is false.
bool ble_whitelist_has_peers(WhiteList* wl) {
  std::lock_guard<std::recursive_mutex> l(wl->lock);
  return wl->num_slaves > 0 || wl->num_masters > 0;
}
