#include "qvSecret.h"

#include <cstring>

#include "qvBtWire.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvSecretInternal.h"
#include "qvTlv.h"

namespace {

// The commands whose argument can carry a passphrase.
constexpr const char* kPassphraseCommands[] = {"AP", "CL", "CT", "CD", "CZ", "CQ"};
// "AP" {mode, operation, ...}: the operation that sets the credentials.
constexpr uint8_t kApCredentials = 1;
// The network record of "CL", "CT", "CD" and "CZ": one byte, then the
// 96-byte network entry, whose passphrase field takes argument bytes 37 to
// 69.
constexpr int kNetworkRecord = 97;
constexpr int kRecordPassphrase = 37;
constexpr int kRecordPassphraseEnd = 70;
// The longest SSID that "CQ" takes.
constexpr int kSsidMax = 32;
// The key of a "KX" answer {status, length 4, key big-endian, pairing bit}.
constexpr int kKxKey = 2;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Calls fn(element) for each element that lies within both `len` and the
// header's total, until it returns true.
template <typename Fn>
void eachElement(uint8_t* msg, int len, Fn fn) {
  if (msg == nullptr || len < TLV_HDR_LEN) {
    return;
  }
  int total = sntlv_msg_len(msg, len);
  if (total > len) {
    total = len;
  }
  int off = TLV_HDR_LEN;
  while (off + TLV_ELEM_HDR <= total) {
    uint8_t* elem = msg + off;
    int size = TLV_ELEM_HDR + tlv_elem_len(elem);
    if (off + size > total || fn(elem)) {
      return;
    }
    off += size;
  }
}

int maskRange(uint8_t* value, int n, int from, int to) {
  if (to > n) {
    to = n;
  }
  if (from >= to) {
    return 0;
  }
  std::memset(value + from, '*', static_cast<size_t>(to - from));
  return to - from;
}

// Passphrases inside the arguments of the Wi-Fi commands (their replies keep
// the same argument), as qvArgumentPassphrase finds them.
int maskArgument(const char* cmd, uint8_t* value, int n) {
  int from = 0;
  int to = 0;
  if (qvArgumentPassphrase(cmd, value, n, &from, &to)) {
    return maskRange(value, n, from, to);
  }
  return 0;
}

// The phone's protobuf requests, as the wire format lays them out: a field
// is a key (field number << 3 | wire type) and a value, a number
// (varint, wire type 0) or bytes behind their length (wire type 2).
constexpr uint8_t kWireVarint = 0;
constexpr uint8_t kWireBytes = 2;
constexpr int kPbResponseBit = 0x80;
// Nesting that a request's layout never goes beyond.
constexpr int kPbDepthMax = 4;

struct PbLayout;
struct PbField {
  uint32_t number;
  uint8_t wire;
  bool secret;             // a password: its value is masked
  const PbLayout* nested;  // a message of its own, read by its layout
};
struct PbLayout {
  const PbField* fields;
  int count;
};

// network_management: RequestGetApEntries {start_index, max_entries,
// scan_id}; RequestConnect and RequestDeleteSingleAp {ssid};
// RequestConnectNew {ssid, password, static_ip, gateway, subnet,
// dns_primary, dns_secondary, set_to_least_preferred_ap};
// RequestTakeOwnership {owner} and RequestRelinquishOwnership
// {ownership_handle}.
constexpr PbField kApEntries[] = {
    {1, kWireVarint, false, nullptr}, {2, kWireVarint, false, nullptr}, {3, kWireVarint, false, nullptr}};
constexpr PbField kOneText[] = {{1, kWireBytes, false, nullptr}};
constexpr PbField kConnectNew[] = {{1, kWireBytes, false, nullptr}, {2, kWireBytes, true, nullptr},
                                   {3, kWireBytes, false, nullptr}, {4, kWireBytes, false, nullptr},
                                   {5, kWireBytes, false, nullptr}, {6, kWireBytes, false, nullptr},
                                   {7, kWireBytes, false, nullptr}, {8, kWireVarint, false, nullptr}};
constexpr PbField kOneNumber[] = {{1, kWireVarint, false, nullptr}};
// wireless_management: RequestPairingFinish {result, phoneName};
// RequestSetSuspendSequence {repeated entries {time_unit, power_state,
// time_value}}, for the suspend, resume and cold-boot sequences alike.
constexpr PbField kPairingFinish[] = {{1, kWireVarint, false, nullptr}, {2, kWireBytes, false, nullptr}};
constexpr PbField kSequenceEntry[] = {
    {1, kWireVarint, false, nullptr}, {2, kWireVarint, false, nullptr}, {3, kWireVarint, false, nullptr}};
constexpr PbLayout kSequenceEntryLayout = {kSequenceEntry, 3};
constexpr PbField kSequence[] = {{1, kWireBytes, false, &kSequenceEntryLayout}};
// The BLE command daemon's requests (plxn_commands): PLXN_RequestSetShutter
// {shutter}, PLXN_RequestSetSystemNotifyEvent {notify_event},
// PLXN_RequestSetXEVServer {xev_server}, PLXN_RequestSetXEVEnable
// {xev_enable} and PLXN_RequestGetCSIValue {csi_key} are one number
// (kOneNumber); PLXN_RequestGetAssociationState {zelko_user_id} one text
// (kOneText); PLXN_RequestSetAuthCode {auth_code}, the code a secret;
// PLXN_RequestSetAssociationState {zelko_user_id, association_state};
// PLXN_RequestGetXEVStatus {repeated register_xev_status, repeated
// unregister_xev_status}.
constexpr PbField kAuthCode[] = {{1, kWireBytes, true, nullptr}};
constexpr PbField kSetAssociation[] = {{1, kWireBytes, false, nullptr}, {2, kWireVarint, false, nullptr}};
constexpr PbField kXevStatus[] = {{1, kWireVarint, false, nullptr}, {2, kWireVarint, false, nullptr}};

// The request each command reads; a command of no row reads none. An empty
// layout is a command whose request is empty. `shown` is the longest
// argument shown as it is whatever the layout says: the Wi-Fi manager's own
// status in its notifications, too short to hold a password.
struct PbRequest {
  int feature;
  int command;
  PbLayout layout;
  int shown = 0;
};
// The notifications' arguments: "NS" and its NUL, and the operation status.
constexpr int kNotifScanArg = 3;
constexpr int kNotifStatusArg = 1;
constexpr PbRequest kPbRequests[] = {
    {QV_PB_FEATURE_NETWORK, 0, {nullptr, 0}},                    // PING
    {QV_PB_FEATURE_NETWORK, 1, {nullptr, 0}},                    // GET_CAPABILITIES
    {QV_PB_FEATURE_NETWORK, 2, {nullptr, 0}},                    // START_SCAN
    {QV_PB_FEATURE_NETWORK, 3, {kApEntries, 3}},                 // GET_AP_ENTRIES
    {QV_PB_FEATURE_NETWORK, 4, {kOneText, 1}},                   // CONNECT
    {QV_PB_FEATURE_NETWORK, 5, {kConnectNew, 8}},                // CONNECT_NEW
    {QV_PB_FEATURE_NETWORK, 6, {kOneText, 1}},                   // DELETE_SINGLE
    {QV_PB_FEATURE_NETWORK, 7, {nullptr, 0}},                    // DELETE_ALL
    {QV_PB_FEATURE_NETWORK, 8, {kOneNumber, 1}},                 // TAKE_OWNERSHIP
    {QV_PB_FEATURE_NETWORK, 9, {kOneNumber, 1}},                 // RELINQUISH_OWNERSHIP
    {QV_PB_FEATURE_NETWORK, 10, {nullptr, 0}},                   // STOP_NETWORK_FEATURES
    {QV_PB_FEATURE_NETWORK, 11, {nullptr, 0}, kNotifScanArg},    // EVENT_NOTIF_START_SCAN
    {QV_PB_FEATURE_NETWORK, 12, {nullptr, 0}, kNotifStatusArg},  // EVENT_NOTIF_PROVIS_STATE
    {QV_PB_FEATURE_WIRELESS, 0, {nullptr, 0}},                   // PING
    {QV_PB_FEATURE_WIRELESS, 1, {kPairingFinish, 2}},            // PAIRING_FINISH
    {QV_PB_FEATURE_WIRELESS, 2, {kSequence, 1}},                 // SET_SUSPEND_SEQUENCE
    {QV_PB_FEATURE_WIRELESS, 3, {kSequence, 1}},                 // SET_RESUME_SEQUENCE
    {QV_PB_FEATURE_WIRELESS, 4, {kSequence, 1}},                 // SET_COLDBOOT_SEQUENCE
    {QV_PB_FEATURE_BLE_COMMAND, 0x01, {kOneNumber, 1}},          // shutter
    {QV_PB_FEATURE_BLE_COMMAND_HIGH, 0x7C, {nullptr, 0}},        // clear the new-media flag
    {QV_PB_FEATURE_BLE_COMMAND_HIGH, 0x7D, {kOneNumber, 1}},     // system notify event
    {QV_PB_FEATURE_BLE_COMMAND_HIGH, 0x7E, {nullptr, 0}},        // client info (bytes not read)
    {QV_PB_FEATURE_BLE_COMMAND_HIGH, 0x7F, {nullptr, 0}},        // setup mode (bytes not read)
    {QV_PB_FEATURE_BLE_SETTING, 0x71, {kOneNumber, 1}},          // shutter
    {QV_PB_FEATURE_BLE_SETTING, 0x7C, {kOneNumber, 1}},          // cloud server
    {QV_PB_FEATURE_BLE_SETTING, 0x7D, {kOneNumber, 1}},          // cloud enable
    {QV_PB_FEATURE_BLE_SETTING, 0x7E, {kAuthCode, 1}},           // authorization code
    {QV_PB_FEATURE_BLE_SETTING, 0x7F, {kSetAssociation, 2}},     // association state
    {QV_PB_FEATURE_BLE_QUERY, 0x70, {kOneNumber, 1}},            // shutter
    {QV_PB_FEATURE_BLE_QUERY, 0x78, {nullptr, 0}},               // mobile offload state
    {QV_PB_FEATURE_BLE_QUERY, 0x7A, {nullptr, 0}},               // sticky error
    {QV_PB_FEATURE_BLE_QUERY, 0x7B, {kOneNumber, 1}},            // CSI value
    {QV_PB_FEATURE_BLE_QUERY, 0x7C, {kOneText, 1}},              // association state
    {QV_PB_FEATURE_BLE_QUERY, 0x7D, {nullptr, 0}},               // client id
    {QV_PB_FEATURE_BLE_QUERY, 0x7E, {kXevStatus, 2}},            // upload status
};

// A varint at *pos (at most 10 bytes) into *value; false when it runs past n.
bool readVarint(const uint8_t* data, int n, int* pos, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (*pos >= n) {
      return false;
    }
    const uint8_t b = data[(*pos)++];
    *value |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

const PbField* findField(const PbLayout& layout, uint64_t number, uint64_t wire) {
  for (int i = 0; i < layout.count; ++i) {
    if (layout.fields[i].number == number && layout.fields[i].wire == wire) {
      return &layout.fields[i];
    }
  }
  return nullptr;
}

// True when data[0, n) is exactly a message of the layout, every field one
// it declares with its wire type and every length within the bytes; the
// values of its secret fields are overwritten on the way (*masked counts
// them).
bool maskByLayout(uint8_t* data, int n, const PbLayout& layout, int depth, int* masked) {
  int pos = 0;
  while (pos < n) {
    uint64_t key = 0;
    if (!readVarint(data, n, &pos, &key)) {
      return false;
    }
    const PbField* field = findField(layout, key >> 3, key & 7);
    if (field == nullptr) {
      return false;
    }
    uint64_t value = 0;
    if (!readVarint(data, n, &pos, &value)) {
      return false;
    }
    if (field->wire == kWireVarint) {
      continue;
    }
    if (value > static_cast<uint64_t>(n - pos)) {
      return false;
    }
    const int end = pos + static_cast<int>(value);
    if (field->nested != nullptr &&
        (depth >= kPbDepthMax || !maskByLayout(data + pos, end - pos, *field->nested, depth + 1, masked))) {
      return false;
    }
    if (field->secret) {
      *masked += maskRange(data, end, pos, end);
    }
    pos = end;
  }
  return true;
}

// A byte that a parser trims from the ends of a name: white space and the
// control bytes, and "+", which a form decoder reads as a blank.
bool trimmedByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '+';
}

// The name a parser files a parameter under: its percent-encodings decoded
// ("%77" is "w", and "%2577" a "w" encoded twice), trimmed at both ends,
// and without the brackets of an array ("pw[]" and "pw[0]" are "pw").
std::string filedName(const char* name, size_t len) {
  const std::string text = qvNameDecoded(name, len);
  size_t begin = 0;
  size_t end = text.size();
  const auto trim = [&] {
    while (begin < end && trimmedByte(text[begin])) {
      ++begin;
    }
    while (end > begin && trimmedByte(text[end - 1])) {
      --end;
    }
  };
  trim();
  while (end > begin && text[end - 1] == ']') {
    const size_t open = text.rfind('[', end - 1);
    if (open == std::string::npos || open < begin) {
      break;
    }
    end = open;
    trim();
  }
  return text.substr(begin, end - begin);
}

bool sameName(const std::string& name, const char* password) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  size_t i = 0;
  for (; i < name.size() && password[i] != '\0'; ++i) {
    if (lower(name[i]) != lower(password[i])) {
      return false;
    }
  }
  return i == name.size() && password[i] == '\0';
}

