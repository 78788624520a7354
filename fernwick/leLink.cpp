/*
 * Turns the stack's LE events into connection records, attribute flags and messages for the main
 * loop, and answers the steps of pairing. GAP_LE_Event_Callback passes each event to its handler.
 * A connection event fills the record of its role; later authentication and GATT events find that
 * record by the link's address and add to it; a disconnection clears it. Pairing keys gather in
 * the record's client until a good pairing status hands them to the white list hook. One recursive
 * lock guards the records, since handlers hold it while calling helpers that take it again.
 */
#include "leLink.h"

#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "fwkAddrText.h"
#include "fwkDmsg.h"
#include "qvLog.h"
#include "whiteList.h"

namespace {

// Also true when n is 0 or less, as the loop then never runs.
bool all_zero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

// Addresses are kept low byte first, so a[5] holds the top two bits, and 01 there marks a
// resolvable private address. For example 0x7A gives 0x40 and matches, while 0xC3 gives 0xC0 and
// does not.
bool resolvable(const uint8_t* a) {
  return (a[5] & 0xC0) == 0x40;
}

// With no hook set the message is dropped without a log line, so callers need no check of their
// own.
void post(LeLink* l, uint32_t type, const void* p = nullptr, uint32_t len = 0) {
  if (l->hooks.post)
    l->hooks.post(type, p, len);
}

// A reply the stack refuses is only logged, with the step's name from what; the caller is not told
// and carries on.
void respond(LeLink* l, const uint8_t* addr, const BtsAuthResponse& r, const char* what) {
  int ret = bts_le_auth_response(l->stack_id, addr, &r);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "error - GAP_LE_Authentication_Response returned %d. (%s)\n", ret, what);
}

// Without a keys hook the four buffers keep what the caller put in them, which is why callers
// clear them first.
void keys(LeLink* l, uint8_t dhk[16], uint8_t er[16], uint8_t irk[16], uint8_t pub[6]) {
  if (l->hooks.keys)
    l->hooks.keys(dhk, er, irk, pub);
}

void proc_le_connection_complete(LeLink* l, const BtsLeEvent* ev) {
  adbi_set(e_adbi_connected, 1);
  // These flags may still hold the last link's values. Bonded returns to 1 below only for a known
  // peer, and the identity and signing steps test encrypted before they fetch keys, so an old 1
  // must not reach a new link.
  adbi_set(e_adbi_le_bonded, 0);
  adbi_set(e_adbi_le_encrypted, 0);
  adbi_set(e_adbi_host_awake, 0);
  const char* role = ev->role ? "Master" : "Slave";
  const char* type = ev->addr_type ? "Random" : "Public";
  if (ev->status != 0) {
    QV_DMSG(FWK_ERR, "%s: Error: etLE_Connection_Complete, status:%d, role:%s, addr type:%s, addr:%s\n",
            __func__, ev->status, role, type, addr_text(ev->addr).s);
    // A failed connection leaves the record of its role empty, whatever it held before.
    free_conn_data(l, ev->role != 0);
    return;
  }
  QV_DMSG(FWK_INFO, "%s: etLE_Connection_Complete, status:%d, role:%s, addr type:%s, addr:%s\n", __func__,
          ev->status, role, type, addr_text(ev->addr).s);
  QV_DMSG(FWK_INFO, "%s: connection interval:%d, slave latency:%d, supervision timeout:%d\n", __func__,
          ev->interval_max, ev->latency, ev->supervision_timeout);
  // Held to the end of the function, through create_conn_data and the wl_find hook, so that
  // another thread taking the lock does not meet a half-filled record.
  std::lock_guard<std::recursive_mutex> g(l->lock);
  ConnData* c = create_conn_data(l, ev->addr, ev->role != 0, ev->addr_type);
  if (ev->role != 0)
    QV_DMSG(FWK_ERR,
            "%s: Error: etLE_Connection_Complete: expecting only Slave and not Master connection here.\n",
            __func__);
  // This id is the one bts_le_disconnect takes. The GATT id, conn_id, stays 0 until
  // btle_gatt_connection_device_connection stores it.
  c->le_conn_id = ev->conn_id;
  BtleClient known;
  // Resolving is asked for only when the address is random and has the resolvable pattern. A
  // public address can show the same bits by chance, for example with 0x5C as its top byte, and
  // must be looked up as it stands.
  bool found =
      l->hooks.wl_find && l->hooks.wl_find(ev->addr, ev->addr_type != 0 && resolvable(ev->addr), &known);
  // Until the white list or the peer's identity says otherwise, the client is known by the address
  // it connected with.
  c->client.priv = ev->addr_type ? 1 : 0;
  std::memcpy(c->client.addr, ev->addr, 6);
  if (found) {
    adbi_set(e_adbi_le_bonded, 1);
    QV_DMSG(FWK_INFO, "connected to the device that was previously paired\n");
    // The stored address can differ from the one used on the air when that one is private. Only
    // the client's copy changes: conn_addr keeps the link's address, which find_conn_data
    // compares.
    std::memcpy(c->client.addr, known.addr, 6);
    std::memcpy(c->client.ltk, known.ltk, 16);
    std::memcpy(c->client.rand, known.rand, 8);
    std::memcpy(c->client.ediv, known.ediv, 2);
    std::memcpy(c->client.csrk, known.csrk, 16);
    std::memcpy(c->client.irk, known.irk, 16);
  } else {
    QV_DMSG(FWK_INFO, "connected to the device that was NOT previously paired\n");
  }
}

