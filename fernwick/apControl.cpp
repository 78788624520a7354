/*
 * Serves a phone's GATT reads and writes of the access point's credentials, switch and state.
 * RegisterQVAPC gives the stack the attribute table with the Qvapc as callback parameter, so that
 * object has to outlive the registration. Events enter at QVAPC_GATT_ServerEventCallback and go to
 * read_request or write_request, which pick the attribute by its position in the table. An SSID
 * write is only held in the Qvapc; the password write that follows stores both in the attribute
 * database and posts one indication. State changes go out through qvapc_notify_state, gated by the
 * client's configuration word.
 */
#include "apControl.h"

#include <array>
#include <cstring>

#include "attrDb.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "gattServer.h"
#include "qvLog.h"
#include "qvSecret.h"

namespace {

// Values of e_adbi_ap_state, sent to the client as one byte. They are not the switch values:
// writing 3 to the switch gives state 2.
constexpr uint8_t AP_STATE_ON = 1;
constexpr uint8_t AP_STATE_OFF = 2;

constexpr uint8_t R = BTS_PERM_READ;
constexpr uint8_t W = BTS_PERM_WRITE;

// Order matters: the offset constants index this table, so an entry added or moved shifts those
// after it. Entry 0 is the service, then each characteristic takes a declaration and a value: SSID
// value 2, password 4, switch 6, state 8 with its configuration at 9, HTTP password 11. The
// property byte of a declaration has to agree with the permissions of its value: 0x0A is read and
// write, 0x08 write, 0x02 read, 0x22 read and indicate.
constexpr std::array<BtsAttr, QVAPC_ATTR_COUNT> kTable = {{
    gatt_service(gatt_uuid128(0x0001)),
    gatt_char_decl(0x0A, 0x0002),
    gatt_char_value(R | W, 0x0002),
    gatt_char_decl(0x0A, 0x0003),
    gatt_char_value(R | W, 0x0003),
    gatt_char_decl(0x08, 0x0004),
    gatt_char_value(W, 0x0004),
    gatt_char_decl(0x22, 0x0005),
    gatt_char_value(R, 0x0005),
    gatt_ccc(),
    gatt_char_decl(0x02, 0x0006),
    gatt_char_value(R, 0x0006),
}};

// The link's encryption, as the attribute database keeps it.
bool encrypted() {
  return adbi_get(e_adbi_le_encrypted) != 0;
}

// Without a hook the indication is dropped silently, and the hook's result is not passed on.
void post(Qvapc* s, uint32_t type, const void* payload, uint32_t length) {
  if (s->hooks.post_ind)
    s->hooks.post_ind(type, payload, length);
}

void error(unsigned stack, const BtsGattEvent* ev, uint8_t code) {
  bts_gatt_error_response(stack, ev->transaction_id, ev->attribute_offset, code);
}

void read_request(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  if (ev->without_data) {
    QV_DMSG(FWK_ERR, "Invalid Read Request Event Data.\n");
    return;
  }
  bool enc = encrypted();
  QV_DMSG(FWK_VERBOSE, "READ (is_encrypted=%d): ValueOffset %d, Offset %d\n", enc ? 1 : 0, ev->value_offset,
          ev->attribute_offset);
  // Values are answered whole from offset 0, so a continued read is refused for every attribute.
  if (ev->value_offset != 0) {
    error(stack, ev, ATT_ERR_ATTRIBUTE_NOT_LONG);
    return;
  }
  int str;
  switch (ev->attribute_offset) {
    case QVAPC_SSID_OFFSET:
      str = e_adbs_new_ssid;
      break;
    case QVAPC_PASSWORD_OFFSET:
      str = e_adbs_new_password;
      break;
    case QVAPC_HTTP_PASSWORD_OFFSET:
      str = e_adbs_http_password;
      break;
    // The state and its configuration answer and return inside the switch, which is how they
    // bypass the encryption check that guards the three strings.
    case QVAPC_STATE_OFFSET: {
      uint8_t state = static_cast<uint8_t>(adbi_get(e_adbi_ap_state));
      bts_gatt_read_response(stack, ev->transaction_id, 1, &state);
      return;
    }
    case QVAPC_STATE_CCC_OFFSET: {
      // Low byte first, as GATT sends it: a word of 0x0002 goes out as 02 00.
      uint8_t word[2] = {static_cast<uint8_t>(s->state_ccc), static_cast<uint8_t>(s->state_ccc >> 8)};
      bts_gatt_read_response(stack, ev->transaction_id, 2, word);
      return;
    }
    default:
      error(stack, ev, ATT_ERR_INVALID_OFFSET);
      return;
  }
  if (!enc) {
    error(stack, ev, ATT_ERR_INSUFFICIENT_AUTHENTICATION);
    return;
  }
  // adbs_get leaves the buffer untouched when it fails, so the zero fill turns a failed read into
  // an empty value instead of stack contents.
  char buf[ADBS_MAX_LEN + 1] = {};
  adbs_get(str, buf, sizeof buf);
  bts_gatt_read_response(stack, ev->transaction_id, static_cast<uint16_t>(std::strlen(buf)),
                         reinterpret_cast<const uint8_t*>(buf));
}

// The upper bound also protects Qvapc::ssid, which has room for 32 characters and a closing zero.
bool length_ok(int len) {
  return len >= QVAPC_VALUE_MIN && len <= QVAPC_VALUE_MAX;
}

void write_ssid(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  int len = ev->value_length;
  if (!length_ok(len)) {
    error(stack, ev, ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  int ret = bts_gatt_write_response(stack, ev->transaction_id);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: GATT_Write_Response(SSID) returns %d\n", __func__, ret);
  // Kept in the service object only; the database still holds the old SSID until write_password
  // commits the pair.
  std::memcpy(s->ssid, ev->value, static_cast<size_t>(len));
  s->ssid[len] = 0;
  s->ssid_len = static_cast<uint8_t>(len);
  // Marks an SSID as pending; write_password refuses to commit unless it reads 1 here.
  adbi_set(e_adbi_host_awake, 1);
  QV_DMSG(FWK_INFO, "wrote SSID (will not write to system unless password is also written! %s, %d\n",
          qvLogEscape(s->ssid).c_str(), len);
}

void write_password(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  int len = ev->value_length;
  // The passphrase goes into the Wi-Fi driver's configuration: a control
  // or non-ASCII character is refused as a value of the wrong form.
  if (!length_ok(len) ||
      !qvPassphraseValid(reinterpret_cast<const char*>(ev->value), static_cast<size_t>(len))) {
    error(stack, ev, ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  int ret = bts_gatt_write_response(stack, ev->transaction_id);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: GATT_Write_Response(password) returns %d\n", __func__, ret);
  // A password with no pending SSID has already been acknowledged to the client, but nothing is
  // stored or announced.
  if (adbi_get(e_adbi_host_awake) != 1)
    return;
  // Both strings are stored before the indication is posted, so the control loop finds the new
  // pair when it reads the database.
  adbs_set(e_adbs_password, reinterpret_cast<const char*>(ev->value), static_cast<size_t>(len));
  adbs_set(e_adbs_ssid, s->ssid, s->ssid_len);
  post(s, QVAPC_IND_SSID_PASSWORD, nullptr, 0);
  // The pending SSID is used up: the next password needs a fresh SSID write first.
  adbi_set(e_adbi_host_awake, 0);
  // The passphrase itself never reaches the log.
  QV_DMSG(FWK_INFO, "wrote password:<hidden>, %d, SSID:%s, %d\n", len, qvLogEscape(s->ssid).c_str(),
          s->ssid_len);
}

void write_switch(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  if (ev->value_length != 1) {
    error(stack, ev, ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    return;
  }
  bts_gatt_write_response(stack, ev->transaction_id);
  uint8_t v = ev->value[0];
  if (v == 0) {
    QV_DMSG(FWK_ERR, "invalid value (%x) written to switch, write 0x01\n", v);
    return;
  }
  // Any non-zero value is posted, but only 1 and 3 change the stored state. A 2, for example, is
  // announced and then returns without a notification.
  post(s, QVAPC_IND_SWITCH, &v, 1);
  if (v == 1) {
    adbi_set(e_adbi_ap_state, AP_STATE_ON);
    QV_DMSG(FWK_INFO, "switch thrown, turning on the access point!\n");
  } else if (v == 3) {
    adbi_set(e_adbi_ap_state, AP_STATE_OFF);
    QV_DMSG(FWK_INFO, "switch thrown, turning off the access point!\n");
  } else {
    return;
  }
  // Each call sends only if its own configuration bit is set, so a word of 1 gives one message and
  // a word of 3 gives two.
  qvapc_notify_state(s, ev->conn_id, 0);
  qvapc_notify_state(s, ev->conn_id, 1);
}

void write_ccc(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  QV_DMSG(FWK_VERBOSE, "writing state ccd\n");
  uint16_t old = 0;
  if (ev->value_length == 2) {
    bts_gatt_write_response(stack, ev->transaction_id);
    // The previous word is kept so that the sends below can tell which bits were clear before this
    // write.
    old = s->state_ccc;
    s->state_ccc = static_cast<uint16_t>(ev->value[0] | (ev->value[1] << 8));
  } else {
    QV_DMSG(FWK_ERR, "writing state ccd - returning error response, incorrect lengh\n");
    error(stack, ev, ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
  }
  // A client that newly subscribes gets the current state at once. qvapc_notify_state tests the
  // new word: going from 0 to 2, the first call is refused and the second one sends.
  if (!(old & 1)) {
    QV_DMSG(FWK_VERBOSE, "send initial notification\n");
    qvapc_notify_state(s, ev->conn_id, 0);
  }
  if (!(old & 2)) {
    QV_DMSG(FWK_VERBOSE, "send initial indication\n");
    qvapc_notify_state(s, ev->conn_id, 1);
  }
}

void write_request(Qvapc* s, unsigned stack, const BtsGattEvent* ev) {
  // Has to come first, since the log line and the handlers read value[0] without a further check.
  if (ev->without_data || ev->value_length == 0 || ev->value == nullptr) {
    QV_DMSG(FWK_ERR, "Invalid Write Request Event Data.\n");
    return;
  }
  bool enc = encrypted();
  // The password's log line leaves out the first byte of the value, which the other attributes do
  // log.
  if (ev->attribute_offset == QVAPC_PASSWORD_OFFSET)
    QV_DMSG(FWK_VERBOSE, "WRITE (is_encrypted=%d): ValueOffset %d, Offset %d, ValueLength %d\n", enc ? 1 : 0,
            ev->value_offset, ev->attribute_offset, ev->value_length);
  else
    QV_DMSG(FWK_VERBOSE, "WRITE (is_encrypted=%d): ValueOffset %d, Offset %d, Value[0] %x, ValueLength %d\n",
            enc ? 1 : 0, ev->value_offset, ev->attribute_offset, ev->value[0], ev->value_length);
  if (ev->value_offset != 0) {
    error(stack, ev, ATT_ERR_ATTRIBUTE_NOT_LONG);
    return;
  }
  switch (ev->attribute_offset) {
    case QVAPC_SSID_OFFSET:
    case QVAPC_PASSWORD_OFFSET:
    case QVAPC_SWITCH_OFFSET:
      if (!enc) {
        if (ev->attribute_offset == QVAPC_SSID_OFFSET)
          QV_DMSG(FWK_ERR,
                  "%s: GATT_Write_Response(QVAPC_SSID_CHARACTERISTIC_ATTRIBUTE_OFFSET) returns "
                  "INSUFFICIENT_AUTHENTICATION\n",
                  __func__);
        error(stack, ev, ATT_ERR_INSUFFICIENT_AUTHENTICATION);
        return;
      }
      if (ev->attribute_offset == QVAPC_SSID_OFFSET)
        write_ssid(s, stack, ev);
      else if (ev->attribute_offset == QVAPC_PASSWORD_OFFSET)
        write_password(s, stack, ev);
      else
        write_switch(s, stack, ev);
      return;
    case QVAPC_STATE_CCC_OFFSET:
      write_ccc(s, stack, ev);
      return;
    default:
      error(stack, ev, ATT_ERR_INVALID_OFFSET);
      return;
  }
}

}  // namespace

const BtsAttr* qvapc_table(unsigned* count) {
  if (count)
    *count = static_cast<unsigned>(kTable.size());
  return kTable.data();
}

int RegisterQVAPC(Qvapc* s, unsigned stack_id, uint32_t* id) {
  if (s->service_id != 0) {
    QV_DMSG(FWK_ERR, "QVAPC Service already registered\n");
    return FERNWICK_ERROR_ALREADY_REGISTERED;
  }
  int ret = bts_gatt_register_service(stack_id, kTable.data(), static_cast<unsigned>(kTable.size()),
                                      QVAPC_GATT_ServerEventCallback, s);
  if (ret < 1) {
    QV_DMSG(FWK_ERR, "qvapc did not register, GATT_Register_Service returned: %d\n", ret);
    return ret;
  }
  s->stack_id = stack_id;
  // A positive result is the service id; qvapc_notify_state and qvapc_unregister pass it back to
  // the stack.
  s->service_id = static_cast<uint32_t>(ret);
  if (id)
    *id = s->service_id;
  return 0;
}

// Clearing the id makes a second call harmless and lets RegisterQVAPC run again. The configuration
// word and the held SSID are left as they were.
void qvapc_unregister(Qvapc* s) {
  if (s->service_id != 0)
    bts_gatt_unregister_service(s->stack_id, s->service_id);
  s->service_id = 0;
}

int qvapc_notify_state(Qvapc* s, uint32_t conn_id, int form) {
  uint16_t bit = form == 0 ? 1 : 2;
  if (!(s->state_ccc & bit))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  // Read at the time of sending, so callers have to store a new state before they notify.
  uint8_t state = static_cast<uint8_t>(adbi_get(e_adbi_ap_state));
  return bts_gatt_notify(s->stack_id, s->service_id, conn_id, QVAPC_STATE_OFFSET, 1, &state);
}

void QVAPC_GATT_ServerEventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param) {
  auto* s = static_cast<Qvapc*>(param);
  if (stack_id == 0 || ev == nullptr || s == nullptr) {
    QV_DMSG(FWK_ERR, "GATT Callback Data: Event_Data = NULL.\n");
    return;
  }
  switch (ev->type) {
    case BTS_GATT_DEVICE_CONNECTION:
      QV_DMSG(FWK_VERBOSE,
              "Unhandled GATT_Server_Event_Type_t in GATT_ServerEventCallback: %d "
              "(etGATT_Server_Device_Connection)\n",
              ev->type);
      return;
    case BTS_GATT_DEVICE_DISCONNECTION:
      QV_DMSG(FWK_VERBOSE,
              "Unhandled GATT_Server_Event_Type_t in GATT_ServerEventCallback: %d "
              "(etGATT_Server_Device_Disconnection)\n",
              ev->type);
      return;
    case BTS_GATT_READ_REQUEST:
      read_request(s, stack_id, ev);
      return;
    case BTS_GATT_WRITE_REQUEST:
      write_request(s, stack_id, ev);
      return;
    default:
      QV_DMSG(FWK_VERBOSE, "Unhandled GATT_Server_Event_Type_t in GATT_ServerEventCallback: %d\n", ev->type);
      return;
  }
}
