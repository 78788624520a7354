// The system control URIs against the fake control daemon and the in-memory
// CSI store: the commands and records of delete, tag, locate, firmware done,
// factory reset, notifications and the log level; the offload state and the
// beacon keys in CSI; and the results of failed CSI writes.
#include <string>
#include <vector>

#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvc_peers.h"
#include "qvcontrol_uri_system.h"
#include "qvtest/csi_double.h"
#include "uri_fixture.h"

namespace {

using fakectld::Answer;
using fakectld::AnswerWithData;

namespace key {
// The tests seed and read the CSI store under these numbers without going through the handlers. A
// number here must therefore equal the one the handler uses for the same item, or a seeded value
// would not reach the handler and a written one would not be found.
constexpr uint32_t kActivity = 30;
constexpr uint32_t kBeaconUuid = 31;
constexpr uint32_t kBeaconMajor = 32;
constexpr uint32_t kEnableBeacon = 33;
constexpr uint32_t kState = 34;
constexpr uint32_t kBeaconMinor = 37;
constexpr uint32_t kPaused = 38;
constexpr uint32_t kBusy = 39;
constexpr uint32_t kWakeReason = 47;
constexpr uint32_t kAnalyticsEvent = 87;
constexpr uint32_t kNewMedia = 128;
constexpr uint32_t kCountBt = 130;
constexpr uint32_t kCountRc = 131;
constexpr uint32_t kCountAp = 132;
}  // namespace key

// Adds nothing to the shared fixture; it gives these cases their own suite name.
class SystemUriTest : public UriHandlerTest {};

// The two URIs differ in their command number alone, so one loop serves both. It first checks the
// accepted request and its fixed-size name field, then that a refusal of the daemon comes back
// with its own code.
TEST_F(SystemUriTest, DeleteAndDeleteGroup) {
  struct Case {
    const char* uri;
    uint32_t command;
  };
  for (const Case& c : {Case{"command/storage/delete", 9}, Case{"command/storage/delete/group", 11}}) {
    SCOPED_TRACE(c.uri);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, "p=100ZELKO/ZELK0001.MP4"), 0);
    const Bytes name = Field("100ZELKO/ZELK0001.MP4", DELETE_FILE_PARAM_SIZE);
    ExpectOneCommand(c.command, &name);
    EXPECT_TRUE(MarkedWifi());

    Reset();
    daemon_.Script(Answer(-101));  // the camera refused
    EXPECT_EQ(Dispatch(c.uri, "p=100ZELKO/ZELK0002.JPG"), -101);
  }
}

// Two halves: names that must reach the daemon unchanged, and names that must be stopped in the
// handler with -3, before a command is sent or the wifi mark is set.
TEST_F(SystemUriTest, OnlyNamesBelowTheMediaFolderAreDeletedOrTagged) {
  // Whatever its shape, a name that stays below the media folder goes to
  // the daemon as the phone sent it.
  for (const char* name : {"100ZELKO/ZELK0001.MP4%00", "100ZELKO/A LONG NAME.MP4", "DCIM/100ZELKO/x.MP4"}) {
    SCOPED_TRACE(name);
    Reset();
    EXPECT_EQ(Dispatch("command/storage/delete", (std::string("p=") + name).c_str()), 0);
    // The expected field is built from the same text as the request, so the %00 of the first name
    // must arrive as three plain characters and not be decoded to a zero byte.
    const Bytes param = Field(name, DELETE_FILE_PARAM_SIZE);
    ExpectOneCommand(9, &param);
  }
  // The rows cover an empty name, ".." at the front and between parts, the same with backslashes,
  // a drive prefix, a double slash at the front, and a name of 300 characters, which is longer
  // than the field.
  const std::string names[] = {
      "",
      "../../etc/passwd",
      "100ZELKO/../../tmp/fuse_b/conf.json",
      "100ZELKO\\..\\ZELK0001.MP4",
      "C:\\100ZELKO\\ZELK0001.MP4",
      "//tmp/fuse_b/conf.json",
      std::string(300, 'A'),  // cut, it would name another file
  };
  for (const char* uri :
       {"command/storage/delete", "command/storage/delete/group", "command/storage/tag_moment/playback"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(uri) + " " + name.substr(0, 60));
      // The tag is there for the playback URI: a name that does not count as a photo needs one,
      // and without it the -3 could come from the missing tag instead of from the name.
      const std::string params = "p=" + name + "&tag=1";
      Reset();
      EXPECT_EQ(Dispatch(uri, params.c_str()), -3);
      EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
      EXPECT_FALSE(MarkedWifi());
    }
  }
}

