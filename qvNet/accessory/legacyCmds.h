// The legacy accessory command set: two-letter commands of the HTTP legacy
// path (category 2), the Wi-Fi remote control (category 6) and the camera
// side (categories 0, 1, 10). A lower-case code asks, an upper-case code
// sets or acts. Replies: TLV_RSPARG, first byte 0 acknowledged or 1
// refused, query data behind it.
//
//   answered here   "wt" {0}; "wp", "sd", "pf", "WP", "RS", "IC" {1};
//                   "NO" {0}; "vs" {0, 0}; "pw" {0, 1};
//                   "we", "wm" {0, wifi enable, wifi mode, status bits 0-31
//                   most significant first}; "pz" {0, 0, enable, mode,
//                   pairing kind}; "OF" {1} above 3 else {0}; "CP" {1} above
//                   1 else {0}; "sh" {0, last shutter state};
//                   "ev" name -> {0, length, text} or {1};
//                   "EV" "name,value" writes, "name" deletes a "User
//                   Configuration" item -> {0}
//   to the camera   "SH", "OO" (sets the one-to-one spoof count), "PW"
//                   (0 powers off: the remote control asked; above 2
//                   refused with {1}), "lc": sent to "/to_camera" as
//                   received; the camera answers the requester
//   re-addressed    "BC" to the platform daemon, "CD" to the Wi-Fi manager
//                   (category 12); "et" asks the platform daemon for an
//                   internet test and answers {0}
//   camera's answer "SH" (categories 3, 7, 11): the shutter state is stored
//                   in "shutter" of "Dynamic Wireless State" and written
//                   into the answer's second byte on its way on
//
// Handlers have the router's signature (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int KQgetWT(uint8_t* msg, int len, int cap, int row);
int KQgetWP(uint8_t* msg, int len, int cap, int row);
int KQgetSD(uint8_t* msg, int len, int cap, int row);
int KQgetPF(uint8_t* msg, int len, int cap, int row);
int KQsetWP(uint8_t* msg, int len, int cap, int row);
int KQsetRS(uint8_t* msg, int len, int cap, int row);
int KQsetNO(uint8_t* msg, int len, int cap, int row);
int KQsetIC(uint8_t* msg, int len, int cap, int row);
int KQgetVS(uint8_t* msg, int len, int cap, int row);
int KQgetPW(uint8_t* msg, int len, int cap, int row);
int KQgetWE(uint8_t* msg, int len, int cap, int row);
int KQgetWM(uint8_t* msg, int len, int cap, int row);
int KQgetPZ(uint8_t* msg, int len, int cap, int row);
int KQsetOF(uint8_t* msg, int len, int cap, int row);
int KQsetCP(uint8_t* msg, int len, int cap, int row);
int KQgetSH(uint8_t* msg, int len, int cap, int row);
int KQgetEV(uint8_t* msg, int len, int cap, int row);
int KQsetEV(uint8_t* msg, int len, int cap, int row);
int KQsetSH1(uint8_t* msg, int len, int cap, int row);
int KQsetOO1(uint8_t* msg, int len, int cap, int row);
int KQsetPW1(uint8_t* msg, int len, int cap, int row);
int KQgetLC1(uint8_t* msg, int len, int cap, int row);
int KQfwdBC(uint8_t* msg, int len, int cap, int row);
int KQfwdCD(uint8_t* msg, int len, int cap, int row);
int KQgetET(uint8_t* msg, int len, int cap, int row);
int KQsetSH2(uint8_t* msg, int len, int cap, int row);

// One-to-one spoof countdown of the remote control: 5 after an "OO" with a
// non-zero argument, 0 after "OO" 0; the camera status relay counts it down.
int oo_spoof_count();
void set_oo_spoof_count(int count);

// Configuration setters by section name (CONF_USER ...): the text "1", or
// the text held in reply_buf (NUL-terminated within it). 1 when the item
// changed (and is marked for saving), 0 when it already held the text, -1
// for an unknown section.
int conf_set_one(const char* section, const char* name);
int conf_set_from_reply_buf(const char* section, const char* name);
