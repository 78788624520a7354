/*
 * Collects the camera's factory identity in g_identity and derives feature bits from it. Loading
 * reads the raw Wi-Fi address and the manufacturing document and compares the two; the model
 * number then selects features, and a last step adjusts them from the user configuration. The
 * order is therefore load, model features, configuration, LED style. The "SN" command writes a new
 * identity to the files but leaves g_identity alone, so the new values show only after another
 * load. Access point passphrases are also generated here, from a word list and random bytes.
 */
#include "identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csiKeys.h"
#include "csiStore.h"
#include "jsonFile.h"
#include "qvJson64.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvUtil.h"

const uint8_t MAKER_OUI[3] = {0x04, 0x0e, 0x3c};

identity_block g_identity;
uint32_t feat = 0;
uint32_t common_features = 0;

namespace {

// Layout of the "SN" record: Wi-Fi, Bluetooth and USB addresses at offsets 0, 6 and 12, the serial
// at 18 and the board type at 32, which makes 6 + 6 + 6 + 14 + 1 = 33 bytes.
constexpr int kRecordLen = 33;
constexpr int kSerialLen = 14;
constexpr const char* kRandomSource = "/dev/urandom";

// Words of the generated passphrases; every one has seven letters.
constexpr const char* kWords[] = {
    "harbour", "glacier", "thunder", "lantern", "pelican", "voyager", "compass", "horizon",
    "meadows", "canyons", "dolphin", "falcons", "orchard", "rainbow", "sparrow", "tornado",
    "trekker", "volcano", "whisper", "breezes", "cascade", "diamond", "emerald", "firefly",
    "gallant", "jasmine", "kestrel", "nomadic", "panther",
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
static_assert(kWordCount == 29, "the generator draws from 29 words");

// Checked at compile time, one word per recursion step. The fixed length matters because
// generate_ap_passphrase continues with characters 7 and 8 of the default and counts on a result
// of 13 characters.
constexpr bool sevenLetters(int i) {
  return i == kWordCount || (kWords[i][7] == '\0' && kWords[i][6] != '\0' && sevenLetters(i + 1));
}
static_assert(sevenLetters(0), "every word has seven letters");

// The low six bytes of a 12-digit hexadecimal MAC item, most significant
// first; zeros when the item is missing or not a number.
void macItem(const cJSON* data, const char* name, uint8_t* out) {
  std::memset(out, 0, 6);
  uint64_t v = 0;
  if (!json_item_u64(cJSON_GetObjectItem(data, name), 16, &v)) {
    return;
  }
  // Filled from the end, since the lowest byte comes off first: "0a0b0c0d0e0f" puts 0f into out[5]
  // and 0a into out[0].
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v & 0xff);
    v >>= 8;
  }
}

// Copies a text item into a NUL-padded field: up to `keep` characters, a
// longer text cut to `cut` characters.
void textItem(const cJSON* data, const char* name, char* out, size_t size, size_t keep, size_t cut) {
  std::memset(out, 0, size);
  const char* text = json_get_string(data, name);
  if (text == nullptr) {
    return;
  }
  size_t n = std::strlen(text);
  if (n > keep) {
    n = cut;
  }
  // The field size has the last word over both limits, so a NUL remains after the copied text.
  if (n > size - 1) {
    n = size - 1;
  }
  std::memcpy(out, text, n);
}

