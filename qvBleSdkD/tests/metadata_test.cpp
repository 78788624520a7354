/*
 * Metadata messages are cut into packets and fed to one client, which registers a device, gives
 * its streams a 4CC and then takes samples. Each request's answer and code are compared, and the
 * stored result is read back through the writer's payload functions. The order matters: a 4CC
 * needs the device, and a write needs the 4CC. The streams live in a registry outside the client,
 * so the tests also check that it is empty again afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bleDevice.h"
#include "qvmfWriter.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct Answer {
  bool sent;
  Bytes bytes;
  int code;
};

// Cuts a request into packets and feeds them to the sensor stream handler.
Answer send(BleNotificationClient& c, const Bytes& message) {
  // Each packet overwrites this, so what is returned belongs to the last packet, the one that
  // completes the message.
  Answer a{false, {}, 0};
  uint8_t out[1500];
  bleSplitMessage(message.data(), int(message.size()), BlePacketHeader(int(message.size())),
                  [&](const uint8_t* packet, int length) {
                    // Goes in as the room in out and comes back as the length of the answer.
                    uint16_t n = sizeof out;
                    a.sent = c.handleMetadataPacket(packet, length, out, n, a.code);
                    a.bytes = a.sent ? Bytes(out, out + n) : Bytes();
                    return true;
                  });
  return a;
}

Bytes withSamples(Bytes head, size_t n) {
  for (size_t i = 0; i < n; ++i)
    head.push_back(uint8_t(0x10 + i));
  return head;
}

// Command 3, the 4CC, id 0, stream 0, type 'f', 12 bytes a sample, 1 sample and a closing 0. A
// write to id 0 therefore needs exactly 12 bytes.
const Bytes kRegisterAccl = {3, 'A', 'C', 'C', 'L', 0, 0, 'f', 12, 1, 0};
}  // namespace

TEST(BleMetadata, RegistrationAndWrites) {
  BleNotificationClient c(7, 1, 12);
  struct Step {
    const char* name;
    Bytes request;
    bool sent;
    Bytes answer;
    int code;
  };
  // The steps run in order on one client and build on each other, so moving one changes the
  // answers behind it. The code repeats the answer's second byte, except that a malformed request
  // answers 2 and gives -3. A successful write sends no answer at all.
  const Step steps[] = {
      {"write before any 4CC", withSamples({1, 0}, 12), true, {1, 10}, 10},
      {"4CC before the device", kRegisterAccl, true, {3, 7}, 7},
      {"zero streams", {2, 0, 'a', 'b', 'c'}, true, {2, 4}, 4},
      {"four streams", {2, 4, 'a', 'b', 'c'}, true, {2, 5}, 5},
      {"name too short", {2, 3, 'a', 'b'}, true, {2, 2}, -3},
      {"register of 20 bytes", withSamples({2, 3}, 18), true, {2, 2}, -3},
      {"register three streams", {2, 3, 'a', 'b', 'c'}, true, {2, 0}, 0},
      {"register again", {2, 1, 'x', 'y', 'z'}, true, {2, 3}, 3},
      {"4CC", kRegisterAccl, true, {3, 0}, 0},
      {"4CC again", kRegisterAccl, true, {3, 8}, 8},
      {"4CC of 10 bytes", {3, 'G', 'Y', 'R', 'O', 1, 0, 's', 6, 1}, true, {3, 2}, -3},
      {"4CC id outside the table", {3, 'G', 'Y', 'R', 'O', 10, 0, 's', 6, 1, 0}, true, {3, 2}, -3},
      {"4CC of nested type", {3, 'G', 'Y', 'R', 'O', 1, 0, 0, 6, 1, 0}, true, {3, 2}, -3},
      {"4CC stream 3", {3, 'G', 'Y', 'R', 'O', 1, 3, 's', 6, 1, 0}, true, {3, 7}, 7},
      {"write one sample", withSamples({1, 0}, 12), false, {}, 0},
      {"write unregistered id", {1, 5}, true, {1, 10}, 10},
      {"write id 200", {1, 200, 1}, true, {1, 10}, 10},
      {"write short of a sample", withSamples({1, 0}, 11), true, {1, 2}, -3},
      {"write of 38 bytes", withSamples({1, 0}, 36), true, {1, 2}, -3},
      {"unknown command", {9, 1}, true, {9, 11}, 11},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Answer a = send(c, s.request);
    EXPECT_EQ(s.sent, a.sent);
    EXPECT_EQ(s.answer, a.bytes);
    EXPECT_EQ(s.code, a.code);
  }
  // The refused second registration has changed neither the count nor the name.
  EXPECT_EQ(3, c.metadataRegistration().streamCount());
  EXPECT_EQ("abc", c.metadataRegistration().deviceName());

  // The one stored sample, turned big-endian per 32-bit float, in stream 0
  // of device 1025.
  uint8_t buf[4000];
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(0, metadataGetPayload(buf, sizeof buf, &p, &n));
  ASSERT_NE(nullptr, p);
  const Bytes payload(p, p + n);
  // The value is big-endian: 0x0401 is 4 * 256 + 1 = 1025. The block starts behind the first 8
  // bytes of the payload.
  const Bytes dvid = {'D', 'V', 'I', 'D', 'L', 4, 0, 1, 0, 0, 4, 1};
  EXPECT_EQ(dvid, Bytes(payload.begin() + 8, payload.begin() + 20));
  // The sample bytes 10 11 12 13 come out as 13 12 11 10, and likewise for the other two floats.
  // The count of 1 before them shows that the refused writes stored nothing.
  const Bytes accl = {'A',  'C',  'C',  'L',  'f',  12,   0,    1,    0x13, 0x12,
                      0x11, 0x10, 0x17, 0x16, 0x15, 0x14, 0x1b, 0x1a, 0x19, 0x18};
  EXPECT_NE(std::search(payload.begin(), payload.end(), accl.begin(), accl.end()), payload.end());
  EXPECT_TRUE(metadataValidate(p, n, true));

  // Copies share the streams; removing them empties the registry.
  BleNotificationClient copy(c);
  EXPECT_EQ(3, copy.metadataRegistration().streamCount());
  c.RemoveStreams();
  // The registry is empty although copy still exists: removing through one client removes the
  // streams for both.
  EXPECT_EQ(0u, metadataPayloadSize(0));
}

TEST(BleMetadata, RecordGoneClosesStreams) {
  {
    BleNotificationClient c(8, 2, 12);
    EXPECT_EQ((Bytes{2, 0}), send(c, {2, 2, 'd', 'e', 'v'}).bytes);
    // Open streams count in the payload size even before a 4CC or a sample arrives. The client's
    // end at the closing brace must bring it back to 0.
    EXPECT_GT(metadataPayloadSize(0), 0u);
  }
  EXPECT_EQ(0u, metadataPayloadSize(0));
}

TEST(BleMetadata, ResetZeroesCounters) {
  BleNotificationClient c(9, 3, 12);
  ASSERT_EQ((Bytes{2, 0}), send(c, {2, 1, 'd', 'e', 'v'}).bytes);
  ASSERT_EQ((Bytes{3, 0}), send(c, {3, 'T', 'E', 'M', 'P', 4, 0, 'b', 1, 2, 0}).bytes);
  // Id 4 was registered with 2 samples of 1 byte, so these two bytes are a full write and are
  // taken without an answer.
  EXPECT_FALSE(send(c, {1, 4, 0x21, 0x22}).sent);
  c.ResetAllMetadataStreams();
  EXPECT_EQ(0u, metadataDataUsed(c.metadataRegistration().stream(0)));
  c.RemoveStreams();
}
