// The classic connection manager: states, bonding with its service search
// and retries, the authentication questions, link keys, connect,
// disconnect and unpair.
#include <cstdio>
#include <cstring>
#include <vector>

#include "btc.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

constexpr uint32_t CLASS_OF_DEVICE = 0x200608;

const char* const kStateNames[] = {"e_bt_cn_mgr_st_idle",      "e_bt_cn_mgr_st_pend_conn",
                                   "e_bt_cn_mgr_st_serv_disc", "e_bt_cn_mgr_st_pair",
                                   "e_bt_cn_mgr_st_on",        "e_bt_cn_mgr_st_sleep"};

struct AddrText {
  char s[18];
};
AddrText text(const uint8_t* a) {
  AddrText t;
  std::snprintf(t.s, sizeof t.s, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return t;
}

bool zero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

void discoverable(Btc* b, uint8_t mode) {
  int ret = bts_gap_set_discoverability(b->stack_id, mode);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s GAP_Set_Discoverability_Mode() Failure: %d.\n", __func__, ret);
}

void connectable(Btc* b, uint8_t mode) {
  int ret = bts_gap_set_connectability(b->stack_id, mode);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "GAP_Set_Connectability_Mode() Failure: %d.\n", ret);
  else
    QV_DMSG(FWK_INFO, "%s Connectability Mode successfully set to %s\n", __func__,
            mode ? "Connectable" : "Non Connectable");
}

void enter(Btc* b, int s) {
  switch (s) {
    case e_bt_cn_mgr_st_idle: {
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: entering Idle\n", __func__);
      int ret = btc_disconnect_all(b);
      if (ret != 0)
        QV_DMSG(FWK_ERR, "%s: ERROR disconnecting all connections:%d\n", __func__, ret);
      break;
    }
    case e_bt_cn_mgr_st_pend_conn:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: entering Pending Connection\n", __func__);
      b->pending_conn = 1;
      discoverable(b, 2);
      connectable(b, 1);
      break;
    case e_bt_cn_mgr_st_serv_disc:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: entering Service Discovery\n", __func__);
      break;
    case e_bt_cn_mgr_st_pair:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: entering Pairing\n", __func__);
      b->pairing_stage = 1;
      b->pairing = 1;
      discoverable(b, 2);
      QV_DMSG(FWK_INFO, "%s set connectable\n", __func__);
      connectable(b, 1);
      break;
    case e_bt_cn_mgr_st_on:
      discoverable(b, 0);
      connectable(b, 0);
      QV_DMSG(FWK_INFO, "%s: set BTC Non Discoverable Mode and Non Connectable Mode\n", __func__);
      break;
    case e_bt_cn_mgr_st_sleep:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: entering Sleep\n", __func__);
      discoverable(b, 0);
      connectable(b, 0);
      btc_disconnect_all(b);
      break;
  }
}

void leave(Btc* b, int s) {
  switch (s) {
    case e_bt_cn_mgr_st_pend_conn:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting Pending Connection\n", __func__);
      discoverable(b, 0);
      QV_DMSG(FWK_INFO, "%s set NOT connectable\n", __func__);
      connectable(b, 0);
      b->pending_conn = 0;
      break;
    case e_bt_cn_mgr_st_pair:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting Pairing\n", __func__);
      b->pairing_stage = 3;
      b->pairing = 0;
      break;
    case e_bt_cn_mgr_st_on:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting On\n", __func__);
      discoverable(b, 0);
      QV_DMSG(FWK_INFO, "%s set NOT connectable\n", __func__);
      connectable(b, 0);
      break;
    case e_bt_cn_mgr_st_idle:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting Idle\n", __func__);
      break;
    case e_bt_cn_mgr_st_serv_disc:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting Service Discovery\n", __func__);
      break;
    case e_bt_cn_mgr_st_sleep:
      QV_DMSG(FWK_INFO, "%s ***** BTC STATE CHANGE: exiting Sleep\n", __func__);
      break;
    default:
      break;
  }
}

void pair_status(Btc* b, const uint8_t* addr, uint8_t status) {
  if (b->hooks.pair_status)
    b->hooks.pair_status(addr, status);
}

void connect_status(Btc* b, const uint8_t* addr, bool up) {
  if (b->hooks.connect_status)
    b->hooks.connect_status(addr, up);
}

// Rewrites the classic part of the bond store from the white list.
int store_white_list(Btc* b) {
  if (btc_server_remove_all_clients(b->bond_path.c_str()) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR cleaning BTC whitelist from file\n", __func__);
    return BTC_ERR_PAIRING_ABORTED;
  }
  QV_DMSG(FWK_INFO, "%s adding all clients\n", __func__);
  std::vector<BtcBond> all(b->white_list.begin(), b->white_list.end());
  if (!all.empty() && btc_server_add_all_clients(b->bond_path.c_str(), all) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR writing BTC whitelist to file\n", __func__);
    return BTC_ERR_PAIRING_ABORTED;
  }
  return 0;
}

void SDP_Event_Callback(unsigned stack_id, const BtsSdpEvent* ev, void* param);

