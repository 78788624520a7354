// Start-up steps and one turn of the Bluetooth manager's loop, apart from
// the mailbox and select() so that tests drive them with bytes.
#pragma once

#include <cstdint>

// Device table and its callbacks; 0 or -1.
int btm_init_devices();
// The timer module, the Torvel manager and the BT_GET_CAP request. Returns
// 0; -1 when the timer cannot be created (the caller ends the process with
// status 2). A Torvel manager that cannot be made is logged; the first
// state_machines_run then ends the process.
int init_modules();
// Runs the Torvel machine once (exit status 2 without a Torvel manager).
void state_machines_run();
// One received message: routed, then the machine runs. `size` is the
// buffer's capacity (QVMSG_MAX).
void btm_handle_message(uint8_t* buf, int len, int size);
// The timer descriptor became readable: its count read by the caller.
void btm_handle_timer();

struct qvMboxAttr;
// One pass of the main loop: select on the inbox and the timer descriptor
// without a time limit; a message is received into buf and handled, else an
// expired timer is read and handled. When both are ready the message goes
// first and the timer waits for the next pass. A failed select (also an
// interrupted one) returns at once without running the machine.
void btm_loop_pass(qvMboxAttr* inbox, uint8_t* buf, int size);