// Accepts only a regular file of exactly six bytes. Bytes that were read stay in wifi_mac_bin even
// when the result is false, which happens for a group address (lowest bit of the first byte set)
// or for the maker's prefix followed by three zero bytes.
bool readWifiMac() {
  int fd = open(WIFI_MAC_FILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 6;
  if (ok) {
    uint8_t mac[6];
    ssize_t r = read(fd, mac, sizeof mac);
    if (r > 0) {
      std::memcpy(g_identity.wifi_mac_bin, mac, static_cast<size_t>(r));
    }
    ok = r == static_cast<ssize_t>(sizeof mac);
  }
  close(fd);
  if (!ok) {
    return false;
  }
  const uint8_t* mac = g_identity.wifi_mac_bin;
  bool placeholder = std::memcmp(mac, MAKER_OUI, 3) == 0 && mac[3] == 0 && mac[4] == 0 && mac[5] == 0;
  return (mac[0] & 1) == 0 && !placeholder;
}

void macText(const uint8_t* mac, char* out, size_t cap) {
  std::snprintf(out, cap, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// All or nothing: a short read counts as failure, so callers never work with a partly filled
// buffer.
int urandomBytes(uint8_t* out, size_t n) {
  int fd = open(kRandomSource, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  size_t got = qvReadFull(fd, out, n);
  close(fd);
  return got == n ? 0 : -1;
}

int reply(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &status);
}

}  // namespace

// Also clears feat, so feature bits set from elsewhere have to be set again before the next
// load_manufacturing_data.
void identity_reset() {
  std::memset(&g_identity, 0, sizeof g_identity);
  feat = 0;
  common_features = 0;
}

// wifi_mac_valid and board_data_ok are only ever raised here; identity_reset is what clears them.
// The opened document stays in mfg_file, where KQsetSN later edits it.
void load_manufacturing_data() {
  if (readWifiMac()) {
    g_identity.wifi_mac_valid = 1;
  } else {
    QV_DMSG(16, "ERROR - Invalid \"%s\" file\n", WIFI_MAC_FILE);
  }

  json_free_root(&mfg_file);
  const cJSON* data = nullptr;
  if (_json_open(&mfg_file, MFG_FILE) == 0) {
    data = json_mfg_data();
    if (data == nullptr) {
      // A document without the manufacturing object is treated like an unreadable one, and its
      // root is not kept.
      json_free_root(&mfg_file);
    }
  }
  if (data == nullptr) {
    QV_DMSG(16, "ERROR - Invalid \"%s\" file\n", MFG_FILE);
  } else {
    macItem(data, "wifimac", g_identity.wifi_mac);
    macItem(data, "bluemac", g_identity.blue_mac);
    textItem(data, "cammodel", g_identity.camera_model, sizeof g_identity.camera_model, 4, 4);
    textItem(data, "boardtype", g_identity.board_type, sizeof g_identity.board_type, 4, 4);
    textItem(data, "camerasn", g_identity.camera_sn, sizeof g_identity.camera_sn, kSerialLen, 15);
    textItem(data, "boardname", g_identity.board_name, sizeof g_identity.board_name, 28, 29);
    dump_identity();

    // The access point's MAC is the Wi-Fi MAC made locally administered.
    uint8_t ap[6];
    std::memcpy(ap, g_identity.wifi_mac_bin, sizeof ap);
    ap[0] |= 0x02;
    char text[13];
    macText(ap, text, sizeof text);
    csi_post_self(CSI_AP_MAC, 12, text);
    QV_DMSG(8, "CSI_AP_MAC   = %02x:%02x:%02x:%02x:%02x:%02x\n", ap[0], ap[1], ap[2], ap[3], ap[4], ap[5]);

    // Valid only if the document's address is not a group address, equals the one in the binary
    // file, and the serial is not the placeholder. The comparison is why KQsetSN writes both
    // files.
    g_identity.mfg_valid = (g_identity.wifi_mac[0] & 1) == 0 &&
                           std::memcmp(g_identity.wifi_mac, g_identity.wifi_mac_bin, 6) == 0 &&
                           std::strncmp(g_identity.camera_sn, PLACEHOLDER_SERIAL, kSerialLen) != 0;
  }

  // The board data file is only opened to see that it can be read. Without the feature bit the
  // check is skipped and board_data_ok is set anyway, so feat has to be settled before this call.
  if (feat & (1u << FEAT_BOARD_DATA)) {
    int fd = open(WIFI_BDATA_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      QV_DMSG(16, "ERROR - Invalid \"%s\" file\n", WIFI_BDATA_FILE);
      return;
    }
    close(fd);
  }
  g_identity.board_data_ok = 1;
}

// The model text is hexadecimal and only its low byte counts: "0012" is model 18 and "0015" is
// model 21. A text with no leading hex digits gives 0, which matches no model.
int identity_model() {
  return static_cast<int>(std::strtoul(g_identity.camera_model, nullptr, 16) & 0xff);
}

void apply_model_features() {
  switch (identity_model()) {
    case 15:
      feat |= 1u << FEAT_MODEL_15;
      break;
    case 16:
      // Model 16 loses the three lowest feature bits; the other cases only add to what feat
      // already holds. Clearing first makes sure the bit set next survives.
      feat &= ~0x7u;
      feat |= 1u << FEAT_MODEL_15;
      break;
    case 18:
    case 19:
    case 22:
      feat |= 1u << 7 | 1u << 8 | 1u << 9;
      common_features = 3;
      break;
    case 21:
      feat |= 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10;
      common_features = 3;
      break;
    default:
      break;
  }
}

// Needs the user section loaded and apply_model_features done, because common_features is
// published from here. Models 15 and 16 return early, so neither reaches the "sticky_net" item.
void apply_led_style() {
  const cJSON* user = json_section(SEC_USER);
  int model = identity_model();
  if (model == 15) {
    return;
  }
  if (model == 16) {
    const char* style = json_get_string(user, "led_style");
    int value = -1;
    // The two style bits exclude each other, and 0 clears both. A missing item, a text that is no
    // number or any other value leaves feat unchanged.
    if (style != nullptr && std::sscanf(style, "%d", &value) == 1) {
      constexpr uint32_t one = 1u << FEAT_LED_STYLE_1;
      constexpr uint32_t two = 1u << FEAT_LED_STYLE_2;
      if (value == 1) {
        feat = (feat | one) & ~two;
      } else if (value == 2) {
        feat = (feat | two) & ~one;
      } else if (value == 0) {
        feat &= ~(one | two);
      }
    }
    return;
  }
  if (model == 18 || model == 19 || model == 21 || model == 22) {
    uint8_t word[4];
    std::memcpy(word, &common_features, sizeof word);
    set_csi_key(CSI_COMMON_CAMERA_FEATURES, sizeof word, word);
  }
  // The presence of the item decides, not its value: "0" sets the bit as well.
  if (cJSON_GetObjectItem(user, "sticky_net") != nullptr) {
    feat |= 1u << FEAT_STICKY_NET;
  }
}

void dump_identity() {
  if (!qvDebugOn(8)) {
    return;
  }
  const uint8_t* m = g_identity.wifi_mac;
  qvDebugPrint("WIFI MAC     = %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  m = g_identity.wifi_mac_bin;
  qvDebugPrint("WIFI MAC(bin)= %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  m = g_identity.blue_mac;
  qvDebugPrint("BLUE MAC     = %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  // Read from the flash's files: shown escaped.
  qvDebugPrint("CAMERA SN    = %s\n", qvLogEscape(g_identity.camera_sn).c_str());
  qvDebugPrint("CAMERA MODEL = %s\n", qvLogEscape(g_identity.camera_model).c_str());
  qvDebugPrint("BOARD NAME   = %s\n", qvLogEscape(g_identity.board_name).c_str());
}

int KQsetSN(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  // The enumerators are row numbers of kPolicy, so both lists have to keep the same order.
  enum { kArg, kSrc };
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, kRecordLen, kRecordLen, "arg != nullptr"},
                                            {TLV_SRC, 0, TLV_NAME_MAX, "src != nullptr"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // A request lacking an argument is dropped, but a record of the wrong length is answered with
  // status 1. The fixed offsets below rely on this check.
  if (in[kArg].len != kRecordLen) {
    return reply(msg, cap, 1);
  }
  char source[64];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  if (qvDebugOnTopic(32, 0x1000)) {
    qvDebugPrint("/fr%-8s:SN\n", std::strlen(source) > 3 ? source + 3 : source);
  }

  const uint8_t* rec = in[kArg].value;
  // A camera that was never provisioned has no document yet: "SN" makes one.
  cJSON* data = json_mfg_data();
  if (data == nullptr) {
    json_new_root(&mfg_file);
    data = cJSON_AddObjectToObject(mfg_file.root, "manufacture_data");
    QV_ASSERT(data != nullptr);
  }
  // cJSON adds an item without replacing one of the same name, and an object may hold duplicates.
  // Each name is therefore deleted until none is left; otherwise a lookup would still find the old
  // value first.
  for (const char* name : {"wifimac", "bluemac", "usbmac", "camerasn", "boardtype"}) {
    while (cJSON_GetObjectItem(data, name) != nullptr) {
      cJSON_DeleteItemFromObject(data, name);
    }
  }
  char text[16];
  macText(rec, text, sizeof text);
  cJSON_AddStringToObject(data, "wifimac", text);
  macText(rec + 6, text, sizeof text);
  cJSON_AddStringToObject(data, "bluemac", text);
  macText(rec + 12, text, sizeof text);
  cJSON_AddStringToObject(data, "usbmac", text);
  std::snprintf(text, sizeof text, "%x", rec[32]);
  cJSON_AddStringToObject(data, "boardtype", text);
  char serial[kSerialLen + 1];
  // The record carries the serial without a guaranteed terminator, so it is copied and closed
  // here. A shorter serial padded with NULs simply ends earlier.
  std::memcpy(serial, rec + 18, kSerialLen);
  serial[kSerialLen] = '\0';
  cJSON_AddStringToObject(data, "camerasn", serial);

  bool ok = json_write(&mfg_file, MFG_FILE) == 0;
  // The write stands to the left of &&, so the binary address file is written even when the
  // document failed; status 0 needs both.
  ok = write_file_whole(WIFI_MAC_FILE, rec, 6) == 0 && ok;
  return reply(msg, cap, ok ? 0 : 1);
}

int generate_ap_passphrase(char* dest, size_t cap, const char* default_passphrase) {
  if (dest == nullptr || cap == 0) {
    return -1;
  }
  const char* def = default_passphrase != nullptr ? default_passphrase : "";
  std::snprintf(dest, cap, "%s", def);
  // The result takes 7 + 2 + 4 = 13 characters and a NUL, hence 14 bytes, and def[8] exists only
  // from nine characters on. If either is too short, the default copied above stays in dest, cut
  // to cap.
  if (cap < 14 || std::strlen(def) < 9) {
    return -1;
  }
  // Five random bytes: the first picks the word, the other four a digit
  // each. Without all five the default stays.
  uint8_t b[5];
  if (urandomBytes(b, sizeof b) != 0) {
    return -1;
  }
  // With the default "abcdefghij" and the bytes 30, 12, 7, 255, 100 the word is number 30 % 29 =
  // 1, the kept characters are "hi" and the digits 2, 7, 5, 0: "glacierhi2750".
  std::snprintf(dest, cap, "%s%c%c%d%d%d%d", kWords[b[0] % kWordCount], def[7], def[8], b[1] % 10, b[2] % 10,
                b[3] % 10, b[4] % 10);
  QV_DMSG(16, "Generate RANDOM Password: %s\n", CSI_SECRET_MASK);
  return 0;
}