// The profiles a service search can look for: name and 16-bit service class
// on the Bluetooth base UUID, by profile number (1-21).
struct SdpProfile {
  const char* name;
  uint16_t uuid;
};
constexpr SdpProfile kSdpProfiles[] = {{"", 0},
                                       {"L2CAP", 0x0100},
                                       {"Advanced Audio", 0x110D},
                                       {"A/V Remote Control", 0x110E},
                                       {"Basic Imaging", 0x111A},
                                       {"Basic Printing", 0x1122},
                                       {"Dial-up Networking", 0x1103},
                                       {"FAX", 0x1111},
                                       {"File Transfer", 0x1106},
                                       {"Hard Copy Cable Repl.", 0x1125},
                                       {"Health Device", 0x1400},
                                       {"Headset", 0x1108},
                                       {"Handsfree", 0x111E},
                                       {"HID", 0x1124},
                                       {"LAN Access", 0x1102},
                                       {"Message Access", 0x1134},
                                       {"Object Push", 0x1105},
                                       {"Personal Area Network", 0x000F},
                                       {"Phonebook Access", 0x1130},
                                       {"SIM Access", 0x112D},
                                       {"Serial Port", 0x1101},
                                       {"IrSYNC", 0x1104}};
constexpr uint32_t SDP_PROFILE_COUNT = sizeof kSdpProfiles / sizeof kSdpProfiles[0];

const SdpProfile& sdp_profile(uint32_t profile) {
  return kSdpProfiles[profile < SDP_PROFILE_COUNT ? profile : BTC_PROFILE_HANDSFREE];
}

int btc_sdp_request(Btc* b) {
  QV_DMSG(FWK_INFO, "%s starting SDP service request %s\n", __func__, text(b->pair.addr).s);
  if (b->pair.sdp_outstanding) {
    QV_DMSG(FWK_INFO, "%s invoked twice\n", __func__);
    return 0;
  }
  // The profile's service class on the Bluetooth base UUID.
  uint16_t cls = sdp_profile(b->pair.profile).uuid;
  BtsUuid uuid{1,
               {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00,
                static_cast<uint8_t>(cls), static_cast<uint8_t>(cls >> 8), 0, 0}};
  b->pair.sdp_outstanding = true;
  int id = bts_sdp_search(b->stack_id, b->pair.addr, &uuid, SDP_Event_Callback, b);
  if (id < 0) {
    b->pair.sdp_outstanding = false;
    return id;
  }
  QV_DMSG(FWK_INFO, "%s: SDP search for id %d success\n", __func__, id);
  return 0;
}

