/*
 * Checks one connection's BleNotificationClient by direct calls, without a running daemon: the ids
 * registered for each notification type, the streams that may notify, the responses held in slots,
 * and what survives when the object is moved within a vector. Tests that send query or command
 * packets also pass a FakeEnv. The packet handlers read length as the room in out and overwrite it
 * with the answer's size, so it is set again before each further call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bleDevice.h"
#include "fakeEnv.h"

namespace {
using Ids = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;
}  // namespace

TEST(BleClient, Interests) {
  BleNotificationClient c(7, 1, 13);
  c.registerIds(kNotifyStatus, {5, 2});
  c.registerAll(kNotifyStatus);
  EXPECT_TRUE(c.interestAll(kNotifyStatus));
  EXPECT_TRUE(c.interest(kNotifyStatus)->empty());
  // A list ends the register-all state and is kept sorted without duplicates: {9, 2, 9} becomes
  // {2, 9}, and the 5 registered earlier is gone.
  c.registerIds(kNotifyStatus, {9, 2, 9});
  EXPECT_FALSE(c.interestAll(kNotifyStatus));
  EXPECT_EQ((Ids{2, 9}), *c.interest(kNotifyStatus));

  c.registerIds(kNotifySettings, {4, 1});
  // Id 7 was not registered; removing it is harmless, and only 4 goes.
  c.unregisterIds(kNotifySettings, {4, 7});
  EXPECT_EQ((Ids{1}), *c.interest(kNotifySettings));

  c.registerId(kNotifyUpload, 13);
  // Single registrations are not merged: 13 is held twice, and one unregisterId takes away one of
  // the two.
  c.registerId(kNotifyUpload, 13);
  EXPECT_EQ((Ids{13, 13}), *c.interest(kNotifyUpload));
  c.unregisterId(kNotifyUpload, 13);
  EXPECT_EQ((Ids{13}), *c.interest(kNotifyUpload));

  // A true result does not prove that the all state was set: for uploads interestAll stays false.
  EXPECT_TRUE(c.registerAll(kNotifyUpload));
  EXPECT_FALSE(c.interestAll(kNotifyUpload));
  EXPECT_TRUE(c.unregisterAll(2));
  EXPECT_EQ(nullptr, c.interest(2));

  c.registerAll(kNotifyCapabilities);
  // Removing single ids does not narrow a registration for everything.
  c.unregisterIds(kNotifyCapabilities, {1});
  EXPECT_TRUE(c.interestAll(kNotifyCapabilities));
}

TEST(BleClient, CccSwitches) {
  BleNotificationClient c(7, 1, 13);
  EXPECT_FALSE(c.isNotifyEnabled(12));
  c.setNotifyEnabled(15, 1);
  EXPECT_TRUE(c.isNotifyEnabled(12));
  // One CCC write on stream 15 opens four slots, because pushes share the query answer's stream.
  for (int slot : {BleNotificationClient::kSettingsPush, BleNotificationClient::kStatusPush,
                   BleNotificationClient::kCapabilitiesPush, BleNotificationClient::kQueryResponse})
    EXPECT_TRUE(c.slot(slot).enabled) << slot;
  EXPECT_FALSE(c.slot(BleNotificationClient::kCommandResponse).enabled);
  c.setNotifyEnabled(10, 1);
  EXPECT_TRUE(c.isNotifyEnabled(7));
  c.setNotifyEnabled(10, 2);  // indications switch it off
  EXPECT_FALSE(c.isNotifyEnabled(7));
  c.setNotifyEnabled(7, 1);  // not a CCC stream
  EXPECT_FALSE(c.isNotifyEnabled(2));
  EXPECT_FALSE(c.isNotifyEnabled(3));
  c.enableAllNotify();
  EXPECT_TRUE(c.isNotifyEnabled(2));
  EXPECT_TRUE(c.isNotifyEnabled(17));
}

TEST(BleClient, StoredResponsesInPriorityOrder) {
  BleNotificationClient c(7, 1, 13);
  const uint8_t a[] = {1, 2};
  const uint8_t b[] = {3};
  c.storeQueryResponse(a, 2);
  c.storeCommandResponse(b, 1);
  EXPECT_EQ(nullptr, c.nextPendingResponse());  // all slots disabled
  c.enableAllNotify();
  ASSERT_NE(nullptr, c.nextPendingResponse());
  EXPECT_EQ(2u, c.nextPendingResponse()->streamId);
  // Emptying the bytes is what frees a slot; the query response, stored first but ranked lower,
  // comes up next.
  c.nextPendingResponse()->bytes.clear();
  EXPECT_EQ(12u, c.nextPendingResponse()->streamId);

  c.queuePushNotification(kNotifyStatus, a, 2);
  // Each push type has one slot, so {3} replaces the unsent {1, 2}.
  c.queuePushNotification(kNotifyStatus, b, 1);
  EXPECT_EQ((Bytes{3}), c.slot(BleNotificationClient::kStatusPush).bytes);
  c.queuePushNotification(9, a, 2);
  EXPECT_EQ((Bytes{3}), c.nextPendingResponse()->bytes);  // the status push precedes the query response
}

TEST(BleClient, NewRequestsDiscardStaleResponses) {
  FakeEnv env;
  BleNotificationClient c(7, 1, 13);
  const uint8_t old[] = {9, 9};
  c.storeQueryResponse(old, 2);
  c.storeMetadataResponse(old, 2);
  uint8_t out[1500];
  uint16_t length = sizeof out;
  int code = 0;
  const uint8_t cont[] = {0x80, 1};
  EXPECT_TRUE(c.handleQueryPacket(env, cont, sizeof cont, out, length, code));
  EXPECT_TRUE(c.slot(BleNotificationClient::kQueryResponse).bytes.empty());
  length = sizeof out;
  // Unlike the query stream, a stray continuation here leaves the held response in place.
  EXPECT_TRUE(c.handleMetadataPacket(cont, sizeof cont, out, length, code));
  EXPECT_FALSE(c.slot(BleNotificationClient::kMetadataResponse).bytes.empty());
  // An unknown metadata command is answered {command, 11}.
  const uint8_t sensor[] = {0x02, 0x13, 0x05};
  length = sizeof out;
  EXPECT_TRUE(c.handleMetadataPacket(sensor, sizeof sensor, out, length, code));
  EXPECT_EQ(11, code);
  EXPECT_EQ((Bytes{0x13, 0x0B}), Bytes(out, out + length));
}

TEST(BleClient, CopiesKeepIdentityNotTraffic) {
  FakeEnv env;
  std::vector<BleNotificationClient> table;
  table.emplace_back(1, 1, 13);
  table.emplace_back(2, 2, 13);
  BleNotificationClient& second = table[1];
  second.registerId(kNotifyUpload, 4);
  second.setNotifyEnabled(15, 1);
  second.countInMessage();
  const uint8_t held[] = {1};
  second.storeQueryResponse(held, 1);
  // Half a message in progress on the command stream.
  uint8_t out[1500];
  uint16_t length = sizeof out;
  int code = 0;
  // The header announces (0x20 & 0x1F) << 8 | 0x20 = 32 bytes, more than this packet carries, so
  // no answer is ready.
  const uint8_t first[] = {0x20, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(second.handleCommandPacket(env, first, sizeof first, out, length, code));
  // Erasing the first element assigns the second over it; the reference second must not be used
  // afterwards.
  table.erase(table.begin());
  const BleNotificationClient& moved = table[0];
  EXPECT_EQ(2u, moved.connectionId());
  EXPECT_EQ((Ids{4}), *moved.interest(kNotifyUpload));
  EXPECT_TRUE(moved.isNotifyEnabled(12));
  EXPECT_EQ(0u, moved.inMessageCount());
  EXPECT_TRUE(moved.slot(BleNotificationClient::kQueryResponse).bytes.empty());
  // The partial message is gone: a continuation is a stray packet now.
  const uint8_t cont[] = {0x80, 0, 0};
  length = sizeof out;
  // Had the partial message survived, two more bytes would still leave it short of 32 and the call
  // would return false.
  EXPECT_TRUE(table[0].handleCommandPacket(env, cont, sizeof cont, out, length, code));
  EXPECT_EQ(-3, code);
}
