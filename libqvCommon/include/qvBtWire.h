// The records of the Bluetooth daemon's peer lists as its clients page them
// (the Bluetooth manager and the HTTP server): entries of the LE white list
// and of the scan list, each of a fixed size, packed one after the other
// behind the page's header.
#pragma once

constexpr int BT_WHITE_LIST_ENTRY = 41;
constexpr int BT_SCAN_ENTRY = 82;
