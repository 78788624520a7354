// What a phone sends reaches the daemon's log lines only through the one
// mask (its protobuf requests, whose first bytes the "pb={...}" lines show)
// and the one escape (its user id, a device's name and 4CC, metadata
// samples, a CSI text read for it): no line of its own, no raw control
// character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bleDevice.h"
#include "fakeEnv.h"
#include "qvLogSinks.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_log;
void keepLine(int, const char* text) {
  g_log += text;
  g_log += '\n';
}

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A protobuf text field {number, length, text}.
std::string pbText(int number, const std::string& text) {
  return std::string(1, char(number << 3 | 2)) + char(text.size()) + text;
}

// A message: its two first bytes, then the rest.
Bytes msg(uint8_t first, uint8_t second, const std::string& rest = "") {
  return bytes(std::string(1, char(first)) + char(second) + rest);
}

// A line feed, what would start a line of its own, a carriage return and
// an escape; escaped as the log shows it.
const std::string kForged = "u\nXL\r\x1b";
const std::string kEscaped = "u\\x0aXL\\x0d\\x1b";

class OutsideText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Queries are answered once the settings are known.
    ASSERT_TRUE(
        mapping_.loadText(R"({"version": 1.0, "modes": [{"settings": [{"id": 5, "display_name": "Fps"}]}],
      "status": {"groups": [{"fields": [{"id": 1, "name": "Bat"}]}]}})"));
    env_.map = &mapping_;
    g_log.clear();
    level_ = g_logLevel;
    g_logLevel = UTIL_LOG_TRACE;
    qvLogSetSyslogSink(keepLine);
  }
  void TearDown() override {
    qvLogSetSyslogSink(nullptr);
    g_logLevel = level_;
  }
  // One message of the phone in one packet (a 5-bit length first).
  using Handler = bool (BleNotificationClient::*)(BleMessageEnv&, const uint8_t*, int, uint8_t*, uint16_t&,
                                                  int&);
  void Send(Handler handler, const Bytes& message) {
    const Bytes packet =
        bytes(std::string(1, char(message.size())) + std::string(message.begin(), message.end()));
    uint8_t out[1500];
    uint16_t length = sizeof out;
    int code = 0;
    (client_.*handler)(env_, packet.data(), int(packet.size()), out, length, code);
  }
  void ExpectNoRawControl() {
    EXPECT_EQ(g_log.find("\nXL"), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\r'), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find('\x1b'), std::string::npos) << g_log;
  }

  SettingsStatusMapping mapping_{19};
  FakeEnv env_;
  BleNotificationClient client_{1, 1, 13};

 private:
  uint32_t level_ = 0;
};

