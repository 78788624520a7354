/*
 * Runs numbered test commands that arrive as a "TC" message whose first argument byte is the test.
 * KQfwdTC either packs a protobuf request and injects it as if the Bluetooth side had sent it,
 * changes a status bit, or installs a power sequence. The injected requests share one path: a
 * BTsend function packs, inject adds the context and sends the message to this daemon's own
 * mailbox. The sequences come from fixed texts or from withEntries, which swaps single slots of a
 * base text, and leave through installSequence as a "CI".
 */
#include "testCommands.h"

#include <cstring>
#include <initializer_list>

#include "configuration.h"
#include "csiKeys.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "networkManagement/RequestConnectNew.pb-c.h"
#include "networkManagement/RequestGetApEntries.pb-c.h"
#include "networkManagement/RequestRelinquishOwnership.pb-c.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiMsg.h"
#include "wirelessManagement/RequestSetSuspendSequence.pb-c.h"

namespace {

constexpr uint8_t kFeatureNetwork = 2;
constexpr uint8_t kFeatureWireless = 3;
constexpr uint8_t kGetApEntries = 3;
constexpr uint8_t kConnectNew = 5;
constexpr uint8_t kRelinquishOwnership = 9;
constexpr uint8_t kStartScan = 2;
constexpr int kTagPlain = 0;
// The relinquish test names this handle.
constexpr int32_t kTestHandle = 4;

using Entry = WirelessManagement__RequestSetSuspendSequence__SuspendInstructionEntry;

// The one text here that is installed under CSI_REMOTE_COLDBOOT; the others go to
// CSI_REMOTE_SUSPEND.
const char* const kS17 = "0,PWR_ALL_ON,5,MINS;1,PWR_AP_OFF,6,MINS;2,PWR_RC_OFF,7,MINS;3,PWR_ALL_OFF,0,MINS;";
// Also the base of test 41, which replaces slots 4, 5, 9, 14, 18 and 22 by number. Renumbering
// entries here would make those changes hit the wrong ones.
const char* const kS33 =
    "0,IF_NOT_WRMSLT,1,SKIP;1,CONTINUE,0,JMP;2,IF_EXTPWR,12,JMP;3,PWR_RESTORE,0,SKIP;4,PWR_ALL_ON,30,SECS;"
    "5,PWR_AP_OFF,30,SECS;6,REG_C,25,SET_REG;7,REG_A,3,SET_REG;8,IF_BAT_LT_C,2,SKIP;9,PWR_AP_OFF,30,SECS;"
    "10,REG_A,-3,DECR_SNZ;11,PWR_ALL_OFF,0,MINS;12,PWR_RESTORE,0,SKIP;13,REG_A,4,SET_REG;14,PWR_ALL_ON,30,"
    "SECS;"
    "15,IF_NOT_EXTPWR,11,JMP;16,REG_A,-3,DECR_SNZ;17,REG_A,20,SET_REG;18,PWR_AP_OFF,30,SECS;"
    "19,IF_NOT_EXTPWR,11,JMP;20,REG_A,-3,DECR_SNZ;21,REG_A,3,SET_REG;22,PWR_AP_OFF,30,SECS;"
    "23,IF_NOT_EXTPWR,11,JMP;24,REG_A,-3,DECR_SNZ;25,PWR_SR_OFF,30,SECS;26,IF_NOT_EXTPWR,11,JMP;"
    "27,PWR_NO_DIFF,-2,SKIP;";
const char* const kS34 =
    "0,PWR_RESTORE,0,SKIP;1,REG_C,25,SET_REG;2,PWR_ALL_ON,20,SECS;3,IF_BAT_GT_C,2,JMP;4,PWR_ALL_OFF,0,MINS;";
const char* const kS35 =
    "0,PWR_RESTORE,0,SKIP;1,PWR_ALL_ON,3,MINS;2,PWR_AP_OFF,3,MINS;3,PWR_RC_OFF,3,MINS;4,PWR_BT_OFF,3,MINS;"
    "5,PWR_ALL_OFF,0,MINS;";
// The same steps as kS35, with 20 seconds in place of 3 minutes in slots 1 to 4; a change to the
// order of one belongs in the other too.
const char* const kS36 =
    "0,PWR_RESTORE,0,SKIP;1,PWR_ALL_ON,20,SECS;2,PWR_AP_OFF,20,SECS;3,PWR_RC_OFF,20,SECS;4,PWR_BT_OFF,20,"
    "SECS;"
    "5,PWR_ALL_OFF,0,MINS;";
// Also the base of test 38, which shortens nine of its slots to 20 seconds and finds them by
// number, so the numbering must stay in step with that list.
const char* const kS37 =
    "0,PWR_RESTORE,0,SKIP;1,PWR_ALL_ON,20,MINS;2,IF_NOT_EXTPWR,1,SKIP;3,PWR_AP_OFF,0,MINS;4,REG_C,25,SET_REG;"
    "5,IF_BAT_GT_C,1,SKIP;6,PWR_ALL_OFF,0,MINS;7,PWR_AP_OFF,100,MINS;8,IF_BAT_LT_C,6,JMP;9,PWR_SR_OFF,60,"
    "SECS;"
    "10,IF_APP_BUTT,15,JMP;11,IF_RC_BUTT,22,JMP;12,PWR_RC_OFF,60,SECS;13,PWR_BT_OFF,60,SECS;"
    "14,PWR_ALL_OFF,0,MINS;15,PWR_NO_DIFF,1,SET_BTSLO;16,PWR_RC_OFF,10,HOURS;17,REG_A,19,SET_REG;"
    "18,IF_BAT_LT_C,6,JMP;19,PWR_RC_OFF,12,HOURS;20,REG_A,-3,DECR_SNZ;21,PWR_ALL_OFF,0,MINS;"
    "22,PWR_BT_OFF,10,HOURS;23,REG_A,15,SET_REG;24,IF_BAT_LT_C,6,JMP;25,PWR_BT_OFF,12,HOURS;"
    "26,REG_A,-3,DECR_SNZ;27,PWR_ALL_OFF,0,MINS;";
const char* const kS39 =
    "0,PWR_ALL_ON,20,MINS;1,IF_EXTPWR,10,JMP;2,PWR_RESTORE,0,SKIP;3,PWR_AP_OFF,100,MINS;4,REG_C,25,SET_REG;"
    "5,REG_A,3,SET_REG;6,IF_BAT_LT_C,2,SKIP;7,PWR_AP_OFF,120,MINS;8,REG_A,-3,DECR_SNZ;9,PWR_ALL_OFF,0,MINS;"
    "10,PWR_RESTORE,0,SKIP;11,IF_APP_BUTT,1,SKIP;12,PWR_AP_OFF,10,MINS;13,REG_C,95,SET_REG;"
    "14,PWR_ALL_ON,10,MINS;15,IF_BAT_GT_C,-2,SKIP;16,PWR_ALL_ON,7,DAYS;17,PWR_NO_DIFF,-2,SKIP;";
// Slots 0 to 10 follow kS39 with each waiting time cut to 20 seconds; from slot 11 on the two
// sequences differ.
const char* const kS40 =
    "0,PWR_ALL_ON,20,SECS;1,IF_EXTPWR,10,JMP;2,PWR_RESTORE,0,SKIP;3,PWR_AP_OFF,20,SECS;4,REG_C,25,SET_REG;"
    "5,REG_A,3,SET_REG;6,IF_BAT_LT_C,2,SKIP;7,PWR_AP_OFF,20,SECS;8,REG_A,-3,DECR_SNZ;9,PWR_ALL_OFF,0,MINS;"
    "10,PWR_RESTORE,0,SKIP;11,IF_APP_BUTT,19,JMP;12,REG_A,20,SET_REG;13,PWR_AP_OFF,20,SECS;"
    "14,REG_A,-2,DECR_SNZ;15,REG_B,3,SET_REG;16,PWR_AP_OFF,20,SECS;17,REG_B,-2,DECR_SNZ;18,PWR_SR_OFF,0,MINS;"
    "19,REG_A,20,SET_REG;20,PWR_AP_OFF,20,SECS;21,REG_A,-2,DECR_SNZ;22,REG_B,3,SET_REG;23,PWR_ALL_ON,10,SECS;"
    "24,REG_B,-2,DECR_SNZ;25,PWR_SR_OFF,0,MINS;";

// `base` with the entries of the same slot numbers replaced by `changes`
// (each a whole entry "slot,operand,value,opcode;").
std::string withEntries(const std::string& base, std::initializer_list<const char*> changes) {
  std::string out;
  size_t at = 0;
  while (at < base.size()) {
    size_t end = base.find(';', at);
    // The end lies just behind the semicolon, so an entry is copied together with its terminator.
    // A last entry without one runs to the end of the text.
    end = end == std::string::npos ? base.size() : end + 1;
    std::string entry = base.substr(at, end - at);
    // The comma stays in the compared prefix: "1," matches the change for slot 1 but not the one
    // for slot 12. Each entry of the base therefore needs a comma, since without one the prefix is
    // empty and every change would match.
    std::string slot = entry.substr(0, entry.find(',') + 1);
    for (const char* c : changes) {
      if (std::strncmp(c, slot.c_str(), slot.size()) == 0) {
        // There is no break, so of two changes for the same slot the later one wins. A change for
        // a slot the base does not have is never used, as the loop only walks the base's entries.
        entry = c;
      }
    }
    out += entry;
    at = end;
  }
  return out;
}

// One installable sequence: the test number, the key it is stored under, and the line that
// announces it. A null line means that nothing is printed, not even the command line for the
// sender tool.
struct SequenceTest {
  int test;
  int key;
  const char* line;
};

// Each number here needs its case in tc_sequence; without one the sequence would be installed as
// an empty text. A number that KQfwdTC handles in a case of its own would never get as far as this
// table.
constexpr SequenceTest kSequenceTests[] = {
    {17, CSI_REMOTE_COLDBOOT, nullptr},
    {32, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to default."},
    {33, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to test mode.  20 sec per cycle."},
    {34, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to stress test. 20 sec cycles until battery dead."},
    {35, CSI_REMOTE_SUSPEND,
     "Set SUSPEND sequence to power measure test. 3 min each: All, AP_off, RC_off, BT_off, SR_off."},
    {36, CSI_REMOTE_SUSPEND,
     "Set SUSPEND sequence to power measure test. 20 sec each: All, AP_off, RC_off, BT_off, SR_off."},
    {37, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to 8 hrs"},
    {38, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to TEST 8 hrs"},
    {39, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to 8 hrs with charge loop"},
    {40, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to TEST 8 hrs at 20 sec"},
    {41, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to set V5 launch timers"},
    {42, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to set V5 phase 2 timers"},
    {43, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to TEST V5 phase 2 timers"},
    {44, CSI_REMOTE_SUSPEND, "Set SUSPEND sequence to TEST V5 phase 2 timers quickly"},
};

const SequenceTest* sequenceTest(int test) {
  for (const SequenceTest& t : kSequenceTests) {
    if (t.test == test) {
      return &t;
    }
  }
  return nullptr;
}

// The packed request's dump, masked as every dump of a phone's request is.
void dumpRequest(const char* label, uint8_t feature, uint8_t command, const uint8_t* packed, int len) {
  uint8_t copy[QVMSG_MAX];
  const int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  // A request without a payload may come with a null pointer, which memcpy must not be given even
  // for 0 bytes.
  if (n > 0) {
    std::memcpy(copy, packed, static_cast<size_t>(n));
  }
  qvMaskPbRequest(feature, command, copy, n);
  hexprint(label, 0, copy, n);
}

// Sends the injected request: TLV_CMD, TLV_CMDARG the packed request,
// TLV_CONTEXT {feature, command}, TLV_SRC "/to_ble", TLV_DST "/to_qvnet".
int inject(const char* code, uint8_t feature, uint8_t command, const uint8_t* packed, int len,
           const char* label) {
  // A null label means no dump, either because the caller has already made its own or because none
  // is wanted.
  if (label != nullptr && wifi_trace()) {
    dumpRequest(label, feature, command, packed, len);
  }
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  // CAT_BLE_CMD is the category under which PRBsetPN takes a "PN" for a phone's command, so an
  // injected request runs through the same handling as a real one.
  qvmsg_build(&io, code, packed, len, CAT_BLE_CMD);
  uint8_t ctx[2] = {feature, command};
  // The append returns how many bytes it added, and the length must grow by just that much for the
  // context to be sent along.
  io.len += static_cast<uint32_t>(sntlv_add_bin(io.buf, QVMSG_MAX, TLV_CONTEXT, 2, ctx));
  return net_send_request(&io, QVMBOXtoBLE, QVMBOXtoQVNET, kTagPlain) == NET_SENT ? 0 : -1;
}

// Installs a sequence through a "CI" to the daemon itself, announcing it
// first (with the same change as a command line for the sender tool).
void installSequence(const SequenceTest& t, const std::string& text) {
  if (t.line != nullptr && wifi_trace()) {
    uint32_t n = static_cast<uint32_t>(text.size());
    qvDebugPrint("%s\n", t.line);
    // The length is printed as four bytes, lowest first, each behind a percent sign: a text of 300
    // bytes (0x12c) gives %2c%01%00%00.
    qvDebugPrint("qvsend in CI%%%02x%%%02x%%%02x%%%02x%%%02x\"%s\"\n", t.key, n & 0xff, (n >> 8) & 0xff,
                 (n >> 16) & 0xff, n >> 24, text.c_str());
  }
  QVsendCI(static_cast<uint8_t>(t.key), static_cast<uint32_t>(text.size()), text.data());
}

int answer(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

}  // namespace

// Returns the text a test installs, without installing it. The result is built anew on each call,
// so tests based on default_suspend_sequence() follow whatever that returns at the time.
std::string tc_sequence(int test) {
  switch (test) {
    case 17:
      return kS17;
    case 32:
    case 42:
      // Tests 32 and 42 install the same text; they differ in the announcement and in the
      // configuration entry that KQfwdTC writes for 32 alone.
      return default_suspend_sequence();
    case 33:
      return kS33;
    case 34:
      return kS34;
    case 35:
      return kS35;
    case 36:
      return kS36;
    case 37:
      return kS37;
    case 38:
      // Turns the waits of kS37 from minutes and hours into 20 seconds, leaving its tests and
      // jumps alone: slot 7 goes from 100 minutes to 20 seconds, slot 16 from 10 hours to 20
      // seconds.
      return withEntries(kS37,
                         {"1,PWR_ALL_ON,20,SECS;", "7,PWR_AP_OFF,20,SECS;", "9,PWR_SR_OFF,20,SECS;",
                          "12,PWR_RC_OFF,20,SECS;", "13,PWR_BT_OFF,20,SECS;", "16,PWR_RC_OFF,20,SECS;",
                          "19,PWR_RC_OFF,20,SECS;", "22,PWR_BT_OFF,20,SECS;", "25,PWR_BT_OFF,20,SECS;"});
    case 39:
      return kS39;
    case 40:
      return kS40;
    case 41:
      // Keeps the steps of kS33 and stretches its waits: slot 4 goes from 30 seconds to 20
      // minutes, slot 9 from 30 seconds to 120 minutes.
      return withEntries(kS33,
                         {"4,PWR_ALL_ON,20,MINS;", "5,PWR_AP_OFF,100,MINS;", "9,PWR_AP_OFF,120,MINS;",
                          "14,PWR_ALL_ON,297,SECS;", "18,PWR_AP_OFF,297,SECS;", "22,PWR_AP_OFF,120,MINS;"});
    case 43:
      // The slot numbers refer to the default sequence, which is defined elsewhere. If its
      // numbering changes, this list and the one of test 44 must follow, because a slot that no
      // longer exists is skipped without a message.
      return withEntries(default_suspend_sequence(),
                         {"22,SET_MTIMER,8,MINS;", "24,PWR_AP_ASSOC,4,MINS;", "27,PWR_AP_ASSOC,2,MINS;",
                          "37,PWR_AP_ASSOC,2,MINS;", "42,PWR_ALL_ON,2,MINS;", "44,PWR_ALL_ON,35,SECS;",
                          "47,PWR_AP_OFF,35,SECS;", "50,PWR_SR_OFF,35,SECS;"});
    case 44:
      // Covers the slots of test 43 with the same or shorter times, for example 3 minutes instead
      // of 8 in slot 22, and changes slots 26, 32 and 36 as well.
      return withEntries(default_suspend_sequence(),
                         {"22,SET_MTIMER,3,MINS;", "24,PWR_AP_ASSOC,2,MINS;", "26,PWR_ALL_ON,1,MINS;",
                          "27,PWR_AP_ASSOC,1,MINS;", "32,PWR_SR_OFF,1,MINS;", "36,PWR_ALL_ON,1,MINS;",
                          "37,PWR_AP_ASSOC,1,MINS;", "42,PWR_ALL_ON,1,MINS;", "44,PWR_ALL_ON,30,SECS;",
                          "47,PWR_AP_OFF,30,SECS;", "50,PWR_SR_OFF,30,SECS;"});
    default:
      // An unknown test gives an empty text, which KQfwdTC does not send because it looks the
      // number up in kSequenceTests first.
      return std::string();
  }
}

int BTsendALpb(uint8_t start_index, uint8_t max_entries, uint8_t scan_id) {
  NetworkManagement__RequestGetApEntries cmd = NETWORK_MANAGEMENT__REQUEST_GET_AP_ENTRIES__INIT;
  cmd.start_index = start_index;
  cmd.max_entries = max_entries;
  cmd.scan_id = scan_id;
  uint8_t gbuf[QVMSG_MAX];
  size_t glen = network_management__request_get_ap_entries__get_packed_size(&cmd);
  // The size is checked before packing, because the pack call has no limit of its own; a request
  // that does not fit returns -1 and nothing is sent.
  if (!QV_CHECK(glen < sizeof gbuf)) {
    return -1;
  }
  network_management__request_get_ap_entries__pack(&cmd, gbuf);
  return inject("PN", kFeatureNetwork, kGetApEntries, gbuf, static_cast<int>(glen), "al test");
}

int BTsendCTpb(const char* ssid, const char* password) {
  NetworkManagement__RequestConnectNew cmd = NETWORK_MANAGEMENT__REQUEST_CONNECT_NEW__INIT;
  // The generated struct has plain char pointers, hence the casts. Packing only reads the strings,
  // so literals can be passed.
  cmd.ssid = const_cast<char*>(ssid);
  cmd.password = const_cast<char*>(password);
  uint8_t gbuf[QVMSG_MAX];
  size_t glen = network_management__request_connect_new__get_packed_size(&cmd);
  if (!QV_CHECK(glen < sizeof gbuf)) {
    return -1;
  }
  network_management__request_connect_new__pack(&cmd, gbuf);
  if (wifi_trace()) {
    // The dump shows the request with its password overwritten.
    dumpRequest("CT test", kFeatureNetwork, kConnectNew, gbuf, static_cast<int>(glen));
  }
  // The null label keeps inject from dumping the request a second time. Since dumpRequest masks a
  // copy, gbuf still holds the password that is to be sent.
  return inject("PN", kFeatureNetwork, kConnectNew, gbuf, static_cast<int>(glen), nullptr);
}

// Command 9 is one of those PRBsetPN does not pass on, so this test exercises the ownership
// handler PRBsetNR and not the Wi-Fi manager.
int BTsendNRpb() {
  NetworkManagement__RequestRelinquishOwnership cmd = NETWORK_MANAGEMENT__REQUEST_RELINQUISH_OWNERSHIP__INIT;
  cmd.ownership_handle = kTestHandle;
  uint8_t gbuf[QVMSG_MAX];
  size_t glen = network_management__request_relinquish_ownership__get_packed_size(&cmd);
  if (!QV_CHECK(glen < sizeof gbuf)) {
    return -1;
  }
  network_management__request_relinquish_ownership__pack(&cmd, gbuf);
  return inject("PN", kFeatureNetwork, kRelinquishOwnership, gbuf, static_cast<int>(glen), "NR test");
}

// Sends one fixed sequence of four steps; only the command number in the context varies, so the
// same payload can be tried under different commands.
int BTsendSPpb(uint8_t command) {
  // {MINUTES, BLE_STA_AP, 1}, {MINUTES, BLE_STA, 1}, {MINUTES, BLE, 1},
  // {MINUTES, OFF, 0}
  static const WirelessManagement__EnumPowerState kStates[] = {
      WIRELESS_MANAGEMENT__ENUM_POWER_STATE__BLE_STA_AP, WIRELESS_MANAGEMENT__ENUM_POWER_STATE__BLE_STA,
      WIRELESS_MANAGEMENT__ENUM_POWER_STATE__BLE, WIRELESS_MANAGEMENT__ENUM_POWER_STATE__OFF};
  static const int32_t kValues[] = {1, 1, 1, 0};
  Entry entries[4];
  Entry* list[4];
  for (int i = 0; i < 4; ++i) {
    // Each entry must start from the generated INIT value, which sets the message descriptor that
    // protobuf-c relies on when packing.
    entries[i] = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__SUSPEND_INSTRUCTION_ENTRY__INIT;
    entries[i].time_unit = WIRELESS_MANAGEMENT__ENUM_TIME_UNIT__TIMEUNIT_MINUTES;
    entries[i].power_state = kStates[i];
    entries[i].time_value = kValues[i];
    // protobuf-c takes repeated messages as an array of pointers. Both arrays are locals and must
    // stay alive until the pack call below is done.
    list[i] = &entries[i];
  }
  WirelessManagement__RequestSetSuspendSequence cmd = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__INIT;
  cmd.n_entries = 4;
  cmd.entries = list;
  uint8_t gbuf[QVMSG_MAX];
  size_t glen = wireless_management__request_set_suspend_sequence__get_packed_size(&cmd);
  if (!QV_CHECK(glen < sizeof gbuf)) {
    return -1;
  }
  wireless_management__request_set_suspend_sequence__pack(&cmd, gbuf);
  return inject("PB", kFeatureWireless, command, gbuf, static_cast<int>(glen), nullptr);
}

int KQfwdTC(uint8_t* msg, int, int cap, int) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  const uint8_t* arg = in[0].value;
  int n = in[0].len;
  // The test number itself is the first byte, so an empty argument names no test and is answered
  // 1.
  if (n < 1) {
    return answer(msg, cap, 1);
  }
  int test = arg[0];
  switch (test) {
    case 1:
      inject("PN", kFeatureNetwork, kStartScan, nullptr, 0, nullptr);
      break;
    case 2:
      // Three parameters follow the test number. The argument {2, 0, 10, 7} asks for up to 10
      // entries from index 0 of scan 7; anything shorter is answered 1 before arg[3] would be
      // read.
      if (n < 4) {
        QV_DMSG(16, "TC 2 needs the start index, the count and the scan id\n");
        return answer(msg, cap, 1);
      }
      BTsendALpb(arg[1], arg[2], arg[3]);
      break;
    case 3:
      BTsendCTpb("isizix30", "wrongkey");
      break;
    case 4:
      BTsendCTpb("jurnzvg", "wrongkey");
      break;
    case 5:
      BTsendCTpb("isizix30", "5172836490");
      break;
    case 16:
      BTsendNRpb();
      break;
    case 18:
      // Tests 18, 19 and 20 send the same sequence as commands 4, 3 and 2.
      BTsendSPpb(4);
      break;
    case 19:
      BTsendSPpb(3);
      break;
    case 20:
      BTsendSPpb(2);
      break;
    case 48:
      if (n < 2) {
        QV_DMSG(16, "TC 48 needs the bit's new value\n");
        return answer(msg, cap, 1);
      }
      if (wifi_trace()) {
        qvDebugPrint("%s BLE Slow Advertisement bit.\n", arg[1] == 0 ? "Clear" : "Set");
      }
      // Zero clears the bit and any other value sets it.
      if (arg[1] == 0) {
        clr_status(STS_BT_SLOW_ADVERTISING);
      } else {
        set_status(STS_BT_SLOW_ADVERTISING);
      }
      break;
    default:
      // Numbers without a case above are looked up in the table; one that is not there either does
      // nothing and still gets the answer 0.
      if (const SequenceTest* t = sequenceTest(test)) {
        installSequence(*t, tc_sequence(test));
        // The configuration entry is written only after the default sequence has been handed over,
        // and for this test alone.
        if (test == 32) {
          conf_set(CONF_USER, "remote_suspend_version2", "0x12");
        }
      }
      break;
  }
  // 0 means that the argument was long enough for its test. The results of the send functions are
  // not looked at, so it does not tell whether a request went out.
  return answer(msg, cap, 0);
}
