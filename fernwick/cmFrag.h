// Camera-management messages on the GATT streams above 20: cutting one
// message into packets of at most a given size, and joining packets back
// into one message. Both work on caller-owned buffers and never allocate.
//
// Every packet starts with the BLE packet header byte: bit 7 clear in a
// start packet, whose bits 6-5 select a 5-bit length (header 1 byte) or a
// 13-bit length (bits 4-0 high, next byte low; header 2 bytes); bit 7 set in
// a continuation packet, whose bits 4-0 count continuation packets from 0,
// modulo 32. The length counts the bytes after the header.
#pragma once

#include <cstdint>

constexpr int CMS_PACKET_SIZE = 20;   // GATT packet of the router
constexpr int CMS_REASM_SIZE = 1493;  // reassembly buffer of the router

// Splitting one message.
struct CMSFragmentStruct {
  const uint8_t* source = nullptr;
  uint8_t* output = nullptr;
  const uint8_t* cursor = nullptr;
  int remaining = 0;  // payload bytes still to send
  int counter = -1;   // -1 before the first packet, then packets sent - 1
  int packet_size = 0;
  int header_len = 0;
};

// The failures of init_CMSFragmentStruct.
constexpr int CMS_ERR_NO_STRUCT = -1;
constexpr int CMS_ERR_NO_MESSAGE = -2;
constexpr int CMS_ERR_NO_OUTPUT = -3;
constexpr int CMS_ERR_CONTINUATION = -4;    // the message starts with a continuation header
constexpr int CMS_ERR_NOT_ONE_PACKET = -9;  // a 5-bit message that does not fit one packet
constexpr int CMS_ERR_SHORT_MESSAGE = -10;  // the header announces more bytes than msg_len holds
constexpr int CMS_ERR_PACKET_SIZE = -40;    // packet size too small for the header
constexpr int CMS_ERR_LENGTH_FORM = -100;   // a length form 10 or 11

// Prepares splitting of `message` (msg_len bytes available, header first)
// into `output` (at least packet_size bytes). 0, or a CMS_ERR_ code.
int init_CMSFragmentStruct(CMSFragmentStruct* frag, const uint8_t* message, int msg_len, uint8_t* output,
                           int packet_size);
// The output buffer holding the next packet and its length; null with
// length 0 when the message is done, null with -1 without a struct.
uint8_t* CMSFragmentStruct_GetNextFragment(CMSFragmentStruct* frag, int* length);

// Joining packets; one assembler may be fed by several links in turn: a new
// start packet drops a partial message.
struct CMSAssembler {
  uint8_t* buffer = nullptr;
  uint8_t* cursor = nullptr;
  int remaining = -1;  // bytes still expected, -1 when idle
  int expected = -1;   // counter after the last continuation taken
  int capacity = 0;
};

// 0, or -1 for a null buffer or a capacity of 4 or less.
int cms_assembler_init(CMSAssembler* as, uint8_t* buffer, int capacity);
void cms_assembler_reset(CMSAssembler* as);
// Takes one packet. Returns the buffer when a message is complete (*result
// its length), else null with *result 0 (more needed) or an error: -1 bad
// argument or a packet too short for its header, -2 a continuation while
// idle, -3 a message longer than the capacity, -5 an empty continuation or
// one longer than the bytes still expected. A start packet of length form
// 10 or 11 is ignored (*result untouched).
uint8_t* cms_assembler_join(CMSAssembler* as, const uint8_t* packet, int length, int* result);