// A link event for the loop: its flag in the attribute database and a
// connection-state check.
void indicate(LeLink* l, const char* func, int flag, const char* what) {
  QV_DMSG(FWK_INFO, "%s: Indicate to main thread there is a %s\n", func, what);
  // The flag is set before the message goes out, so a loop woken by the message already finds it
  // in the database.
  adbi_set(flag, 1);
  post(l, LE_IND_CONN_STATE);
}

// A disconnection from an address without a record is not the camera's
// link: it changes nothing.
void proc_le_disconnection_complete(LeLink* l, const BtsLeEvent* ev) {
  {
    // The block ends the lock before the flags are set and the post hook runs. The record is
    // therefore already cleared when the main thread hears of the disconnection.
    std::lock_guard<std::recursive_mutex> g(l->lock);
    ConnData* c = find_conn_data(l, ev->addr);
    if (c == nullptr)
      return;
    QV_DMSG(FWK_INFO, "%s: etLE_Disconnection_Complete, status:%d, reason:%d\n", __func__, ev->status, 0);
    // The role is read from the record before the call wipes it; c must not be used for the old
    // link's data after this.
    free_conn_data(l, c->is_central != 0);
  }
  adbi_set(e_adbi_connected, 0);
  adbi_set(e_adbi_le_bonded, 0);
  adbi_set(e_adbi_le_encrypted, 0);
  indicate(l, "bt_indicate_disconn", e_adbi_disconn_indicated, "disconnection");
}

// A central asks for other connection parameters: the camera as
// peripheral takes them as asked, with any connection-event length.
void proc_le_connection_parameter_update_request(LeLink* l, const BtsLeEvent* ev) {
  BtsConnParams p{};
  p.interval_min = ev->interval_min;
  p.interval_max = ev->interval_max;
  p.latency = ev->latency;
  p.supervision_timeout = ev->supervision_timeout;
  p.ce_length_min = 0;
  p.ce_length_max = 10000;
  // No record is looked up, so the answer goes out for whatever address asked. A failure is only
  // logged.
  int ret = bts_le_conn_param_response(l->stack_id, ev->addr, true, &p);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "      GAP_LE_Connection_Parameter_Update_Response() error %d.\n", ret);
}