// The "pb={...}" and "execute pb={...}" lines of commands, queries and
// settings show the first five bytes of the phone's request as the one mask
// leaves them: each request the daemon serves as it came, the auth code of
// the set-auth-code setting masked, and bytes that no request of the
// daemon explains (an unknown protobuf id, bytes where a request reads
// none) masked whole.
TEST_F(OutsideText, ProtobufRequestHeads) {
  const std::string code = pbText(1, "Zq7Au9xW");
  const std::string number = std::string("\x08\x01", 2);
  const std::string none;
  const std::string user = pbText(1, "user-1");
  const struct {
    const char* name;
    Handler handler;
    Bytes message;
    const char* head;       // the five bytes of both lines
    const char* execution;  // the name of the execution's line
  } cases[] = {
      {"shutter command", &BleNotificationClient::handleCommandPacket, msg(0xF0, 0x01, number),
       "08 01 00 00 00", "execute pb"},
      {"clear new media", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x7C, none),
       "00 00 00 00 00", "execute pb cmd high"},
      {"notify event", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x7D, "\x08\x02"),
       "08 02 00 00 00", "execute pb cmd high"},
      {"client info", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x7E, none), "00 00 00 00 00",
       "execute pb cmd high"},
      {"setup mode", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x7F, none), "00 00 00 00 00",
       "execute pb cmd high"},
      {"shutter setting", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x71, number),
       "08 01 00 00 00", "execute pb"},
      {"cloud server", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x7C, "\x08\x02"),
       "08 02 00 00 00", "execute pb"},
      {"cloud enable", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x7D, number),
       "08 01 00 00 00", "execute pb"},
      {"association state", &BleNotificationClient::handleSettingsPacket,
       msg(0xF3, 0x7F, user + std::string("\x10\x01", 2)), "0a 06 75 73 65", "execute pb"},
      {"shutter query", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x70, number), "08 01 00 00 00",
       "execute pb"},
      {"offload state", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x78, none), "00 00 00 00 00",
       "execute pb"},
      {"sticky error", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x7A, none), "00 00 00 00 00",
       "execute pb"},
      {"CSI value", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x7B, "\x08\x68"), "08 68 00 00 00",
       "execute pb"},
      {"association state query", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x7C, user),
       "0a 06 75 73 65", "execute pb"},
      {"client id", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x7D, none), "00 00 00 00 00",
       "execute pb"},
      {"upload status", &BleNotificationClient::handleQueryPacket,
       msg(0xF5, 0x7E, std::string("\x08\x01\x10\x02", 4)), "08 01 10 02 00", "execute pb"},
      // The auth code, masked in its field.
      {"auth code", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x7E, code), "0a 08 2a 2a 2a",
       "execute pb"},
      // A shorter request behind it shows zeros where the code lay.
      {"cloud enable after the auth code", &BleNotificationClient::handleSettingsPacket,
       msg(0xF3, 0x7D, number), "08 01 00 00 00", "execute pb"},
      // What no request of the daemon explains.
      {"unknown command", &BleNotificationClient::handleCommandPacket, msg(0xF0, 0x02, code),
       "2a 2a 2a 2a 2a", "execute pb"},
      {"unknown high command", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x80, code),
       "2a 2a 2a 2a 2a", "execute pb cmd high"},
      {"bytes of the client info", &BleNotificationClient::handleCommandPacket, msg(0xF1, 0x7E, code),
       "2a 2a 2a 2a 2a", "execute pb cmd high"},
      {"unknown setting", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x72, code),
       "2a 2a 2a 2a 2a", "execute pb"},
      {"auth code with the response bit", &BleNotificationClient::handleSettingsPacket, msg(0xF3, 0xFE, code),
       "2a 2a 2a 2a 2a", "execute pb"},
      {"unknown query", &BleNotificationClient::handleQueryPacket, msg(0xF5, 0x79, code), "2a 2a 2a 2a 2a",
       "execute pb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    Send(c.handler, c.message);
    const std::string head = std::string("={") + c.head + "} @";
    EXPECT_NE(g_log.find("UTIL_LOG_DEBUG:pb" + head), std::string::npos) << g_log;
    EXPECT_NE(g_log.find(std::string("UTIL_LOG_DEBUG:") + c.execution + head), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find("5a 71"), std::string::npos) << g_log;  // "Zq"
  }
}

TEST_F(OutsideText, UserIdAndCsiText) {
  env_.csi[104] = bytes(kForged);
  Send(&BleNotificationClient::handleSettingsPacket, msg(0xF3, 0x7F, pbText(1, kForged)));
  EXPECT_NE(g_log.find("AssociationState ZelkoUserId = " + kEscaped), std::string::npos) << g_log;
  Send(&BleNotificationClient::handleQueryPacket, msg(0xF5, 0x7C, pbText(1, kForged)));
  EXPECT_NE(g_log.find("PLXN_RequestGetAssociationState zelko_user_id = " + kEscaped), std::string::npos)
      << g_log;
  Send(&BleNotificationClient::handleQueryPacket, {0xF5, 0x7B, 0x08, 104});
  EXPECT_NE(g_log.find("key=104 string = " + kEscaped), std::string::npos) << g_log;
  ExpectNoRawControl();
}

// An external device's name, a 4CC and samples as its metadata messages
// carry them.
TEST_F(OutsideText, MetadataNameFourccAndSamples) {
  const auto send = [this](const Bytes& message) {
    const Bytes packet =
        bytes(std::string(1, char(message.size())) + std::string(message.begin(), message.end()));
    uint8_t out[1500];
    uint16_t length = sizeof out;
    int code = 0;
    client_.handleMetadataPacket(packet.data(), int(packet.size()), out, length, code);
  };
  send(msg(2, 1, kForged));
  EXPECT_NE(g_log.find("name = " + kEscaped), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("string device name = " + kEscaped), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("name=" + kEscaped + " bufferHdl="), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("MetadataStreamOpen " + kEscaped), std::string::npos) << g_log;
  // 4CC "\n\r\x1bZ": id 0, stream 0, type 'f', 12 bytes, 1 sample.
  send({3, '\n', '\r', 0x1b, 'Z', 0, 0, 'f', 12, 1, 0});
  EXPECT_NE(g_log.find("4CC=\\x0a\\x0d\\x1bZ ID=0"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("4CC=<\\x0a\\x0d\\x1bZ>"), std::string::npos) << g_log;
  send({1, 0, '\n', 'X', '\r', 0x1b, 0, 'Y', 1, 2, 3, 4, 5, 6});
  EXPECT_NE(g_log.find("d= \\x0a:X:\\x0d:\\x1b:\\x00:Y"), std::string::npos) << g_log;
  ExpectNoRawControl();
  client_.RemoveStreams();
}

}  // namespace
