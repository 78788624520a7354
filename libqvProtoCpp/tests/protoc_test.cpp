// The protobuf-c code of the generic answer and the power-sequence request:
// the wire bytes the network manager and the HTTP server exchange.
#include <gtest/gtest.h>

#include <vector>

#include "generic/ResponseGeneric.pb-c.h"
#include "wirelessManagement/RequestPairingFinish.pb-c.h"
#include "wirelessManagement/RequestSetSuspendSequence.pb-c.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = WirelessManagement__RequestSetSuspendSequence__SuspendInstructionEntry;

// INIT has to come first: it sets the descriptor that the size and pack functions work from. The
// result is stored before the size is asked for, because the size depends on the values in the
// message.
Bytes packGeneric(EnumResultGeneric result) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = result;
  Bytes out(generic__response_generic__get_packed_size(&rsp));
  generic__response_generic__pack(&rsp, out.data());
  return out;
}

TEST(Protoc, GenericResponseBytes) {
  EXPECT_EQ(packGeneric(ENUM_RESULT_GENERIC__RESULT_SUCCESS), (Bytes{0x08, 0x01}));
  EXPECT_EQ(packGeneric(ENUM_RESULT_GENERIC__RESULT_ILL_FORMED), (Bytes{0x08, 0x02}));
  // Zero is written out too, so an answer with RESULT_UNKNOWN differs from an empty one, which
  // fails to decode below.
  EXPECT_EQ(packGeneric(ENUM_RESULT_GENERIC__RESULT_UNKNOWN), (Bytes{0x08, 0x00}));

  const Bytes success = {0x08, 0x01};
  Generic__ResponseGeneric* rsp = generic__response_generic__unpack(nullptr, success.size(), success.data());
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->result, ENUM_RESULT_GENERIC__RESULT_SUCCESS);
  generic__response_generic__free_unpacked(rsp, nullptr);

  // The result is required: no bytes, or a cut varint, do not decode.
  const Bytes cut = {0x08};
  EXPECT_EQ(generic__response_generic__unpack(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(generic__response_generic__unpack(nullptr, cut.size(), cut.data()), nullptr);
}

TEST(Protoc, SuspendSequenceBytes) {
  // {SECONDS, BLE_STA_AP, 30}, {MINUTES, OFF, 0}
  Entry first = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__SUSPEND_INSTRUCTION_ENTRY__INIT;
  first.time_unit = WIRELESS_MANAGEMENT__ENUM_TIME_UNIT__TIMEUNIT_SECONDS;
  first.power_state = WIRELESS_MANAGEMENT__ENUM_POWER_STATE__BLE_STA_AP;
  first.time_value = 30;
  Entry last = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__SUSPEND_INSTRUCTION_ENTRY__INIT;
  last.time_unit = WIRELESS_MANAGEMENT__ENUM_TIME_UNIT__TIMEUNIT_MINUTES;
  last.power_state = WIRELESS_MANAGEMENT__ENUM_POWER_STATE__OFF;
  last.time_value = 0;
  // A repeated message field is an array of pointers plus a count. The request borrows the two
  // stack entries, so they must outlive the pack call, and request must not go to free_unpacked,
  // which would free stack memory.
  Entry* entries[] = {&first, &last};
  WirelessManagement__RequestSetSuspendSequence request =
      WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__INIT;
  request.n_entries = 2;
  request.entries = entries;

  // Both entries take 6 bytes of fields plus a tag and a length byte, so out gets 16 bytes.
  Bytes out(wireless_management__request_set_suspend_sequence__get_packed_size(&request));
  wireless_management__request_set_suspend_sequence__pack(&request, out.data());
  const Bytes expected = {
      0x0a, 0x06, 0x08, 0x04, 0x10, 0x01, 0x18, 0x1e,  // entry: unit 4, state 1, value 30
      0x0a, 0x06, 0x08, 0x01, 0x10, 0x04, 0x18, 0x00,  // entry: unit 1, state 4, value 0
  };
  EXPECT_EQ(out, expected);

  // The decoded message is a separate heap copy with its own entries; one free_unpacked call
  // releases the message and its entries together.
  WirelessManagement__RequestSetSuspendSequence* back =
      wireless_management__request_set_suspend_sequence__unpack(nullptr, out.size(), out.data());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->n_entries, 2u);
  EXPECT_EQ(back->entries[0]->time_value, 30);
  EXPECT_EQ(back->entries[1]->power_state, WIRELESS_MANAGEMENT__ENUM_POWER_STATE__OFF);
  wireless_management__request_set_suspend_sequence__free_unpacked(back, nullptr);

  // No bytes are a sequence without entries.
  back = wireless_management__request_set_suspend_sequence__unpack(nullptr, 0, nullptr);
  // Unlike the generic answer, nothing in this message is required, so zero bytes give a valid
  // object that still has to be freed, not null.
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->n_entries, 0u);
  wireless_management__request_set_suspend_sequence__free_unpacked(back, nullptr);
}

TEST(Protoc, PairingFinishBytes) {
  WirelessManagement__RequestPairingFinish request = WIRELESS_MANAGEMENT__REQUEST_PAIRING_FINISH__INIT;
  // FAILED is 1 in this enum, the same number as RESULT_SUCCESS in the generic answer, so the two
  // result enums cannot be interchanged.
  request.result = WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__FAILED;
  request.phonename = const_cast<char*>("ab");
  Bytes out(wireless_management__request_pairing_finish__get_packed_size(&request));
  wireless_management__request_pairing_finish__pack(&request, out.data());
  EXPECT_EQ(out, (Bytes{0x08, 0x01, 0x12, 0x02, 'a', 'b'}));
}

}  // namespace