// The parameter's name is "pw" by the rule of qvPasswordName, or with `p`
// also "p".
bool passwordName(const char* name, size_t len, bool p) {
  const std::string filed = filedName(name, len);
  return sameName(filed, "pw") || (p && sameName(filed, "p"));
}

// Calls fn(from, to) with the value [from, to) of each field of text[0, n)
// that passwordName takes, the fields being separated by any character of
// `separators` (and by a NUL), their names ending at the first "=". With
// `path`, the text is a request path: before its first "?", a name also
// begins behind each ";" and "/" of a field ("select;pw=" and "select/pw="),
// its value still running to the field's end, and a segment that is the
// name alone, followed by a "/", has its value behind that "/" ("pw/<v>").
template <typename Fn>
void eachPasswordValue(const char* text, size_t n, const char* separators, bool p, bool path, Fn fn) {
  bool inPath = path;
  size_t begin = 0;
  while (begin <= n) {
    size_t end = begin;
    while (end < n && text[end] != '\0' && std::strchr(separators, text[end]) == nullptr) {
      ++end;
    }
    for (size_t name = begin; name <= end;) {
      size_t stop = end;
      if (inPath) {
        stop = name;
        while (stop < end && text[stop] != ';' && text[stop] != '/') {
          ++stop;
        }
      }
      const char* eq = static_cast<const char*>(std::memchr(text + name, '=', stop - name));
      if (eq != nullptr && passwordName(text + name, static_cast<size_t>(eq - text) - name, p)) {
        fn(static_cast<size_t>(eq - text) + 1, end);
        break;
      }
      // A path names its parameter by a segment of its own and gives the
      // value in the segments behind it ("setting/2/pw/<value>").
      if (eq == nullptr && inPath && stop < end && text[stop] == '/' &&
          passwordName(text + name, stop - name, p)) {
        fn(stop + 1, end);
        break;
      }
      name = stop + 1;
    }
    if (end < n && text[end] == '?') {
      inPath = false;
    }
    begin = end + 1;
  }
}

