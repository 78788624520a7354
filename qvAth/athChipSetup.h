// Chip set-up, interface modes and the scan start: the "MD" command (the
// camera's identity: chip choice, the QCA9377 driver ini keys, the AR6134
// debugfs and recovery, the mDNS advertisement and the passphrase salt),
// the "WI" command (station and access-point modes), the lazy start of the
// wireless part and the station scan used by the provisioning commands.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* QCA_INI_TEMPLATE = "/lib/firmware/wlan/zelko.ini";

// Handlers of rows 2 and 5 of the command table; both answer u8 0, or drop
// the message (-1) when a required element is missing.
int ATsetMD(uint8_t* msg, int len, int cap, int row);
int ATsetWI(uint8_t* msg, int len, int cap, int row);
// Starts the wireless part; 1 when ready, 0 when the QCA9377 driver failed
// to load.
int init_wireless();
// Starts a station scan; the result of sending "SCAN", or 0.
int start_scan();

// The QCA9377 ini keys for a camera identity (one block, appended once).
std::string qca_ini_keys(const char* serial, const char* model, const char* firmware, const char* passphrase,
                         const uint8_t mac[6]);
// The platform identifier of a model number text (hexadecimal, up to its
// comma) and the chip it selects.
int platform_id_of(const char* model_number);
int chip_of_platform(int id);
// Forgets the keys-written and mDNS marks (tests).
void chip_setup_reset();
