// Secret values out of message dumps: the records of "CI", "CN" and the "ci"
// answer whose key holds a secret, the access point's passphrase element,
// the saved-network text of "ND" and "nd" and the passphrases inside the
// arguments of "AP", "CL", "CT", "CZ", "CQ" and a CONNECT_NEW "PN" are
// overwritten before a message is hex-dumped.
#pragma once

#include <cstdint>

// Overwrites, in a message of `len` bytes, the secret values with '*'.
// Returns the number of bytes masked. Never reads or writes past `len` or
// the header's total.
int csi_redact(uint8_t* msg, int len);
// hexprint of a copy of the message with the secret values masked.
void csi_hexprint(const char* label, uint32_t addr, const uint8_t* msg, int len);
