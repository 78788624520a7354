// Joins the saved-network, provisioning, station-machine and mDNS modules
// to the daemon: the names the daemon's loop and handlers call
// (athNeeds.h) in terms of those modules, and the wiring of their needs
// table to the daemon's own operations.
#pragma once

// Points the AthNeeds table at the daemon's functions: the reply of the
// dispatcher, the CI and WA events, the scan start and the station
// operations. Call once at start, before the first message.
void athb_wire_needs();