// The text with the value of each password field replaced by "<password>".
std::string maskFields(const char* text, const char* separators, bool p, bool path) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  const size_t n = std::strlen(text);
  size_t copied = 0;
  eachPasswordValue(text, n, separators, p, path, [&](size_t from, size_t to) {
    out.append(text + copied, from - copied);
    out += "<password>";
    copied = to;
  });
  out.append(text + copied, n - copied);
  return out;
}

// A CSI value record {key, u32 length (little-endian), value}.
constexpr int kCsiRecordHead = 5;

// The value of a CSI record whose key holds a secret, overwritten with
// whatever follows it in the `avail` bytes.
int maskCsiRecord(uint8_t* rec, int avail) {
  if (avail < kCsiRecordHead || !qvCsiKeySecret(rec[0])) {
    return 0;
  }
  return maskRange(rec, avail, kCsiRecordHead, avail);
}

// Bytes of a GATT stream record of this type that carry no peer's data: the
// rest is what a phone or an accessory wrote, or what no layout explains.
int gattRecordKept(uint8_t type) {
  switch (type) {
    case BT_GSS_CONN:
      return BT_GSS_CONN_LEN;
    case BT_GSS_DISCONN:
      return BT_GSS_DISCONN_LEN;
    case BT_GSS_DATA:
      return BT_GSS_DATA_HEAD;
    case BT_GSS_NTFY_CCC:
      return BT_GSS_NTFY_CCC_LEN;
    case BT_GSS_LONG_DATA:
      return BT_GSS_LONG_HEAD;
    case BT_GSS_CONN_ON:
      return BT_GSS_CONN_ON_LEN;
    case BT_GSS_TXQ_CAN_SEND:
      return 1;
    default:
      return BT_GSS_ID_END;
  }
}

}  // namespace

