// The protobuf-c code of the network-management messages: the wire bytes
// the phone, the network manager and the Wi-Fi manager exchange in "PN".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networkManagement/EnumNetworkCommand.pb-c.h"
#include "networkManagement/NotifProvisioningState.pb-c.h"
#include "networkManagement/RequestConnectNew.pb-c.h"
#include "networkManagement/RequestGetApEntries.pb-c.h"
#include "networkManagement/RequestRelinquishOwnership.pb-c.h"
#include "networkManagement/ResponseGetApEntries.pb-c.h"
#include "networkManagement/ResponseTakeOwnership.pb-c.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generated pack function is given no buffer size, so out must be as large as get_packed_size
// reports. Both functions passed in therefore have to belong to the message type of m; a
// mismatched pair could write past the end of out.
template <typename M, typename SizeFn, typename PackFn>
Bytes pack(const M& m, SizeFn size, PackFn packer) {
  Bytes out(size(&m));
  packer(&m, out.data());
  return out;
}

TEST(NetworkProtoc, RequestBytes) {
  NetworkManagement__RequestGetApEntries al = NETWORK_MANAGEMENT__REQUEST_GET_AP_ENTRIES__INIT;
  // A zero index still goes on the wire, as 0x08, 0x00. A tag is the field number times 8 plus the
  // wire type, so 0x08, 0x10 and 0x18 are fields 1, 2 and 3 as varints.
  al.start_index = 0;
  al.max_entries = 10;
  al.scan_id = 7;
  EXPECT_EQ(pack(al, network_management__request_get_ap_entries__get_packed_size,
                 network_management__request_get_ap_entries__pack),
            (Bytes{0x08, 0x00, 0x10, 0x0a, 0x18, 0x07}));

  NetworkManagement__RequestConnectNew ct = NETWORK_MANAGEMENT__REQUEST_CONNECT_NEW__INIT;
  // The generated string members are plain char pointers, hence the cast; packing just reads them.
  // The terminator is not sent: "net" becomes 0x0a, length 3 and three letters.
  ct.ssid = const_cast<char*>("net");
  ct.password = const_cast<char*>("pw");
  EXPECT_EQ(pack(ct, network_management__request_connect_new__get_packed_size,
                 network_management__request_connect_new__pack),
            (Bytes{0x0a, 3, 'n', 'e', 't', 0x12, 2, 'p', 'w'}));

  NetworkManagement__RequestRelinquishOwnership nr = NETWORK_MANAGEMENT__REQUEST_RELINQUISH_OWNERSHIP__INIT;
  nr.ownership_handle = 4;
  EXPECT_EQ(pack(nr, network_management__request_relinquish_ownership__get_packed_size,
                 network_management__request_relinquish_ownership__pack),
            (Bytes{0x08, 0x04}));
}

TEST(NetworkProtoc, ResponsesDecode) {
  // ResponseGetApEntries {RESULT_SUCCESS, scan_id 7, {"HomeNet", 3, 2412, 1}}
  const Bytes al = {0x08, 0x01, 0x10, 0x07, 0x1a, 0x10, 0x0a, 0x07, 'H',  'o',  'm',
                    'e',  'N',  'e',  't',  0x10, 0x03, 0x20, 0xec, 0x12, 0x28, 0x01};
  // The nested entry has length 0x10: 9 bytes of name, 2 for 0x10 0x03, 3 for the frequency and 2
  // for 0x28 0x01 make 16. A null allocator picks the default one, and free_unpacked must get the
  // same.
  NetworkManagement__ResponseGetApEntries* r =
      network_management__response_get_ap_entries__unpack(nullptr, al.size(), al.data());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, ENUM_RESULT_GENERIC__RESULT_SUCCESS);
  EXPECT_EQ(r->scan_id, 7);
  ASSERT_EQ(r->n_entries, 1u);
  EXPECT_STREQ(r->entries[0]->ssid, "HomeNet");
  // The varint 0xec, 0x12 has its low seven bits first: 0x6c + (0x12 << 7) = 108 + 2304 = 2412.
  EXPECT_EQ(r->entries[0]->signal_frequency_mhz, 2412);
  network_management__response_get_ap_entries__free_unpacked(r, nullptr);

  NetworkManagement__ResponseTakeOwnership na = NETWORK_MANAGEMENT__RESPONSE_TAKE_OWNERSHIP__INIT;
  na.result = ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED;
  na.ownership_handle = 0;
  EXPECT_EQ(pack(na, network_management__response_take_ownership__get_packed_size,
                 network_management__response_take_ownership__pack),
            (Bytes{0x08, 0x03, 0x10, 0x00}));

  // A required field missing, or a cut string, does not decode.
  const Bytes noPassword = {0x0a, 1, 'n'};
  // The name "n" is complete, so it is the absent field 2 that makes unpack return null, which
  // leaves nothing to free.
  EXPECT_EQ(network_management__request_connect_new__unpack(nullptr, noPassword.size(), noPassword.data()),
            nullptr);
  const Bytes cut = {0x0a, 9, 'n'};
  EXPECT_EQ(network_management__request_connect_new__unpack(nullptr, cut.size(), cut.data()), nullptr);
  const Bytes state = {0x08, 0x05};
  NetworkManagement__NotifProvisioningState* n =
      network_management__notif_provisioning_state__unpack(nullptr, state.size(), state.data());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->provisioning_state, NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_SUCCESS_NEW_AP);
  network_management__notif_provisioning_state__free_unpacked(n, nullptr);
}

TEST(NetworkProtoc, CommandNamesOfTheEnum) {
  const ProtobufCEnumDescriptor* d = &network_management__enum_network_command__descriptor;
  // The lookup goes by the enum's number, not by position in the table, so 0x8c (140) finds its
  // name although 13 is unassigned and gives null.
  EXPECT_STREQ(protobuf_c_enum_descriptor_get_value(d, 9)->name, "RELINQUISH_OWNERSHIP");
  EXPECT_STREQ(protobuf_c_enum_descriptor_get_value(d, 0x8c)->name, "EVENT_NOTIF_PROVIS_STATE_RSP");
  EXPECT_EQ(protobuf_c_enum_descriptor_get_value(d, 13), nullptr);
}

}  // namespace