int btc_start_sdp(Btc* b) {
  QV_DMSG(FWK_INFO, "%s entered\n", __func__);
  QV_DMSG(FWK_INFO, "%s starting SDP for profile %u %s\n", __func__, b->pair.profile,
          sdp_profile(b->pair.profile).name);
  if (b->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR - invalid stack ID\n", __func__);
    btc_abort_pairing(b, b->pair.addr);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  return btc_sdp_request(b);
}

// The channel that follows the RFCOMM UUID in a data-element tree.
bool find_rfcomm(const BtsSdpElement& e, uint32_t* channel, int depth) {
  if (e.type != BTS_SDP_SEQUENCE || e.children == nullptr || depth > 8)
    return false;
  bool found = false;
  for (int i = 0; i < e.count; ++i) {
    const BtsSdpElement& c = e.children[i];
    if (c.type == BTS_SDP_UUID16 && c.value == 0x0003 && i + 1 < e.count) {
      const BtsSdpElement& n = e.children[i + 1];
      switch (n.type) {
        case BTS_SDP_UINT8:
        case BTS_SDP_UINT16:
        case BTS_SDP_UINT32:
        case BTS_SDP_INT8:
        case BTS_SDP_INT16:
          *channel = n.value;
          QV_DMSG(FWK_INFO, "%s found RFCOM port UUID returning %u\n", __func__, n.value);
          break;
        default:
          QV_DMSG(FWK_ERR, "%s: Error: unsupported SDP_Data_Element_Type=%d for RFCOM port UUID\n", __func__,
                  n.type);
          *channel = 0;
          break;
      }
      found = true;
    } else if (find_rfcomm(c, channel, depth + 1)) {
      found = true;
    }
  }
  return found;
}

int btc_open_hfr_client(Btc* b, const uint8_t addr[6]) {
  if (b->connections.size() >= BTC_MAX_CONNECTIONS) {
    QV_DMSG(FWK_ERR, "%s: ERROR - Unable to allocate connectin data structure\n", __func__);
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    return BTC_ERR_NO_CONNECTION;
  }
  QV_DMSG(FWK_INFO, "%s adding new connection\n", __func__);
  BtcConnection c;
  std::memcpy(c.addr, addr, 6);
  b->connections.push_back(c);
  b->hf.conn = &b->connections.back();
  if (btc_connect_hfr(b, addr, &b->connections.back()) != 0) {
    QV_DMSG(FWK_ERR, "%s ERROR connecting to HFR port\n", __func__);
    pair_status(b, addr, 1);
    return BTC_ERR_PAIRING_ABORTED;
  }
  return 0;
}

int btc_service_discovery_resp(Btc* b, const BtsSdpEvent* ev) {
  QV_DMSG(FWK_INFO, "%s entered with response data type %d\n", __func__, ev->type);
  QV_DMSG(FWK_INFO, "%s trying to find RFCOM with %d records\n", __func__, ev->record_count);
  uint32_t channel = 0;
  bool found = false;
  QV_DMSG(FWK_INFO, "%s found %d records\n", __func__, ev->records != nullptr ? ev->record_count : 0);
  for (int r = 0; r < ev->record_count && ev->records != nullptr; ++r) {
    const BtsSdpRecord& rec = ev->records[r];
    QV_DMSG(FWK_INFO, "%s record %d has %d attributes\n", __func__, r, rec.attrs != nullptr ? rec.count : 0);
    for (int a = 0; a < rec.count && rec.attrs != nullptr; ++a)
      if (rec.attrs[a].id == 4 && find_rfcomm(rec.attrs[a].value, &channel, 0)) {
        found = true;
        QV_DMSG(FWK_INFO, "%s found RFCOM port %u\n", __func__, channel);
      }
  }
  if (!found) {
    QV_DMSG(FWK_ERR, "%s either no RFCOM port or WBS not supported - removing whitelist entry\n", __func__);
    // The pairing ends here: link, entry and port go, and the manager
    // leaves the pairing state so that the next pairing can start.
    btc_abort_pairing(b, b->pair.addr);
    return BTC_ERR_PAIRING_ABORTED;
  }
  QV_DMSG(FWK_INFO, "%s found RFCOM port %u and WBS supported - add whitelist to file\n", __func__, channel);
  b->pair.channel = channel;
  BtcBond* e = btc_wl_find(b, b->pair.addr);
  if (e == nullptr) {
    b->white_list.emplace_back();
    e = &b->white_list.back();
  }
  std::memcpy(e->addr, b->pair.addr, 6);
  std::snprintf(e->dev_name, sizeof e->dev_name, "%s", "TORVEL");
  e->hf_rfcomm = static_cast<int32_t>(channel);
  e->profiles |= BTC_PROFILE_MASK_HF;
  return btc_open_hfr_client(b, b->pair.addr);
}

void SDP_Event_Callback(unsigned, const BtsSdpEvent* ev, void* param) {
  auto* b = static_cast<Btc*>(param);
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s entered with event %d\n", __func__, ev ? ev->type : -1);
  b->pair.sdp_outstanding = false;
  if (ev == nullptr || (ev->type == 5 && !ev->has_data)) {
    if (++b->pair.tries >= 3) {
      QV_DMSG(FWK_ERR, "%s ERROR: SDP callback data: Response_Data = NULL\n", __func__);
      btc_abort_pairing(b, b->pair.addr);
    } else if (btc_sdp_request(b) != 0) {
      // An empty answer is asked again, as a failed search is; left alone
      // the pairing would wait forever.
      QV_DMSG(FWK_ERR, "%s: ERROR initiating SDP\n", __func__);
      btc_abort_pairing(b, b->pair.addr);
    }
    return;
  }
  if (ev->type == 5) {
    QV_DMSG(FWK_INFO, "%s SDP Service Search Attribute Response Received (Size = 0x%04X)\n", __func__,
            ev->size);
    if (btc_service_discovery_resp(b, ev) != 0 && b->state == e_bt_cn_mgr_st_pair)
      QV_DMSG(FWK_ERR, "%s ERROR finding HFR clients in SDP\n", __func__);
    return;
  }
  switch (ev->type) {
    case 0:
      QV_DMSG(FWK_ERR, "%s: SDP Timeout Received (Size = 0x%04X).\n", __func__, ev->size);
      break;
    case 1:
      QV_DMSG(FWK_ERR, "%s: SDP Connection Error Received error code %x\n", __func__, ev->error_code);
      break;
    case 2:
      QV_DMSG(FWK_ERR, "%s: SDP Error Response Received (Size = 0x%04X) - Error Code: %d.\n", __func__,
              ev->size, ev->error_code);
      break;
    default:
      break;
  }
  QV_DMSG(FWK_INFO, "%s: Unknown SDP Event %d.\n", __func__, ev->type);
  if (++b->pair.tries >= 3) {
    bts_gap_disconnect_link(b->stack_id, b->pair.addr);
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    btc_clear_hfr(b);
    pair_status(b, b->pair.addr, 1);
    return;
  }
  if (btc_sdp_request(b) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR initiating SDP\n", __func__);
    pair_status(b, b->pair.addr, 1);
  }
}

// One classic authentication answer; a failure ends the pairing or the link.
void send_auth_response(Btc* b, const uint8_t* addr, const BtsBtcAuthResponse& r) {
  QV_DMSG(FWK_INFO, "%s to %s\n", __func__, text(addr).s);
  int ret = bts_gap_auth_response(b->stack_id, addr, &r);
  if (ret == 0)
    return;
  QV_DMSG(FWK_ERR, "%s: ERROR responding to Authentication event: %d\n", __func__, ret);
  bool pairing = b->state == e_bt_cn_mgr_st_pair;
  btc_switch_state(b, e_bt_cn_mgr_st_on);
  QV_DMSG(FWK_ERR, "%s: ERROR - Authentication error %d\n", __func__, ret);
  if (pairing)
    btc_abort_pairing(b, addr);
  else
    connect_status(b, addr, false);
}

void fail_link(Btc* b, const uint8_t* addr) {
  bool pairing = b->state == e_bt_cn_mgr_st_pair;
  btc_switch_state(b, e_bt_cn_mgr_st_on);
  if (pairing)
    btc_abort_pairing(b, addr);
  else
    connect_status(b, addr, false);
}

// A classic authentication record shorter than its address, status and key
// ends what it belongs to as a failed authentication does, and is refused.
// The device is the unit being paired while the manager pairs, else the
// record's address when the record holds all of it; no byte past the
// record's end is read, and a record without a whole address names nobody.
int short_auth_record(Btc* b, const char* fn, uint32_t type, const uint8_t* data, uint32_t len) {
  QV_DMSG(FWK_ERR, "%s: ERROR: parameter length shorter than expected: %d\n", fn, static_cast<int>(len));
  const bool pairing = b->state == e_bt_cn_mgr_st_pair;
  uint8_t addr[6] = {};
  bool named = true;
  if (pairing)
    std::memcpy(addr, b->pair.addr, 6);
  else if (data != nullptr && len >= 6)
    std::memcpy(addr, data, 6);
  else
    named = false;
  switch (type) {
    case BTC_IND_LINK_KEY_REQ:
    case BTC_IND_AUTH_STATUS:
      btc_switch_state(b, e_bt_cn_mgr_st_on);
      if (pairing)
        btc_abort_pairing(b, addr);
      else if (named)
        connect_status(b, addr, false);
      break;
    case BTC_IND_PIN_REQ:
      btc_switch_state(b, e_bt_cn_mgr_st_on);
      if (named)
        btc_abort_pairing(b, addr);
      break;
    default:  // link-key creation
      if (named)
        btc_abort_pairing(b, addr);
      break;
  }
  return FERNWICK_ERROR_INVALID_PARAMETERS;
}

int btc_sm_event_link_key_req(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < BTC_IND_AUTH_LEN)
    return short_auth_record(b, __func__, BTC_IND_LINK_KEY_REQ, data, len);
  const uint8_t* addr = data;
  QV_DMSG(FWK_INFO, "%s: %s\n", __func__, text(addr).s);
  BtsBtcAuthResponse r{};
  r.type = BTS_BAR_LINK_KEY;
  BtcBond* e = btc_wl_find(b, addr);
  if (e != nullptr && !zero(e->link_key, 16)) {
    // The key goes to the stack only, never to the log.
    r.length = 16;
    std::memcpy(r.link_key, e->link_key, 16);
  } else {
    QV_DMSG(FWK_INFO, "%s: Can't find device in whitelist: atLinkKeyRequest\n", __func__);
  }
  send_auth_response(b, addr, r);
  return 0;
}