void proc_le_authentication(LeLink* l, const BtsLeEvent* ev) {
  const BtsAuthEvent* a = ev->auth;
  QV_DMSG(FWK_VERBOSE, "%s: etLE_Authentication, GAP_LE_Authentication_Event_Data=%p\n", __func__,
          static_cast<const void*>(a));
  if (a == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Authentication_Event_Data is Null!\n", __func__);
    return;
  }
  QV_DMSG(FWK_INFO, "etLE_Authentication, GAP_LE_Authentication_Event_Type=%d\n", a->type);
  // Kept for the whole step, stack calls and hooks included, because cl below refers into the
  // shared record and a disconnection handled meanwhile would clear it.
  std::lock_guard<std::recursive_mutex> g(l->lock);
  ConnData* c = find_conn_data(l, ev->addr);
  if (c == nullptr)
    return;
  BtleClient& cl = c->client;
  uint8_t dhk[16] = {}, er[16] = {}, irk[16] = {}, pub[6] = {};
  // Starts zeroed, so a branch that has nothing to give can send the reply with length 0 simply by
  // not setting it.
  BtsAuthResponse r{};
  switch (a->type) {
    case BTS_AUTH_LTK_REQUEST: {
      QV_DMSG(FWK_INFO, "latLongTermKeyRequest, addr%s\n", addr_text(ev->addr).s);
      // EDIV is stored low byte first: 0x1234 becomes 0x34, 0x12. It and the random number go into
      // the record even if the key cannot be regenerated below.
      cl.ediv[0] = static_cast<uint8_t>(a->ediv);
      cl.ediv[1] = static_cast<uint8_t>(a->ediv >> 8);
      std::memcpy(cl.rand, a->rand, 8);
      keys(l, dhk, er, irk, pub);
      r.type = BTS_AR_LONG_TERM_KEY;
      // The key is not searched for in the bond data: it is computed again from the camera's DHK
      // and ER and the EDIV and random number the peer sent. The same inputs must therefore give
      // the key handed out at pairing, so changing the camera's keys makes old bonds useless.
      int ret = bts_le_regenerate_ltk(l->stack_id, dhk, er, a->ediv, a->rand, r.ltk);
      if (ret == 0) {
        std::memcpy(cl.ltk, r.ltk, 16);
        r.length = 17;
        r.key_size = 16;
      } else {
        QV_DMSG(FWK_ERR, "error - GAP_LE_Regenerate_Long_Term_Key returned %d.\n", ret);
        // Removes anything the failed call may have left in the buffer. The reply is still sent,
        // with length 0, so the request does not go unanswered.
        std::memset(r.ltk, 0, 16);
      }
      respond(l, ev->addr, r, "ltk");
      break;
    }
    case BTS_AUTH_SECURITY_REQUEST:
      QV_DMSG(FWK_ERR,
              "%s: latSecurityRequest shouldn't be called here, this section only handle camera as slave\n",
              __func__);
      break;
    case BTS_AUTH_PAIRING_REQUEST: {
      // Marks which peer is pairing; the pairing status clears it again, on success and on
      // failure.
      std::memcpy(c->pairing_addr, ev->addr, 6);
      QV_DMSG(FWK_INFO, "latPairingRequest, addr:%s.\n", addr_text(ev->addr).s);
      QV_DMSG(FWK_INFO, "Sending Pairing Response to %s.\n", addr_text(ev->addr).s);
      r.type = BTS_AR_PAIRING_PARAMETERS;
      r.length = 20;
      r.caps = le_link_peripheral_caps(l, ev->addr);
      QV_DMSG(FWK_INFO, "%s: setIOCap. type:%d  %s, IO_Capability=0x%x, MITM=%d\n", __func__,
              adbi_get(e_adbi_just_works),
              r.caps.io_capability == 3 ? "licNoInputNoOutput" : "licDisplayOnly", r.caps.io_capability,
              r.caps.mitm);
      // The same test adds BTS_KEY_ID to the keys asked for in le_link_peripheral_caps; the two
      // need to stay in step, or the record would say private without an IRK being requested.
      if (resolvable(ev->addr)) {
        QV_DMSG(FWK_INFO, "%s detecting a random address so request an IRK\n", __func__);
        cl.priv = 1;
      }
      respond(l, ev->addr, r, "pairing");
      break;
    }
    case BTS_AUTH_CONFIRMATION_REQUEST: {
      QV_DMSG(FWK_INFO, "latConfirmationRequest.\n");
      // The answer depends on the just-works setting and the request type together. Setting 1 with
      // type 0 is confirmed with length 4; setting 0 with type 2 sends nothing here, as the peer
      // does the typing. Other pairs, such as setting 1 with type 2, get a reply of length 0.
      int jw = adbi_get(e_adbi_just_works);
      r.type = BTS_AR_CONFIRMATION;
      if (jw == 1 && a->request_type == 0) {
        QV_DMSG(FWK_INFO, "Invoking Just Works.\n");
        r.length = 4;
        respond(l, ev->addr, r, "confirmation");
      } else if (jw == 0 && a->request_type == 2) {
        // The phone's user types the passkey the camera shows; it is a
        // secret and is not logged.
        QV_DMSG(FWK_INFO, "Passkey entry requested of the peer.\n");
      } else {
        QV_DMSG(FWK_ERR, "error - according to setup Only %s is permitted\n",
                jw == 0 ? "PIN pairing" : "JustWork");
        r.length = 0;
        respond(l, ev->addr, r, "confirmation");
      }
      break;
    }
    case BTS_AUTH_PAIRING_STATUS: {
      QV_DMSG(FWK_INFO, "%s: latPairingStatus: Status=%d.\n", __func__, a->status);
      std::memset(c->pairing_addr, 0, 6);
      if (a->status != 0) {
        // Failed pairing drops the link. The record is left in place, since the disconnection
        // event needs to find it and then clears it.
        bts_le_disconnect(l->stack_id, c->le_conn_id);
        break;
      }
      // The address was filled at connection and may have been overwritten by the identity step.
      // If that left zeros, the link's address is used, so that the bond is not stored under an
      // empty one.
      if (all_zero(cl.addr, 6)) {
        QV_DMSG(FWK_INFO, "CANNOT get real Address from peer use advertising address instead\n");
        std::memcpy(cl.addr, ev->addr, 6);
      }
      // Must run before the bonded flag is set below, or the message would never be posted. A peer
      // found in the white list at connection already has the flag at 1, so pairing it again posts
      // nothing.
      if (adbi_get(e_adbi_le_bonded) == 0 && adbi_get(e_adbi_le_encrypted) == 1) {
        post(l, LE_IND_BONDED_SL);
        QV_DMSG(FWK_INFO, "paired\n");
      }
      adbi_set(e_adbi_le_bonded, 1);
      // Set before the client is handed on, as both the white list entry and the analytics device
      // type are taken from this value.
      cl.attrib = BOND_ATTRIB_EMPTY;
      // By now the client holds what the earlier steps collected: address, LTK, EDIV, random
      // number, IRK and CSRK. Steps the peer skipped leave their fields as they were at
      // connection.
      if (l->hooks.wl_add)
        l->hooks.wl_add(cl);
      QV_DMSG(FWK_INFO,
              "latPairingStatus, attempting to bond, addr:%s, status:%d, key size:%d, attrib=0x%x\n",
              addr_text(cl.addr).s, a->status, a->key_size, cl.attrib);
      // Only the low byte of the GATT id is reported: 0x0102 goes out as 2. It is 0 if no GATT
      // connection has been recorded yet.
      if (l->hooks.analytics_paired)
        l->hooks.analytics_paired(ble_device_type(cl.attrib), static_cast<int>(c->conn_id & 0xFF));
      break;
    }
    case BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST: {
      if (all_zero(ev->addr, 6)) {
        QV_DMSG(FWK_ERR, "%s - Invalid Parameters\n", __func__);
        break;
      }
      QV_DMSG(FWK_INFO, "   Calling GAP_LE_Generate_Long_Term_Key.\n");
      keys(l, dhk, er, irk, pub);
      r.type = BTS_AR_ENCRYPTION_INFORMATION;
      r.key_size = a->key_size;
      // Makes a new LTK with its EDIV and random number. These two are what the peer sends back in
      // a later LTK request, from which the key is computed again.
      int ret = bts_le_generate_ltk(l->stack_id, dhk, er, r.ltk, &r.ediv, r.rand);
      if (ret == 0) {
        QV_DMSG(FWK_INFO, "   Encryption Information Request Response.\n");
        // Copied before the reply is sent, so the record has the new key even when the stack then
        // refuses the reply.
        std::memcpy(cl.ltk, r.ltk, 16);
        std::memcpy(cl.rand, r.rand, 8);
        cl.ediv[0] = static_cast<uint8_t>(r.ediv);
        cl.ediv[1] = static_cast<uint8_t>(r.ediv >> 8);
        r.length = 28;
        ret = bts_le_auth_response(l->stack_id, ev->addr, &r);
        if (ret == 0)
          QV_DMSG(FWK_INFO, "   GAP_LE_Authentication_Response (larEncryptionInformation) success.\n");
      }
      // ret holds the result of the generation or, if that worked, of the reply, so this one line
      // reports both kinds of failure.
      if (ret != 0)
        QV_DMSG(FWK_ERR, "Error - SM_Generate_Long_Term_Key returned %d.\n", ret);
      break;
    }
    case BTS_AUTH_IDENTITY_INFORMATION_REQUEST:
      QV_DMSG(FWK_INFO, "latIdentityInformationRequest, send public, public address, irk\n");
      r.type = BTS_AR_IDENTITY_INFORMATION;
      // The IRK and public address are fetched straight into the reply, and only on an encrypted
      // link. Otherwise the reply goes out with length 0 and none of them in it.
      if (adbi_get(e_adbi_le_encrypted) == 1) {
        keys(l, dhk, er, r.irk, r.addr);
        r.addr_type = 0;
        r.length = 28;
      } else {
        QV_DMSG(FWK_ERR, "error - latIdentityInformationRequest with no encryption\n");
      }
      respond(l, ev->addr, r, "identity");
      break;
    case BTS_AUTH_SIGNING_INFORMATION_REQUEST: {
      QV_DMSG(FWK_INFO, "latSigningInformationRequest %s.\n", addr_text(ev->addr).s);
      r.type = BTS_AR_SIGNING_INFORMATION;
      if (adbi_get(e_adbi_le_encrypted) == 1) {
        keys(l, dhk, er, irk, pub);
        // Rebuilds the 16-bit value from the bytes in the record: 0x34, 0x12 gives 0x1234. It
        // depends on an earlier step having stored the EDIV, so the order of the dialogue matters
        // here.
        uint16_t div = static_cast<uint16_t>(cl.ediv[0] | cl.ediv[1] << 8);
        int ret = bts_le_diversify(l->stack_id, er, div, 1, r.csrk);
        if (ret == 0)
          r.length = 16;
        else
          QV_DMSG(FWK_ERR, "error - GAP_LE_Diversify_Function:%d, could not generate csrk\n", ret);
      } else {
        QV_DMSG(FWK_ERR, "error - latSigningInformationRequest with no encryption\n");
      }
      respond(l, ev->addr, r, "signing");
      break;
    }
    case BTS_AUTH_ENCRYPTION_INFORMATION:
      QV_DMSG(FWK_INFO, "latEncryptionInformation, key size:%d\n", a->key_size);
      // Writes the same fields as the camera's own key generation above, so whichever of the two
      // events comes last is what the bond will hold.
      std::memcpy(cl.ltk, a->ltk, 16);
      std::memcpy(cl.rand, a->rand, 8);
      cl.ediv[0] = static_cast<uint8_t>(a->ediv);
      cl.ediv[1] = static_cast<uint8_t>(a->ediv >> 8);
      break;
    case BTS_AUTH_IDENTITY_INFORMATION:
      QV_DMSG(FWK_INFO, "latIdentityInformation, addr%s\n", addr_text(a->id_addr).s);
      // Replaces the on-air address with the peer's identity address, under which the bond is then
      // stored. conn_addr is left alone so that later events of this link still find the record.
      std::memcpy(cl.addr, a->id_addr, 6);
      std::memcpy(cl.irk, a->irk, 16);
      break;
    case BTS_AUTH_SIGNING_INFORMATION:
      QV_DMSG(FWK_INFO, "latSigningInformation %s.\n", addr_text(ev->addr).s);
      std::memcpy(cl.csrk, a->csrk, 16);
      break;
    case BTS_AUTH_SECURITY_ESTABLISHMENT_COMPLETE:
      QV_DMSG(FWK_INFO, "latSecurityEstablishmentComplete: %s, %d\n", addr_text(ev->addr).s, a->status);
      break;
    default:
      QV_DMSG(FWK_ERR, "UNKNOWN Authentication_Event_Data->GAP_LE_Authentication_Event_Type %d.\n", a->type);
      break;
  }
}

}  // namespace

