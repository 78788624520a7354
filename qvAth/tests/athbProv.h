// The start both provisioning transports' unit tests share.
#pragma once

#include <cstring>

#include "athState.h"
#include "athbFakes.h"
#include "netLists.h"
#include "provisionEvents.h"

// Recorders, salted empty lists, the provisioning state at its start and
// "Trying" as the network of the current attempt.
inline AthRecord* ath_fake_provisioning() {
  AthRecord* rec = &ath_fake_lists();
  prov_state_reset();
  g_sta_net = athNet{};
  std::strcpy(g_sta_net.ssid, "Trying");
  return rec;
}

// A network the last scan saw, with its kind and signal.
inline void ath_fake_scanned(const char* ssid, uint8_t kind, int dbm) {
  scan_list_add(ssid, "00:11:22:33:44:55", kind, 2412, dbm, "");
}

// The networks of the use and add decisions, strongest first: "Saved"
// (encrypted, saved with "password"), "Odd" (unsupported), "Cafe" (open)
// and "Locked" (encrypted); the show list rebuilt.
inline void ath_fake_decision_networks() {
  ath_fake_scanned("Saved", 1, -40);
  ath_fake_scanned("Odd", 0x11, -45);
  ath_fake_scanned("Cafe", 0, -50);
  ath_fake_scanned("Locked", 1, -55);
  show_list_rebuild();
  ath_fake_save("Saved", "password");
}