// The record holds an enable word, a 256-byte name field and an offset word. The rows show the
// defaults as well: enable is 1 when tag_enable is absent, and the offset is 0 for a photo sent
// without tag.
TEST_F(SystemUriTest, TagPlayback) {
  struct Case {
    const char* name;
    const char* uri;
    const char* params;
    // Expected enable word: the value of tag_enable, or 1 when params do not have it.
    uint32_t enable;
    const char* file;
    // Expected offset word, taken from tag.
    uint32_t offset;
  };
  const Case cases[] = {
      {"video", "command/storage/tag_moment/playback", "p=100ZELKO/ZELK0001.MP4&tag=1500", 1,
       "100ZELKO/ZELK0001.MP4", 1500},
      {"video tag cleared", "command/storage/tag_moment/playback",
       "tag_enable=0&tag=9&p=100ZELKO/ZELK0001.MP4", 0, "100ZELKO/ZELK0001.MP4", 9},
      {"photo without offset", "command/storage/tag_moment/playback/photo", "p=100ZELKO/ZELK0100.JPG", 1,
       "100ZELKO/ZELK0100.JPG", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params), 0);
    const Bytes record = Record(TAG_PLAYBACK_SIZE, {{TAG_PLAYBACK_ENABLE, Le32(c.enable)},
                                                    {TAG_PLAYBACK_NAME, Field(c.file, 256)},
                                                    {TAG_PLAYBACK_OFFSET, Le32(c.offset)}});
    ExpectOneCommand(8, &record);
    EXPECT_TRUE(MarkedWifi());
  }

  // Apart from the one fault named beside it, each string is a request that would pass. The photo
  // rows leave out tag on purpose, as a photo does not need it, so there tag_enable alone can
  // cause the refusal.
  for (const char* params : {
           "p=100ZELKO/ZELK0100.jpg",                // lower case: a video, which needs tag
           "p=100ZELKO/ZELK0001.MP4",                // no tag
           "p=100ZELKO/ZELK0001.MP4&tag=soon",       // malformed tag
           "p=100ZELKO/ZELK0100.JPG&tag_enable=2",   // only 0 or 1
           "p=100ZELKO/ZELK0100.JPG&tag_enable=on",  // malformed
           "tag=3",                                  // no name
       }) {
    SCOPED_TRACE(params);
    Reset();
    EXPECT_EQ(Dispatch("command/storage/tag_moment/playback", params), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
  }
}

// Three URIs that turn p into a one-byte argument. A p that is missing, empty or not a number must
// stop the request, since a default value would start a real action such as a factory reset.
TEST_F(SystemUriTest, LowByteCommandsAndFactoryReset) {
  struct Case {
    const char* uri;
    const char* params;
    uint32_t command;
    // Expected argument byte, p modulo 256: 257 is 0x101 and arrives as 1.
    uint8_t byte;
  };
  const Case cases[] = {
      {"command/system/locate", "p=1", 36, 1},          {"command/system/locate", "p=0", 36, 0},
      {"command/fwupdate/download/done", "p=1", 15, 1}, {"command/system/factory_reset", "p=2", 37, 2},
      {"command/system/factory_reset", "p=257", 37, 1},  // the low byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.params);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params), 0);
    const Bytes arg = {c.byte};
    ExpectOneCommand(c.command, &arg);
    EXPECT_TRUE(MarkedWifi());
  }
  for (const char* uri :
       {"command/system/locate", "command/fwupdate/download/done", "command/system/factory_reset"}) {
    // In order: no parameters, p without a value, p that is not a number, and a parameter of
    // another name. An empty value is malformed and does not count as 0.
    for (const char* params : {"", "p=", "p=reset", "type=1"}) {
      SCOPED_TRACE(std::string(uri) + " " + params);
      Reset();
      EXPECT_EQ(Dispatch(uri, params), -3);
      EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
    }
  }
  // No Reset is needed before this request, because its result alone is checked and not the list
  // of commands.
  daemon_.Script(Answer(-103));  // the camera is going off
  EXPECT_EQ(Dispatch("command/system/factory_reset", "p=1"), -103);
}