int btc_sm_event_pin_req(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < BTC_IND_AUTH_LEN)
    return short_auth_record(b, __func__, BTC_IND_PIN_REQ, data, len);
  const uint8_t* addr = data;
  BtsBtcAuthResponse r{};
  r.type = BTS_BAR_PIN;
  if (btc_pairing_window_open(b, addr)) {
    r.length = 4;  // a PIN of four zero bytes, as hands-free units expect
  } else {
    QV_DMSG(FWK_ERR, "%s: PIN request refused: no pairing under way with %s\n", __func__, text(addr).s);
  }
  send_auth_response(b, addr, r);
  return 0;
}

int btc_sm_event_link_key_create(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < BTC_IND_AUTH_LEN)
    return short_auth_record(b, __func__, BTC_IND_LINK_KEY_CREATE, data, len);
  const uint8_t* addr = data;
  const uint8_t* key = data + 7;
  QV_DMSG(FWK_INFO, "%s: %s\n", __func__, text(addr).s);
  BtcBond* e = btc_wl_find(b, addr);
  if (e != nullptr) {
    QV_DMSG(FWK_INFO, "%s %s already whitelisted update link key\n", __func__, text(addr).s);
    std::memcpy(e->link_key, key, 16);
  } else {
    QV_DMSG(FWK_ERR, "%s ERROR device not found in whitelist\n", __func__);
  }
  if (b->state != e_bt_cn_mgr_st_pair)
    return 0;
  // Only the unit being paired: a key another device made never becomes
  // the pairing's, nor moves the pairing to that device.
  if (std::memcmp(b->pair.addr, addr, 6) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: link key of %s while pairing %s, ignored\n", __func__, text(addr).s,
            text(b->pair.addr).s);
    return BTC_ERR_PAIRING_ABORTED;
  }
  std::memcpy(b->pair.link_key, key, 16);
  if (zero(key, 16))
    QV_DMSG(FWK_ERR, "%s: ERROR: BTC link key is all zeros!\n", __func__);
  if (btc_conn_find(b, addr) == nullptr) {
    QV_DMSG(FWK_INFO, "%s can't find %s in connection list\n", __func__, text(addr).s);
    if (b->connections.size() >= BTC_MAX_CONNECTIONS) {
      QV_DMSG(FWK_ERR, "%s: ERROR unable to get a new connection entry\n", __func__);
      btc_abort_pairing(b, addr);
      return BTC_ERR_PAIRING_ABORTED;
    }
    BtcConnection c;
    std::memcpy(c.addr, addr, 6);
    b->connections.push_back(c);
  }
  return 0;
}