// Clears both records but leaves the hooks and the oob and mitm settings, so those may be set
// before or after this call.
void le_link_init(LeLink* l, unsigned stack_id) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  l->stack_id = stack_id;
  l->slave = ConnData{};
  l->master = ConnData{};
}

// There is one record per role, held inside the LeLink: the caller gets a pointer into it, owns
// nothing, and should hold the lock while using it.
ConnData* create_conn_data(LeLink* l, const uint8_t addr[6], bool is_central, uint32_t addr_type) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  ConnData* c = is_central ? &l->master : &l->slave;
  QV_DMSG(FWK_INFO,
          is_central ? "%s: Starting connection as Master to peer addr=%s\n"
                     : "%s: Starting connection as Slave to central addr=%s\n",
          __func__, addr_text(addr).s);
  // An occupied record is only noted and then reset, so that no keys or ids of the previous link
  // carry over.
  if (c->allocated)
    QV_DMSG(FWK_INFO, "%s: Note: Alloc data conn structure for %s but is already allocated\n", __func__,
            is_central ? "master" : "slave");
  *c = ConnData{};
  c->allocated = 1;
  std::memcpy(c->conn_addr, addr, 6);
  c->is_central = is_central ? 1 : 0;
  c->addr_type = addr_type;
  return c;
}

