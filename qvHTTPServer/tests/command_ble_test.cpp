// The BLE commands with the Bluetooth side played in memory by the
// responder's logic (testbed/blepeer): the exact request bytes, the reply
// checks, the device-address parser, the JSON answers and the paging of the
// lists, with list-id changes, wrong pages and outside bytes that lie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blepeer.h"
#include "command_ble.h"
#include "qvLog.h"
#include "qvMsg.h"
#include "qvTlv.h"
#include "qvtest/csi_double.h"

namespace {

using Bytes = std::vector<uint8_t>;

blepeer::Peer* s_peer = nullptr;
std::vector<Bytes> s_requests;

// The Bluetooth side in memory: every request is recorded and answered at
// once; an unanswered request looks like the 15-second time-out.
int memoryExchange(const unsigned char* request, int length, unsigned char* reply, int capacity,
                   int* replyLength) {
  s_requests.emplace_back(request, request + length);
  const auto out = s_peer->Receive(request, length);
  if (out.empty() || static_cast<int>(out[0].bytes.size()) > capacity) {
    *replyLength = 0;
    return -1;
  }
  std::copy(out[0].bytes.begin(), out[0].bytes.end(), reply);
  *replyLength = static_cast<int>(out[0].bytes.size());
  return 0;
}

// The command argument of a recorded request.
Bytes argOf(const Bytes& request) {
  const uint8_t* arg = tlv_find(request.data(), TLV_CMDARG);
  return arg == nullptr ? Bytes{0xee} : Bytes(tlv_elem_value(arg), tlv_elem_value(arg) + tlv_elem_len(arg));
}

// A whole reply message: category, TLV_RSPARG (left out for null).
Bytes reply(int category, const Bytes* rsparg) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, QVMSG_MAX, category);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, "BL");
  if (rsparg != nullptr) {
    sntlv_add_bin(buf, QVMSG_MAX, TLV_RSPARG, static_cast<int>(rsparg->size()), rsparg->data());
  }
  sntlv_add_dat(buf, QVMSG_MAX, TLV_EE, 0, 0);
  return Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX));
}

class BleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    s_peer = &peer_;
    s_requests.clear();
    ble_set_exchange(memoryExchange);
    csidouble::Reset();
  }
  void TearDown() override {
    ble_set_exchange(nullptr);
    s_peer = nullptr;
  }
  void Script(const std::string& text) {
    std::string output;
    ASSERT_TRUE(peer_.Script(text, &output)) << output;
  }
  std::vector<Bytes> Args() {
    std::vector<Bytes> args;
    for (const Bytes& r : s_requests) {
      args.push_back(argOf(r));
    }
    return args;
  }
  // Runs a row handler with a 4096-byte answer buffer.
  int Run(int (*handler)(const char*, void*, unsigned short), const char* params,
          std::string* answer = nullptr) {
    char out[4096] = "";
    const int rc = handler(params, out, sizeof out);
    if (answer != nullptr) {
      *answer = out;
    }
    return rc;
  }

  // In router mode the peer answers the network manager's "PD" and "PX" too.
  blepeer::Peer peer_{true, true};
};

