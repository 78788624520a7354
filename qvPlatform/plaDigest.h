// The HTTP digest password: a per-camera password kept in the status key
// CSI_HTTP_PASSWORD, generated the first time, and the digest credentials
// file the HTTP server reads: one line "zelkoUser:zelkoRealm:" and the HA1
// (MD5 of user ":" realm ":" password, 32 lower-case hex digits), without a
// line end. The password is a secret: it never reaches a log line, and the
// file is written whole with mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* PLA_DIGEST_FILE = "/tmp/auth.digest";
constexpr const char* PLA_DIGEST_USER = "zelkoUser";
constexpr const char* PLA_DIGEST_REALM = "zelkoRealm";
constexpr int PLA_PASSWORD_BUF = 1400;
constexpr int PLA_PASSWORD_LEN = 16;
constexpr int PLA_PASSWORD_MAX = 20;
constexpr int PLA_HA1_LEN = 32;
// The 57 characters of a generated password.
extern const char pla_password_alphabet[58];

// Reads CSI_HTTP_PASSWORD into buffer (size bytes, zero-filled first, so a
// value shorter than size ends with a zero). 0 when it was read; -1 when
// the read failed or the value is longer than size - 1.
int get_csi_password(char* buffer, size_t size);

// Source of random bytes: fills `length` bytes, returns how many it got.
using PlaRandomFn = size_t (*)(uint8_t* out, size_t length);
// Reads "/dev/urandom".
size_t pla_urandom(uint8_t* out, size_t length);
// A new 16-character password into buffer (17 bytes at least): character i
// is the alphabet entry at (random byte i modulo 57). -1 (buffer "") when
// the random source gave fewer bytes than asked for.
int genPassword(char* buffer, PlaRandomFn random = pla_urandom);

// HA1 of user, realm and password into out (33 bytes): 0, or 1 when a text
// is longer than 20 characters or holds a control character.
int pla_ha1(const char* user, const char* realm, const char* password, char out[PLA_HA1_LEN + 1]);

// Start-up: makes sure a password exists (generating and storing one when
// the stored one is missing or empty) and writes the credentials file at
// `path` whole (temporary file, fsync, rename, mode 0600). 0 when the file
// was written; -1 when no password could be had, the digest was refused
// (the old file stays) or the file could not be written.
int pla_digest_init(const char* path = PLA_DIGEST_FILE, PlaRandomFn random = pla_urandom);
