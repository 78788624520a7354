// Pairing completion and power sequences with the network manager played in
// memory by the responder's router mode (testbed/blepeer): the exact "KX",
// "SP" and "RP" messages, the phone name in CSI, the base64 and size limits,
// the generic answer's mapping, and nothing sent for a bad request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "blepeer.h"
#include "command_wifi_pair.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvtest/csi_double.h"

namespace {

using Bytes = std::vector<uint8_t>;

blepeer::Peer* s_peer = nullptr;
std::vector<Bytes> s_requests;
std::vector<std::string> s_sources;

// Completes the message as the common library does (TLV_SRC, TLV_DST,
// TLV_EE), hands it to the peer and puts its answer into io.
int memoryExchange(qvmsg_iobuf* io, const char* from, const char* to, const char*, int) {
  io->len += sntlv_add_bin(io->buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(from)), from);
  io->len += sntlv_add_bin(io->buf, QVMSG_MAX, TLV_DST, static_cast<int>(std::strlen(to)), to);
  io->len += sntlv_add_dat(io->buf, QVMSG_MAX, TLV_EE, 0, 0);
  s_requests.emplace_back(io->buf, io->buf + io->len);
  s_sources.emplace_back(from);
  const auto out = s_peer->Receive(io->buf, static_cast<int>(io->len));
  if (out.empty()) {
    io->len = 0;
    return -1;
  }
  std::copy(out[0].bytes.begin(), out[0].bytes.end(), io->buf);
  io->len = static_cast<uint32_t>(out[0].bytes.size());
  return static_cast<int>(io->len);
}

Bytes argOf(const Bytes& request) {
  const uint8_t* arg = tlv_find(request.data(), TLV_CMDARG);
  return arg == nullptr ? Bytes{0xee} : Bytes(tlv_elem_value(arg), tlv_elem_value(arg) + tlv_elem_len(arg));
}

std::string codeOf(const Bytes& request) {
  const uint8_t* cmd = tlv_find(request.data(), TLV_CMD);
  return cmd == nullptr ? "" : std::string(reinterpret_cast<const char*>(tlv_elem_value(cmd)), 2);
}

// {SECONDS, BLE_STA_AP, 30}, {MINUTES, OFF, 0} and its base64 text.
const Bytes kSequence = {0x0a, 0x06, 0x08, 0x04, 0x10, 0x01, 0x18, 0x1e,
                         0x0a, 0x06, 0x08, 0x01, 0x10, 0x04, 0x18, 0x00};
const char* kSequenceText = "CgYIBBABGB4KBggBEAQYAA==";
// {MINUTES, OFF, 0} alone.
const Bytes kShort = {0x0a, 0x06, 0x08, 0x01, 0x10, 0x04, 0x18, 0x00};
const char* kShortText = "CgYIARAEGAA%3D";

class WifiPair : public ::testing::Test {
 protected:
  void SetUp() override {
    s_peer = &peer_;
    s_requests.clear();
    s_sources.clear();
    wifi_pair_set_exchange(memoryExchange);
    csidouble::Reset();
  }
  void TearDown() override {
    wifi_pair_set_exchange(nullptr);
    s_peer = nullptr;
  }
  void Script(const std::string& text) {
    std::string output;
    ASSERT_TRUE(peer_.Script(text, &output)) << output;
  }
  std::vector<std::pair<std::string, Bytes>> Sent() {
    std::vector<std::pair<std::string, Bytes>> sent;
    for (const Bytes& r : s_requests) {
      sent.emplace_back(codeOf(r), argOf(r));
    }
    return sent;
  }

  blepeer::Peer peer_{true, true};
};

