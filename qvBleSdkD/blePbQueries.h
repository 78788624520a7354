// The protobuf queries (query byte 0xF5): offload state, upload sticky
// error, any CSI value, association, client id and upload status. The
// answer is {0xF5, id | 0x80, serialized reply}.
#pragma once

#include <cstdint>

#include "bleMessageEnv.h"

class BleNotificationClient;

// 0 with the answer in out; -3 for an unknown protobuf id; -1 when the
// answer would be 400 bytes or more (nothing written).
int executePbQuery(BleMessageEnv& env, BleNotificationClient& client, uint8_t protobufId,
                   const uint8_t* payload, int payloadLength, uint8_t* out, uint16_t& length);

// Whether a CSI key holds text, and whether it holds a secret that is never
// handed to a BLE peer (keys 0 to 132).
bool csiKeyIsString(int key);
bool csiKeyIsSecret(int key);
