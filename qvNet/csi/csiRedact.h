// Secret values out of message dumps: the records of "CI", "CN" and the "ci"
// answer whose key holds a secret, the access point's passphrase element,
// the saved-network text of "ND" and "nd", the passphrases inside the
// arguments of "AP", "CL", "CT", "CZ" and "CQ" and what of a phone's
// protobuf request ("PN", "PB") may carry a password (qvMaskPbRequest) are
// overwritten before a message is hex-dumped; the whole argument of a
// message that no row of its own reads. All of it is the common library's
// one mask (qvSecret.h).
#pragma once

#include <cstdint>

// Overwrites, in a message of `len` bytes, the secret values with '*'.
// Returns the number of bytes masked. Never reads or writes past `len` or
// the header's total.
int csi_redact(uint8_t* msg, int len);
// hexprint of a copy of the message with the secret values masked.
void csi_hexprint(const char* label, uint32_t addr, const uint8_t* msg, int len);
// As csi_redact, with the whole command argument masked (tlv_mask_unread):
// for a message that no row of its own reads, whose argument no layout
// explains.
int csi_redact_unread(uint8_t* msg, int len);
// hexprint of a copy of such a message, masked by csi_redact_unread.
void csi_hexprint_unread(const char* label, uint32_t addr, const uint8_t* msg, int len);
