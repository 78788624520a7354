/*
 * Runs settings messages through a notification client against a fake environment that records
 * control calls, csiWrites and restarts. Each case gets a new FakeEnv and a new client, so what is
 * recorded belongs to that case alone. Plain settings lead to a control call, protobuf ones to
 * csiWrites and sometimes a restart, and the tests compare the answer as well as these side
 * effects.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bleDevice.h"
#include "fakeEnv.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Expected parameter of a control call: the setting id and its value, each widened to 32 bits.
// Setting 5 to 3 gives 05 00 00 00 03 00 00 00 on a little-endian host.
Bytes le32s(uint32_t a, uint32_t b) {
  Bytes out(8);
  std::memcpy(out.data(), &a, 4);
  std::memcpy(out.data() + 4, &b, 4);
  return out;
}
}  // namespace

TEST(BleSettings, SetsOneSettingPerMessage) {
  struct Case {
    const char* name;
    Bytes message;
    int controlResult;
    Bytes answer;
    Bytes param;  // empty: nothing sent
  };
  // A plain message is id, length, value, with the value big-endian: 0E 11 is 14 x 256 + 17 =
  // 3601. The second answer byte follows the control result: 0 gives 0, -1 gives 1 and -3 gives 2.
  // It is also 2 when a plain message is refused before any control call.
  const Case cases[] = {
      {"setting 5 to 3", {0x05, 0x01, 0x03}, 0, {0x05, 0x00}, le32s(5, 3)},
      {"setting 100", {0x64, 0x01, 0x00}, 0, {0x64, 0x02}, {}},
      {"four-byte value", {0x20, 0x04, 0x00, 0x00, 0x0E, 0x11}, 0, {0x20, 0x00}, le32s(32, 3601)},
      {"only the first setting", {0x05, 0x01, 0x03, 0x06, 0x01, 0x02}, 0, {0x05, 0x00}, le32s(5, 3)},
      {"empty value", {0x05, 0x00}, 0, {0x05, 0x00}, le32s(5, 0)},
      {"refused by the camera", {0x05, 0x01, 0x09}, -3, {0x05, 0x02}, le32s(5, 9)},
      {"control daemon unreachable", {0x05, 0x01, 0x09}, -1, {0x05, 0x01}, le32s(5, 9)},
      {"no length byte", {0x05}, 0, {0x05, 0x02}, {}},
      {"value past the message", {0x05, 0x04, 0x01}, 0, {0x05, 0x02}, {}},
      {"protobuf setting", {0xF3, 0x72}, 0, {0x00, 0x01}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    env.controlResult = c.controlResult;
    BleNotificationClient client(1, 1, 11);
    uint8_t out[1500];
    uint16_t length = sizeof out;
    int code = 0;
    // The packet starts with the length of the message, so 05 01 03 goes in as 03 05 01 03.
    Bytes packet = {uint8_t(c.message.size())};
    packet.insert(packet.end(), c.message.begin(), c.message.end());
    // length goes in as the room in out and comes back as the answer's size. A refused or
    // malformed message still returns true, with the error in the answer.
    EXPECT_TRUE(client.handleSettingsPacket(env, packet.data(), int(packet.size()), out, length, code));
    EXPECT_EQ(c.answer, Bytes(out, out + length));
    if (c.param.empty()) {
      EXPECT_TRUE(env.calls.empty());
    } else {
      ASSERT_EQ(1u, env.calls.size());
      EXPECT_EQ(29, env.calls[0].command);
      EXPECT_EQ(c.param, env.calls[0].param);
    }
    if (!c.param.empty() || c.message[0] == 0x64) {  // executed: the caller kind was recorded
      ASSERT_FALSE(env.csiWrites.empty());
      // 11 is the third constructor argument of the client.
      EXPECT_EQ((Bytes{92, 11}), env.csiWrites[0]);
    }
  }
}

TEST(BleSettings, ProtobufSettings) {
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;
    std::vector<Bytes> csiWrites;  // after the analytics source
    int restarts;
  };
  // For a known id the answer repeats the second byte with its high bit set (0x7F gives 0xFF),
  // then field 1 with 1 for done or 2 for ill-formed. In the second case 0A 02 is field 1 with two
  // bytes and 10 00 is field 2 with value 0; each leads to its own write under 104. With field 2
  // set to 1 nothing is written.
  const Case cases[] = {
      {"association, empty", {0xF3, 0x7F}, {0xF3, 0xFF, 0x08, 0x01}, {}, 0},
      {"association, user and clear",
       {0xF3, 0x7F, 0x0A, 0x02, 'u', '1', 0x10, 0x00},
       {0xF3, 0xFF, 0x08, 0x01},
       {{104, 'u', '1'}, {104, 0}},
       0},
      {"association, associated", {0xF3, 0x7F, 0x10, 0x01}, {0xF3, 0xFF, 0x08, 0x01}, {}, 0},
      {"auth code",
       {0xF3, 0x7E, 0x0A, 0x03, 'a', 'b', 'c'},
       {0xF3, 0xFE, 0x08, 0x01},
       {{107, 'a', 'b', 'c'}},
       1},
      {"server", {0xF3, 0x7C, 0x08, 0x02}, {0xF3, 0xFC, 0x08, 0x01}, {{124, 2, 0, 0, 0}}, 0},
      {"enable", {0xF3, 0x7D, 0x08, 0x01}, {0xF3, 0xFD, 0x08, 0x01}, {{108, 1, 0, 0, 0}}, 0},
      {"unknown id", {0xF3, 0x72}, {0x00, 0x01}, {}, 0},
      // A payload without a field (required ones too) runs with the
      // field's default.
      {"server without its field", {0xF3, 0x7C}, {0xF3, 0xFC, 0x08, 0x01}, {{124, 0, 0, 0, 0}}, 0},
      {"auth code without its field", {0xF3, 0x7E}, {0xF3, 0xFE, 0x08, 0x01}, {{107}}, 1},
      // A payload that is not well-formed (a field cut short) is answered
      // ill-formed and stores nothing; the device manager restarts first.
      {"server cut short", {0xF3, 0x7C, 0x08}, {0xF3, 0xFC, 0x08, 0x02}, {}, 0},
      {"enable cut short", {0xF3, 0x7D, 0x08}, {0xF3, 0xFD, 0x08, 0x02}, {}, 0},
      {"auth code cut short", {0xF3, 0x7E, 0x0A, 0x05, 'a'}, {0xF3, 0xFE, 0x08, 0x02}, {}, 1},
      {"association cut short", {0xF3, 0x7F, 0x0A, 0x09, 'u'}, {0xF3, 0xFF, 0x08, 0x02}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    BleNotificationClient client(1, 1, 11);
    uint8_t out[1500];
    uint16_t length = sizeof out;
    int code = 0;
    Bytes packet = {uint8_t(c.message.size())};
    packet.insert(packet.end(), c.message.begin(), c.message.end());
    EXPECT_TRUE(client.handleSettingsPacket(env, packet.data(), int(packet.size()), out, length, code));
    EXPECT_EQ(c.answer, Bytes(out, out + length));
    ASSERT_FALSE(env.csiWrites.empty());
    EXPECT_EQ(c.csiWrites, std::vector<Bytes>(env.csiWrites.begin() + 1, env.csiWrites.end()));
    EXPECT_EQ(c.restarts, env.restarts);
    if (c.restarts > 0) {
      // The device manager restarts before the code is stored: only the
      // analytics source was written before it.
      EXPECT_EQ(1u, env.writesAtRestart);
    }
  }
}
