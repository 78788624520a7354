// Camera-side commands of the daemons (category 4) and of the Wi-Fi remote
// control (category 8) on their way to the camera ("/to_camera"), and the
// camera's answers to the remote control (category 9). Every handler logs
// what passes and returns MSG_FORWARD: the router sends the message on to
// its TLV_DST; the network manager never answers these codes itself.
//
//   "CM"  camera mode, logged by name          category 4, 8
//   "SH"  shutter byte, logged                 category 4, 8
//   "cf"  the remote control's identity        category 8
//   any other two-letter camera command        category 4, 8 (CAfwdCMD)
//   "st" answer: byte 5 cleared; while the one-to-one spoof count runs, the
//                four answers after the first report one-to-one (byte 3)
//   "cf" answer: the update action (byte 9) cleared
//   "cv" answer: a first-generation remote control ("rcversion" 1) never
//                sees a capability id (byte 2) above 1
// Bytes an answer does not hold are neither read nor written.
//
// Handlers have the router's signature (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int CAfwdCM(uint8_t* msg, int len, int cap, int row);
int CAfwdSH(uint8_t* msg, int len, int cap, int row);
int CAfwdCF(uint8_t* msg, int len, int cap, int row);
int CAfwdCMD(uint8_t* msg, int len, int cap, int row);
int CAfwdSTr(uint8_t* msg, int len, int cap, int row);
int CArspCF(uint8_t* msg, int len, int cap, int row);
int CAfwdCV(uint8_t* msg, int len, int cap, int row);