// Safe to repeat: freeing an empty record adds a log note and resets it again.
void free_conn_data(LeLink* l, bool is_central) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  ConnData* c = is_central ? &l->master : &l->slave;
  QV_DMSG(FWK_INFO, is_central ? "%s: free connection as Master.\n" : "%s: free connection as Slave.\n",
          __func__);
  if (!c->allocated)
    QV_DMSG(FWK_INFO, "%s: Note: Free data conn structure for %s but not allocated\n", __func__,
            is_central ? "master" : "slave");
  *c = ConnData{};
}

ConnData* find_conn_data(LeLink* l, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  // The slave record is tried first and wins if both hold the same address.
  for (ConnData* c : {&l->slave, &l->master}) {
    if (std::memcmp(c->conn_addr, addr, 6) != 0)
      continue;
    // A record that matches but is not allocated is still returned, after an error line. A cleared
    // record has an all-zero address, so a result other than null does not prove a live link.
    if (!c->allocated)
      QV_DMSG(FWK_ERR, "%s: ERROR *** %s connection not allocated but matching ***. id=%u. addr=%s\n",
              __func__, c == &l->slave ? "slave" : "master", c->conn_id, addr_text(addr).s);
    else
      QV_DMSG(FWK_VERBOSE,
              c == &l->slave ? "%s: Found slave connection. id=%u\n" : "%s: Found Master connection. id=%u\n",
              __func__, c->conn_id);
    return c;
  }
  QV_DMSG(FWK_ERR, "%s: ERROR: cannot find connection for addr=%s\n", __func__, addr_text(addr).s);
  return nullptr;
}

