// Driver, channel and signal helpers shared by the loop, the command
// handlers and the access point and station code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "athState.h"

struct nl_msg;
struct sockaddr_nl;
struct nlmsgerr;

constexpr const char* ATH_DEBUGFS_ROOT = "/sys/kernel/debug/ieee80211/";

// N of the last "phyN" entry under the debugfs root, -1 when none; a
// missing root ends the daemon.
int atheros_debug_phy_num();
// "/sys/kernel/debug/ieee80211/phyN/ath6kl/<file>".
std::string ath6kl_path(int phy, const char* file);
// The number of a directory listing's "phyN" entries that wins (the last).
int phy_num_of_entries(const char* const* names, int count);

int check_interface_exists(const char* name);

// Both frequencies in MHz (0: that interface has no channel). 0, or -1 when
// the AR6134 channel file cannot be read.
int read_current_channels(int* sta_freq, int* ap_freq);
// The AR6134 channel file's two lines "label state freq"; 0 or -1.
int parse_zelko_channel(const char* text, int* sta_freq, int* ap_freq);
// Keeps the access point on the station's channel.
void change_ap_freq();

// QCA9377: mean signal of the stations on "ap0", their count in *count.
int read_ap_rssi_9377(uint8_t* count);
// The getRSSI answer: the numbers 21 characters after each '[' (up to
// position 1025); the mean of those above 0 and their count, or the last
// number with count 0.
int rssi_text_mean(const char* text, size_t len, int* count);
// Stations associated to "ap0", 0 to 255.
int get_current_ap_count();
// The AR6134 station table's line count less its header line, in 8 bits.
int count_station_lines(const char* text, size_t len);

void print_ath_firmware_info();

void set_sta_mode(const char* caller, StaMode mode);

// Generic-netlink callbacks: the controller reply's multicast groups, the
// event socket's sequence check and the controller request's end.
struct athMcastGroup {
  const char* group;
  uint32_t id;
};
int mcast_group_handler(struct nl_msg* msg, void* arg);
int nl_skip_seq_check(struct nl_msg* msg, void* arg);
int nl_error_to_result(struct sockaddr_nl* nla, struct nlmsgerr* err, void* arg);
int nl_ack_to_result(struct nl_msg* msg, void* arg);
