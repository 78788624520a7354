/*
 * Keeps the host's pending requests to start or cancel sensor pairing and talks to the Bluetooth
 * stack as LE central. A setup call stores a request in a record; a later consume call checks it,
 * passes it to the role machine through a hook and clears its valid flag. Pairing and
 * re-encryption both register GAP_LE_Pairing_Event_Callback with the caller's PairingCallback as
 * parameter, so the events of both paths arrive in one place. The remaining functions keep no
 * state: they search GATT service maps through one shared template or return constant stream
 * tables.
 */
#include "blePair.h"

#include <cstdio>
#include <cstring>

#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

void log_addr(const char* fn, const uint8_t* a, int type) {
  QV_DMSG(FWK_INFO, "%s: Addr=%02x %02x %02x %02x %02x %02x, type=%d\n", fn, a[0], a[1], a[2], a[3], a[4],
          a[5], type);
}

bool all_zero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

// Both tables list the same ten stream numbers in the same order, so row i here and row i of
// kCameraStreams belong to the same stream. The accessors below report a fixed count of 10, which
// has to change together with the arrays.
const StreamRow kPeerStreams[10] = {{0xA1, 2},  {0xA2, 4},  {0xA3, 7},  {0xA4, 9},  {0xA5, 12},
                                    {0xA6, 14}, {0xA7, 17}, {0xA8, 19}, {0x99, 21}, {0x9A, 23}};
const StreamRow kCameraStreams[10] = {{0x72, 2},  {0x73, 4},  {0x74, 7},  {0x75, 9},  {0x76, 12},
                                      {0x77, 14}, {0x78, 17}, {0x79, 19}, {0x91, 21}, {0x92, 23}};

// Walks the services in table order and stops at the first entry that match accepts. The inner
// loop is bounded by attr_num and also by QV_STR_ID_MAX, so an oversized attr_num cannot run past
// that limit. A null services pointer or a count of 0 skips the loops and gives -1 with both
// indices -1. Either index pointer may be null.
template <typename Match>
int find_entry(const ServiceMap* services, int count, int* si, int* ei, Match match, bool want_offset) {
  for (int s = 0; services != nullptr && s < count; ++s) {
    for (int e = 0; e < services[s].attr_num && e < QV_STR_ID_MAX; ++e) {
      const AttrEntry& a = services[s].attr[e];
      if (match(services[s], a)) {
        if (si)
          *si = s;
        if (ei)
          *ei = e;
        return want_offset ? a.mapped_id : a.handle;
      }
    }
  }
  if (si)
    *si = -1;
  if (ei)
    *ei = -1;
  return -1;
}

}  // namespace

// Replaces the two records only; found_name and the hooks keep their values.
void ble_pair_reset(BlePair* p) {
  p->start = PairStartRecord{};
  p->cancel = PairCancelRecord{};
}

// There is one slot and no queue: a second request before btle_start_pair_sens has run replaces
// the first, with just a log line to show for it.
void bt_setup_cmd_start_pairing(BlePair* p, const uint8_t addr[6], uint8_t addr_type, uint16_t flags) {
  QV_DMSG(FWK_INFO, "at %s\n", __func__);
  if (p->start.valid)
    QV_DMSG(FWK_ERR, "%s: Error: last params for start_pair not used. Overwrite!\n", __func__);
  std::memcpy(p->start.addr, addr, 6);
  p->start.addr_type = addr_type;
  p->start.flags = flags;
  p->start.valid = 1;
  log_addr(__func__, addr, addr_type);
}

void bt_setup_cmd_cancel_pairing(BlePair* p, const uint8_t addr[6], uint8_t addr_type) {
  QV_DMSG(FWK_INFO, "at %s\n", __func__);
  if (p->cancel.valid)
    QV_DMSG(FWK_ERR, "%s: Error: last params for cancel_pair not used. Overwrite!\n", __func__);
  std::memcpy(p->cancel.addr, addr, 6);
  p->cancel.addr_type = addr_type;
  p->cancel.valid = 1;
  log_addr(__func__, addr, addr_type);
}

