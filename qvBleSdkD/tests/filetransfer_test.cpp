/*
 * Checks how BleNotificationClient cuts a settings file into BLE packets and when it agrees to
 * start. Each file holds a known byte pattern, so the joined packets can be compared byte by byte.
 * A transfer needs notifications enabled first, then setFileTransfer(true), then readFilePacket
 * until it returns false.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bleDevice.h"

namespace {
using Bytes = std::vector<uint8_t>;

// A file of n pattern bytes in a fresh temporary directory.
class TempFile {
 public:
  // The pattern repeats every 251 bytes, a period that does not line up with the 19 data bytes of
  // a later packet, so lost or swapped packets show up.
  explicit TempFile(size_t n) {
    char dir[] = "/tmp/blesdk_ftXXXXXX";
    dir_ = mkdtemp(dir) ? dir : "";
    path_ = dir_ + "/settings.json.gz";
    std::FILE* f = std::fopen(path_.c_str(), "w");
    for (size_t i = 0; i < n; ++i)
      std::fputc(int(i % 251), f);
    std::fclose(f);
  }
  ~TempFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

std::vector<Bytes> transfer(BleNotificationClient& client) {
  std::vector<Bytes> packets;
  BleNotificationClient::StoredResponse slot;
  bool more = true;
  // The packet is stored even when readFilePacket returns false, because that call delivers the
  // last one. The limit ends the loop if the transfer never finishes.
  while (more && packets.size() < 5000) {
    more = client.readFilePacket(slot);
    packets.push_back(slot.bytes);
  }
  return packets;
}
}  // namespace

TEST(FileTransfer, PacketsOfTheFile) {
  struct Case {
    size_t size;
    size_t packets;
    Bytes firstHeader;
    size_t lastLength;
  };
  // For 100 bytes the message is 102 long with its two leading bytes. The first packet has a
  // 2-byte header and 16 file bytes; the other 84 need five packets of up to 19, the last holding
  // 8 plus its header byte. A lastLength of 0 skips that check.
  const Case cases[] = {
      {100, 6, {0x20, 102, 0x3B, 0x00}, 1 + 8},
      {16, 1, {18, 0x3B, 0x00}, 19},
      {35, 2, {0x20, 37, 0x3B, 0x00}, 20},
      {9000, 1 + (9000 - 15 + 18) / 19, {0x40, 0x23, 0x2A, 0x3B, 0x00}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempFile file(c.size);
    BleNotificationClient client(1, 1, 13);
    client.setNotifyEnabled(5, 1);
    ASSERT_TRUE(client.setFileTransfer(true, file.path()));
    std::vector<Bytes> packets = transfer(client);
    ASSERT_EQ(c.packets, packets.size());
    EXPECT_EQ(c.firstHeader, Bytes(packets[0].begin(), packets[0].begin() + c.firstHeader.size()));
    if (c.lastLength) {
      EXPECT_EQ(c.lastLength, packets.back().size());
    }
    // Joined again, the payloads are {0x3B, 0x00} and the file.
    Bytes joined(packets[0].begin() + (c.firstHeader.size() - 2), packets[0].end());
    for (size_t i = 1; i < packets.size(); ++i) {
      // The low four bits count from 0 and wrap: packet 16 has 0x8F and packet 17 has 0x80 again.
      EXPECT_EQ(0x80 | ((i - 1) & 0x0F), packets[i][0]);
      joined.insert(joined.end(), packets[i].begin() + 1, packets[i].end());
    }
    ASSERT_EQ(c.size + 2, joined.size());
    for (size_t i = 0; i < c.size; ++i)
      ASSERT_EQ(uint8_t(i % 251), joined[i + 2]) << i;
    EXPECT_TRUE(client.setFileTransfer(false));
    EXPECT_FALSE(client.isFileTransferActive());
  }
}

TEST(FileTransfer, StartConditions) {
  TempFile small(10);
  BleNotificationClient client(1, 1, 13);
  EXPECT_FALSE(client.setFileTransfer(true, small.path()));  // command answers are off
  client.setNotifyEnabled(5, 1);
  EXPECT_FALSE(client.setFileTransfer(false));
  EXPECT_FALSE(client.setFileTransfer(true, small.path() + ".missing"));
  EXPECT_TRUE(client.setFileTransfer(true, small.path()));
  EXPECT_FALSE(client.setFileTransfer(true, small.path()));
  BleNotificationClient::StoredResponse slot;
  // The transfer moves with the record; the old place keeps none.
  BleNotificationClient moved(client);
  EXPECT_TRUE(moved.isFileTransferActive());
  EXPECT_FALSE(client.isFileTransferActive());
  EXPECT_FALSE(client.readFilePacket(slot));
  EXPECT_TRUE(moved.setFileTransfer(false));

  // With the two leading bytes this message is 65534 long and is accepted; one byte more is
  // refused.
  TempFile largest(65532);
  EXPECT_TRUE(client.setFileTransfer(true, largest.path()));
  client.setFileTransfer(false);
  TempFile tooLarge(65533);
  EXPECT_FALSE(client.setFileTransfer(true, tooLarge.path()));
}