TEST(Base64, Groups) {
  const struct {
    const char* text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"", true, {}},
      {"CAE=", true, {0x08, 0x01}},
      {"CAE", true, {0x08, 0x01}},  // a group may end after its third character
      {"CA==", true, {0x08}},
      {"CA=", true, {0x08}},
      {"/+/+", true, {0xff, 0xef, 0xfe}},
      {"C", false, {}},
      {"CA", false, {}},
      {"CA=x", false, {}},
      {"CA E", false, {}},
      {"C*E=", false, {}},
      {"CAE*", false, {}},
      {"CAE=CAE=", true, {0x08, 0x01, 0x08, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes out;
    EXPECT_EQ(qvhttp_base64_decode(c.text, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

TEST_F(WifiPair, PairCompleteSendsKxAndStoresTheName) {
  const struct {
    const char* params;
    int rc;
    Bytes kx;  // empty: nothing sent
    std::string name;
  } cases[] = {
      {"success=1", 0, {0x00, 0x01}, "Unknown"},
      {"success=0&deviceName=Ann%27s%20phone", 0, {0x02, 0x00}, "Ann's phone"},
      {"success= 7x&deviceName=a+b", 0, {0x00, 0x01}, "a b"},
      {"success=yes", -3, {}, ""},
      {"deviceName=x", -3, {}, ""},
      {"xsuccess=1", 0, {0x00, 0x01}, "Unknown"},  // the key is found inside a longer one
      // The decoded name is stored byte for byte, NULs too ("%0" without a
      // second digit is a NUL to the decoder, which takes the character
      // after the digit with it).
      {"success=1&deviceName=Ann%00", 0, {0x00, 0x01}, std::string("Ann\0", 4)},
      {"success=0&deviceName=Ann%0", 0, {0x02, 0x00}, std::string("Ann\0", 4)},
      {"success=1&deviceName=Ann%00x", 0, {0x00, 0x01}, std::string("Ann\0x", 5)},
      {"success=1&deviceName=%00Ann", 0, {0x00, 0x01}, std::string("\0Ann", 4)},
      {"success=1&deviceName=An%0nn", 0, {0x00, 0x01}, std::string("An\0n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    s_requests.clear();
    csidouble::Reset();
    EXPECT_EQ(handle_command_wireless_pair_complete(c.params, nullptr, 0), c.rc);
    if (c.kx.empty()) {
      EXPECT_TRUE(s_requests.empty());
      EXPECT_EQ(csidouble::Get(CSI_PHONE_NAME), "");
      continue;
    }
    ASSERT_EQ(s_requests.size(), 1u);
    EXPECT_EQ(Sent()[0], (std::pair<std::string, Bytes>{"KX", c.kx}));
    EXPECT_EQ(s_sources[0], "/to_kxpair" + std::to_string(getpid()));
    EXPECT_EQ(s_requests[0][3], 2);
    EXPECT_EQ(csidouble::Get(CSI_PHONE_NAME), c.name);
  }
}

TEST_F(WifiPair, PairCompleteNameLimitAndRefusals) {
  EXPECT_EQ(handle_command_wireless_pair_complete(("success=1&deviceName=" + std::string(1500, 'n')).c_str(),
                                                  nullptr, 0),
            0);
  EXPECT_EQ(csidouble::Get(CSI_PHONE_NAME), std::string(1400, 'n'));
  // What the limit cuts off is not stored.
  EXPECT_EQ(handle_command_wireless_pair_complete(
                ("success=1&deviceName=" + std::string(1400, 'm') + "%00x").c_str(), nullptr, 0),
            0);
  EXPECT_EQ(csidouble::Get(CSI_PHONE_NAME), std::string(1400, 'm'));
  // A failed store is only logged; a refusal or no answer fails.
  csidouble::FailSet(CSI_PHONE_NAME, 5);
  EXPECT_EQ(handle_command_wireless_pair_complete("success=1", nullptr, 0), 0);
  Script("answer KX 01");
  EXPECT_EQ(handle_command_wireless_pair_complete("success=1", nullptr, 0), -1);
  Script("clear\nfault KX none");
  EXPECT_EQ(handle_command_wireless_pair_complete("success=1", nullptr, 0), -1);
  Script("clear\nfault KX norsp");
  EXPECT_EQ(handle_command_wireless_pair_complete("success=1", nullptr, 0), -1);
}

TEST_F(WifiPair, SuspendResumeSendsBothSequences) {
  const std::string params = std::string("suspend=") + kSequenceText + "&resume=" + kShortText;
  ASSERT_EQ(handle_command_system_suspend_resume_state(params.c_str(), nullptr, 0), 0);
  EXPECT_EQ(Sent(), (std::vector<std::pair<std::string, Bytes>>{{"SP", kSequence}, {"RP", kShort}}));
  // The whole "SP" message as it leaves for "/to_qvnet".
  const std::string source = QVMBOX_KXPAIR_PREFIX + std::to_string(getpid());
  Bytes expected = {0x00, 0x00, 0x00,
                    0x02,  // length, 0, category 2
                    0x00, 0x00, 0x02,
                    0x41, 'S',  'P',  // TLV_CMD
                    0x00, 0x00, static_cast<uint8_t>(kSequence.size()),
                    0x42};  // TLV_CMDARG
  expected.insert(expected.end(), kSequence.begin(), kSequence.end());
  const Bytes srcHead = {0x00, 0x00, static_cast<uint8_t>(source.size()), 0x44};
  expected.insert(expected.end(), srcHead.begin(), srcHead.end());
  expected.insert(expected.end(), source.begin(), source.end());
  const Bytes tail = {0x00, 0x00, 0x09, 0x43, '/',  't',  'o',  '_', 'q',
                      'v',  'n',  'e',  't',  0x00, 0x00, 0x00, 0xee};
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected[1] = static_cast<uint8_t>(expected.size());
  EXPECT_EQ(s_requests[0], expected);
}

TEST_F(WifiPair, SuspendResumeRefusals) {
  const std::string ok = kSequenceText;
  const struct {
    std::string params;
    int rc;
    std::vector<std::string> sent;  // codes sent
  } cases[] = {
      // The suspend sequence is sent before resume= is looked at.
      {"suspend=" + ok, -3, {"SP"}},
      {"resume=" + ok, -3, {}},
      {"suspend=" + ok + "&resume=%%%", -3, {"SP"}},
      {"suspend=" + ok + "&resume=CA+E", -3, {"SP"}},  // a literal '+' decodes to a blank
      {"suspend=" + std::string(61, 'A') + "&resume=", -3, {}},
      {"suspend=" + std::string(28, 'A') + "&resume=", -3, {}},           // 21 bytes
      {"suspend=" + std::string(27, 'A') + "&resume=", 0, {"SP", "RP"}},  // 20 bytes
      {"suspend=&resume=", 0, {"SP", "RP"}},
      {"suspend=" + ok + "&resume=CgYI%2BAEQBBgA", 0, {"SP", "RP"}},  // %2B is a '+'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    s_requests.clear();
    EXPECT_EQ(handle_command_system_suspend_resume_state(c.params.c_str(), nullptr, 0), c.rc);
    std::vector<std::string> codes;
    for (const auto& s : Sent()) {
      codes.push_back(s.first);
    }
    EXPECT_EQ(codes, c.sent);
  }
  EXPECT_EQ(send_suspend_resume_sequence("", 0), 0);
  EXPECT_EQ(Sent().back(), (std::pair<std::string, Bytes>{"SP", {}}));
}

TEST_F(WifiPair, GenericAnswers) {
  const std::string params = std::string("suspend=") + kSequenceText + "&resume=" + kShortText;
  const struct {
    const char* script;
    int rc;
    size_t sent;
  } cases[] = {
      {"answer SP 0802", -1, 1},                           // RESULT_ILL_FORMED
      {"answer SP 0803", -1, 1}, {"answer SP 08", -1, 1},  // not decodable
      {"answer SP 00", -1, 1},   {"fault SP norsp", -1, 1}, {"fault SP none", -1, 1},
      {"answer RP 0804", -1, 2}, {"answer SP 0801", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    s_requests.clear();
    Script(std::string("clear\n") + c.script);
    EXPECT_EQ(handle_command_system_suspend_resume_state(params.c_str(), nullptr, 0), c.rc);
    EXPECT_EQ(s_requests.size(), c.sent);
  }
}

}  // namespace
