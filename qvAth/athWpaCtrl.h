// The daemon's wpa_supplicant control-socket client, the station
// configuration file and the access point stop.
#pragma once

#include <cstddef>

#include "athIo.h"
#include "athState.h"

constexpr const char* WPA_STA_CONF = "/tmp/wpa_supplicant_sta.conf";

// Opens a connection to the control socket at `path`: a datagram socket bound
// to "/tmp/wpa_ctrl_<pid>-<n>" and connected, non-blocking. 0 or -1.
int qv_wpa_ctrl_open(const char* path, athWpaCtrl* ctrl);
// Closes the socket and removes the local path.
void qv_wpa_ctrl_close(athWpaCtrl* ctrl);
// Sends one command (len bytes); a busy socket is retried once a second
// for 5 s. 0 when sent, -1 otherwise. Replies are read elsewhere.
int qv_wpa_ctrl_send(athWpaCtrl* ctrl, const char* cmd, size_t len);
// "ATTACH" on a monitor connection; 0 when sent.
int qv_wpa_ctrl_attach(athWpaCtrl* ctrl);
// The default of AthIo::wpa_send: the command on the daemon's connection.
int ath_wpa_send_real(AthWpaConn conn, const char* cmd, size_t len);

// Rewrites the station configuration file whole: the header always, the
// remote's and the chosen network's blocks when with_networks is set.
// Returns 0 (also when the file cannot be written, which is logged).
int prepare_wpa_supplicant_conf(int with_networks);
// The text of that file, for the same state.
std::string wpa_sta_conf_text(int with_networks);

// A value for a "ssid=" line: quoted when it is plain text, else in hex,
// so no character of the name can break the file.
std::string wpa_conf_ssid(const char* ssid);

int stop_ap_mode();
