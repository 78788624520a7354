// The camera's LE identity: root keys kept in the bond store, the keys and
// static addresses derived from them, the identity hash published in the
// advertisements, the passkeys and the device name.
#pragma once

#include <cstdint>

#include "btstack.h"

struct BtleIdentity {
  uint8_t er[16] = {};
  uint8_t ir[16] = {};
  uint8_t irk[16] = {};
  uint8_t dhk[16] = {};
  uint8_t static_addr[6] = {};
  uint8_t beacon_addr[6] = {};
  uint8_t identity_hash[6] = {};
  char device_name[11] = {};
  uint8_t auto_conn = 1;
  // The receiver of the LE link events and their pairing requests,
  // registered by btle_open once the camera is pairable.
  BtsLeCallback le_callback = nullptr;
};

// 0; -6 without output; -25 when the random source fails.
int generate_encryption_key(unsigned stack_id, uint8_t out[16]);
// d1(key, din, rin), first six bytes, the two top bits of byte 5 set.
int gen_rand_static_thru_EncKey(unsigned stack_id, const uint8_t key[16], uint16_t din, uint16_t rin,
                                uint8_t addr[6]);
// Derives the camera static address and installs it; 0, the stack's error or -11.
int set_rand_static_thru_EncKey(unsigned stack_id, const uint8_t ir[16], uint8_t addr[6]);
// New four-digit passkeys into the attribute database; 0, -25 or -4.
int btle_update_passkeys(unsigned stack_id);
// 0 when the six bytes are the camera's static address, else 1.
int check_identity_hash(const BtleIdentity* id, const uint8_t hash[6]);
// The last 2n characters of text into n bytes; 0 or -1.
int convert_str_to_hex(uint8_t* dst, const char* text, int n);
// The device name from the serial number: "Zelko VEXA", its last four
// characters in place of "VEXA" when it has more than three.
void btle_device_name(const char* serial, char name[11]);
// Brings the LE identity up from the bond store at path; 0 or -6, -25,
// -110, -11, -17 (not pairable, or its callback refused).
int btle_open(unsigned stack_id, const char* path, const char* serial, BtleIdentity* id);
