/*
 * Turns the command line and the manufacturing data file into the daemon's start-up settings.
 * Options go partly into the caller's daemon_params and partly into g_fwk and the verbose log
 * flag. load_config first fills the identity record with built-in defaults and then overwrites
 * what the JSON file supplies, so an absent or unparsable file still leaves a complete record.
 * Some file values go to g_fwk instead of the record, and the board name can also change the
 * working directory of the process.
 */
#include "fwkConfig.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

FwkGlobals g_fwk;

namespace {

// Deployment values: the address prefix of the maker and a placeholder serial.
constexpr const char* DEFAULT_MAC = "D8961A000000";
constexpr const char* DEFAULT_SERIAL = "C0000000000000";
constexpr const char* REV_A_FIRMWARE_DIR = "/lib/firmware/bluetopia/tf_1.1_HC_revA";

// Zeroes the whole field, then copies at most keep characters and at most size - 1, so the result
// is terminated however long the source is. With size 13 and keep 12, "AA:BB:CC:DD:EE:FF" becomes
// "AA:BB:CC:DD:"; separators are not removed.
void copy_cut(char* dst, size_t size, const char* src, size_t keep) {
  std::memset(dst, 0, size);
  size_t n = strnlen(src, keep);
  std::memcpy(dst, src, n < size - 1 ? n : size - 1);
}

}  // namespace

int parse_args(int argc, char** argv, daemon_params* params, char* bad) {
  opterr = 0;
  // Restarts getopt at the first word, so a second call does not resume where an earlier scan
  // stopped.
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "gesaNc:b:")) != -1) {
    switch (c) {
      case 'N':
        g_fwk.run_as_daemon = 0;
        break;
      case 'c':
        params->com_port = static_cast<uint32_t>(std::atoi(optarg));
        break;
      case 'b':
        params->baud_rate = static_cast<uint32_t>(std::atoi(optarg));
        break;
      case 'g':
        g_log_dbg_msgs = 1;
        break;
      case 'e':
        break;
      case 's':
        g_fwk.sensor_security_disabled = 1;
        break;
      case 'a':
        g_fwk.enable_non_conn_adv = 0;
        break;
      default:
        *bad = static_cast<char>(optopt);
        // An option that lacks its argument lands here too, and the baud rate and word count below
        // are then not checked.
        return 3;
    }
  }
  // Text without a leading number was turned into 0 by atoi, so "-b fast" is refused here.
  if (params->baud_rate != 115200) {
    QV_DMSG(FWK_ERR, "only baud rate of 115200 currently supported\n");
    return 2;
  }
  // argc includes the program name: "-N -c 1" makes 4 and passes, "-c 1 -b 115200" makes 5 and is
  // refused.
  if (argc >= 5)
    return 2;
  return 0;
}

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-N] [-c com_port] [-b baud_rate]\n"
               "    [-N]             do not run as daemon\n"
               "    [-c com_port]    use ttyS<com_port>\n"
               "    [-b baud_rate]   spe"
               "cify baud rate\n"
               "    [-g]             log debug messages\n"
               "    [-e]             dump logs to stderr\n"
               "    [-s]             disable BLE Sensor Security\n"
               "    [-a]             disable BLE Non-Connectable Advertisement when in Central Role\n\n",
               program);
}