int btc_sm_event_authentication_status(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < BTC_IND_AUTH_LEN)
    return short_auth_record(b, __func__, BTC_IND_AUTH_STATUS, data, len);
  const uint8_t* addr = data;
  const uint8_t status = data[6];
  bool pairing = b->state == e_bt_cn_mgr_st_pair;
  // While pairing, only the unit being paired moves the pairing on: another
  // device's result neither ends nor restarts it.
  if (pairing && std::memcmp(b->pair.addr, addr, 6) != 0) {
    QV_DMSG(FWK_ERR, "%s: authentication status %d of %s while pairing %s, ignored\n", __func__, status,
            text(addr).s, text(b->pair.addr).s);
    return 0;
  }
  if (status == 4) {
    if (!pairing)
      return 0;
    if (b->pair.tries > 2) {
      QV_DMSG(FWK_ERR, "%s ERROR authenticating after %d tries\n", __func__, b->pair.tries);
      btc_switch_state(b, e_bt_cn_mgr_st_on);
      btc_abort_pairing(b, addr);
      return BTC_ERR_PAIRING_ABORTED;
    }
    ++b->pair.tries;
    QV_DMSG(FWK_INFO, "%s: page timeout in authentication status %d try #%d\n", __func__, status,
            b->pair.tries);
    QV_DMSG(FWK_INFO, "%s restarting bonding\n", __func__);
    int ret = bts_gap_start_bonding(b->stack_id, addr, GAP_Pair_Callback, b);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR initiating bonding: %d\n", __func__, ret);
      btc_abort_pairing(b, addr);
    }
    return 0;
  }
  if (status != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR in authentication status %d\n", __func__, status);
    fail_link(b, addr);
    return BTC_ERR_PAIRING_ABORTED;
  }
  if (btc_conn_find(b, addr) == nullptr) {
    QV_DMSG(FWK_INFO, "%s connection not found allocate new one\n", __func__);
    return btc_connect(b, addr, BTC_PROFILE_HANDSFREE);
  }
  if (!pairing)
    return 0;
  QV_DMSG(FWK_INFO, "%s in pairing state - save device into NVM whitelist\n", __func__);
  if (zero(b->pair.link_key, 16)) {
    QV_DMSG(FWK_ERR, "%s: ERROR: BTC link key is all zeros! Abort this pairing auth_info->auth_status=%d\n",
            __func__, status);
    btc_abort_pairing(b, addr);
    return BTC_ERR_PAIRING_ABORTED;
  }
  BtcBond* e = btc_wl_find(b, addr);
  if (e == nullptr) {
    btc_abort_pairing(b, addr);
    return BTC_ERR_PAIRING_ABORTED;
  }
  std::memcpy(e->link_key, b->pair.link_key, 16);
  if (store_white_list(b) != 0) {
    btc_abort_pairing(b, addr);
    return BTC_ERR_PAIRING_ABORTED;
  }
  bts_gap_disconnect_link(b->stack_id, addr);
  btc_conn_remove(b, addr);
  btc_clear_hfr(b);
  pair_status(b, addr, 0);
  btc_switch_state(b, e_bt_cn_mgr_st_on);
  return 0;
}

int btc_sm_event_service_discovery_fail_resp(Btc* b) {
  if (++b->pair.sdp_failures > 3) {
    QV_DMSG(FWK_ERR, "%s ERROR: service discovery failed more than 3 times - abort\n", __func__);
    return BTC_ERR_SDP_FAILURES;
  }
  return btc_sdp_request(b);
}

// Address and ACL handle (8 bytes).
int btc_sm_event_connection_complete(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < 8)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  if (b->state != e_bt_cn_mgr_st_on)
    return 0;
  if (BtcConnection* c = btc_conn_find(b, data)) {
    // The ACL handle is what the disconnection names the link by.
    c->handle = static_cast<uint16_t>(data[6] | data[7] << 8);
    QV_DMSG(FWK_INFO, "%s NEW BTC CONNECTION: shouldn't allow!!!\n", __func__);
    connect_status(b, data, true);
    return 0;
  }
  if (btc_wl_find(b, data) == nullptr) {
    QV_DMSG(FWK_ERR, "%s ERROR: can't find %s in whitelist\n", __func__, text(data).s);
    return BTC_ERR_NOT_WHITE_LISTED;
  }
  // A bonded unit without connection entry: nothing to act on.
  return 0;
}

// Address and ACL handle (8 bytes); the link is found by its handle.
int btc_sm_event_disconnection_complete(Btc* b, const uint8_t* data, uint32_t len) {
  if (len < 8)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  uint16_t handle = static_cast<uint16_t>(data[6] | data[7] << 8);
  for (BtcConnection& c : b->connections) {
    if (c.handle == handle) {
      QV_DMSG(FWK_INFO, "%s %s Disconnected\n", __func__, text(c.addr).s);
      uint8_t a[6];
      std::memcpy(a, c.addr, 6);
      connect_status(b, a, false);
      btc_conn_remove(b, a);
      // The hands-free port went with the link.
      btc_clear_hfr(b);
      return 0;
    }
  }
  QV_DMSG(FWK_ERR, "%s: can't find connection by handle %d\n", __func__, handle);
  return BTC_ERR_NO_CONNECTION;
}

}  // namespace

const char* btc_state_name(int state) {
  return state >= 0 && state <= e_bt_cn_mgr_st_sleep ? kStateNames[state] : "unknown";
}

