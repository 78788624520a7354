// The records of the Bluetooth daemon that other programs read: the entries
// of its peer lists as its clients page them (the Bluetooth manager and the
// HTTP server), each of a fixed size, packed one after the other behind the
// page's header; and the layout of its GATT stream records as the one mask
// reads them (qvSecret.h).
#pragma once

#include <cstdint>

constexpr int BT_WHITE_LIST_ENTRY = 41;
constexpr int BT_SCAN_ENTRY = 82;

// The GATT stream record ("Gatt_Stream_Struc") of the Bluetooth daemon's
// record mailboxes and of "BQ" messages: [0] event type, [1-4] connection
// id (little-endian), then by type: a Data record's stream id [5], data
// length [6] and data from [7]; a Long_Data record's stream id [5], 16-bit
// length [6-7] and data from [8]; the peer address [5-10] of the connection
// records; the notify flag [6] of a Ntfy_CCC record.
constexpr uint8_t BT_GSS_CONN = 0;
constexpr uint8_t BT_GSS_DISCONN = 1;
constexpr uint8_t BT_GSS_DATA = 2;
constexpr uint8_t BT_GSS_NTFY_CCC = 3;
constexpr uint8_t BT_GSS_LONG_DATA = 4;
constexpr uint8_t BT_GSS_CONN_ON = 5;
constexpr uint8_t BT_GSS_TXQ_CAN_SEND = 128;
constexpr int BT_GSS_ID_END = 5;  // event type and connection id
constexpr int BT_GSS_DATA_HEAD = 7;
constexpr int BT_GSS_LONG_HEAD = 8;
constexpr int BT_GSS_CONN_LEN = 13;
constexpr int BT_GSS_DISCONN_LEN = 11;
constexpr int BT_GSS_NTFY_CCC_LEN = 7;
constexpr int BT_GSS_CONN_ON_LEN = 45;
