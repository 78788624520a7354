#include <gtest/gtest.h>

#include <vector>

#include "bleDevice.h"
#include "fakeEnv.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Sends a whole message through a connection's command stream and returns
// the response bytes (empty when there is none).
struct CommandRun {
  Bytes response;
  int code = 0;
  bool ready = false;
};

CommandRun runCommand(FakeEnv& env, BleNotificationClient& client, const Bytes& message) {
  CommandRun r;
  uint8_t out[1500];
  bleSplitMessage(message.data(), int(message.size()), bleResponseHeader(int(message.size())),
                  [&](const uint8_t* p, int n) {
                    uint16_t length = sizeof out;
                    r.ready = client.handleCommandPacket(env, p, n, out, length, r.code);
                    r.response = r.ready ? Bytes(out, out + length) : Bytes{};
                    return true;
                  });
  return r;
}

Bytes le32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
}  // namespace

TEST(BleResultCode, Mapping) {
  const int cases[][2] = {{0, 0}, {-3, 2}, {1, 1}, {12, 12}, {13, 1}, {-1, 1}, {-104, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(c[1], toBleResultCode(c[0]));
  }
}

TEST(BleCommand, ControlCommands) {
  struct Case {
    const char* name;
    Bytes message;
    uint8_t caller;
    Bytes response;
    int control;  // -1: no control command
    Bytes param;
  };
  const Case cases[] = {
      {"shutter", {0x01, 0x01, 0x01}, 13, {0x01, 0x00}, 3, {1}},
      {"shutter without value", {0x01}, 13, {0x01, 0x02}, -1, {}},
      {"mode", {0x02, 0x01, 0x01}, 13, {0x02, 0x00}, 4, le32(1)},
      {"voice mode", {0x02, 0x01, 0x01}, 10, {0x02, 0x00}, 58, le32(1)},
      {"voice mode and sub mode", {0x03, 0x01, 0x00, 0x01, 0x01}, 10, {0x03, 0x00}, 58, {255}},
      {"voice burst", {0x03, 0x01, 0x02, 0x01, 0x00}, 10, {0x03, 0x00}, 58, {19}},
      {"power", {0x04}, 13, {0x04, 0x00}, 34, {}},
      {"power with a parameter", {0x04, 0x01, 0x00}, 13, {0x04, 0x02}, -1, {}},
      {"rejected id", {0x06}, 13, {0x06, 0x02}, -1, {}},
      {"date", {0x0D, 0x07, 0x07, 0xE9, 1, 2, 3, 4, 5}, 13, {0x0D, 0x00}, 6, {0x07, 0xE9, 1, 2, 3, 4, 5}},
      {"date of six bytes", {0x0D, 0x06, 0x07, 0xE9, 1, 2, 3, 4}, 13, {0x0D, 0x02}, -1, {}},
      {"locate", {0x16, 0x01, 0x01}, 13, {0x16, 0x00}, 36, {1}},
      {"ap control", {0x17, 0x01, 0x02}, 13, {0x17, 0x00}, 16, le32(2)},
      {"tag", {0x18}, 13, {0x18, 0x00}, 7, {}},
      {"voice tag", {0x26}, 13, {0x26, 0x00}, 57, {}},
      {"unknown id", {0x09}, 13, {0x09, 0x02}, -1, {}},
      {"id 0", {0x00}, 13, {0x00, 0x02}, -1, {}},
      {"id above 241", {0xF2}, 13, {0xF2, 0x02}, -1, {}},
      {"parameter past the end", {0x01, 0x05, 0x01}, 13, {0x01, 0x02}, -1, {}},
      {"settings version", {0x3A}, 13, {0x3A, 0x00, 0x03, '1', '.', '5'}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    BleNotificationClient client(1, 1, c.caller);
    CommandRun r = runCommand(env, client, c.message);
    EXPECT_TRUE(r.ready);
    EXPECT_EQ(c.response, r.response);
    if (c.control < 0) {
      EXPECT_TRUE(env.calls.empty());
    } else {
      ASSERT_EQ(1u, env.calls.size());
      EXPECT_EQ(c.control, env.calls[0].command);
      EXPECT_EQ(c.param, env.calls[0].param);
    }
  }
}

TEST(BleCommand, ResultsAndReplies) {
  FakeEnv env;
  BleNotificationClient client(1, 1, 12);
  env.controlResult = -1;
  EXPECT_EQ((Bytes{0x01, 0x01}), runCommand(env, client, {0x01, 0x01, 0x01}).response);
  // Every command writes the caller kind as the analytics source.
  ASSERT_FALSE(env.csiWrites.empty());
  EXPECT_EQ((Bytes{92, 12}), env.csiWrites[0]);

  env.controlResult = 0;
  env.reply.assign(353, 0);
  for (int i = 0; i < 8; ++i)
    env.reply[size_t(150 + i)] = uint8_t(0x10 + i);
  EXPECT_EQ((Bytes{0x0E, 0x00, 0x08, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}),
            runCommand(env, client, {0x0E}).response);

  Bytes info = runCommand(env, client, {0x3C}).response;
  Bytes want = {0x3C, 0x00, 0x04, 0,   0, 0,   19,  3,   'Q', 'V', '9', 1, 'B', 2,
                'F',  '1',  1,    'S', 3, 'c', 'a', 'm', 2,   'a', 'a', 1, 1};
  EXPECT_EQ(want, info);

  // The settings file is sent later: no response of its own; without a
  // free slot the answer is {59, 1}.
  CommandRun file = runCommand(env, client, {0x3B});
  EXPECT_FALSE(file.ready);
  EXPECT_EQ(1, env.transfers);
  env.slotFree = false;
  EXPECT_EQ((Bytes{0x3B, 0x01}), runCommand(env, client, {0x3B}).response);
  // A transfer that cannot start (the file is missing) has no response
  // either.
  env.slotFree = true;
  env.transferStarts = false;
  CommandRun missing = runCommand(env, client, {0x3B});
  EXPECT_FALSE(missing.ready);
  EXPECT_TRUE(missing.response.empty());
  EXPECT_EQ(2, env.transfers);
}

TEST(BleCommand, LongMessagesAndStrayPackets) {
  FakeEnv env;
  BleNotificationClient client(1, 1, 13);
  // A date command cut into two packets.
  Bytes date = {0x0D, 0x07, 0x07, 0xE9, 1, 2, 3, 4, 5};
  Bytes padded = date;
  for (int i = 0; i < 12; ++i) {
    padded.push_back(0x00);  // empty parameters make it span two packets
  }
  CommandRun r = runCommand(env, client, padded);
  EXPECT_EQ((Bytes{0x0D, 0x02}), r.response);  // 13 parameters: count error
  // A stray continuation answers with the id of the last command started.
  uint8_t out[1500];
  uint16_t length = sizeof out;
  int code = 0;
  const uint8_t stray[] = {0x80, 1, 2};
  EXPECT_TRUE(client.handleCommandPacket(env, stray, sizeof stray, out, length, code));
  EXPECT_EQ(-3, code);
  EXPECT_EQ((Bytes{0x0D, 0x02}), Bytes(out, out + length));
}

TEST(BleCommand, ProtobufCommands) {
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;
    Bytes csiWrite;  // the write after the analytics source; empty: none
    int control;     // -1: none
    uint32_t shutter = 1;
  };
  const Case cases[] = {
      {"shutter on", {0xF0, 0x01, 0x08, 0x01}, {0xF0, 0x81, 0x08, 0x01}, {}, 3},
      {"unknown low id", {0xF0, 0x02}, {0xF0, 0x02}, {}, -1},
      {"clear new media", {0xF1, 0x7C}, {0xF1, 0xFC, 0x08, 0x01}, {128, 0}, -1},
      {"notify event", {0xF1, 0x7D, 0x08, 0x02}, {0xF1, 0xFD, 0x08, 0x01}, {30, 2, 0, 0, 0}, -1},
      {"client info", {0xF1, 0x7E}, {0xF1, 0xFE, 0x08, 0x01}, {87, 0x76, 0x10, 0xFF, 0xFF}, -1},
      {"setup mode", {0xF1, 0x7F}, {0xF1, 0xFF, 0x08, 0x01}, {}, -1},
      {"unknown high id", {0xF1, 0x80}, {0xF1, 0x02}, {}, -1},
      // A payload without a field (required ones too) runs with the
      // field's default.
      {"shutter without its field", {0xF0, 0x01}, {0xF0, 0x81, 0x08, 0x01}, {}, 3, 0},
      {"notify event without its field", {0xF1, 0x7D}, {0xF1, 0xFD, 0x08, 0x01}, {30, 0, 0, 0, 0}, -1},
      // A payload that is not well-formed is answered ill-formed; nothing
      // runs (a varint cut after 0x81 would otherwise read as shutter on).
      {"shutter cut short", {0xF0, 0x01, 0x08}, {0xF0, 0x81, 0x08, 0x02}, {}, -1},
      {"shutter cut inside its value", {0xF0, 0x01, 0x08, 0x81}, {0xF0, 0x81, 0x08, 0x02}, {}, -1},
      {"clear new media, broken", {0xF1, 0x7C, 0x0A, 0x05}, {0xF1, 0xFC, 0x08, 0x02}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    BleNotificationClient client(1, 1, 13);
    EXPECT_EQ(c.answer, runCommand(env, client, c.message).response);
    ASSERT_GE(env.csiWrites.size(), 1u);
    if (c.csiWrite.empty()) {
      EXPECT_EQ(1u, env.csiWrites.size());
    } else {
      ASSERT_EQ(2u, env.csiWrites.size());
      EXPECT_EQ(c.csiWrite, env.csiWrites[1]);
    }
    if (c.control < 0) {
      EXPECT_TRUE(env.calls.empty());
    } else {
      ASSERT_EQ(1u, env.calls.size());
      EXPECT_EQ(c.control, env.calls[0].command);
      EXPECT_EQ(le32(c.shutter), env.calls[0].param);
    }
  }
}

TEST(BleCommand, ProtobufPayloadKeepsItsLowByteOfLength) {
  FakeEnv env;
  BleNotificationClient client(1, 1, 13);
  Bytes message = {0xF0, 0x05};
  message.resize(302, 0xAB);  // 300 payload bytes: 44 are kept
  runCommand(env, client, message);
  uint8_t out[1500];
  uint16_t length = sizeof out;
  int code = 0;
  // The kept size shows in the answer to a stray packet: the id is still 240.
  const uint8_t stray[] = {0x80, 0};
  EXPECT_TRUE(client.handleCommandPacket(env, stray, sizeof stray, out, length, code));
  EXPECT_EQ((Bytes{0xF0, 0x02}), Bytes(out, out + length));
}