void btc_switch_state(Btc* b, BtcState s) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  if (s == b->state) {
    QV_DMSG(FWK_INFO, "%s: Warn: no change in internal state=%d\n", __func__, s);
    return;
  }
  BtcState old = b->state;
  leave(b, old);
  b->prev = old;
  b->state = s;
  enter(b, s);
  QV_DMSG(FWK_INFO, "%s: list_idx=%d, Switch state from %s(%d) to %s(%d)\n", __func__, 0, btc_state_name(old),
          old, btc_state_name(s), s);
}

BtcBond* btc_wl_find(Btc* b, const uint8_t addr[6]) {
  for (BtcBond& e : b->white_list)
    if (std::memcmp(e.addr, addr, 6) == 0)
      return &e;
  return nullptr;
}

BtcConnection* btc_conn_find(Btc* b, const uint8_t addr[6]) {
  for (BtcConnection& c : b->connections)
    if (std::memcmp(c.addr, addr, 6) == 0)
      return &c;
  return nullptr;
}

void btc_conn_remove(Btc* b, const uint8_t addr[6]) {
  for (auto it = b->connections.begin(); it != b->connections.end(); ++it) {
    if (std::memcmp(it->addr, addr, 6) == 0) {
      if (b->hf.conn == &*it)
        b->hf.conn = nullptr;
      b->connections.erase(it);
      return;
    }
  }
}

bool btc_pairing_window_open(Btc* b, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  return b->state == e_bt_cn_mgr_st_pair && b->pairing && std::memcmp(b->pair.addr, addr, 6) == 0;
}

int btc_init(Btc* b, unsigned stack_id, const char* bond_path, const char* device_name) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  b->stack_id = stack_id;
  b->bond_path = bond_path ? bond_path : "";
  b->state = b->prev = e_bt_cn_mgr_st_idle;
  b->scanner = BtcScanner{};
  QV_DMSG(FWK_INFO, "Entering %s\n", "btc_scanner_init");
  if (bts_gap_set_local_name(stack_id, device_name) == 0)
    QV_DMSG(FWK_INFO, "%s: setting device name to %s\n", __func__, device_name);
  else
    QV_DMSG(FWK_ERR, "%s: ERROR setting device name to %s\n", __func__, device_name);
  if (bts_gap_set_class_of_device(stack_id, CLASS_OF_DEVICE) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR setting class of device to 0x%x\n", __func__, CLASS_OF_DEVICE);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: setting class of device to 0x%x\n", __func__, CLASS_OF_DEVICE);
  int ret = bts_gap_disable_auto_authentication(stack_id);
  QV_DMSG(ret == 0 ? FWK_INFO : FWK_ERR,
          ret == 0 ? "%s: disabling authentication\n" : "%s: ERROR disabling authentication %d\n", __func__,
          ret);
  ret = bts_gap_set_pairability(stack_id, 2);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "GAP_Set_Pairability_Mode() Failure: %d.\n", ret);
  std::vector<BtcBond> bonds;
  if (btc_server_load_whitelist(b->bond_path.c_str(), &bonds) != 0)
    QV_DMSG(FWK_ERR, "%s ERROR loading whitelist to memory\n", __func__);
  b->white_list.assign(bonds.begin(), bonds.end());
  // The white list is logged without its link keys.
  QV_DMSG(FWK_INFO, "%s whitelist entries:\n", "btc_dump_wl");
  int i = 0;
  for (const BtcBond& e : b->white_list) {
    // The name comes from the bond store on the card: escaped for the log.
    QV_DMSG(FWK_INFO, "%s [%d] BD_ADDR %s %s\n", "btc_dump_wl", i++, text(e.addr).s,
            qvLogEscape(e.dev_name, strnlen(e.dev_name, sizeof e.dev_name)).c_str());
    QV_DMSG(FWK_INFO, "\t\t RFCOMM port %d\t supported profile mask %08x\n", e.hf_rfcomm, e.profiles);
  }
  ret = bts_gap_register_auth(stack_id, GAP_Pair_Callback, b);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR registering authentication callback %d\n", __func__, ret);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: registering authentication callback\n", __func__);
  QV_DMSG(FWK_INFO, "%s: opening audio gateway server\n", __func__);
  HFREOpenAudioGatewayServer(b);
  QV_DMSG(FWK_INFO, "%s: device name=%s, class of device=0x%x\n", __func__, device_name, CLASS_OF_DEVICE);
  return 0;
}

int btc_pair(Btc* b, const uint8_t addr[6], uint32_t profile) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s entered for %s, also clear link key\n", __func__, text(addr).s);
  if (btc_wl_find(b, addr) != nullptr) {
    int ret = btc_unpair(b, addr);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s ERROR unpairing already paired device\n", __func__);
      return ret;
    }
  }
  if (b->state != e_bt_cn_mgr_st_idle && b->state != e_bt_cn_mgr_st_on) {
    QV_DMSG(FWK_ERR, "%s ERROR: state machine in state %s\n", __func__, btc_state_name(b->state));
    return BTC_ERR_WRONG_STATE;
  }
  if (b->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR - no stack ID specified\n", __func__);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  b->pair = BtcPairing{};
  std::memcpy(b->pair.addr, addr, 6);
  btc_switch_state(b, e_bt_cn_mgr_st_pair);
  b->pair.profile = profile;
  b->pair.tries = 0;
  int ret = btc_start_sdp(b);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR initiating SDP: %d\n", __func__, ret);
  return ret;
}