int btle_disconnect_central(LeLink* l) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  if (!l->slave.allocated)
    QV_DMSG(FWK_ERR, "%s: Error: Slave Conn Struc is not allocated.\n", __func__);
  // Only asks for the disconnection. The record and the flags change later, when the stack reports
  // it to proc_le_disconnection_complete.
  int ret = bts_le_disconnect(l->stack_id, l->slave.le_conn_id);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: GAP_LE_Disconnect failed with %d\n", __func__, ret);
    return LE_DISCONNECT_FAILED;
  }
  return 0;
}

int btle_is_slave_conn(LeLink* l, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  // The allocated test is needed because a cleared record would otherwise match an all-zero
  // address.
  return l->slave.allocated && std::memcmp(l->slave.conn_addr, addr, 6) == 0 ? 1 : 0;
}

bool btle_is_central_conn(LeLink* l, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> g(l->lock);
  return l->master.allocated && std::memcmp(l->master.conn_addr, addr, 6) == 0;
}

BtsPairingCaps le_link_peripheral_caps(const LeLink* l, const uint8_t peer[6]) {
  BtsPairingCaps c{};
  // As the pairing log line names them, 3 is no input and no output, for just works, and 0 is
  // display only, for a passkey.
  c.io_capability = adbi_get(e_adbi_just_works) != 0 ? 3 : 0;
  c.oob = l->oob != 0;
  c.bonding = true;
  c.mitm = l->mitm != 0;
  c.max_key_size = 16;
  // The peer's identity key is requested only when its address is resolvable, since its IRK is
  // then needed to recognise it under a later address.
  c.receive_keys = static_cast<uint8_t>(BTS_KEY_ENC | BTS_KEY_SIGN | (resolvable(peer) ? BTS_KEY_ID : 0));
  c.send_keys = BTS_KEY_ENC | BTS_KEY_SIGN;
  return c;
}

