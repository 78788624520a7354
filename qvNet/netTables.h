// The command tables of the router and its category table. Each table is a
// key string of two characters per row, the rows in the same order and the
// number of rows; a row holds the handler and the largest and smallest
// accepted TLV_CMDARG length. The last row of every non-empty table is the
// default "??". The tables are constant: nothing changes them at run time.
#pragma once

#include <cstdint>

#include "netRouter.h"
#include "qvTLcmds.h"

extern const qvTLcmdTable rtos_kq_cmds;   // categories 0, 1, 10
extern const qvTLcmdTable cgi_kq_cmds;    // category 2
extern const qvTLcmdTable udp_kq_cmds;    // category 6
extern const qvTLcmdTable kq_rsps;        // categories 3, 7, 11
extern const qvTLcmdTable cgi_cam_cmds;   // category 4
extern const qvTLcmdTable cgi_cam_rsps;   // category 5
extern const qvTLcmdTable udp_cam_cmds;   // category 8
extern const qvTLcmdTable udp_cam_rsps;   // category 9
extern const qvTLcmdTable internal_cmds;  // categories 12, 14, 18
extern const qvTLcmdTable internal_rsps;  // categories 13, 15, 19
extern const qvTLcmdTable plt_cmds;       // category 16
extern const qvTLcmdTable plt_rsps;       // category 17
extern const qvTLcmdTable empty_cmds;     // categories 20, 22, 24, 26
extern const qvTLcmdTable empty_rsps;     // categories 21, 23, 25, 27

extern const CategoryRow category_table[CATEGORY_ROWS];

// The arrival steps of the router on the daemon's category table.
void process_arriving_message(uint8_t* msg, int len, int cap);