int btc_unpair(Btc* b, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s: trying to unpair\n", __func__);
  if (btc_wl_find(b, addr) == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Can't find device to unpair\n", __func__);
    return -1;
  }
  if (btc_conn_find(b, addr) != nullptr) {
    int ret = btc_disconnect(b, addr, BTC_PROFILE_HANDSFREE);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR disconnecting 0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x\n", __func__,
              addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
      return ret;
    }
  }
  b->white_list.remove_if([&](const BtcBond& e) { return std::memcmp(e.addr, addr, 6) == 0; });
  return store_white_list(b);
}

int btc_connect(Btc* b, const uint8_t addr[6], uint32_t profile) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  if (b->stack_id == 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR bad stack ID\n", __func__);
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  if (b->state != e_bt_cn_mgr_st_on) {
    QV_DMSG(FWK_ERR, "%s ERROR not in ON state\n", __func__);
    return BTC_ERR_WRONG_STATE;
  }
  QV_DMSG(FWK_INFO, "%s: entering connection pending mode\n", __func__);
  btc_switch_state(b, e_bt_cn_mgr_st_pend_conn);
  BtcBond* e = btc_wl_find(b, addr);
  if (e == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ERROR finding %s in white list\n", __func__, text(addr).s);
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    return BTC_ERR_NOT_WHITE_LISTED;
  }
  if (b->connections.size() >= BTC_MAX_CONNECTIONS) {
    QV_DMSG(FWK_ERR, "%s ERROR maximum connections reached\n", __func__);
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    return BTC_ERR_TOO_MANY_CONNECTIONS;
  }
  BtcConnection c;
  std::memcpy(c.addr, addr, 6);
  b->connections.push_back(c);
  if (profile == BTC_PROFILE_HANDSFREE && (e->profiles & BTC_PROFILE_MASK_HF))
    return btc_connect_hfr(b, addr, &b->connections.back());
  QV_DMSG(FWK_ERR, "%s ERROR dev profile not supported 0x%x\n", __func__, e->profiles);
  btc_switch_state(b, e_bt_cn_mgr_st_on);
  btc_conn_remove(b, addr);
  return BTC_ERR_PROFILE_NOT_SUPPORTED;
}

int btc_disconnect(Btc* b, const uint8_t addr[6], uint32_t profile) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  if (b->stack_id == 0)
    return FERNWICK_ERROR_INVALID_STACK_ID;
  if (btc_wl_find(b, addr) == nullptr)
    return BTC_ERR_NOT_WHITE_LISTED;
  BtcConnection* c = btc_conn_find(b, addr);
  if (c == nullptr) {
    QV_DMSG(FWK_INFO, "%s: Can't find a valid connection for %s in %p\n", __func__, text(addr).s,
            static_cast<void*>(&b->connections));
    btc_switch_state(b, e_bt_cn_mgr_st_on);
    return 0;
  }
  if (profile == BTC_PROFILE_HANDSFREE)
    btc_disconnect_hfr(b);
  uint16_t handle = 0;
  if (bts_gap_connection_handle(b->stack_id, addr, &handle) != 0) {
    QV_DMSG(FWK_ERR, "%s error retrieving connection handle\n", __func__);
    return BTC_ERR_DISCONNECT;
  }
  if (bts_gap_disconnect_link(b->stack_id, addr) != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR disconnecting %s stid %u\n", __func__, text(addr).s, b->stack_id);
    return BTC_ERR_DISCONNECT;
  }
  QV_DMSG(FWK_INFO, "%s: Cleanup connection. curr_state=%d\n", __func__, b->state);
  if (b->state != e_bt_cn_mgr_st_sleep)
    connect_status(b, addr, false);
  btc_conn_remove(b, addr);
  btc_clear_hfr(b);
  btc_switch_state(b, e_bt_cn_mgr_st_on);
  return 0;
}

int btc_disconnect_all(Btc* b) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  std::vector<BtcConnection> all(b->connections.begin(), b->connections.end());
  for (const BtcConnection& c : all) {
    if (btc_wl_find(b, c.addr) == nullptr) {
      btc_conn_remove(b, c.addr);
      continue;
    }
    int ret = btc_disconnect(b, c.addr, c.profile);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: Unable to disconnect %s\n", __func__, text(c.addr).s);
      return ret;
    }
  }
  return 0;
}

void btc_abort_pairing(Btc* b, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "%s: Aborting BTC Pairing. Disconnect the BTC link.\n", __func__);
  if (bts_gap_disconnect_link(b->stack_id, addr) != 0)
    QV_DMSG(FWK_ERR, "%s ERROR: disconnecting link after pairing\n", __func__);
  btc_conn_remove(b, addr);
  btc_clear_hfr(b);
  pair_status(b, addr, 1);
  if (b->state == e_bt_cn_mgr_st_pair)
    btc_switch_state(b, e_bt_cn_mgr_st_on);
}