bool qvPasswordName(const char* name, size_t len, const char* password) {
  if (name == nullptr || password == nullptr) {
    return false;
  }
  return sameName(filedName(name, len), password);
}

std::string qvNameDecoded(const char* name, size_t len) {
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // One pass: a character that a decoding makes can only complete an escape
  // that ends with it, so each escape is decoded as soon as its last
  // character is written. Escapes never overlap ('%' is no hexadecimal
  // digit), so the order of the decodings does not change the result.
  std::string text(len, '\0');
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    text[n++] = name[i];
    while (n >= 3 && text[n - 3] == '%' && isHexDigit(text[n - 2]) && isHexDigit(text[n - 1])) {
      text[n - 3] = static_cast<char>(value(text[n - 2]) * 16 + value(text[n - 1]));
      n -= 2;
    }
  }
  text.resize(n);
  return text;
}

bool qvCsiKeySecret(int key) {
  switch (key) {
    case CSI_APP_PASSPHRASE:
    case CSI_ORVANTA_OAUTH2_CLIENT_SECRET:
    case CSI_ORVANTA_OAUTH2_AUTH_CODE:
    case CSI_HTTP_PASSWORD:
    case CSI_APP_PW_SSID:
    case CSI_XEV_CLIENT_SECRET:
    case CSI_XEV_AUTH_CODE:
      return true;
    default:
      return false;
  }
}

