// Passphrase encryption and the salted SSID hash of the saved networks.
//
// Saved networks leave the camera only as a salted SSID hash and an
// AES-256-CBC cipher of the passphrase (a zero-filled 63-byte field, 64
// bytes with the block padding) whose key is derived from the SSID. The
// salt is made once per process from the serial number and the Wi-Fi MAC;
// the initialisation vector is process-wide and travels with the stored
// list. Passphrases and ciphers never reach a log line. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int QV_DIGEST_SIZE = 32;
constexpr int QV_IV_LEN = 16;
constexpr int QV_CIPHER_LEN = 64;
constexpr int QV_PASS_FIELD = 63;
constexpr int QV_SERIAL_LEN = 14;
constexpr int QV_SSID_MAX = 32;

// 1 once the salt exists.
extern uint8_t g_crypto_salt_flag;

// SHA-256 of the message fed (count mod 256) times; digest_size must be 32.
void qv_crypto_digest(uint8_t* digest, int digest_size, const void* message, size_t message_len,
                      unsigned count);
// Derives the salt once; later calls change nothing. A serial text shorter
// than 14 characters is zero-filled.
void qv_crypto_salt_init(const char* serial, const uint8_t mac[6]);
// The salted hash of the SSID (first 32 characters); all zero (and an
// ASSERT line) before the salt exists.
void qv_crypto_ssid_hash(uint8_t* hash, int hash_size, const char* ssid);
// Encrypts the passphrase (at most 63 characters take part) under the SSID
// and the process IV into cipher (64 bytes); returns 64.
int qv_crypto_encrypt(uint8_t* cipher, int cipher_size, const char* passphrase, const char* ssid);
// Decrypts a 64-byte cipher under the SSID into text (NUL-terminated).
// Returns 1 decrypted; 2 decrypted after repairing the low four bits of the
// cipher's last byte in the caller's buffer; 0 failed (text is ""; a cipher
// whose last low four bits were 0 has them at 15 after the repairs tried).
int qv_crypto_decrypt(char* text, int text_size, uint8_t* cipher, int cipher_len, const char* ssid);

// The AES-256-CBC steps: out_size 64 for 63 bytes in; decrypt returns the
// final step's result (1 padding correct, 0 not) and the output length.
int _qv_crypto_encrypt(uint8_t* out, int out_size, const uint8_t* in, int in_len, const uint8_t* key,
                       const uint8_t* iv);
int _qv_crypto_decrypt(uint8_t* out, int out_size, const uint8_t* in, int in_len, const uint8_t* key,
                       const uint8_t* iv, int* out_len);

// The process IV (16 bytes, writable); iv_len must be 16.
uint8_t* qv_crypto_get_iv(int iv_len);
// Draws a new IV from "/dev/urandom"; 0, or -1 (IV unchanged) when it
// cannot be read.
int qv_crypto_new_iv();

// Hash words for the log lines: the 32 bytes as 64 hexadecimal digits.
struct QvHashText {
  char text[2 * QV_DIGEST_SIZE + 1];
};
QvHashText qv_crypto_hash_text(const uint8_t* hash);
