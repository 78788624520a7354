// Secrets at the edges: the check of an access-point passphrase where it
// enters, and the masking of passphrases before a query or a message reaches
// a log line or a dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A WPA passphrase: 8 to 63 printable ASCII characters (0x20 to 0x7E), or
// exactly 64 hexadecimal digits. Anything else (a line feed, a NUL, a byte
// above 0x7E, a length outside the range) is refused where it enters, before
// it reaches a configuration file.
constexpr size_t QV_PASSPHRASE_MIN = 8;
constexpr size_t QV_PASSPHRASE_MAX = 63;
constexpr size_t QV_PSK_HEX_LEN = 64;
bool qvPassphraseValid(const char* text, size_t len);

// True for the Wi-Fi commands whose argument can carry a passphrase: "AP",
// "CL", "CT", "CD", "CZ" and "CQ" (the first two characters of cmd count).
bool qvCommandCarriesPassphrase(const char* cmd);

// Where the argument of a Wi-Fi command (n bytes) carries a passphrase:
// true with [*from, *to) within the argument, false when it carries none.
// The argument is read by its command's layout: the access point's
// passphrase in "AP" {mode, 1, p, passphrase, s, SSID} (none in {mode} or
// {mode, operation}); a network's in the passphrase field (argument bytes
// 37 to 69) of the 97-byte network record of "CL", "CT", "CD" and "CZ"
// (none in the one byte of "CD" that deletes every network); everything
// behind the SSID's NUL in "CQ" {SSID of at most 32 bytes, NUL,
// passphrase, NUL} (none in an SSID alone). An argument that does not
// follow its command's layout (an "AP" whose lengths do not add up, a
// record of another length, a "CQ" whose SSID is too long) is read by no
// one as its layout says, and may carry a passphrase anywhere: it is
// [0, n) whole.
bool qvArgumentPassphrase(const char* cmd, const uint8_t* arg, int n, int* from, int* to);

// True when a parameter's name (len bytes, as it was sent) is the road's
// password name (`password`: "pw" for the control API, "p" for the legacy
// one's argument) as a parser files it: without regard to case, its
// percent-encodings decoded ("p%77", "p%2577"), trimmed at both ends of
// white space, control bytes and "+" (a form decoder's blank: "pw%00",
// "pw%0a", "%20pw", "+pw"), and without the brackets of an array behind it
// ("pw[]", "pw[0]"). A phone that sent another spelling meant the
// parameter all the same, whatever the handlers read.
bool qvPasswordName(const char* name, size_t len, const char* password);

// A parameter is a password when qvPasswordName takes its name as "pw".
//
// The query text for a log line, with the value of every password
// parameter replaced by "<password>" (the name kept as it was spelled).
// Null gives "".
std::string qvMaskQueryPasswords(const char* query);
// A request path with its query ("/qv/qvControl/command/x?ssid=a&pw=b")
// for a log line: every "?"- or "&"-separated password parameter of it
// masked as above. Before the first "?" (in the path, "/" and ";" may
// stand where a phone meant one: "x;pw=b", "x/pw=b") a parameter's name
// also begins behind each ";" or "/", its value running to the next "?" or
// "&", and a segment that is a password name alone has its value behind
// the "/" that follows it ("setting/2/pw/b"). Null gives "".
std::string qvMaskRequestPasswords(const char* request);
// A request path for a log line that no handler read: the values of the
// "&"-separated parameters that follow its first "&" and are named "p"
// (the legacy command paths take their parameter from the path too) or are
// password parameters replaced by "<password>", each name spelled in any
// way qvPasswordName takes. Null gives "".
std::string qvMaskPathPasswords(const char* path);

