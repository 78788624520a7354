// The small commands of the platform daemon: the debug words ("DB"), the
// logged status-key notification ("CN"), and the logged notices "OD" and
// "FB". Handlers of the dispatch table (plaDispatch.h).
#pragma once

#include <cstdint>

// "DB": 8 bytes, the new g_debug_level then the new g_debug, each
// little-endian. No reply.
int PLsetDB(uint8_t* msg, int len, int cap, int row);
// "CN": {u8 key, u32 little-endian length, value}; logged at trace level,
// a secret key's value masked. No reply.
int PLsetCN(uint8_t* msg, int len, int cap, int row);
// "OD": logged, acknowledged with {0}.
int PLsetOD(uint8_t* msg, int len, int cap, int row);
// "FB": the factory-reset notice, logged, acknowledged with {0}.
int PLsetFB(uint8_t* msg, int len, int cap, int row);
