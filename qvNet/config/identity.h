// The camera's identity as written in the factory, and what the daemon
// derives from it: the identity block, the access-point MAC, the feature
// words of the camera model, the "SN" command that rewrites the identity and
// the generator of random access-point passphrases.
//
// Files:
//   /tmp/fuse_b/wifi_mac.bin    exactly 6 bytes, the Wi-Fi MAC
//   /tmp/fuse_b/mfg.json        checksummed JSON (mfg_file): an object
//                               "manufacture_data" with string items
//                               "wifimac", "bluemac", "usbmac" (12 hex
//                               digits), "camerasn", "boardtype" ("%x"),
//                               "cammodel" ("0x%x"), "boardname"
//   /tmp/fuse_b/wifi_bdata.bin  Wi-Fi board data, only its presence counts
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* WIFI_MAC_FILE = "/tmp/fuse_b/wifi_mac.bin";
constexpr const char* MFG_FILE = "/tmp/fuse_b/mfg.json";
constexpr const char* WIFI_BDATA_FILE = "/tmp/fuse_b/wifi_bdata.bin";
// A serial that the factory never replaced.
constexpr const char* PLACEHOLDER_SERIAL = "XXXXXX00000000";
// The maker's organisationally unique identifier: the first three bytes of
// its MACs, of the placeholder MAC (followed by three zero bytes) and of the
// default remote-control MAC.
extern const uint8_t MAKER_OUI[3];

struct identity_block {
  uint8_t wifi_mac_bin[6];  // from wifi_mac.bin
  uint8_t wifi_mac_valid;
  uint8_t board_data_ok;
  uint8_t wifi_mac[7];   // "wifimac"
  uint8_t blue_mac[7];   // "bluemac"
  char camera_sn[16];    // "camerasn", NUL-padded
  char camera_model[5];  // "cammodel", at most 4 characters
  char board_name[30];   // "boardname", NUL-padded
  char board_type[5];    // "boardtype", at most 4 characters
  uint8_t mfg_valid;     // manufacturing MAC and serial consistent
};
extern identity_block g_identity;

// Feature word of the camera model and the model pairing flags.
extern uint32_t feat;
extern uint32_t common_features;

enum FeatBit : int {
  FEAT_LED_STYLE_1 = 1,
  FEAT_LED_STYLE_2 = 2,
  FEAT_MODEL_15 = 4,
  FEAT_STICKY_NET = 6,
  FEAT_LED_NOT_ON_WIFI = 7,
  FEAT_BOARD_DATA = 8,
  FEAT_RANDOM_PASSPHRASE = 9,
  FEAT_SHORT_TIMEOUTS_OFF = 10,
};

// Start-up loader of the three files; fills g_identity, sends the daemon
// itself the "CI" of CSI_AP_MAC.
void load_manufacturing_data();
// The model number: the low byte of "cammodel" read base 16, 0 when absent.
int identity_model();
// Sets feat and common_features from the model.
void apply_model_features();
// LED style and sticky network from the user configuration (after it is
// loaded); models 18, 19, 21 and 22 publish common_features in CSI key 89.
void apply_led_style();
// The identity lines at debug level 8.
void dump_identity();
// Forgets the block and the feature words (start of a test).
void identity_reset();

// "SN", argument the 33-byte identity record: Wi-Fi, Bluetooth and USB MACs
// (6 each), the serial (14, NUL-padded) and the board type (1). Rewrites
// mfg.json and wifi_mac.bin; the block itself changes at the next start.
// Answer {0}, or {1} when a file could not be written.
int KQsetSN(uint8_t* msg, int len, int cap, int row);

// A random passphrase of 13 characters in dest (cap at least 14): a word of
// the generator's table, the 8th and 9th characters of the default and four
// decimal digits: five bytes of /dev/urandom, the word by the first modulo 29,
// each digit by one of the others modulo 10. Returns 0, or -1 with the
// default (cut to cap - 1) in dest when five random bytes could not be read.
int generate_ap_passphrase(char* dest, size_t cap, const char* default_passphrase);
