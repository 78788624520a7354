/*
 * Brings the three-section configuration into conf_file and supplies its defaults. At start the
 * settings come first, then the saved copies are tried in turn, and only when none loads is a
 * fresh root built from tables, identity and feature bits; a factory reset uses the same builder
 * but hands it the old persistent section. The identity and feature bits therefore have to be in
 * place before defaults are built. Once a root is bound, items are read and changed by section
 * name, and calls to the rest of the daemon go through one shared set of hooks.
 */
#include "configuration.h"

#include <cstdio>
#include <cstring>

#include "analytics.h"
#include "csiKeys.h"
#include "csiStore.h"
#include "identity.h"
#include "jsonFile.h"
#include "netSettings.h"
#include "qvLog.h"

namespace {

ConfHooks g_hooks = {};

struct SequenceEntry {
  int slot;
  const char* operand;
  int value;
  const char* opcode;
};

// Slot numbers run from 0 to 52 without a gap and equal the array index, so an inserted step means
// renumbering those after it.
constexpr SequenceEntry kSuspend[] = {
    {0, "IF_EXTPWR", 40, "JMP"},      {1, "IF_NOT_CLDSLT", 1, "SKIP"}, {2, "PWR_ALL_OFF", 0, "MINS"},
    {3, "IF_NOT_COLD", 3, "SKIP"},    {4, "IF_ACTIVE", 20, "JMP"},     {5, "IF_QUICK_OFF", 30, "JMP"},
    {6, "PWR_NO_DIFF", 30, "JMP"},    {7, "IF_NOT_WRMSLT", 2, "SKIP"}, {8, "REG_B", 19, "TEST_JNZ"},
    {9, "CONTINUE", 0, "JMP"},        {10, "IF_NOT_WARM", 19, "JMP"},  {11, "IF_ACTIVE", 20, "JMP"},
    {12, "REG_B", 19, "TEST_JNZ"},    {13, "IF_QUICK_OFF", 34, "JMP"}, {14, "CONTINUE", 0, "JMP"},
    {15, "PWR_ALL_OFF", 0, "MINS"},   {16, "PWR_ALL_OFF", 0, "MINS"},  {17, "PWR_ALL_OFF", 0, "MINS"},
    {18, "PWR_ALL_OFF", 0, "MINS"},   {19, "PWR_ALL_OFF", 0, "MINS"},  {20, "REG_B", 0, "SET_REG"},
    {21, "PWR_RESTORE", 0, "SKIP"},   {22, "SET_MTIMER", 8, "HOURS"},  {23, "IF_QUICK_OFF", 2, "SKIP"},
    {24, "PWR_AP_ASSOC", 10, "MINS"}, {25, "PWR_NO_DIFF", 2, "SKIP"},  {26, "PWR_ALL_ON", 2, "MINS"},
    {27, "PWR_AP_ASSOC", 8, "MINS"},  {28, "PWR_AP_OFF", 0, "MTIMER"}, {29, "PWR_ALL_OFF", 0, "MINS"},
    {30, "REG_B", 0, "SET_REG"},      {31, "PWR_RESTORE", 0, "SKIP"},  {32, "PWR_SR_OFF", 2, "MINS"},
    {33, "PWR_ALL_OFF", 0, "MINS"},   {34, "REG_B", 0, "SET_REG"},     {35, "PWR_RESTORE", 0, "SKIP"},
    {36, "PWR_ALL_ON", 2, "MINS"},    {37, "PWR_AP_ASSOC", 8, "MINS"}, {38, "PWR_AP_OFF", 0, "MTIMER"},
    {39, "PWR_ALL_OFF", 0, "MINS"},   {40, "REG_B", 1, "SET_REG"},     {41, "PWR_RESTORE", 0, "SKIP"},
    {42, "PWR_ALL_ON", 297, "SECS"},  {43, "IF_NOT_EXTPWR", 1, "JMP"}, {44, "PWR_ALL_ON", 297, "SECS"},
    {45, "IF_NOT_EXTPWR", 1, "JMP"},  {46, "REG_A", 94, "SET_REG"},    {47, "PWR_AP_OFF", 297, "SECS"},
    {48, "IF_NOT_EXTPWR", 1, "JMP"},  {49, "REG_A", -3, "DECR_SNZ"},   {50, "PWR_SR_OFF", 297, "SECS"},
    {51, "IF_NOT_EXTPWR", 1, "JMP"},  {52, "PWR_NO_DIFF", -3, "SKIP"},
};

// Per-device identity material of a fresh configuration: placeholders of the
// stated lengths until the camera is provisioned.
constexpr const char* kB64McuId = "AAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kB64FixedChallenge = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kB64Udid =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kB64CameraId = "AAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kB64PubKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

struct NamedDefault {
  const char* name;
  const char* value;
};

constexpr NamedDefault kWirelessDefaults[] = {
    {"ble_pair", "0"},           {"app_pair", "0"},     {"net_pair", "0"},   {"smart_menu", "0"},
    {"smart_menu_classic", "0"}, {"campower", "1"},     {"encryption", "4"}, {"shutter", "0"},
    {"count_nonble", "0"},       {"count_bleapp", "0"},
};

// The position is the JsonSection value: sectionByName casts the index, so the order here has to
// follow that enumeration.
const char* const kConfSections[] = {CONF_PERSISTENT, CONF_USER, CONF_WIRELESS};

cJSON* sectionByName(const char* section) {
  if (section == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(section, kConfSections[i]) == 0) {
      return json_section(static_cast<JsonSection>(i));
    }
  }
  return nullptr;
}

