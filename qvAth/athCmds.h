// The Wi-Fi manager's command table and dispatcher: every message that
// reaches "/to_ath" (the network manager's commands and the answers to the
// daemon's own requests) is looked up by its two-letter code, its argument
// length checked, and its handler's answer sent back through "/to_qvnet".
#pragma once

#include <cstdint>

#include "qvTLcmds.h"

constexpr int ATH_CMD_ROWS = 28;
extern const char ath_cmd_keys[];
extern const qvTLcmd ath_cmd_table[ATH_CMD_ROWS];

// Dispatches one received message of `received` bytes held in a buffer of
// `capacity` (at least QVMSG_MAX) bytes. A malformed message is logged and
// dropped. Runs the station state machine afterwards. Always 0.
int ath_process_qvmsg(uint8_t* buf, int received, int capacity);
// Turns a handled command (without end marker, `len` bytes) into its answer
// and sends it to "/to_qvnet"; 0 when sent.
int ath_respond_to_qvmsg(uint8_t* msg, int len, int capacity);

// "CR" with {2, 75, 76, 77, 84} from "/to_ath" to "/to_qvnet".
int register_csi_keys();

// Handlers of this table's own rows.
int ATsetPN(uint8_t* msg, int len, int cap, int row);
int ATsetCQ(uint8_t* msg, int len, int cap, int row);
int ATrspCY(uint8_t* msg, int len, int cap, int row);
int ATsetCN(uint8_t* msg, int len, int cap, int row);
int ATsetTC(uint8_t* msg, int len, int cap, int row);
int ATrecvTC(uint8_t* msg, int len, int cap, int row);
int ATsetLD(uint8_t* msg, int len, int cap, int row);
int ATdrop(uint8_t* msg, int len, int cap, int row);
int ATgetDefault(uint8_t* msg, int len, int cap, int row);
