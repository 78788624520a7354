// The camera's access point on "ap0": its own wpa_supplicant with an open
// network in access-point mode, the passphrase handed to the chip.
#pragma once

#include <string>

constexpr const char* WPA_AP_CONF = "/tmp/wpa_supplicant_ap.conf";
constexpr const char* QCA_INI = "/tmp/qcom_cfg.ini";
constexpr int ATH_ERR_CONF_FILE = -106;

// Once when the radio side starts: 0, or -106 when the configuration file
// cannot be created. Waits for the wpa_supplicant to be ready.
int init_ap_mode();
// 0 (also when deferred or already running), or -106.
int start_ap_mode(const char* ssid, const char* pass, unsigned channel);
// Frequency of channel 1 to 11, or 0 for any other number.
int ap_channel_freq(unsigned channel);
// The configuration file's text; with_network 0 gives the first four lines.
std::string wpa_ap_conf_text(const char* ssid, int with_network);
// The QCA9377 configuration text with the passphrase line's value replaced.
std::string ini_with_passphrase(const std::string& ini, const char* pass);