// A default CSI value, unless the key already holds one (a critical value
// that a factory reset keeps).
void setCsiDefault(int key, const char* text) {
  if (get_csi_json(key) == nullptr) {
    set_csi_key(key, static_cast<uint32_t>(std::strlen(text)), text);
  }
}

// The root of a fresh configuration: its three sections, the kept critical
// values of an old one (silently: their subscribers saw no change), then the
// defaults.
void buildDefaultRoot(const cJSON* kept) {
  json_new_root(&conf_file);
  cJSON* persistent = json_add_section(SEC_PERSISTENT_CSI);
  json_add_section(SEC_USER);
  json_add_section(SEC_CONF_WIRELESS);
  // Without an old section the loop ends at once. Otherwise only texts of critical keys are
  // carried over; other persistent keys are dropped.
  for (int id = 0; id < CSI_KEYS && kept != nullptr; ++id) {
    const CsiKeyDef& def = csi_key_def[id];
    const char* text = def.storage == CSI_CRITICAL ? json_get_string(kept, def.name) : nullptr;
    if (text != nullptr) {
      QV_DMSG(32, "Preserve this entry: %-33s\n", def.name);
      json_set_string(persistent, def.name, text);
    }
  }
  // Has to follow the copying: setCsiDefault skips a key that already holds a value, which is how
  // a kept critical text survives the defaults.
  build_default_configuration();
  conf_file.flags |= JSON_SAVE_MAIN | JSON_SAVE_BACKUP;
}

// The body runs once per process, so a later read_configuration keeps the settings already in
// force.
void loadSettings() {
  static bool loaded = false;
  if (!loaded) {
    settings_load(QVNET_SETTINGS_FILE);
    settings_apply_csi_defaults();
    loaded = true;
  }
}

}  // namespace

// Builds the text on the first call and returns the same string afterwards, so the reference stays
// valid while the process runs. A step becomes slot, operand, value and opcode with a closing
// semicolon; the first is "0,IF_EXTPWR,40,JMP;".
const std::string& default_suspend_sequence() {
  static const std::string text = [] {
    std::string s;
    for (const SequenceEntry& e : kSuspend) {
      char entry[64];
      std::snprintf(entry, sizeof entry, "%d,%s,%d,%s;", e.slot, e.operand, e.value, e.opcode);
      s += entry;
    }
    return s;
  }();
  return text;
}

// Replaces the whole set by copy: a member left null here also switches off a hook installed
// earlier.
void conf_set_hooks(const ConfHooks& hooks) {
  g_hooks = hooks;
}

const char* conf_get(const char* section, const char* name) {
  return json_get_string(sectionByName(section), name);
}

int conf_set(const char* section, const char* name, const char* value) {
  cJSON* s = sectionByName(section);
  return s != nullptr ? json_set_string(s, name, value) : -1;
}

int load_conf_sections(const char* path) {
  // The old root goes first, even if the new file then proves unusable, so texts obtained from
  // conf_get before this call must not be used after it.
  json_free_root(&conf_file);
  if (_json_open(&conf_file, path) != 0) {
    return -1;
  }
  if (json_bind_sections(&conf_file) != 0) {
    // A document that opened but lacks a section is released again, so a caller trying the next
    // copy starts without a root.
    json_free_root(&conf_file);
    return -1;
  }
  return 0;
}

