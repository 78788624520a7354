// What the Wi-Fi manager link, the network configuration relay, the access
// point commands, the protobuf relay and the test commands need of the
// modules that own the wireless menu machines, the wireless settings, the
// network-configuration machine and the network ownership. Each function has
// a weak default in wifiLinkNeeds.cpp, used while its owner is not part of
// the build; the owner's own definition takes its place. Main thread only.
#pragma once

#include <cstdint>

// Events of the network-configuration machine "XEVState Ma".
namespace xev {
constexpr uint32_t WI_NET = 0;
constexpr uint32_t WI_RC = 1;
constexpr uint32_t WI_OFF = 2;
constexpr uint32_t CL = 3;
constexpr uint32_t CT = 4;
constexpr uint32_t CY_OK = 5;
constexpr uint32_t CZ_OK = 6;
constexpr uint32_t CZ_NG = 7;
constexpr uint32_t WA_ASSOC = 8;
constexpr uint32_t WA_DISASSOC = 9;
constexpr uint32_t IP_ASSIGNED = 10;
constexpr uint32_t IP_REMOVED = 11;
}  // namespace xev

// Events and states of the network-ownership machine "NRAState Ma".
namespace nra {
constexpr uint32_t EVT_ASSOC = 4;
constexpr uint32_t EVT_DISASSOC = 5;
constexpr uint32_t EVT_CONFIG_NOW = 8;
constexpr uint32_t DISABLED = 0;
constexpr uint32_t SRCH_FAIL = 3;
}  // namespace nra

// Wireless menu machines: posts a menu event (held back while a resume is
// under way). The default logs the event and drops it.
int wfr_wifman_sm_post_event(uint32_t event);
// Network-configuration and network-ownership machines: post one of their
// events. The defaults log and drop it.
int xev_post_event(uint32_t event);
int nra_post_event(uint32_t event);
// The ownership machine's state; the default is nra::DISABLED.
uint32_t nra_state();

// Wireless settings: Wi-Fi enable, Wi-Fi mode, the last network-enable
// request and the menu event that restores the menu of the settings. The
// defaults are 0 and MENU_OFF.
uint8_t get_wifi_enable();
uint8_t get_wifi_mode();
uint8_t get_net_enable();
uint32_t wifi_menu_event();

// The protobuf operations of the network ownership (TAKE_OWNERSHIP,
// RELINQUISH_OWNERSHIP, STOP_NETWORK_FEATURES) are declared in pnRelay.h;
// their defaults, in pnRelay.cpp, answer "not supported".
