// The BLE protobuf classes against the wire bytes the phone app exchanges.
#include <gtest/gtest.h>

#include <string>

#include "generic/ResponseGeneric.pb.h"
#include "plxnCommands/PLXN_NotifyXEVStatus.pb.h"
#include "plxnCommands/PLXN_RequestGetXEVStatus.pb.h"
#include "plxnCommands/PLXN_RequestSetAssociationState.pb.h"
#include "plxnCommands/PLXN_RequestSetAuthCode.pb.h"
#include "plxnCommands/PLXN_RequestSetShutter.pb.h"
#include "plxnCommands/PLXN_ResponseGetClientId.pb.h"
#include "plxnCommands/PLXN_ResponseGetMobileOffloadState.pb.h"

namespace {
// Taking int lets values from 0x80 up stand in a braced list without a narrowing error where char
// is signed. Appending byte by byte also keeps embedded zeros, at which a string built from a
// plain literal would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(char(v));
  return s;
}
}  // namespace

TEST(BleProtobuf, ShutterRequest) {
  struct Case {
    const char* name;
    std::string wire;
    bool parses;
    bool has;
  };
  // Value 2 is not in the enum, so the parser sets it aside as an unknown field; the required
  // shutter stays unset and the parse fails just as it does for empty input.
  const Case cases[] = {
      {"on", bytes({0x08, 0x01}), true, true},
      {"value outside the enum", bytes({0x08, 0x02}), false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plxn_commands::PLXN_RequestSetShutter m;
    EXPECT_EQ(c.parses, m.ParseFromArray(c.wire.data(), int(c.wire.size())));
    EXPECT_EQ(c.has, m.has_shutter());
    if (c.has) {
      EXPECT_EQ(plxn_commands::PLXN_SHUTTER_ON, m.shutter());
    }
  }
}

TEST(BleProtobuf, GenericResponse) {
  generic::ResponseGeneric r;
  // The partial form skips the check for required fields, so the unset result gives empty output;
  // once set, even the zero value RESULT_UNKNOWN is written.
  EXPECT_EQ("", r.SerializePartialAsString());
  r.set_result(RESULT_SUCCESS);
  EXPECT_EQ(bytes({0x08, 0x01}), r.SerializeAsString());
  r.set_result(RESULT_UNKNOWN);
  EXPECT_EQ(bytes({0x08, 0x00}), r.SerializeAsString());
}

TEST(BleProtobuf, AssociationRequest) {
  plxn_commands::PLXN_RequestSetAssociationState m;
  EXPECT_TRUE(m.ParseFromArray("", 0));
  EXPECT_FALSE(m.has_zelko_user_id());
  EXPECT_FALSE(m.has_association_state());
  const std::string unknown = bytes({0x10, 0x03});
  // An unknown enum value lets this parse succeed, because the field is optional here. The return
  // value alone does not tell whether a state arrived; has_association_state does.
  EXPECT_TRUE(m.ParseFromArray(unknown.data(), int(unknown.size())));
  EXPECT_FALSE(m.has_association_state());
  const std::string both = bytes({0x0A, 0x02, 'u', '1', 0x10, 0x00});
  EXPECT_TRUE(m.ParseFromArray(both.data(), int(both.size())));
  EXPECT_EQ("u1", m.zelko_user_id());
  EXPECT_EQ(plxn_commands::PLXN_ASSOCIATION_STATE_NOT_ASSOCIATED, m.association_state());
}

TEST(BleProtobuf, RepliesAndPushes) {
  plxn_commands::PLXN_ResponseGetClientId id;
  id.set_client_id("abc");
  id.set_result(RESULT_SUCCESS);
  EXPECT_EQ(bytes({0x0A, 0x03, 'a', 'b', 'c', 0x10, 0x01}), id.SerializeAsString());

  plxn_commands::PLXN_RequestSetAuthCode code;
  code.set_auth_code("");
  EXPECT_EQ(bytes({0x0A, 0x00}), code.SerializeAsString());

  plxn_commands::PLXN_NotifyXEVStatus status;
  EXPECT_EQ(plxn_commands::PLXN_YVO_CAT_CSI_ERR, status.yvo_cat());  // the enum's only value
  status.set_xev_auth_state(plxn_commands::PLXN_AUTH_STATE_NOT_AUTHORIZED);
  // Reading yvo_cat above returned a default without setting the field, so the output holds field
  // 15 alone: 15 * 8 = 0x78.
  EXPECT_EQ(bytes({0x78, 0x02}), status.SerializeAsString());
  status.Clear();
  status.set_xev_busy(true);
  // Field 16 no longer fits a one-byte tag: 16 * 8 = 128 becomes the varint 0x80, 0x01, and the
  // last 0x01 is true.
  EXPECT_EQ(bytes({0x80, 0x01, 0x01}), status.SerializeAsString());

  plxn_commands::PLXN_RequestGetXEVStatus reg;
  reg.add_register_xev_status(plxn_commands::PLXN_REGISTER_XEV_STATUS_YVO);
  reg.add_register_xev_status(plxn_commands::PLXN_REGISTER_XEV_STATUS_AUTHORIZED);
  reg.add_unregister_xev_status(plxn_commands::PLXN_REGISTER_XEV_STATUS_DEV_MGR);
  // The repeated values are not packed: both registrations carry their own 0x08 tag, in the order
  // they were added.
  EXPECT_EQ(bytes({0x08, 0x02, 0x08, 0x07, 0x10, 0x01}), reg.SerializeAsString());

  plxn_commands::PLXN_ResponseGetMobileOffloadState offload;
  offload.set_result(RESULT_SUCCESS);
  EXPECT_FALSE(offload.IsInitialized());  // the six flags are required
  // A flag set to false counts as present, so this loop satisfies the required check and the flags
  // appear below as a tag and a zero. The setters must share one signature, or the braced list
  // could not deduce a type.
  for (auto set : {&plxn_commands::PLXN_ResponseGetMobileOffloadState::set_mobile_offload_state,
                   &plxn_commands::PLXN_ResponseGetMobileOffloadState::set_new_media_available,
                   &plxn_commands::PLXN_ResponseGetMobileOffloadState::set_battery_ok,
                   &plxn_commands::PLXN_ResponseGetMobileOffloadState::set_sd_card_ok,
                   &plxn_commands::PLXN_ResponseGetMobileOffloadState::set_camera_busy,
                   &plxn_commands::PLXN_ResponseGetMobileOffloadState::set_bv_paused})
    (offload.*set)(false);
  EXPECT_TRUE(offload.IsInitialized());
  EXPECT_EQ(bytes({0x08, 0x01, 0x10, 0, 0x18, 0, 0x20, 0, 0x28, 0, 0x30, 0, 0x38, 0}),
            offload.SerializeAsString());
}