// The phone's protobuf requests over Bluetooth: "PN" carries those of
// network management (feature 2), "PB" those of wireless management
// (feature 3), each with TLV_CONTEXT {feature, command}. The BLE command
// daemon takes its own behind their first byte, the feature, and the
// protobuf id: commands (0xF0 and 0xF1), settings (0xF3) and queries
// (0xF5).
constexpr int QV_PB_FEATURE_NETWORK = 2;
constexpr int QV_PB_FEATURE_WIRELESS = 3;
constexpr int QV_PB_FEATURE_BLE_COMMAND = 0xF0;
constexpr int QV_PB_FEATURE_BLE_COMMAND_HIGH = 0xF1;
constexpr int QV_PB_FEATURE_BLE_SETTING = 0xF3;
constexpr int QV_PB_FEATURE_BLE_QUERY = 0xF5;
// Overwrites with '*' what of a packed request (`len` bytes) may carry a
// password, and returns the number of bytes masked. A request that is
// exactly a message of its command's request type (every field one the
// type declares, with its wire type, its length within the bytes, a nested
// entry likewise) keeps everything but the password of a CONNECT_NEW and
// the code of the BLE command daemon's set-auth-code setting (0xF3, 0x7E).
// Anything else may carry one anywhere and is masked whole: a field the
// type does not declare (the password of a CONNECT_NEW sent as a CONNECT),
// bytes under a command that reads no request (START_SCAN, the daemon's
// client info and setup mode), an unknown feature or command, a request
// cut short. The Wi-Fi manager's notifications (network commands 11 and
// 12) carry its own status as their argument ("NS" and a NUL, one status
// byte): an argument that short (3 and 1 bytes) is shown, a longer one is
// masked whole. Under features 2 and 3 the response bit (0x80) of the
// command counts for nothing: an answer keeps its request's bytes. The
// daemon's protobuf ids with that bit are none it serves.
int qvMaskPbRequest(int feature, int command, uint8_t* request, int len);

// Overwrites with '*' what of a GATT stream record (`len` bytes, layout in
// qvBtWire.h) a peer wrote: the data of a Data or Long_Data record whole,
// whatever it holds (a phone's request, cut into packets or reassembled,
// is read by no layout here), the bytes behind the known length of the
// other records, everything behind the connection id of a record of an
// unknown type. Returns the number of bytes masked.
int qvMaskGattRecord(uint8_t* record, int len);

// True for the CSI keys whose values are secrets: the access point's
// passphrase (alone and with its SSID), the HTTP password, the cloud's
// client secrets and authorization codes.
bool qvCsiKeySecret(int key);

// Overwrites with '*', in a TLV message of `len` bytes, the passphrases it
// carries: the access point's passphrase element, the saved-network text of
// "ND" and "nd", the passphrases inside the arguments of "AP", "CL", "CT",
// "CD", "CZ" and "CQ", the values of the password parameters of the request
// path that "GC" carries (as qvMaskRequestPasswords finds them, a NUL ending
// a parameter too), what qvMaskPbRequest masks in the argument of a "PN" or
// "PB" by its TLV_CONTEXT (without one, the whole argument), the value of a
// secret key's CSI record in the argument of "CI" and "CN" and in the answer
// of "ci", the pairing passkeys behind the status byte of the answers of "BP"
// (both passkeys) and "PD" (the PIN), the key (bytes 2 to 5) of the answer of
// "KX", and what qvMaskGattRecord masks in the record of a "BQ".
// Returns the number of bytes masked. Never reads or writes past `len` or
// the header's total.
int tlv_mask_passphrases(uint8_t* msg, int len);
// As tlv_mask_passphrases, with the whole command argument (TLV_CMDARG)
// overwritten: for a message whose argument no layout reads (a command
// that nothing takes, or an argument sent with another command than the
// one it was given for), which may carry a passphrase anywhere.
int tlv_mask_unread(uint8_t* msg, int len);

// hexprint of a copy of the message (at most QVMSG_MAX bytes) with its
// passphrases masked.
void hexprint_masked(const char* label, uint32_t addr, const uint8_t* msg, int len);
// hexprint of a copy of the message (at most QVMSG_MAX bytes) after `mask`
// has overwritten what must not reach the log.
void hexprint_masked_by(const char* label, uint32_t addr, const uint8_t* msg, int len,
                        int (*mask)(uint8_t* copy, int len));
