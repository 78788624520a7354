// The network manager's JSON configuration from outside bytes. Byte 0
// picks the document, the rest is its text:
//   even  the daemon's settings file (qvnet.json), read as at start
//   odd   the network-configuration document: the text as the root of a
//         configuration, written with its header and checksum as the daemon
//         writes it, then loaded with its sections and read and changed
//         through the item accessors
// Checked: the passphrase in force stays in its range, and
// a loaded configuration answers every item as a text or nothing.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration.h"
#include "jsonFile.h"
#include "netSettings.h"
#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

const char* const kSections[] = {CONF_PERSISTENT, CONF_USER, CONF_WIRELESS, "Unknown Section"};
const char* const kNames[] = {"passphrase", "rcssid", "rcmac", "ssid", "91", "85", "", "PASSPHRASE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  static const std::string dir = qvtest::MemoryScratchDir("qvconffuzz");
  static const std::string path = dir + "/doc.json";
  if (size < 1 || size > 64 * 1024)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    if (write_file_whole(path.c_str(), text.data(), text.size()) != 0)
      return 0;
    settings_reset();
    settings_load(path.c_str());
    const char* passphrase = settings_factory_passphrase();
    const size_t length = std::strlen(passphrase);
    check(length >= 8 && length <= 63);
    for (size_t i = 0; i < length; ++i)
      check(std::isprint(static_cast<unsigned char>(passphrase[i])));
    settings_reset();
    return 0;
  }
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  if (root == nullptr)
    return 0;
  json_file doc = {0, root, {path.c_str(), path.c_str(), path.c_str()}};
  const int written = json_write(&doc, path.c_str());
  json_free_root(&doc);
  if (written != 0)
    return 0;
  if (load_conf_sections(path.c_str()) == 0) {
    for (const char* section : kSections) {
      for (const char* name : kNames) {
        const char* value = conf_get(section, name);
        if (value != nullptr)
          (void)std::strlen(value);
      }
    }
    conf_set(CONF_USER, "rcssid", "KNYI-XL-278114");
    conf_set(CONF_WIRELESS, "ssid", nullptr);
    check(conf_set("Unknown Section", "x", "y") == -1);
  }
  json_free_root(&conf_file);
  json_bind_sections(&conf_file);
  return 0;
}
