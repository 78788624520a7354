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

// Where the argument of a Wi-Fi command (n bytes) carries a passphrase:
// true with [*from, *to) within the argument, false when it carries none.
// The access point's in "AP" {mode, 1, p, passphrase, s, SSID}; a
// network's in the passphrase field (argument bytes 37 to 69) of the
// network record of "CL", "CT", "CD" and "CZ"; everything behind the SSID's
// NUL in "CQ" {SSID, NUL, passphrase, NUL}.
bool qvArgumentPassphrase(const char* cmd, const uint8_t* arg, int n, int* from, int* to);

// The query text for a log line, with the value of every "pw" parameter
// replaced by "<password>". Null gives "".
std::string qvMaskQueryPasswords(const char* query);

// Overwrites with '*', in a TLV message of `len` bytes, the passphrases it
// carries: the access point's passphrase element, the saved-network text of
// "ND" and "nd", and the passphrases inside the arguments of "AP", "CL",
// "CT", "CD", "CZ", "CQ" and a CONNECT_NEW "PN". Returns the number of bytes
// masked. Never reads or writes past `len` or the header's total.
int tlv_mask_passphrases(uint8_t* msg, int len);
// hexprint of a copy of the message (at most QVMSG_MAX bytes) with its
// passphrases masked.
void hexprint_masked(const char* label, uint32_t addr, const uint8_t* msg, int len);
// hexprint of a copy of the message (at most QVMSG_MAX bytes) after `mask`
// has overwritten what must not reach the log.
void hexprint_masked_by(const char* label, uint32_t addr, const uint8_t* msg, int len,
                        int (*mask)(uint8_t* copy, int len));