int load_config(fernwick_config* cfg, const char* path) {
  if (cfg == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  copy_cut(cfg->mac_address, sizeof cfg->mac_address, DEFAULT_MAC, 12);
  copy_cut(cfg->serial_number, sizeof cfg->serial_number, DEFAULT_SERIAL, 14);
  copy_cut(cfg->hardware_revision, sizeof cfg->hardware_revision, "0x20", 4);
  copy_cut(cfg->software_version, sizeof cfg->software_version, "0.5.0.0", 16);
  // Points at a constant string, so the record owns nothing that must be freed.
  cfg->bond_store_path = FWK_BOND_PATH;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    QV_DMSG(FWK_INFO, "error opening %s, using default values for configuration\n", path);
  } else {
    char buf[FWK_MFG_READ_MAX + 1] = {};
    // A longer file is cut at 2047 bytes, and the cut text then normally fails to parse, which
    // keeps the defaults.
    size_t n = std::fread(buf, 1, FWK_MFG_READ_MAX, f);
    std::fclose(f);
    cJSON* doc = cJSON_ParseWithLength(buf, n);
    if (doc == nullptr) {
      QV_DMSG(FWK_ERR, "error parsing %s, perhaps it is too long\n", path);
    } else {
      const cJSON* md = cJSON_GetObjectItemCaseSensitive(doc, "manufacture_data");
      const cJSON* item = nullptr;
      int ret = 0;
      // The macro also walks the members of an object, and it runs zero times when
      // "manufacture_data" is absent.
      cJSON_ArrayForEach(item, md) {
        const char* v = cJSON_GetStringValue(item);
        // Numbers, booleans and nested values give no string and are skipped; elements of a plain
        // array have no key.
        if (v == nullptr || item->string == nullptr)
          continue;
        std::string key = item->string;
        if (key == "bluemac") {
          copy_cut(cfg->mac_address, sizeof cfg->mac_address, v, 12);
        } else if (key == "wifimac") {
          copy_cut(g_fwk.wifi_mac, sizeof g_fwk.wifi_mac, v, 12);
        } else if (key == "camerasn") {
          copy_cut(cfg->serial_number, sizeof cfg->serial_number, v, 14);
          copy_cut(g_fwk.camera_serial, sizeof g_fwk.camera_serial, v, 14);
        } else if (key == "boardtype") {
          copy_cut(cfg->hardware_revision, sizeof cfg->hardware_revision, v, 4);
        } else if (key == "cammodel") {
          char first[5] = {};
          // Four characters are read, prefix included: "0x20" gives 32, and "0x1234" is cut to
          // "0x12" and gives 18.
          copy_cut(first, sizeof first, v, 4);
          unsigned model;
          if (std::sscanf(first, "0x%x", &model) != 1) {
            QV_DMSG(FWK_ERR, "error parsing camera model\n");
            // Remembered instead of returned at once, so that the remaining items are still
            // applied and the document is freed.
            ret = -1;
          } else {
            g_fwk.camera_model = model;
            QV_DMSG(FWK_INFO, "%s: parsed camera model=0x%x\n", __func__, model);
          }
        } else if (key == "boardname") {
          QV_DMSG(FWK_INFO, "%s: boardname_revision:%s\n", __func__, v);
          if (key.size() &&
              (std::strcmp(v, "Harrow Creek PVT") == 0 || std::strcmp(v, "Harrow Creek DVT") == 0)) {
            g_fwk.board_rev_a = 1;
            QV_DMSG(FWK_INFO, "%s: HC revA\n", __func__);
            // Relative paths opened after this resolve against the revision A directory. A failure
            // is logged but does not fail the load.
            if (chdir(REV_A_FIRMWARE_DIR) != 0)
              QV_DMSG(FWK_ERR, "%s: no %s\n", __func__, REV_A_FIRMWARE_DIR);
          } else {
            g_fwk.board_rev_a = 0;
            QV_DMSG(FWK_INFO, "%s: Load default rampatch\n", __func__);
          }
        }
      }
      cJSON_Delete(doc);
      if (ret != 0)
        return ret;
    }
  }
  QV_DMSG(FWK_INFO, "mac_address: %s\n", cfg->mac_address);
  QV_DMSG(FWK_INFO, "serial_number: %s\n", cfg->serial_number);
  QV_DMSG(FWK_INFO, "hardware_revision: %s\n", cfg->hardware_revision);
  QV_DMSG(FWK_INFO, "software_version: %s\n", cfg->software_version);
  QV_DMSG(FWK_INFO, "fernwick bin compiled on %s %s\n", __DATE__, __TIME__);
  QV_DMSG(FWK_INFO, "BLE GATT API Version: %d.%d\n", 0, 93);
  QV_DMSG(FWK_INFO, "Enable new advertisement format (g_Enable_Non_Conn_Adv): %d\n",
          g_fwk.enable_non_conn_adv);
  return 0;
}