int bt_post_btc_event(Btc* b, uint32_t type, const uint8_t* data, uint32_t len) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  switch (type) {
    case BTC_IND_LINK_KEY_REQ:
      return btc_sm_event_link_key_req(b, data, len);
    case BTC_IND_PIN_REQ:
      return btc_sm_event_pin_req(b, data, len);
    case BTC_IND_AUTH_STATUS:
      return btc_sm_event_authentication_status(b, data, len);
    case BTC_IND_LINK_KEY_CREATE:
      return btc_sm_event_link_key_create(b, data, len);
    case BTC_IND_SDP_FAIL:
      return btc_sm_event_service_discovery_fail_resp(b);
    case BTC_IND_CONN_COMPLETE:
      return btc_sm_event_connection_complete(b, data, len);
    case BTC_IND_DISC_COMPLETE:
      return btc_sm_event_disconnection_complete(b, data, len);
    default:
      QV_DMSG(FWK_ERR, "%s: Error: Unrecognized Type=%u\n", __func__, type);
      return -1;
  }
}

void GAP_Pair_Callback(unsigned stack_id, const BtsBtcAuthEvent* ev, void* param) {
  auto* b = static_cast<Btc*>(param);
  if (stack_id == 0 || ev == nullptr || b == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ERROR - invalid stack ID\n", __func__);
    return;
  }
  QV_DMSG(FWK_INFO, "%s entered evt type %d\n", __func__, ev->type);
  uint8_t rec[BTC_IND_AUTH_LEN] = {};
  std::memcpy(rec, ev->addr, 6);
  rec[6] = ev->status;
  auto post = [&](uint32_t type) {
    if (b->hooks.post)
      b->hooks.post(type, rec, sizeof rec);
  };
  BtsBtcAuthResponse r{};
  switch (ev->type) {
    case BTS_BTC_LINK_KEY_REQUEST:
      QV_DMSG(FWK_INFO, "%s: atLinkKeyRequest: %s\n", __func__, text(ev->addr).s);
      post(BTC_IND_LINK_KEY_REQ);
      return;
    case BTS_BTC_PIN_REQUEST:
      QV_DMSG(FWK_INFO, "%s: atPINCodeRequest: %s\n", __func__, text(ev->addr).s);
      post(BTC_IND_PIN_REQ);
      return;
    case BTS_BTC_AUTH_STATUS:
      QV_DMSG(FWK_INFO, "%s: atAuthenticationStatus: %s status %d\n", __func__, text(ev->addr).s, ev->status);
      post(BTC_IND_AUTH_STATUS);
      return;
    case BTS_BTC_LINK_KEY_CREATION:
      QV_DMSG(FWK_INFO, "%s: atLinkKeyCreation: %s\n", __func__, text(ev->addr).s);
      std::memcpy(rec + 7, ev->link_key, 16);
      post(BTC_IND_LINK_KEY_CREATE);
      return;
    case BTS_BTC_IO_CAPABILITY_REQUEST:
      QV_DMSG(FWK_INFO, "%s: atIOCapabilityRequest: %s\n", __func__, text(ev->addr).s);
      r.type = BTS_BAR_IO_CAPABILITY;
      r.length = 3;
      r.io_capability = 0;
      r.mitm = true;
      r.bonding_type = 2;
      break;
    case BTS_BTC_USER_CONFIRMATION_REQUEST:
    case BTS_BTC_PASSKEY_REQUEST: {
      bool confirm = ev->type == BTS_BTC_USER_CONFIRMATION_REQUEST;
      QV_DMSG(FWK_INFO, "%s: %s: %s\n", __func__, confirm ? "atUserConfirmationRequest" : "atPasskeyRequest",
              text(ev->addr).s);
      r.type = confirm ? BTS_BAR_USER_CONFIRMATION : BTS_BAR_PASSKEY;
      // Only the unit being paired is answered; the passkey is 0, as the
      // units expect, and never logged.
      if (btc_pairing_window_open(b, ev->addr)) {
        r.length = confirm ? 1 : 4;
        r.accept = true;
      } else {
        QV_DMSG(FWK_ERR, "%s: refused: no pairing under way with %s\n", __func__, text(ev->addr).s);
      }
      break;
    }
    case BTS_BTC_REMOTE_OOB_REQUEST:
      QV_DMSG(FWK_INFO, "%s: atRemoteOutOfBandDataRequest: %s\n", __func__, text(ev->addr).s);
      r.type = BTS_BAR_OOB;
      break;
    case BTS_BTC_IO_CAPABILITY_RESPONSE:
      QV_DMSG(FWK_INFO, "%s: atIOCapabilityResponse: %s\n", __func__, text(ev->addr).s);
      return;
    case BTS_BTC_SSP_COMPLETE:
      QV_DMSG(FWK_INFO, "%s: atSecureSimplePairingComplete: %s\n", __func__, text(ev->addr).s);
      return;
    case BTS_BTC_ENCRYPTION_CHANGE:
      QV_DMSG(FWK_ERR, "%s: ERROR - unhandled etEncryption_Change_Result(%d) event typ\n", __func__,
              ev->type);
      return;
    default: {
      // A request nobody answers: handled as an answer that failed (the
      // manager back on, then the pairing aborted or the device told
      // disconnected).
      QV_DMSG(FWK_ERR, "%s: Unhandled authentication event: %d\n", __func__, ev->type);
      std::lock_guard<std::recursive_mutex> g(b->lock);
      QV_DMSG(FWK_ERR, "%s: ERROR - Authentication error %d\n", __func__, -1);
      fail_link(b, ev->addr);
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> g(b->lock);
  send_auth_response(b, ev->addr, r);
}
