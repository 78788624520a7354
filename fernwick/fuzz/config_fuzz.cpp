// The Bluetooth daemon's start-up values from outside bytes. Byte 0 picks:
//   even  the manufacturing data file, read by the start-up configuration
//   odd   the attribute database after its start values: records {id,
//         length, value} written as texts (a phone's SSID and password
//         reach it this way) or, for odd ids, integers, each read back
// Checked: every configuration text ends inside its field, and a text the
// database took reads back whole, or cut and flagged in a smaller buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "attrDb.h"
#include "fwkConfig.h"
#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

template <size_t N>
void checkText(const char (&field)[N]) {
  check(strnlen(field, N) < N);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  static const std::string dir = qvtest::MemoryScratchDir("fwkcfgfuzz");
  static const std::string path = dir + "/mfg.json";
  if (size < 1)
    return 0;
  if ((data[0] & 1) == 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    fernwick_config cfg;
    std::memset(&cfg, 0x5a, sizeof cfg);
    load_config(&cfg, path.c_str());
    checkText(cfg.mac_address);
    checkText(cfg.serial_number);
    checkText(cfg.hardware_revision);
    checkText(cfg.software_version);
    checkText(g_fwk.wifi_mac);
    checkText(g_fwk.camera_serial);
    g_fwk = FwkGlobals();
    return 0;
  }
  adb_init();
  adb_set_defaults();
  size_t pos = 1;
  while (pos + 2 <= size) {
    const int id = static_cast<int8_t>(data[pos]) % (e_adbs_invalid + 2);
    size_t length = data[pos + 1];
    pos += 2;
    if (length > size - pos)
      length = size - pos;
    const std::string value(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    if (id & 1) {
      uint32_t word = 0;
      std::memcpy(&word, value.data(), value.size() < 4 ? value.size() : 4);
      adbi_set(id, word);
      if (id >= 0 && id < e_adbi_invalid)
        check(adbi_get(id) == word);
    }
    if (adbs_set(id, value.c_str(), value.size()) == 0) {
      char whole[ADBS_MAX_LEN + 1];
      check(adbs_get(id, whole, sizeof whole) == 0);
      check(std::strlen(whole) == strnlen(value.c_str(), value.size()));
      char small[8];
      const int cut = adbs_get(id, small, sizeof small);
      check(strnlen(small, sizeof small) < sizeof small);
      check(cut == (std::strlen(whole) >= sizeof small ? -2 : 0));
    }
    adbs_cmp(id, e_adbs_ssid);
  }
  adb_deinit();
  return 0;
}