int qvMaskGattRecord(uint8_t* record, int len) {
  if (record == nullptr || len <= 0) {
    return 0;
  }
  return maskRange(record, len, gattRecordKept(record[0]), len);
}

bool qvPassphraseValid(const char* text, size_t len) {
  if (text == nullptr) {
    return false;
  }
  if (len == QV_PSK_HEX_LEN) {
    for (size_t i = 0; i < len; ++i) {
      if (!isHexDigit(text[i])) {
        return false;
      }
    }
    return true;
  }
  if (len < QV_PASSPHRASE_MIN || len > QV_PASSPHRASE_MAX) {
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return true;
}

bool qvCommandCarriesPassphrase(const char* cmd) {
  if (cmd == nullptr || cmd[0] == '\0') {
    return false;
  }
  for (const char* code : kPassphraseCommands) {
    if (cmd[0] == code[0] && cmd[1] == code[1]) {
      return true;
    }
  }
  return false;
}

bool qvArgumentPassphrase(const char* cmd, const uint8_t* arg, int n, int* from, int* to) {
  *from = 0;
  *to = 0;
  if (!qvCommandCarriesPassphrase(cmd) || arg == nullptr || n <= 0) {
    return false;
  }
  const auto is = [cmd](const char* code) { return cmd[0] == code[0] && cmd[1] == code[1]; };
  // What does not follow the layout is masked whole.
  int begin = 0;
  int end = n;
  if (is("AP")) {
    if (n >= 2 && arg[1] == kApCredentials) {
      // {mode, 1, p, p bytes, s, s bytes}, each length read inside the
      // argument and all of it taken.
      const int p = n >= 3 ? arg[2] : -1;
      if (p >= 0 && 3 + p < n && 4 + p + arg[3 + p] == n) {
        begin = 3;
        end = 3 + p;
      }
    } else if (n <= 2) {
      end = 0;  // the mode alone, or the mode and an operation
    }
  } else if (is("CQ")) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(arg, 0, static_cast<size_t>(n)));
    const int ssid = nul != nullptr ? static_cast<int>(nul - arg) : n;
    if (ssid <= kSsidMax) {
      begin = nul != nullptr ? ssid + 1 : n;
    }
  } else if (n == kNetworkRecord) {
    begin = kRecordPassphrase;
    end = kRecordPassphraseEnd;
  } else if (is("CD") && n == 1) {
    end = 0;  // "delete every network"
  }
  if (begin >= end) {
    return false;
  }
  *from = begin;
  *to = end;
  return true;
}