// The checks run before the hook, and the valid flag is cleared only at the end, so a failed name
// lookup leaves the request in place for another try. A missing dev_name hook counts as a failed
// lookup. The start hook's result is not looked at: 0 means the request was handed over, not that
// pairing began.
int btle_start_pair_sens(BlePair* p, unsigned stack_id) {
  if (stack_id == 0)
    return FERNWICK_ERROR_INVALID_STACK_ID;
  if (!p->start.valid) {
    QV_DMSG(FWK_ERR, "%s: Error: params for start_pair unavailable. Abort pairing!\n", __func__);
    return FERNWICK_ERROR_NO_REQUEST;
  }
  char name[64] = {};
  int ret = p->hooks.dev_name ? p->hooks.dev_name(p->start.addr, name, sizeof name) : -1;
  if (ret < 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: btle_get_dev_name ret=%d, cannot find name\n", __func__, ret);
    return -1;
  }
  // At most 29 characters are kept.
  std::snprintf(p->found_name, sizeof p->found_name, "%s", name);
  // The name comes from the peer, so it is escaped for the log; found_name itself keeps the
  // unescaped text.
  QV_DMSG(FWK_INFO, "%s found name, device name=%s\n", __func__, qvLogEscape(p->found_name).c_str());
  log_addr(__func__, p->start.addr, p->start.addr_type);
  if (p->hooks.start)
    p->hooks.start(p->start.addr, p->start.addr_type, p->start.flags);
  p->start.valid = 0;
  return 0;
}

// Unlike the start path this needs no name lookup, so a pending cancel is consumed even when the
// sensor is no longer in the scan list.
int btle_stop_pair_sens(BlePair* p, unsigned stack_id) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  if (stack_id == 0)
    return FERNWICK_ERROR_INVALID_STACK_ID;
  if (!p->cancel.valid) {
    QV_DMSG(FWK_ERR, "%s: Error: params for cancel_pairing unavailable. Abort pairing!\n", __func__);
    return FERNWICK_ERROR_NO_REQUEST;
  }
  log_addr(__func__, p->cancel.addr, p->cancel.addr_type);
  if (p->hooks.stop)
    p->hooks.stop(p->cancel.addr, p->cancel.addr_type);
  p->cancel.valid = 0;
  return 0;
}

// With no input and no output on offer, MITM protection cannot be had, hence mitm is false. The
// key masks are not symmetric: the camera asks for the peer's encryption and identity keys but
// sends only its encryption keys.
BtsPairingCaps btle_central_pairing_caps() {
  BtsPairingCaps c{};
  c.io_capability = 3;
  c.oob = false;
  c.bonding = true;
  c.mitm = false;
  c.max_key_size = 16;
  c.receive_keys = BTS_KEY_ENC | BTS_KEY_ID;
  c.send_keys = BTS_KEY_ENC;
  return c;
}