TEST(BleAddress, Texts) {
  const struct {
    const char* text;
    int rc;
    Bytes bytes;
  } cases[] = {
      {"", -3, {}},
      {"1", 0, {0x01, 0, 0, 0, 0, 0}},
      {"a1b2c3d4e5f6", 0, {0xf6, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1}},
      {"A1B2C3D4E5F6", 0, {0xf6, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1}},
      {"xxa1b2c3d4e5f6", 0, {0xf6, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1}},
      {"g1b2c3d4e5f6", -3, {}},
      {"a1:b2:c3:d4:e5:f6", -3, {}},
      {"a1b2c3d4e5fg", 0, {0x0f, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t address[6] = {};
    ASSERT_EQ(ble_parse_device_address(c.text, address), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Bytes(address, address + 6), c.bytes);
    }
  }
}

TEST(BleReplyChecks, StatusAndData) {
  const Bytes ok = {0};
  const Bytes refused = {1};
  const Bytes twoData = {0, 7, 8};
  const Bytes empty;
  EXPECT_EQ(ble_parse_status_response(reply(3, &ok).data(), static_cast<int>(reply(3, &ok).size())), 0);
  EXPECT_EQ(ble_parse_status_response(reply(3, &refused).data(), static_cast<int>(reply(3, &refused).size())),
            -1);
  EXPECT_EQ(ble_parse_status_response(reply(2, &ok).data(), static_cast<int>(reply(2, &ok).size())), -1);
  EXPECT_EQ(ble_parse_status_response(reply(3, nullptr).data(), static_cast<int>(reply(3, nullptr).size())),
            -1);
  EXPECT_EQ(ble_parse_status_response(reply(3, &empty).data(), static_cast<int>(reply(3, &empty).size())),
            -1);
  // A time-out leaves nothing to read.
  EXPECT_EQ(ble_parse_status_response(nullptr, 0), -1);

  // The capacity counts the status byte too: three bytes fit in 3, not in 2.
  const Bytes m = reply(3, &twoData);
  unsigned char data[8];
  int length = 3;
  EXPECT_EQ(ble_parse_data_response(m.data(), static_cast<int>(m.size()), data, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Bytes(data, data + 2), (Bytes{7, 8}));
  length = 2;
  EXPECT_EQ(ble_parse_data_response(m.data(), static_cast<int>(m.size()), data, &length), -1);
  length = 8;
  const Bytes statusOnly = reply(3, &ok);
  EXPECT_EQ(ble_parse_data_response(statusOnly.data(), static_cast<int>(statusOnly.size()), data, &length),
            0);
  EXPECT_EQ(length, 0);
  // A reply that claims more bytes than arrived is read only as far as it
  // arrived.
  EXPECT_EQ(ble_parse_status_response(m.data(), 6), -1);
}

TEST_F(BleCommands, PairStartSendsTheExactMessage) {
  ASSERT_EQ(Run(ble_pair_start, "device=a1b2c3d4e5f6&address_type=1"), 0);
  ASSERT_EQ(s_requests.size(), 1u);
  const std::string source = "/to_QVCC" + std::to_string(getpid());
  Bytes expected = {0x00, 0x00, 0x00,
                    0x02,  // length (below), 0, category 2
                    0x00, 0x00, 0x02,
                    0x41, 'B',  'L',  // TLV_CMD "BL"
                    0x00, 0x00, 0x08,
                    0x42, 0x02, 0xf6,
                    0xe5, 0xd4, 0xc3,
                    0xb2, 0xa1, 0x01,  // TLV_CMDARG
                    0x00, 0x00, static_cast<uint8_t>(source.size()),
                    0x44};  // TLV_SRC
  expected.insert(expected.end(), source.begin(), source.end());
  const Bytes tail = {0x00, 0x00, 0x07, 0x43, '/', 't', 'o', '_', 'b', 'l', 'e',  // TLV_DST "/to_ble"
                      0x00, 0x00, 0x00, 0xee};                                    // TLV_EE
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected[1] = static_cast<uint8_t>(expected.size());
  EXPECT_EQ(s_requests[0], expected);
}

TEST_F(BleCommands, ParametersAndArguments) {
  const struct {
    int (*handler)(const char*, void*, unsigned short);
    const char* params;
    int rc;
    std::vector<Bytes> args;  // command arguments sent, in order
  } cases[] = {
      {ble_pairing_phase, "p=0", 0, {{}}},
      {ble_pairing_phase, "p=1", 0, {{1, 3}}},
      {ble_pairing_phase, "p=-1", 0, {{1, 3}}},
      {ble_pairing_phase, "p=abc", -3, {}},
      {ble_pairing_phase, "", -3, {}},
      {ble_scan, "p=257", 0, {{1, 1}}},
      {ble_scan, "p=1x", 0, {{1, 1}}},
      {ble_scan, "p=", -3, {}},
      {ble_scan, "timestamp=5", 0, {{1, 5}}},  // p= is found inside a longer key
      {ble_pair_start, "device=a1b2c3d4e5f6", 0, {{2, 0xf6, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1, 0}}},
      {ble_pair_start, "address_type=1", -3, {}},
      {ble_pair_start, "device=a1b2c3d4e5f6&address_type=x", -3, {}},
      {ble_pair_cancel, "device=0000000000ff&address_type=2", 0, {{3, 0xff, 0, 0, 0, 0, 0, 2}}},
      {ble_pair_cancel, "device=g1b2c3d4e5f6", -3, {}},
      {ble_whitelist_configure,
       "device=a1b2c3d4e5f6&remove=1",
       -1,
       {{7, 0, 0, 0xf6, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1}}},
      {ble_whitelist_configure,
       "device=112233445566&auto_connect=1",
       0,
       {{7, 4, 1, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}},
      {ble_whitelist_configure,
       "device=112233445566&auto_connect=0",
       0,
       {{7, 4, 0, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}},
      {ble_whitelist_configure, "device=112233445566&remove=0", -3, {}},
      {ble_whitelist_configure, "device=112233445566&remove=1&auto_connect=1", -3, {}},
      {ble_whitelist_configure, "device=112233445566", -3, {}},
      {ble_whitelist_configure, "remove=1", -3, {}},
      {ble_configure, "auto_connect=1", 0, {{8, 0, 1}}},
      {ble_configure, "auto_connect=on", -3, {}},
      {ble_configure, "other=1", -3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    s_requests.clear();
    Script("clear\nwhite 112233445566 0x40");
    std::string answer;
    EXPECT_EQ(Run(c.handler, c.params, &answer), c.rc);
    EXPECT_EQ(Args(), c.args);
    EXPECT_EQ(answer, "");
  }
}

TEST_F(BleCommands, SmallAnswers) {
  Script("pairing 2\nautoconnect 0");
  std::string answer;
  EXPECT_EQ(Run(ble_pair_status, "", &answer), 0);
  EXPECT_EQ(answer, "\n{\"pairing_status\":2}\n");
  EXPECT_EQ(Run(ble_configure, "", &answer), 0);
  EXPECT_EQ(answer, "\n{\"auto_connect\":0}\n");
  EXPECT_EQ(Args(), (std::vector<Bytes>{{9}, {10}}));

  Script("fault any data=0102 times=2");
  EXPECT_EQ(Run(ble_pair_status, "", &answer), -1);
  EXPECT_EQ(Run(ble_configure, "", &answer), -1);
  Script("fault 9 status=1 times=1");
  EXPECT_EQ(Run(ble_pair_status, ""), -1);
  Script("fault 10 none times=1");
  EXPECT_EQ(Run(ble_configure, ""), -1);
  // No answer buffer: nothing written, success.
  EXPECT_EQ(ble_pair_status("", nullptr, 0), 0);
}

TEST_F(BleCommands, PairingAvailableReadsCsi) {
  const struct {
    bool haveRecording;
    uint32_t recording;
    bool havePairing;
    uint32_t pairing;
    int rc;
  } cases[] = {
      {true, 0, true, 0, 0}, {true, 1, true, 0, -1},  {true, 0, true, 1, -1},
      {true, 0, true, 3, 0}, {false, 0, true, 0, -1}, {true, 0, false, 0, -1},
  };
  for (const auto& c : cases) {
    csidouble::Reset();
    if (c.haveRecording) {
      csidouble::Set(3, std::string(reinterpret_cast<const char*>(&c.recording), 4));
    }
    if (c.havePairing) {
      csidouble::Set(54, std::string(reinterpret_cast<const char*>(&c.pairing), 4));
    }
    EXPECT_EQ(Run(ble_pairing_available, ""), c.rc);
  }
  EXPECT_TRUE(s_requests.empty());
}

// Twenty scan devices, "dev00" to "dev19", addresses a1b2c3d4e500 to ...13.
std::string twentyDevices() {
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "scan a1b2c3d4e5%02x 0 -%d name=dev%02d\n", i, 40 + i, i);
    lines += line;
  }
  return lines;
}

// The start of text, as long as the prefix it is compared with.
std::string Head(const std::string& text, const std::string& prefix) {
  return text.substr(0, prefix.size());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(BleCommands, ScanListPages) {
  std::string answer;
  // Empty list: one request, an empty array.
  Script("listid scan 4");
  EXPECT_EQ(Run(ble_scan_list, "", &answer), 0);
  EXPECT_EQ(answer, "\n{\"list_id\":5,\"total\":0,\"index\":0,\"index_count\":0,\"device_array\":[]\n}\n");
  EXPECT_EQ(Args(), (std::vector<Bytes>{{4, 0, 15}}));

  // Twenty devices come in pages of 15 and 5.
  s_requests.clear();
  Script(twentyDevices());
  EXPECT_EQ(Run(ble_scan_list, "", &answer), 0);
  EXPECT_EQ(Args(), (std::vector<Bytes>{{4, 0, 15}, {4, 15, 5}}));
  EXPECT_EQ(Head(answer, "\n{\"list_id\":6,\"total\":20,\"index\":0,\"index_count\":20,\"device_array\":[{"),
            "\n{\"list_id\":6,\"total\":20,\"index\":0,\"index_count\":20,\"device_array\":[{");
  EXPECT_EQ(count(answer, "\"address\":"), 20u);
  EXPECT_NE(
      answer.find("{\"address\":\"a1b2c3d4e513\",\"address_type\":0,\"rssi\":-59,\"name\":\"dev19\"}]\n}\n"),
      std::string::npos);

  // p=3 asks for one page from index 3.
  s_requests.clear();
  Script(
      "clear\nscan 000000000001 0 0\nscan 000000000002 0 0\nscan 000000000003 0 0\n"
      "scan 000000000004 0 0\nscan 000000000005 0 0\npagecap 2");
  ASSERT_EQ(Run(ble_scan_list, "p=0"), 0);  // takes the snapshot
  s_requests.clear();
  EXPECT_EQ(Run(ble_scan_list, "p=3", &answer), 0);
  EXPECT_EQ(Args(), (std::vector<Bytes>{{4, 3, 15}}));
  EXPECT_EQ(Head(answer, "\n{\"list_id\":1,\"total\":5,\"index\":3,\"index_count\":2,\"device_a"),
            "\n{\"list_id\":1,\"total\":5,\"index\":3,\"index_count\":2,\"device_a");
  EXPECT_EQ(count(answer, "\"address\":"), 2u);
  EXPECT_EQ(Run(ble_scan_list, "p=x"), -3);
}

TEST_F(BleCommands, ScanListAcquiredAgainOnceWhenTheListChanges) {
  Script(twentyDevices() + "listid scan 9\nbump scan 2");
  std::string answer;
  EXPECT_EQ(Run(ble_scan_list, "", &answer), 0);
  // Snapshot 10, then another requester made 11: the listing starts again
  // (snapshot 12) and keeps the maximum of its last request.
  EXPECT_EQ(Args(), (std::vector<Bytes>{{4, 0, 15}, {4, 15, 5}, {4, 0, 5}, {4, 5, 15}}));
  EXPECT_EQ(Head(answer, "\n{\"list_id\":12,\"total\":20,\"index\":0,\"index_count\":"),
            "\n{\"list_id\":12,\"total\":20,\"index\":0,\"index_count\":");
  EXPECT_EQ(count(answer, "\"address\":"), 20u);

  // A second change within one call fails.
  s_requests.clear();
  Script("bump scan 2\nbump scan 4");
  EXPECT_EQ(Run(ble_scan_list, "", &answer), -1);
}

TEST_F(BleCommands, ListPagesThatLie) {
  Script(twentyDevices());
  const struct {
    const char* fault;
    size_t requests;
  } cases[] = {
      {"fault 4 index=1 times=1", 1},                 // first index other than asked, even on the first page
      {"fault 4 count=16 times=1", 1},                // more entries than asked
      {"fault 4 count=15 data=000a000f times=1", 1},  // a page shorter than its count says
      {"fault 4 status=1 times=1", 1},
      {"fault 4 none times=1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    s_requests.clear();
    Script(c.fault);
    EXPECT_EQ(Run(ble_scan_list, ""), -1);
    EXPECT_EQ(s_requests.size(), c.requests);
  }
  // Pages without entries while entries are wanted: asked again a bounded
  // number of times, then the command fails instead of holding the
  // control road for ever.
  s_requests.clear();
  Script("clear\n" + twentyDevices() + "fault 4 count=0 times=1000");
  EXPECT_EQ(Run(ble_scan_list, "p=3"), 0);  // p given: this page's count (0) is all that is wanted
  s_requests.clear();
  Script("clear\nwhite 000000000001 0x40\nwhite 000000000002 0x40\nfault 6 count=0");
  EXPECT_EQ(Run(ble_whitelist_list, ""), -1);
  EXPECT_EQ(Args(), (std::vector<Bytes>{{6, 0, 255}, {6, 0, 2}, {6, 0, 2}}));
}

TEST_F(BleCommands, ScanEntryTexts) {
  // Name with JSON-special bytes and UUID lists; a raw entry whose name
  // bound and UUID lists run past the entry's end.
  const std::string raw =
      "010000000000"
      "0000"
      "4eff"
      "5020"
      "5102" +
      std::string(128, '0') + "5758595a";
  Script(
      "scan 0a0b0c0d0e0f 1 -70 namehex=22415c0a42 u16=0d180f18 u128=00112233445566778899aabbccddeeff\n"
      "scan 000000000003 0 5 u16=0d180f\n"
      "scanraw " +
      raw + "\n");
  std::string answer;
  ASSERT_EQ(Run(ble_scan_list, "", &answer), 0);
  EXPECT_NE(answer.find("{\"address\":\"0a0b0c0d0e0f\",\"address_type\":1,\"rssi\":-70,"
                        "\"name\":\"\\\"A\\\\\\nB\",\"profile_uuid16\":[\"0d18\",\"0f18\"],"
                        "\"profile_uuid128\":[\"00112233445566778899aabbccddeeff\"]}"),
            std::string::npos)
      << answer;
  // An odd UUID-16 length gives its items, the last one reading one byte on.
  EXPECT_NE(answer.find("{\"address\":\"000000000003\",\"address_type\":0,\"rssi\":5,\"name\":\"\","
                        "\"profile_uuid16\":[\"0d18\",\"0f00\"]}"),
            std::string::npos)
      << answer;
  // The name ends at the entry's end; UUID items past it are not read.
  EXPECT_NE(answer.find("{\"address\":\"000000000001\",\"address_type\":0,\"rssi\":0,\"name\":\"WXYZ\"}"),
            std::string::npos)
      << answer;
}

TEST_F(BleCommands, WhiteListAndDevice) {
  Script(
      "white 112233445566 0x5a name=cam\n"   // listed, connected, MITM, auto-connect
      "white aabbccddeeff 0x00 name=gone\n"  // not listed
      "white 0102030405ab 0x40 namehex=41223c\n"
      "listid white 7");
  std::string answer;
  ASSERT_EQ(Run(ble_whitelist_list, "", &answer), 0);
  EXPECT_EQ(
      answer,
      "\n{\"list_id\":7,\"total\":2,\"index\":0,\"index_count\":2,\"device_array\":["
      "{\"address\":\"112233445566\",\"name\":\"cam\",\"mitm_paired\":1,\"auto_connect\":1,\"connected\":1},"
      "{\"address\":\"0102030405ab\",\"name\":\"A\\\"<\",\"mitm_paired\":0,\"auto_connect\":0,"
      "\"connected\":0}]\n}\n");
  EXPECT_EQ(Args(), (std::vector<Bytes>{{6, 0, 255}}));

  EXPECT_EQ(Run(ble_whitelist_device, "address=0102030405AB", &answer), 0);
  EXPECT_EQ(
      answer,
      "\n{\"device\":{\"address\":\"0102030405ab\",\"name\":\"A\\\"<\",\"mitm_paired\":0,\"auto_connect\":0,"
      "\"connected\":0}}\n");
  // Not listed, or not there at all: found nothing.
  EXPECT_EQ(Run(ble_whitelist_device, "address=aabbccddeeff", &answer), 0);
  EXPECT_EQ(answer, "\n{}\n");
  EXPECT_EQ(Run(ble_whitelist_device, "address=999999999999", &answer), 0);
  EXPECT_EQ(answer, "\n{}\n");
  EXPECT_EQ(Run(ble_whitelist_device, "", &answer), -3);
  EXPECT_EQ(Run(ble_whitelist_device, "address=zz", &answer), -3);

  // The list changes between two pages of the white list.
  s_requests.clear();
  Script("pagecap 1\nbump white 2");
  ASSERT_EQ(Run(ble_whitelist_list, "", &answer), 0);
  EXPECT_EQ(Head(answer, "\n{\"list_id\":8,\"total\":2,\"index\":0,\"index_count\":2,\"device_a"),
            "\n{\"list_id\":8,\"total\":2,\"index\":0,\"index_count\":2,\"device_a");
  EXPECT_EQ(Args(), (std::vector<Bytes>{{6, 0, 255}, {6, 1, 2}, {6, 0, 2}, {6, 1, 2}, {6, 2, 1}}));
}

TEST_F(BleCommands, AnswerBufferSize) {
  Script("pairing 7");
  const std::string expected = "\n{\"pairing_status\":7}\n";
  std::vector<char> out(expected.size() + 1, 'x');
  EXPECT_EQ(ble_pair_status("", out.data(), static_cast<unsigned short>(out.size())), 0);
  EXPECT_EQ(std::string(out.data()), expected);
  std::vector<char> small(expected.size(), 'x');
  EXPECT_EQ(ble_pair_status("", small.data(), static_cast<unsigned short>(small.size())), -1);
  EXPECT_EQ(std::string(small.data()), expected.substr(0, expected.size() - 1));

  // Fifty long scan entries do not fit in 4096 bytes.
  std::string lines;
  for (int i = 0; i < 50; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "scan a1b2c3d4e5%02x 0 -1 name=%s u16=0d180f18\n", i,
                  "abcdefghijklmnopqrstuvwxyz0123456789");
    lines += line;
  }
  Script(lines);
  std::string answer;
  EXPECT_EQ(Run(ble_scan_list, "", &answer), -1);
  EXPECT_EQ(answer.size(), 4095u);
}

}  // namespace
