// What the three files of the BLE unit share: its log path, the shared
// buffer and the sequence that issues one command.
#pragma once

#include <cstdint>
#include <string>

#include "command_ble.h"
#include "qvLog.h"

// Every line of the unit names the source "command_ble".
#define BLE_LOG(level, ...)                                              \
  do {                                                                   \
    if (g_logLevel >= static_cast<uint32_t>(level))                      \
      qvUtilKlogMsgLevel((level), __LINE__, "command_ble", __VA_ARGS__); \
  } while (0)

// The shared buffer of BLE_MSG_MAX bytes: request, reply and reply data.
unsigned char* ble_buffer();

// Builds the command ("BL", "PD" or "PX") with the argument, serialises it
// into the shared buffer and exchanges it; the reply (or the request, after
// a failed send) is then in the shared buffer with its length in
// *replyLength. Returns the exchange's result, which callers leave to the
// reply check.
int ble_issue(const char* code, const uint8_t* arg, unsigned short length, int* replyLength);
// Issues and checks the status byte: 0 or -1.
int ble_issue_status(const char* code, const uint8_t* arg, unsigned short length);
// Issues and checks the reply as data copied to the start of the shared
// buffer: 0 with *dataLength set, or -1.
int ble_issue_data(const char* code, const uint8_t* arg, unsigned short length, int* dataLength);

// The query text of a row, "" when there is none.
inline const char* ble_params(const char* params) {
  return params != nullptr ? params : "";
}

// Copies an answer into the row's answer buffer, cut to its size and
// NUL-terminated. 0; -1 ("Not enough room in buffer for response") when the
// text needs the whole buffer or more. Nothing is written without a buffer.
int ble_write_answer(const std::string& text, void* out, unsigned short outSize);
