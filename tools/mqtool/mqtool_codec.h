// Text forms of TLV messages for the mailbox tool: element lists given on a
// command line become message bytes, and message bytes become one line.
//
// Element:  NAME=VALUE, NAME a type name (CMD, ARG or CMDARG, SRC, DST,
//           RSPARG, CONTEXT, VOID, RSP, EE, MODES, APSSID ..., with or
//           without "TLV_"), a number (66, 0x42) or one letter ('B');
//           CAT=N sets the category of the header.
// Value:    hex:0102 (bytes), text:abc or plain abc (characters, without
//           NUL), "abc" (quotes dropped), or empty.
// Line:     len=42 total=42 cat=16 valid=0 CMD="PS" CMDARG=hex: SRC="/to_qvnet"
//           DST="/to_pla" EE raw=002a0010...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mqtool {

struct Element {
  int type;
  std::vector<uint8_t> value;
};

struct MessageSpec {
  int category = 0;
  std::vector<Element> elements;
};

// Type of a name, number or letter; -1 when unknown.
int parseType(const std::string& name);
// Name of a type ("CMD"), or "0x%02X".
std::string typeName(int type);
// Bytes of a value; false with a reason in err.
bool parseValue(const std::string& text, std::vector<uint8_t>* out, std::string* err);
// Bytes of hex digits (blanks and colons allowed between bytes).
bool parseHex(const std::string& text, std::vector<uint8_t>* out);
// Adds one NAME=VALUE word to the message; false with a reason in err.
bool addWord(const std::string& word, MessageSpec* message, std::string* err);
// Message bytes of a message, with the end marker appended unless the message has
// one or addEnd is false. False with a reason when an element is refused
// (too large, empty SRC or DST).
bool buildMessage(const MessageSpec& message, bool addEnd, std::vector<uint8_t>* out, std::string* err);
// One line describing received bytes (valid or not).
std::string describe(const uint8_t* buf, int len);
std::string hexString(const uint8_t* data, size_t len);

}  // namespace mqtool
