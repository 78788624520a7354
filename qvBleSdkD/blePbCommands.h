// The protobuf-encoded commands (command ids 240, 241) and settings (0xF3):
// each parses its request with the generated classes, acts through the
// daemon's environment and answers with a serialized generic.ResponseGeneric
// behind the two header bytes {feature byte, protobuf id | 0x80}.
#pragma once

#include <array>
#include <cstdint>

#include "bleMessageEnv.h"

// 0 with the answer in out; -3 (commands) or -1 (settings) for an unknown
// protobuf id, out untouched.
int executePbCommand(BleMessageEnv& env, uint8_t commandId, uint8_t protobufId, const uint8_t* payload,
                     int payloadLength, uint8_t* out, uint16_t& length);
int executePbSetting(BleMessageEnv& env, uint8_t protobufId, const uint8_t* payload, int payloadLength,
                     uint8_t* out, uint16_t& length);

// The first five bytes of a phone's protobuf request (zero beyond its
// length) as the "pb={...}" lines show them: masked as the one mask masks a
// request of this feature byte and protobuf id (qvSecret.h).
std::array<uint8_t, 5> pbLogHead(int feature, int protobufId, const uint8_t* payload, int payloadLength);