TEST_F(SystemUriTest, NotificationsSendTheQueryText) {
  Reset();
  EXPECT_EQ(Dispatch("notifications", "status=1"), 0);
  // The query text goes out whole, name and value, with its terminating zero: 8 characters and 1
  // byte make 9.
  const Bytes text = {'s', 't', 'a', 't', 'u', 's', '=', '1', 0};
  ExpectOneCommand(42, &text);

  daemon_.Script(Answer(-3));  // the daemon refuses other values
  EXPECT_EQ(Dispatch("notifications", "status=7"), -3);
}

TEST_F(SystemUriTest, DebugLevelReturnsTheDaemonsResult) {
  Reset();
  EXPECT_EQ(Dispatch("debug/server_level", "p=4"), 0);
  // The level travels as a four-byte word, not as the single byte that locate and factory reset
  // send.
  const Bytes four = Le32(4);
  ExpectOneCommand(41, &four);

  // A failure of the daemon is the request's failure.
  daemon_.Script(Answer(-5));
  EXPECT_EQ(Dispatch("debug/server_level", "p=6"), -5);
  // A reply did arrive here, but there is no result in it to pass on. The handler must report -1
  // and not take the missing value for 0, which would read as success.
  daemon_.Script(fakectld::Raw({0, 4, 0, 21}));  // a reply without its result
  EXPECT_EQ(Dispatch("debug/server_level", "p=6"), -1);

  // Starts the count of commands afresh after the three requests above, so that the 0 below speaks
  // for the two malformed requests.
  Reset();
  EXPECT_EQ(Dispatch("debug/server_level", "p=loud"), -3);
  EXPECT_EQ(Dispatch("debug/server_level", ""), -3);
  EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
}

// Both URIs work on a single CSI item and leave the daemon alone, which the empty command list at
// the end confirms.
TEST_F(SystemUriTest, ClientInfoAndNewMediaFlag) {
  EXPECT_EQ(Dispatch("command/set_client_info"), 0);
  EXPECT_EQ(csidouble::Get(key::kAnalyticsEvent), CsiU32(0xFFFF1076u));
  // FailSet makes writes of this key fail until it is called again with 0. The failure code itself
  // is not passed on: 9 here, and 6 and 2 in the beacon tests, all come back as -1.
  csidouble::FailSet(key::kAnalyticsEvent, 9);
  EXPECT_EQ(Dispatch("command/set_client_info"), -1);
  csidouble::FailSet(key::kAnalyticsEvent, 0);

  // Seeded with 1, so that the 0 read back can only come from the handler's write.
  csidouble::Set(key::kNewMedia, CsiU32(1));
  EXPECT_EQ(Dispatch("command/mobile_offload/clear_new_media_flag"), 0);
  EXPECT_EQ(csidouble::Get(key::kNewMedia), CsiU32(0));
  csidouble::FailSet(key::kNewMedia, 9);
  EXPECT_EQ(Dispatch("command/mobile_offload/clear_new_media_flag"), -1);
  EXPECT_EQ(Commands().size(), 0u);
}

// A failed reply of the control daemon naming what did not answer it.
Bytes FailedReplyNaming(int32_t code, const std::string& why) {
  // The message is built in a buffer of the largest size and cut to its real length at the end.
  // That length must be read after the last entry is added, because resize drops whatever lies
  // behind it.
  std::vector<uint8_t> buf(QVMSG_MAX);
  sntlv_msg_init(buf.data(), QVMSG_MAX, CAT_QVCTRL_RSP);
  sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_RSP, sizeof code, &code);
  sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_ERRTEXT, static_cast<int>(why.size()), why.data());
  sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_EE, 0, nullptr);
  buf.resize(static_cast<size_t>(sntlv_msg_len(buf.data(), QVMSG_MAX)));
  return buf;
}

