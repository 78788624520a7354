// Network provisioning over protobuf: the phone's network_management
// requests inside "PN" (feature 2), as ATsetPN hands them over with the
// context's command id already turned into its response id. Each handler
// appends the packed response as TLV_RSPARG (connect and delete answers
// also 'G'); the connect handlers answer at once themselves and then send
// the result notification now or after the connection attempt.
//
//   1 GET_CAPABILITIES  PRBgetNC     ResponseCapabilities
//   2 START_SCAN        PRBsetNI     ResponseStartScanning
//   3 GET_AP_ENTRIES    PRBgetAL     ResponseGetApEntries (at most 16)
//   4 CONNECT           PRBsetCL     ResponseConnect + 'G'
//   5 CONNECT_NEW       PRBsetCT     ResponseConnectNew + 'G'
//   6 DELETE_SINGLE     PRBsetCD     ResponseGeneric + 'G'
//   7 DELETE_ALL        PRBsetCDall  ResponseGeneric + 'G' (IFMODES_BOUNCE_IF)
//   8-10                PRBsetNOTSUPPORTED  ResponseGeneric {RESULT_NOT_SUPPORTED}
//
// A request that does not unpack is answered RESULT_ILL_FORMED. Handlers:
// (message without end marker, length, capacity, row); result the bytes
// appended, or -1 (answered already, or dropped for a missing required
// element). Main thread.
#pragma once

#include <cstdint>

constexpr int PB_MAX_ENTRIES = 16;

int PRBgetNC(uint8_t* msg, int len, int cap, int row);
int PRBsetNI(uint8_t* msg, int len, int cap, int row);
int PRBgetAL(uint8_t* msg, int len, int cap, int row);
int PRBsetCL(uint8_t* msg, int len, int cap, int row);
int PRBsetCT(uint8_t* msg, int len, int cap, int row);
int PRBsetCD(uint8_t* msg, int len, int cap, int row);
int PRBsetCDall(uint8_t* msg, int len, int cap, int row);
int PRBsetNOTSUPPORTED(uint8_t* msg, int len, int cap, int row);