std::string qvMaskQueryPasswords(const char* query) {
  return maskFields(query, "&", false, false);
}

std::string qvMaskRequestPasswords(const char* request) {
  return maskFields(request, "?&", false, true);
}

namespace {

// The passphrases of tlv_mask_passphrases; with `wholeArgument` the whole
// TLV_CMDARG in place of the passphrase its layout shows.
int maskMessage(uint8_t* msg, int len, bool wholeArgument) {
  char cmd[3] = "";
  eachElement(msg, len, [&](uint8_t* elem) {
    if (elem[3] == TLV_CMD && tlv_elem_len(elem) >= 2) {
      cmd[0] = static_cast<char>(elem[4]);
      cmd[1] = static_cast<char>(elem[5]);
      return true;
    }
    return false;
  });
  // The phone's protobuf requests of "PN" and "PB" are read by their
  // context {feature, command}; without one, by no layout.
  const bool protobuf = std::strcmp(cmd, "PN") == 0 || std::strcmp(cmd, "PB") == 0;
  int feature = -1;
  int pbCommand = -1;
  eachElement(msg, len, [&](uint8_t* elem) {
    if (protobuf && elem[3] == TLV_CONTEXT && tlv_elem_len(elem) >= 2) {
      feature = elem[4];
      pbCommand = elem[5];
      return true;
    }
    return false;
  });
  // The saved-network text of "ND" and "nd" travels in TLV_APSSID.
  bool networks = std::strcmp(cmd, "ND") == 0 || std::strcmp(cmd, "nd") == 0;
  // "GC" carries a control request path, whose query may carry a password.
  const bool request = std::strcmp(cmd, "GC") == 0;
  // A CSI value record: the argument of "CI" and "CN", the answer of "ci"
  // behind its status byte.
  const bool csiRecord = std::strcmp(cmd, "CI") == 0 || std::strcmp(cmd, "CN") == 0;
  const bool csiAnswer = std::strcmp(cmd, "ci") == 0;
  // The pairing passkeys in answers: "BP" carries the two (the fixed one and
  // the Wi-Fi one) and "PD" the fixed one behind their status byte; "KX"
  // carries the fixed one as its key behind {status, length}.
  const bool passkeys = std::strcmp(cmd, "BP") == 0 || std::strcmp(cmd, "PD") == 0;
  const bool keyExchange = std::strcmp(cmd, "KX") == 0;
  // A GATT stream record of the Bluetooth daemon and the Bluetooth manager.
  const bool gattRecord = std::strcmp(cmd, "BQ") == 0;
  int masked = 0;
  eachElement(msg, len, [&](uint8_t* elem) {
    int n = tlv_elem_len(elem);
    uint8_t* value = elem + TLV_ELEM_HDR;
    if (elem[3] == TLV_APPASS || (networks && elem[3] == TLV_APSSID)) {
      std::memset(value, '*', static_cast<size_t>(n));
      masked += n;
    } else if (elem[3] == TLV_CMDARG) {
      if (wholeArgument) {
        masked += maskRange(value, n, 0, n);
      } else if (protobuf) {
        masked += qvMaskPbRequest(feature, pbCommand, value, n);
      } else if (request) {
        eachPasswordValue(reinterpret_cast<const char*>(value), static_cast<size_t>(n), "?&", false, true,
                          [&](size_t from, size_t to) {
                            masked += maskRange(value, n, static_cast<int>(from), static_cast<int>(to));
                          });
      } else if (csiRecord) {
        masked += maskCsiRecord(value, n);
      } else if (gattRecord) {
        masked += qvMaskGattRecord(value, n);
      } else {
        masked += maskArgument(cmd, value, n);
      }
    } else if (elem[3] == TLV_RSPARG && csiAnswer && n > 1) {
      masked += maskCsiRecord(value + 1, n - 1);
    } else if (elem[3] == TLV_RSPARG && passkeys) {
      masked += maskRange(value, n, 1, n);
    } else if (elem[3] == TLV_RSPARG && keyExchange) {
      masked += maskRange(value, n, kKxKey, kKxKey + 4);
    }
    return false;
  });
  return masked;
}

}  // namespace