TEST_F(SystemUriTest, OffloadState) {
  // The state is what CSI holds, whether or not the offload supervisor runs
  // (no test here holds its lock).
  // Offload on, battery and card fine, paused; no new media.
  csidouble::Set(key::kState, CsiU32(0x2D));
  // The three counters get different values, 2, 0 and 5, so that two of them swapped in the answer
  // would show.
  csidouble::Set(key::kCountBt, CsiU32(2));
  csidouble::Set(key::kCountRc, CsiU32(0));
  csidouble::Set(key::kCountAp, CsiU32(5));
  csidouble::Set(key::kWakeReason, CsiU32(3));
  csidouble::Set(key::kActivity, CsiU32(1));
  csidouble::Set(key::kBusy, CsiU32(0));
  struct Case {
    const char* name;
    uint8_t systemBusy;  // status byte 188
    const char* json;
  };
  // Both rows use the same CSI values. The status byte alone turns camera_busy to 1 and also takes
  // mobile_offload_state from 1 to 0, while the other fields keep their values.
  const Case cases[] = {
      {"idle camera", 0,
       "{\"mobile_offload_state\":1,\"new_media\":0,\"battery_ok\":1,\"sd_card_ok\":1,\"camera_busy\":0,"
       "\"paused\":1,\"cnt_this_boot_bt\":2,\"cnt_this_boot_rc\":0,\"cnt_this_boot_ap\":5,\"wakeup_reason\":"
       "3,"
       "\"st_activity\":1}"},
      {"busy camera", 1,
       "{\"mobile_offload_state\":0,\"new_media\":0,\"battery_ok\":1,\"sd_card_ok\":1,\"camera_busy\":1,"
       "\"paused\":1,\"cnt_this_boot_bt\":2,\"cnt_this_boot_rc\":0,\"cnt_this_boot_ap\":5,\"wakeup_reason\":"
       "3,"
       "\"st_activity\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes status(353, 0);
    status[188] = c.systemBusy;
    // The answer is scripted before Reset and still reaches the request after it, so Reset may not
    // drop scripted replies.
    daemon_.Script(AnswerWithData(0, status));
    Reset();
    EXPECT_EQ(Dispatch("command/mobile_offload/get_state"), 0);
    ExpectOneCommand(32, nullptr);
    EXPECT_EQ(Out(), c.json);
    EXPECT_TRUE(ParseJson(Out()));
  }

  // A counter that cannot be read must end in -1 and an empty output, not in a document that shows
  // 0 for it.
  csidouble::Fail(key::kCountRc, 4);
  EXPECT_EQ(Dispatch("command/mobile_offload/get_state"), -1);
  EXPECT_TRUE(NothingWritten());
}

// Without the camera's status there is no busy state to show: the error
// names what did not answer, and no document of values that were never
// read is written.
TEST_F(SystemUriTest, OffloadStateWithoutItsSources) {
  // Outside bytes: cut to 80 characters, quotes and control bytes replaced.
  const std::string bounded = "no ?answer??" + std::string(68, 'x');
  // The start of the daemon's text, with its two quotes and its newline, is 12 characters long.
  // Those three become question marks, and 68 of the 200 x fill up the limit of 80. The pointer is
  // good as long as bounded lives, which is to the end of the test.
  const char* kBoundedText = bounded.c_str();
  // This and the loop below make the CSI side complete, so that the missing status is left as the
  // cause of the failure.
  csidouble::Set(key::kState, CsiU32(0x0D));
  for (uint32_t k :
       {key::kCountBt, key::kCountRc, key::kCountAp, key::kWakeReason, key::kActivity, key::kBusy}) {
    csidouble::Set(k, CsiU32(0));
  }
  struct Case {
    const char* name;
    fakectld::Reply status;
    // Empty for the rows whose reply carries a code and no text.
    const char* why;  // the failure text the answer carries
  };
  const Case cases[] = {
      {"camera silent", fakectld::Raw(FailedReplyNaming(-1, "no answer from /to_camera")),
       "no answer from /to_camera"},
      {"camera off", Answer(-103), ""},
      {"status refused", Answer(-1), ""},
      {"text of the daemon bounded",
       fakectld::Raw(FailedReplyNaming(-1, std::string("no \"answer\"\n") + std::string(200, 'x'))),
       kBoundedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.Script(c.status);
    Reset();
    // The code of the status request is not handed on here: -103 comes back as -1 too, unlike in
    // the factory reset.
    EXPECT_EQ(Dispatch("command/mobile_offload/get_state"), -1);
    ExpectOneCommand(32, nullptr);
    EXPECT_TRUE(NothingWritten()) << Out();
    // The two rows without text run after one that had text, so the empty string also shows that
    // the text of an earlier failure does not linger.
    EXPECT_EQ(qvc_failure_text(), c.why);
  }
}

TEST_F(SystemUriTest, Beacon) {
  // The quote inside the uuid must be escaped in the answer, or the document would not parse.
  csidouble::Set(key::kBeaconUuid, "f00d\"cafe");
  csidouble::Set(key::kBeaconMajor, CsiU32(12));
  csidouble::Set(key::kBeaconMinor, CsiU32(34));
  EXPECT_EQ(Dispatch("command/system/get_beacon"), 0);
  EXPECT_EQ(Out(), "{\"uuid\":\"f00d\\\"cafe\",\"major\":12,\"minor\":34}");
  EXPECT_TRUE(ParseJson(Out()));

  EXPECT_EQ(Dispatch("command/system/set_beacon", "uuid=e2c56db5&major=7&minor=8"), 0);
  EXPECT_EQ(csidouble::Get(key::kBeaconUuid), "e2c56db5");
  EXPECT_EQ(csidouble::Get(key::kBeaconMajor), CsiU32(7));
  EXPECT_EQ(csidouble::Get(key::kBeaconMinor), CsiU32(8));
  EXPECT_TRUE(MarkedWifi());

  // A malformed major stops before minor; the uuid is already written.
  EXPECT_EQ(Dispatch("command/system/set_beacon", "uuid=abc&major=abc&minor=9"), -3);
  EXPECT_EQ(csidouble::Get(key::kBeaconUuid), "abc");
  // The 8 is left from the request before, which proves that the 9 was not written.
  EXPECT_EQ(csidouble::Get(key::kBeaconMinor), CsiU32(8));

  // A uuid that is too long is cut and not refused: of 1401 characters 1400 are stored, and the
  // result is 0.
  EXPECT_EQ(Dispatch("command/system/set_beacon", ("uuid=" + std::string(1401, 'u')).c_str()), 0);
  EXPECT_EQ(csidouble::Get(key::kBeaconUuid), std::string(1400, 'u'));
  // Without parameters there is nothing to write, and that counts as success.
  EXPECT_EQ(Dispatch("command/system/set_beacon"), 0);

  // Writes that fail are the request's failure.
  csidouble::FailSet(key::kBeaconMajor, 6);
  EXPECT_EQ(Dispatch("command/system/set_beacon", "major=1&minor=2"), -1);
  // A failed write does not end the request as a malformed number does: minor is still written,
  // and the -1 is returned in the end.
  EXPECT_EQ(csidouble::Get(key::kBeaconMinor), CsiU32(2));
  csidouble::FailSet(key::kBeaconMajor, 0);
  csidouble::FailSet(key::kBeaconUuid, 6);
  EXPECT_EQ(Dispatch("command/system/set_beacon", "uuid=x"), -1);

  // A uuid that cannot be read gives -3 here, where failed writes gave -1.
  csidouble::Fail(key::kBeaconUuid, 3);
  EXPECT_EQ(Dispatch("command/system/get_beacon"), -3);
  EXPECT_EQ(Commands().size(), 0u);
}

TEST_F(SystemUriTest, EnableBeaconAndNotifyEvent) {
  // 4294967297 is 2^32 + 1, so the part that is kept is 1.
  EXPECT_EQ(Dispatch("command/system/enable_beacon", "p=4294967297"), 0);  // low 32 bits
  EXPECT_EQ(csidouble::Get(key::kEnableBeacon), CsiU32(1));
  EXPECT_EQ(Dispatch("command/system/enable_beacon", "p=on"), -3);
  csidouble::FailSet(key::kEnableBeacon, 2);
  EXPECT_EQ(Dispatch("command/system/enable_beacon", "p=0"), -1);

  // Seeded with 1 to tell apart the events that clear the paused flag from those that leave it:
  // event 3 stores the activity and nothing else, event 1 also sets the flag to 0.
  csidouble::Set(key::kPaused, CsiU32(1));
  EXPECT_EQ(Dispatch("command/system/notify_event", "p=3"), 0);
  EXPECT_EQ(csidouble::Get(key::kActivity), CsiU32(3));
  EXPECT_EQ(csidouble::Get(key::kPaused), CsiU32(1));
  EXPECT_EQ(Dispatch("command/system/notify_event", "p=1"), 0);
  EXPECT_EQ(csidouble::Get(key::kPaused), CsiU32(0));
  csidouble::FailSet(key::kPaused, 2);
  // Event 2 touches the paused flag as well, for the failure of that write becomes the result.
  EXPECT_EQ(Dispatch("command/system/notify_event", "p=2"), -1);
  EXPECT_EQ(Dispatch("command/system/notify_event", ""), -3);
}

}  // namespace
