// The wire side of the CSI library stand-in: the requests it sends to the
// network manager's store and the reading of the answers. Internal to the
// library; the tests reach it through this header.
//
// Request (category 18 to "/to_qvnet"):
//   TLV_CMD "ci" or "CI", TLV_CMDARG (u8 key, or the record {u8 key, u32
//   little-endian length, value}), TLV_CONTEXT u16 big-endian sequence
//   number, TLV_SRC the caller's reply mailbox, TLV_DST "/to_qvnet", end.
// The store answers by turning the request around and appending TLV_RSPARG:
//   "ci": {0, record} or {0}/{1} without a record; "CI": {0} stored, {1} not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace csiclient {

constexpr int kMsgMax = 1500;
constexpr uint32_t kValueMax = 1495;

enum Result : int {
  kOk = 0,
  kRefused = 1,      // the store answered that it keeps no such value
  kBadArgument = 2,  // null buffer, key above 255, value too long
  kNoStore = 3,      // "/to_qvnet" does not exist or is full
  kNoAnswer = 4,     // no matching answer in time
  kBadAnswer = 5,    // an answer that does not parse
};

// True for the keys whose values are texts in the camera's CSI catalogue.
bool IsTextKey(uint32_t key);

// Builds a request into out (kMsgMax bytes); returns its length or 0.
int BuildGet(uint8_t* out, uint8_t key, uint16_t seq, const char* reply_mbox);
int BuildSet(uint8_t* out, uint8_t key, const void* value, uint32_t len, uint16_t seq,
             const char* reply_mbox);

// An answer: the command, the sequence number and TLV_RSPARG, after a walk
// that never leaves the received bytes.
struct Answer {
  char cmd[3];
  int seq;  // -1 without a 2-byte context
  const uint8_t* rsp;
  int rsp_len;  // -1 without TLV_RSPARG
};
bool ParseAnswer(const uint8_t* msg, int len, Answer* out);

// The value of a "ci" answer for `key` into buf: texts lose their NUL,
// numbers shorter than 4 bytes are zero-filled to 4 when the buffer holds 4,
// a longer value is cut to `size`. Returns kOk, kRefused or kBadAnswer.
int ReadValue(const Answer& answer, uint32_t key, uint32_t size, uint32_t* len, void* buf);

}  // namespace csiclient