std::string qvMaskPathPasswords(const char* path) {
  if (path == nullptr) {
    return "";
  }
  const char* amp = std::strchr(path, '&');
  if (amp == nullptr) {
    return path;
  }
  return std::string(path, static_cast<size_t>(amp - path)) + maskFields(amp, "&", true, false);
}

int qvMaskPbRequest(int feature, int command, uint8_t* request, int len) {
  if (request == nullptr || len <= 0) {
    return 0;
  }
  // The Wi-Fi manager's messages carry an answer under its request's
  // command with the response bit; the BLE command daemon is sent requests
  // only, and an id with that bit is none it serves.
  const bool answers = feature == QV_PB_FEATURE_NETWORK || feature == QV_PB_FEATURE_WIRELESS;
  const int id = answers ? command & ~kPbResponseBit : command;
  for (const PbRequest& r : kPbRequests) {
    int masked = 0;
    if (r.feature == feature && r.command == id &&
        (len <= r.shown || maskByLayout(request, len, r.layout, 0, &masked))) {
      return masked;
    }
  }
  return maskRange(request, len, 0, len);
}

int tlv_mask_passphrases(uint8_t* msg, int len) {
  return maskMessage(msg, len, false);
}

int tlv_mask_unread(uint8_t* msg, int len) {
  return maskMessage(msg, len, true);
}

void hexprint_masked_by(const char* label, uint32_t addr, const uint8_t* msg, int len,
                        int (*mask)(uint8_t* copy, int len)) {
  if (msg == nullptr || len <= 0) {
    return;
  }
  uint8_t copy[QVMSG_MAX];
  int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  std::memcpy(copy, msg, static_cast<size_t>(n));
  mask(copy, n);
  hexprint(label, addr, copy, n);
}

void hexprint_masked(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  hexprint_masked_by(label, addr, msg, len, tlv_mask_passphrases);
}