// The stack gets cb as a bare pointer and hands it back as param with later events, so the object
// must outlive the pairing and not sit on the caller's stack. A return of 0 or more from here is
// the stack's answer to the request; the outcome of the pairing comes later through the callback.
int btle_pair_remote_device(unsigned stack_id, const uint8_t addr[6], int as_central, PairingCallback* cb) {
  if (stack_id == 0) {
    QV_DMSG(FWK_ERR, "Stack ID Invalid.\n");
    return FERNWICK_ERROR_INVALID_STACK_ID;
  }
  if (addr == nullptr || all_zero(addr, 6)) {
    QV_DMSG(FWK_ERR, "Invalid Parameters.\n");
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  BtsPairingCaps caps = btle_central_pairing_caps();
  QV_DMSG(FWK_INFO, "Attempting to Pair to %02X:%02X:%02X:%02X:%02X:%02X.\n", addr[5], addr[4], addr[3],
          addr[2], addr[1], addr[0]);
  if (!as_central) {
    QV_DMSG(FWK_ERR, "     GAP_LE_Request_Security for slave is not supported !!!!!\n");
    return -1;
  }
  QV_DMSG(FWK_INFO, ">>>>>>>>>>>>Pairing: as Master<<<<<<<<<<< %x\n", as_central);
  int ret = bts_le_pair_remote(stack_id, addr, &caps, GAP_LE_Pairing_Event_Callback, cb);
  QV_DMSG(FWK_INFO, "<<<<<<<GAP_LE_Pair_Remote_Device returned %d.\n", ret);
  return ret;
}

// Uses the keys of an earlier bond instead of pairing anew, with the same callback and parameter
// as btle_pair_remote_device. The lifetime rule for cb is therefore the same.
int btle_reestablish_security(unsigned stack_id, const uint8_t addr[6], uint8_t key_size,
                              const uint8_t ltk[16], uint16_t ediv, const uint8_t rand[8],
                              PairingCallback* cb) {
  // The keys themselves never reach the log.
  QV_DMSG(FWK_INFO, "ADDR::%02X:%02X:%02X:%02X:%02X:%02X\n", addr[5], addr[4], addr[3], addr[2], addr[1],
          addr[0]);
  QV_DMSG(FWK_INFO, "EncryptionKeySize::%d\n", key_size);
  return bts_le_reestablish_security(stack_id, addr, key_size, ltk, ediv, rand, GAP_LE_Pairing_Event_Callback,
                                     cb);
}

// Confirmation requests are dealt with here and never reach the owner's handler; the other
// authentication events go to it unchanged. A null cb or handler drops those events silently.
void GAP_LE_Pairing_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param) {
  QV_DMSG(FWK_VERBOSE, "=============%s==============%d\n", __func__, ev ? ev->type : -1);
  if (stack_id == 0 || ev == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: cannot process callback. BluetoothStackID=%u, GAP_LE_Event_Data=%d\n",
            __func__, stack_id, ev != nullptr);
    return;
  }
  auto* cb = static_cast<PairingCallback*>(param);
  if (ev->type == BTS_LE_AUTHENTICATION && ev->auth != nullptr) {
    const BtsAuthEvent* a = ev->auth;
    QV_DMSG(FWK_INFO, "etLE_Authentication with size %d   Type:%d\n", static_cast<int>(sizeof *a), a->type);
    if (a->type != BTS_AUTH_CONFIRMATION_REQUEST) {
      if (cb != nullptr && cb->handler != nullptr)
        cb->handler(stack_id, ev, cb->arg);
    } else {
      QV_DMSG(FWK_INFO, "latConfirmationRequest. case %d\n", a->request_type);
      if (a->request_type == 0) {
        // Sensors have neither display nor keys: Just Works is the only way,
        // so it is confirmed, but only for the peer being paired now.
        if (cb == nullptr || cb->window_open == nullptr || !cb->window_open(ev->addr, cb->arg)) {
          QV_DMSG(FWK_ERR, "%s: Just Works refused: no pairing under way with this peer.\n", __func__);
          // A confirmation response of length 0 is the refusal; the accepting branch below sends
          // length 4 with the rest of the response zeroed. A missing callback or window_open also
          // ends here, so the default is to refuse.
          BtsAuthResponse r{};
          r.type = BTS_AR_CONFIRMATION;
          r.length = 0;
          bts_le_auth_response(stack_id, ev->addr, &r);
        } else {
          QV_DMSG(FWK_INFO, "Invoking Just Works.\n");
          BtsAuthResponse r{};
          r.type = BTS_AR_CONFIRMATION;
          r.length = 4;
          int ret = bts_le_auth_response(stack_id, ev->addr, &r);
          QV_DMSG(FWK_VERBOSE, "%s: GAP_LE_Authentication_Response returned %d.\n", __func__, ret);
        }
      } else if (a->request_type == 2) {
        QV_DMSG(FWK_ERR, "%s: ERR: Camera cannot display Passkey.\n", __func__);
      } else {
        QV_DMSG(FWK_ERR, "%s: unknown Request_Type=%d\n", __func__, a->request_type);
      }
    }
  } else {
    QV_DMSG(FWK_ERR, "%s: UNKNOWN event!: %d with size %d.\n", __func__, ev->type, 0);
  }
  QV_DMSG(FWK_VERBOSE, "=============%s END===============\n", __func__);
}

// Kind 0 compares 2 bytes and the other kinds 16. A short UUID never equals a long one, even when
// the long one is its 128-bit expansion.
int btle_uuid_equal(const BtsUuid& a, const BtsUuid& b) {
  if ((a.kind == 0) != (b.kind == 0))
    return 0;
  return std::memcmp(a.bytes, b.bytes, a.kind == 0 ? 2 : 16) == 0 ? 1 : 0;
}

int btle_gatt_find_handle(const ServiceMap* services, int count, uint16_t service_id, uint16_t offset,
                          int* service_index, int* entry_index) {
  return find_entry(
      services, count, service_index, entry_index,
      [&](const ServiceMap& s, const AttrEntry& a) {
        return s.service_id == service_id && a.mapped_id == offset;
      },
      false);
}

// Without a service id the first service in table order that has this offset wins, so use
// btle_gatt_find_handle when an offset can occur in several services.
int btle_gatt_find_handle_by_offset(const ServiceMap* services, int count, uint16_t offset,
                                    int* service_index, int* entry_index) {
  return find_entry(
      services, count, service_index, entry_index,
      [&](const ServiceMap&, const AttrEntry& a) { return a.mapped_id == offset; }, false);
}

// The reverse lookup: it matches on the handle and returns the entry's mapped_id, which is why
// want_offset is true here.
int btle_gatt_find_offset_by_handle(const ServiceMap* services, int count, uint16_t handle,
                                    int* service_index, int* entry_index) {
  return find_entry(
      services, count, service_index, entry_index,
      [&](const ServiceMap&, const AttrEntry& a) { return a.handle == handle; }, true);
}

const StreamRow* btle_peer_stream_table(int* count) {
  if (count)
    *count = 10;
  return kPeerStreams;
}

const StreamRow* btle_camera_stream_table(int* count) {
  if (count)
    *count = 10;
  return kCameraStreams;
}
