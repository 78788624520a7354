// Power sequences set by the phone app: a packed
// wireless_management.RequestSetSuspendSequence, either inside "PB" (feature
// 3, wireless management, from the Bluetooth manager) or as a plain "SP",
// "RP" or "OP" (the HTTP server's wireless-pairing path among others). Its
// entries become the text form of powerSeq.h, which is written into CSI key
// 91 (SP), 85 (RP) or 93 (OP) by a "CI" to the daemon itself; the change
// notice then recompiles the codelet. The answer is a packed
// generic.ResponseGeneric: RESULT_SUCCESS, or RESULT_ILL_FORMED for a
// request that does not decode, has no entries, names a code outside the
// tables, does not end with a time_value of 0 or makes a text over
// CSI_VALUE_MAX characters. Nothing is stored then.
//
// Handlers of the router (netRouter.h):
//   "PB" PRBsetPB  TLV_CMDARG, TLV_SRC and TLV_CONTEXT {feature, command}
//                  required; feature 3 only; answered with the command byte
//                  of TLV_CONTEXT turned into the response id (| 0x80)
//   "SP" PRBsetSP, "RP" PRBsetRP, "OP" PRBsetOP
//   "sp" PBgetSP, "rp" PBgetRP  legacy getters with a fixed answer
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t PB_FEATURE_WIRELESS = 3;

int PRBsetPB(uint8_t* msg, int len, int cap, int row);
int PRBsetSP(uint8_t* msg, int len, int cap, int row);
int PRBsetRP(uint8_t* msg, int len, int cap, int row);
int PRBsetOP(uint8_t* msg, int len, int cap, int row);
int PBgetSP(uint8_t* msg, int len, int cap, int row);
int PBgetRP(uint8_t* msg, int len, int cap, int row);

// The packed request to its text in out (cap bytes, NUL-terminated). Returns
// the text's length, or -1 with the reason (as logged) in out.
int power_proto_to_text(const uint8_t* request, size_t len, char* out, size_t cap);
