// The daemon's main thread: one loop over the inbox, the indication pipe,
// the state-machine timer and the GATT record queue, serving one source per
// wake-up. The host stack's threads reach it only through the indication
// pipe (bt_sm_post_ind_async) and the attribute database.
#pragma once

#include <cstdint>

#include "fwkConfig.h"

constexpr int BT_IND_RECORD = 40;
constexpr int BT_IND_PAYLOAD_MAX = 30;
constexpr uint32_t BT_SM_IND_SIGNAL_CONN_STATE = 0x6000;
constexpr uint32_t BT_SM_IND_SIGNAL_BT_STK_TXQ_EMPTY = 0x6001;

struct cntrl_ctx {
  uint32_t response_required;
  uint32_t sm_arg;
  uint32_t command;
};

// Callable from any thread: 0 (also for a short write), -6 for a length
// over 30 or a null payload with a length, -2 while the pipe is not open.
int bt_sm_post_ind_async(uint32_t type, const void* payload, uint32_t length);
// Opens the indication pipe; 0 or -1.
int bt_ind_pipe_open();
// Reads one record from the pipe and acts on it (tests call it directly).
void bt_ind_read_one(cntrl_ctx* ctx);
// The argument vector the process image is replaced with on a restart.
void fwk_set_argv(char** argv);
// Stops the GATT manager's machines and timer service.
void ble_gatt_mgr_deinit();
// Undoes the LE open. Nothing in the daemon closes the LE side: SIGTERM
// leaves it to the stack's shutdown, and the process ends.
int btle_close(unsigned stack_id);
// Shuts the host stack down (SIGTERM).
void fwk_shutdown_stack();
// The loop; never returns.
[[noreturn]] void bt_cntrl_sm(daemon_params* params);
