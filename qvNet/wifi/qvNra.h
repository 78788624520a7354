// The commands of network ownership.
//
// "NA" {u8 owner type, u8 AP choice, i16 big-endian time-out, u8 mDNS flag,
//   owner name (at most 16 bytes used)}: granted {0, handle} (the handle
//   counts granted "NA"s modulo 256), refused {1} while a configuration runs
//   or when the argument is shorter than its fields.
// "NR" {u8 handle}: {0} for the current handle, else {1}.
// "CL", "CT" (the app's network configuration): passed to the Wi-Fi manager
//   (category 12, "/to_ath", configuration-allowed element {1}) while
//   nobody owns or searches the network, else refused with {1}.
// Handlers of the router (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int QVsetNA(uint8_t* msg, int len, int cap, int row);
int QVsetNR(uint8_t* msg, int len, int cap, int row);
int KQfwdCLCT(uint8_t* msg, int len, int cap, int row);

// Protobuf commands 8 to 10 of the network feature (the relay sets the
// response id): each appends its packed answer as TLV_RSPARG and returns the
// bytes appended. Taking and relinquishing ownership this way is not
// supported (ill-formed requests are answered so); STOP_NETWORK_FEATURES
// releases the network and answers RESULT_SUCCESS.
int PRBsetNA(uint8_t* msg, int len, int cap, int row);
int PRBsetNR(uint8_t* msg, int len, int cap, int row);
int PRBsetNS(uint8_t* msg, int len, int cap, int row);