void build_default_configuration() {
  cJSON* user = json_section(SEC_USER);
  cJSON* wireless = json_section(SEC_CONF_WIRELESS);
  const char* factory = settings_factory_passphrase();
  char passphrase[64];
  // generate_ap_passphrase puts the factory text into the buffer before it tries to randomize, so
  // a failure leaves the factory passphrase in place and the result needs no check here.
  if (feat & (1u << FEAT_RANDOM_PASSPHRASE)) {
    generate_ap_passphrase(passphrase, sizeof passphrase, factory);
  } else {
    std::snprintf(passphrase, sizeof passphrase, "%s", factory);
  }
  json_set_string(user, "passphrase", passphrase);
  json_set_string(user, "rcssid", DEFAULT_RCSSID);
  char rcmac[18];
  std::snprintf(rcmac, sizeof rcmac, "%02x:%02x:%02x:80:00:00", MAKER_OUI[0], MAKER_OUI[1], MAKER_OUI[2]);
  json_set_string(user, "rcmacadd", rcmac);
  json_set_string(user, "rcversion", "1");

  char ssid[64];
  const char* serial = g_identity.camera_sn;
  // A serial starting with 'C' gives the name its characters from the seventh on: "C1234567890123"
  // becomes "QV67890123". The length test keeps the pointer inside a short serial, and a tail
  // under eight characters is padded with spaces on the left.
  if (serial[0] == 'C') {
    std::snprintf(ssid, sizeof ssid, "QV%8s", std::strlen(serial) > 6 ? serial + 6 : "");
  } else {
    const uint8_t* mac = g_identity.wifi_mac;
    // The last three address bytes as one decimal number: 00:01:02 gives 258 and "QV00000258". The
    // largest value, 16777215, just fills the eight digits.
    std::snprintf(ssid, sizeof ssid, "QV%08d", mac[3] << 16 | mac[4] << 8 | mac[5]);
  }
  json_set_string(user, "ssidprimary", ssid);
  json_set_string(user, "forcechannel", "0");
  json_set_string(user, "wifienable", "0");
  json_set_string(user, "wifimode", "0");
  for (const NamedDefault& item : kWirelessDefaults) {
    json_set_string(wireless, item.name, item.value);
  }
  json_set_string(user, "netenable", "0");
  json_set_string(user, "remote_suspend_version2", "0x12");

  setCsiDefault(CSI_B64_MCU_ID, kB64McuId);
  setCsiDefault(CSI_B64_FIXED_CHALLENGE, kB64FixedChallenge);
  setCsiDefault(CSI_B64_UDID, kB64Udid);
  setCsiDefault(CSI_B64_CAMERA_ID, kB64CameraId);
  setCsiDefault(CSI_B64_PUB_KEY, kB64PubKey);
  setCsiDefault(CSI_REMOTE_SUSPEND, default_suspend_sequence().c_str());
  setCsiDefault(CSI_REMOTE_RESUME, DEFAULT_RESUME_SEQUENCE);
  setCsiDefault(CSI_REMOTE_COLDBOOT, DEFAULT_RESUME_SEQUENCE);
}

// Each failed attempt leaves conf_file without a root, so the next copy loads into an empty one.
// Defaults are built only after the third failure, with no old values to keep, and the two hooks
// are called in that case alone.
void read_configuration() {
  loadSettings();
  const char* const* path = conf_file.path;
  QV_DMSG(32, "READING \"%s\" file\n", path[JSON_PATH_MAIN]);
  bool loaded = load_conf_sections(path[JSON_PATH_MAIN]) == 0;
  if (!loaded) {
    QV_DMSG(16, "ERROR - Invalid \"%s\" file (reading backup)\n", path[JSON_PATH_MAIN]);
    loaded = load_conf_sections(path[JSON_PATH_BACKUP]) == 0;
  }
  if (!loaded) {
    QV_DMSG(16, "ERROR - Invalid \"%s\" file (reading safety)\n", path[JSON_PATH_BACKUP]);
    loaded = load_conf_sections(path[JSON_PATH_SAFETY]) == 0;
  }
  if (!loaded) {
    QV_DMSG(16, "ERROR - Invalid \"%s\" file\n", path[JSON_PATH_SAFETY]);
    buildDefaultRoot(nullptr);
    if (g_hooks.qvauto != nullptr) {
      g_hooks.qvauto(1);
    }
    if (g_hooks.send_fb != nullptr) {
      g_hooks.send_fb();
    }
  }
  dynamic_state_init();
}

void reset_configuration() {
  if (g_hooks.reset_started != nullptr) {
    g_hooks.reset_started();
  }
  cJSON* old = json_detach_root(&conf_file);
  // kept points into old, so old may be deleted only after buildDefaultRoot has copied the
  // critical texts.
  const cJSON* kept = old != nullptr ? cJSON_GetObjectItemCaseSensitive(old, CONF_PERSISTENT) : nullptr;
  buildDefaultRoot(kept);
  cJSON_Delete(old);
  if (g_hooks.qvauto != nullptr) {
    g_hooks.qvauto(1);
  }
  // This increments the counter; the 0 is not stored, it only means that no event is raised.
  // Counting before the writes puts the new summary text into the saved files.
  anal_set_count(ANL_WIFI_RESET_CNT, 0);
  // The copies are written in the reverse of the order in which read_configuration tries them, the
  // main one last.
  json_write(&conf_file, conf_file.path[JSON_PATH_SAFETY]);
  json_write(&conf_file, conf_file.path[JSON_PATH_BACKUP]);
  json_write(&conf_file, conf_file.path[JSON_PATH_MAIN]);
}