void GAP_LE_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param) {
  auto* l = static_cast<LeLink*>(param);
  // param must be the LeLink given when the callback was registered; the cast cannot check its
  // type, only null is caught.
  if (stack_id == 0 || ev == nullptr || l == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: cannot process callback. BluetoothStackID=%u, GAP_LE_Event_Data=%d\n",
            __func__, stack_id, ev != nullptr);
    return;
  }
  switch (ev->type) {
    case BTS_LE_CONNECTION:
      proc_le_connection_complete(l, ev);
      break;
    case BTS_LE_DISCONNECTION:
      proc_le_disconnection_complete(l, ev);
      break;
    case BTS_LE_ADVERTISING_REPORT:
      // Reports go to the hook without the link lock, as no connection record is involved.
      if (l->hooks.adv_report)
        l->hooks.adv_report(ev->addr, ev->addr_type, ev->rssi, ev->report_type, ev->data, ev->data_length);
      break;
    case BTS_LE_AUTHENTICATION:
      proc_le_authentication(l, ev);
      break;
    case BTS_LE_ENCRYPTION_CHANGE:
      break;  // the caller handles the link flags
    case BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST:
      proc_le_connection_parameter_update_request(l, ev);
      break;
    case BTS_LE_REMOTE_FEATURES_RESULT:
      QV_DMSG(FWK_INFO, "UNHANDLED event: etLE_Remote_Features_Result with size %d.\n", ev->data_size);
      break;
    case BTS_LE_ENCRYPTION_REFRESH_COMPLETE:
      QV_DMSG(FWK_INFO, "UNHANDLED event: etLE_Encryption_Refresh_Complete with size %d.\n", ev->data_size);
      break;
    case BTS_LE_CONNECTION_PARAMETER_UPDATED:
      QV_DMSG(FWK_INFO, "UNHANDLED event: etLE_Connection_Parameter_Updated with size %d.\n", ev->data_size);
      break;
    default:
      QV_DMSG(FWK_ERR, "UNKNOWN event!: %d with size %d.\n", ev->type, static_cast<int>(sizeof *ev));
      break;
  }
}

void btle_gatt_connection_device_connection(LeLink* l, const BtsGattConnEvent* ev) {
  uint8_t p[16] = {};
  {
    std::lock_guard<std::recursive_mutex> g(l->lock);
    // Relies on the LE connection event having come first: it creates the record that receives the
    // GATT id.
    ConnData* c = find_conn_data(l, ev->addr);
    if (c == nullptr) {
      QV_DMSG(FWK_ERR, "%s: ERROR: cannot find connection for addr=%s. Ignore this Gatt Connection.\n",
              __func__, addr_text(ev->addr).s);
      return;
    }
    c->conn_id = ev->conn_id;
    QV_DMSG(FWK_INFO, "%s: etGATT_Connection_Device_Connection: btle connection, id:%u, mtu:%d, addr:%s\n",
            __func__, ev->conn_id, ev->mtu, addr_text(ev->addr).s);
    // Payload layout: bytes 0 to 3 the id, low byte first (0x0105 gives 05 01 00 00), 4 the role,
    // 5 to 10 the address, 12 the address type. Bytes 11 and 13 to 15 stay 0.
    for (int i = 0; i < 4; ++i)
      p[i] = static_cast<uint8_t>(ev->conn_id >> (8 * i));
    p[4] = c->is_central;
    std::memcpy(p + 5, ev->addr, 6);
    p[12] = static_cast<uint8_t>(c->addr_type);
    // Only when the peer is the central. The hook runs with the lock held, before the main thread
    // is told of the connection.
    if (!c->is_central && l->hooks.push_ap_state)
      l->hooks.push_ap_state(ev->conn_id);
  }
  indicate(l, "bt_indicate_conn", e_adbi_conn_indicated, "connection");
  post(l, LE_IND_GATT_CONN, p, sizeof p);
}
