// Network provisioning over protobuf ("PN", feature 2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "athbProv.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "netLists.h"
#include "networkManagement/NotifProvisioningState.pb-c.h"
#include "networkManagement/NotifStartScanning.pb-c.h"
#include "networkManagement/RequestConnect.pb-c.h"
#include "networkManagement/RequestConnectNew.pb-c.h"
#include "networkManagement/RequestDeleteSingleAp.pb-c.h"
#include "networkManagement/RequestGetApEntries.pb-c.h"
#include "networkManagement/ResponseCapabilities.pb-c.h"
#include "networkManagement/ResponseConnect.pb-c.h"
#include "networkManagement/ResponseConnectNew.pb-c.h"
#include "networkManagement/ResponseGetApEntries.pb-c.h"
#include "opState.h"
#include "provisionEvents.h"
#include "provisionPb.h"
#include "qvCryptoInternal.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvMailboxes.h"
#include "savedNetworks.h"

namespace {

// Sizes the buffer with the packed size first, because protobuf_c_message_pack() writes to the
// pointer without being told its length. Callers pass the base member of a generated request
// struct.
Bytes packed(const ProtobufCMessage* m) {
  Bytes out(protobuf_c_message_get_packed_size(m));
  protobuf_c_message_pack(m, out.data());
  return out;
}

class ProvPbTest : public ::testing::Test {
 protected:
  // Takes a new record of the fakes. ConnectDecisions also calls this by hand for each row, so it
  // has to leave the responses and sent messages empty again.
  void SetUp() override { rec = ath_fake_provisioning(); }
  // The request is built in buf and the handler gets that same buffer, so an answer replaces the
  // request in place. A positive return means that answer() can read it there; -1 means that the
  // handler left no answer to read in buf.
  int call(int (*h)(uint8_t*, int, int, int), uint8_t command, const Bytes& arg, int allowed = -1) {
    // The command byte carries 0x80 in a request, so command 3 goes out as 2, 0x83. Notifications
    // use their plain number, as in 2, 11 and 2, 12.
    std::vector<Elem> elems = {elem(TLV_CMDARG, arg), elem(TLV_CONTEXT, Bytes{2, uint8_t(command | 0x80)})};
    // The default of -1 leaves the element out altogether, which is a different case from sending
    // it with value 0: without it PRBsetCL drops the request.
    if (allowed >= 0) {
      elems.push_back(elem(TLV_CFG_ALLOWED, Bytes{static_cast<uint8_t>(allowed)}));
    }
    int len = ath_fake_request(buf, 14, "PN", elems, QVMBOXtoBLE, QVMBOXtoATH);
    return h(buf, len, QVMSG_MAX, 0);
  }
  Bytes rsparg(const Bytes& msg) { return elem_value(msg, TLV_RSPARG); }
  // Takes the length from the message itself, not from the handler's return value. It is
  // meaningful only after a call() that returned a positive number, since buf otherwise still
  // holds something else.
  Bytes answer() { return rsparg(Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX))); }
  void saveNet(const std::string& ssid) { ath_fake_save(ssid, "password"); }
  // Provisioning states of the notifications sent so far.
  std::vector<int> notified() {
    std::vector<int> out;
    // Keeps the order of sending and skips other traffic, such as the scan notification with
    // context 2, 11 or the "ND" message.
    for (const Bytes& m : rec->sent) {
      Bytes ctx = elem_value(m, TLV_CONTEXT);
      if (cmd_of(m) == "PN" && ctx == Bytes{2, 12}) {
        Bytes r = rsparg(m);
        NetworkManagement__NotifProvisioningState* n =
            network_management__notif_provisioning_state__unpack(nullptr, r.size(), r.data());
        // A payload that does not unpack is listed as -1, so it shows up as a mismatch in the
        // caller's comparison instead of being dereferenced.
        out.push_back(n != nullptr ? n->provisioning_state : -1);
        network_management__notif_provisioning_state__free_unpacked(n, nullptr);
      }
    }
    return out;
  }
  AthRecord* rec = nullptr;
  uint8_t buf[QVMSG_MAX];
};

TEST_F(ProvPbTest, CapabilitiesAndNotSupportedBytes) {
  // The answers are compared as raw protobuf bytes. A tag is the field number times 8 plus the
  // wire type, which is 0 for a varint: 0x08 is field 1, 0x10 field 2 and 0x18 field 3. The
  // repeated field therefore writes its tag 0x10 before each value.
  EXPECT_GT(call(PRBgetNC, 1, {}), 0);
  // result 1; commands 1..9 (unpacked repeated enums); policy DROP.
  EXPECT_EQ(answer(), (Bytes{0x08, 0x01, 0x10, 1,    0x10, 2,    0x10, 3,    0x10, 4,    0x10,
                             5,    0x10, 6,    0x10, 7,    0x10, 8,    0x10, 9,    0x18, 0}));
  EXPECT_GT(call(PRBsetNOTSUPPORTED, 8, {}), 0);
  EXPECT_EQ(answer(), (Bytes{0x08, 0x03}));
}

TEST_F(ProvPbTest, ScanThenEntriesWithTheNotifiedIdentifier) {
  EXPECT_GT(call(PRBsetNI, 2, {}), 0);
  EXPECT_EQ(answer(), (Bytes{0x08, 0x01, 0x10, 0x02}));  // SUCCESS, SCANNING_STARTED
  // The request records the transport it came by. ATsendNS_event() takes no argument, so this
  // state is what makes the notification below go out as protobuf; after a TLV request the same
  // call sends a plain "NS".
  EXPECT_EQ(prov_state().transport, PROV_PROTOBUF);
  // The signal falls from -30 to -49 as the number in the name rises, so order of arrival and
  // order of strength agree. The check of the first entry below relies on index i being "net" plus
  // i.
  for (int i = 0; i < 20; ++i) {
    ath_fake_scanned(("net" + std::to_string(i)).c_str(), 1, -30 - i);
  }
  // The placeholder of a hidden network is the strongest of the 21 scanned, yet total_entries
  // below is 20 and index 0 is still net0: it is left out of the list.
  ath_fake_scanned("<NULL SSID> 1", 1, -10);
  show_list_rebuild();
  saveNet("x");
  // Plays the end of the scan: the identifier handed out by the request becomes the current one.
  // It is 1 here, which is why the table below asks with 1 and uses 0 as the stale value.
  set_scan_id(get_requested_scan_id());
  ATsendNS_event();
  ASSERT_EQ(rec->sent.size(), 1u);
  EXPECT_EQ(elem_value(rec->sent[0], TLV_CONTEXT), (Bytes{2, 11}));
  EXPECT_EQ(elem_value(rec->sent[0], TLV_CMDARG), (Bytes{'N', 'S', 0}));
  Bytes r = rsparg(rec->sent[0]);
  NetworkManagement__NotifStartScanning* ns =
      network_management__notif_start_scanning__unpack(nullptr, r.size(), r.data());
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->scanning_state, 5);
  EXPECT_EQ(ns->scan_id, 1);
  EXPECT_EQ(ns->total_entries, 20);
  EXPECT_EQ(ns->total_configured_ssid, 1);
  network_management__notif_start_scanning__free_unpacked(ns, nullptr);

  // The list holds 20 entries and a page is cut at 16. Start 18 leaves entries 18 and 19. Start -3
  // with 5 entries spans -3 to 1, of which 0 and 1 exist, so 2 come back. The huge start would
  // overflow a 32-bit sum of start and maximum, and has to give an empty page. A start past the
  // end is still a success.
  struct Case {
    const char* name;
    int start;
    int max;
    int scan_id;
    int result;
    // The identifier in the answer: the current one on success, 0 when the request named a stale
    // one.
    int id;
    size_t count;
  } cases[] = {
      {"max 100 gives 16", 0, 100, 1, 1, 1, 16},
      {"tail", 18, 5, 1, 1, 1, 2},
      {"beyond", 25, 5, 1, 1, 1, 0},
      {"stale identifier", 0, 5, 0, 5, 0, 0},
      {"negative start", -3, 5, 1, 1, 1, 2},
      {"huge start", 2147483647, 2147483647, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkManagement__RequestGetApEntries req = NETWORK_MANAGEMENT__REQUEST_GET_AP_ENTRIES__INIT;
    req.start_index = c.start;
    req.max_entries = c.max;
    req.scan_id = c.scan_id;
    EXPECT_GT(call(PRBgetAL, 3, packed(&req.base)), 0);
    Bytes a = answer();
    NetworkManagement__ResponseGetApEntries* rsp =
        network_management__response_get_ap_entries__unpack(nullptr, a.size(), a.data());
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->result, c.result);
    EXPECT_EQ(rsp->scan_id, c.id);
    EXPECT_EQ(rsp->n_entries, c.count);
    // An empty page has no entries[0] to read. The negative start does return entries, but its
    // start cannot be turned into a name, so the row is left out here.
    if (c.count > 0 && c.start >= 0) {
      EXPECT_EQ(std::string(rsp->entries[0]->ssid), "net" + std::to_string(c.start));
      EXPECT_EQ(rsp->entries[0]->scan_entry_flags, 1);
      EXPECT_EQ(rsp->entries[0]->signal_frequency_mhz, 2412);
    }
    network_management__response_get_ap_entries__free_unpacked(rsp, nullptr);
  }
  // Both bytes have the continuation bit set, so the varint of the first tag never ends and
  // unpacking fails.
  EXPECT_GT(call(PRBgetAL, 3, Bytes{0xff, 0xff}), 0);
  EXPECT_EQ(answer(), (Bytes{0x08, 0x02, 0x10, 0x00}));  // ILL_FORMED, scan_id 0
}

TEST_F(ProvPbTest, ConnectDecisions) {
  struct Case {
    const char* name;
    bool with_pass;
    const char* ssid;
    const char* pass;
    // Value of the TLV_CFG_ALLOWED element. With 0 even a saved network is refused, with state 3
    // in the response and no notification.
    int allowed;
    int state;  // provisioning_state answered
    // Notifications sent during the call itself. A row with none expects result_pending to stay 1.
    std::vector<int> notes;
    // The TLV_MODES byte: 4 in the two rows where a new network is accepted, 0 in the others. A
    // WPA passphrase has at least 8 characters, hence the pair of rows with 7 and 8.
    uint8_t mode;
  } cases[] = {
      {"saved", false, "Saved", nullptr, 1, 6, {5}, 0},
      {"in use", false, "Saved", nullptr, 0, 3, {}, 0},
      {"not seen", false, "Far", nullptr, 1, 1, {7}, 0},
      {"new open", false, "Cafe", nullptr, 1, 2, {}, 4},
      {"need pw", false, "Locked", nullptr, 1, 8, {8}, 0},
      {"7 characters", true, "Locked", "1234567", 1, 8, {8}, 0},
      {"8 characters", true, "Locked", "12345678", 1, 2, {}, 4},
      {"unsupported", true, "Odd", "12345678", 1, 11, {11}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the row from an empty record; otherwise the responses of earlier rows would pile up
    // and the count of 1 below would fail. The networks are set up after it for the same reason.
    SetUp();
    ath_fake_decision_networks();
    Bytes arg;
    if (c.with_pass) {
      NetworkManagement__RequestConnectNew req = NETWORK_MANAGEMENT__REQUEST_CONNECT_NEW__INIT;
      // The generated struct has non-const string fields, but packing only reads them.
      req.ssid = const_cast<char*>(c.ssid);
      req.password = const_cast<char*>(c.pass);
      arg = packed(&req.base);
    } else {
      NetworkManagement__RequestConnect req = NETWORK_MANAGEMENT__REQUEST_CONNECT__INIT;
      req.ssid = const_cast<char*>(c.ssid);
      arg = packed(&req.base);
    }
    // The handler sends its answer itself and returns -1, so the answer is taken from
    // rec->responses and not from buf.
    EXPECT_EQ(call(c.with_pass ? PRBsetCT : PRBsetCL, c.with_pass ? 5 : 4, arg, c.allowed), -1);
    ASSERT_EQ(rec->responses.size(), 1u);
    // ResponseConnect and ResponseConnectNew share their layout.
    Bytes r = rsparg(rec->responses[0]);
    NetworkManagement__ResponseConnect* rsp =
        network_management__response_connect__unpack(nullptr, r.size(), r.data());
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->result, 1);
    EXPECT_EQ(rsp->provisioning_state, c.state);
    EXPECT_EQ(rsp->timeout_seconds, 20);
    network_management__response_connect__free_unpacked(rsp, nullptr);
    EXPECT_EQ(elem_value(rec->responses[0], TLV_MODES), (Bytes{c.mode}));
    EXPECT_EQ(notified(), c.notes);
    EXPECT_EQ(prov_state().result_pending, c.notes.empty() ? 1u : 0u);
    // The reply mailbox is the source that call() puts into the request. It is kept in rows with
    // an immediate notification too.
    EXPECT_STREQ(prov_state().pb_requester, "/to_ble");
  }
}

TEST_F(ProvPbTest, ConnectNewIsNotifiedAfterTheAttemptAndBadRequestsAreIllFormed) {
  // Tag 0x0a is field 1 with a length; it announces 5 bytes and one follows. The handler still
  // answers in buf, with result 2 and zeros in the other two fields.
  EXPECT_GT(call(PRBsetCL, 4, Bytes{0x0a, 0x05, 'a'}, 1), 0);  // truncated string
  EXPECT_EQ(answer(), (Bytes{0x08, 0x02, 0x10, 0x00, 0x18, 0x00}));
  EXPECT_EQ(prov_state().transport, PROV_PROTOBUF);
  EXPECT_EQ(call(PRBsetCL, 4, Bytes{}), -1);  // no 'O'
  // A later result over protobuf: EULA block is unknown to the phone.
  prov_state().result_pending = 1;
  ATsendCZ_event(OP_EULA_BLOCK, nullptr);
  ATsendCZ_event(OP_COMPLETE_OK, nullptr);
  EXPECT_EQ(notified(), (std::vector<int>{0, 5}));
  Bytes dst = elem_value(rec->sent.back(), TLV_DST);
  EXPECT_EQ(std::string(dst.begin(), dst.end()), "/to_ble");
  // The element carries the operation state as it is, while the protobuf payload carries the
  // translated provisioning state, here 5.
  EXPECT_EQ(elem_value(rec->sent.back(), TLV_CMDARG), (Bytes{OP_COMPLETE_OK}));
}

TEST_F(ProvPbTest, DeleteOneAndAll) {
  // "Trying" is the network the fakes have in use. Deleting it asks for IFMODES_BOUNCE_IF, while
  // deleting "Other" leaves the interface alone with IFMODES_NC.
  saveNet("Trying");
  saveNet("Other");
  NetworkManagement__RequestDeleteSingleAp req = NETWORK_MANAGEMENT__REQUEST_DELETE_SINGLE_AP__INIT;
  req.ssid = const_cast<char*>("Other");
  EXPECT_GT(call(PRBsetCD, 6, packed(&req.base)), 0);
  Bytes a(buf, buf + sntlv_msg_len(buf, QVMSG_MAX));
  EXPECT_EQ(rsparg(a), (Bytes{0x08, 0x01}));
  EXPECT_EQ(elem_value(a, TLV_MODES), (Bytes{IFMODES_NC}));
  EXPECT_EQ(save_list_count(), 1);
  req.ssid = const_cast<char*>("Trying");
  EXPECT_GT(call(PRBsetCD, 6, packed(&req.base)), 0);
  EXPECT_EQ(elem_value(Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)), TLV_MODES),
            (Bytes{IFMODES_BOUNCE_IF}));
  // A tag without its length is a truncated message, so nothing is deleted and the result is 2.
  EXPECT_GT(call(PRBsetCD, 6, Bytes{0x0a}), 0);
  EXPECT_EQ(answer(), (Bytes{0x08, 0x02}));
  // Both networks are gone by now, so one more is saved to give the command for all networks
  // something to delete.
  saveNet("A");
  EXPECT_GT(call(PRBsetCDall, 7, {}), 0);
  EXPECT_EQ(elem_value(Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)), TLV_MODES),
            (Bytes{IFMODES_BOUNCE_IF}));
  EXPECT_EQ(save_list_count(), 0);
  EXPECT_EQ(cmd_of(rec->sent.back()), "ND");
}

}  // namespace

namespace {

// The notifications as the daemon's dump of what it sends shows them: the
// Wi-Fi manager's own status, the operation status 4 and the scan's "NS"
// with its NUL, as they are.
TEST_F(ProvPbTest, NotificationDumpsShowTheStatus) {
  // The debug settings are globals shared with other tests. They are put back right after the
  // capture, ahead of the ASSERT that could leave the test early.
  const uint32_t level = g_debug_level;
  const uint32_t mask = g_debug;
  g_debug_level = 0xff | QV_DBG_HEXDUMP | QV_DBG_STDOUT;
  g_debug = s_dmsghex[22];
  testing::internal::CaptureStdout();
  PRBsendCZ_event(OP_COMPLETE_OK);
  PRBsendNS_event();
  const std::string out = testing::internal::GetCapturedStdout();
  g_debug_level = level;
  g_debug = mask;
  ASSERT_EQ(rec->sent.size(), 2u);
  // After the first four bytes, an element shows as a length, a letter and its value: 000002 'A'
  // "PN", then 000001 'B' 04. In the second dump the length is 3, for "NS" and its NUL, which
  // falls past the 16 bytes of this row.
  EXPECT_NE(out.find("        <WI 00000000  0035000c 00000241 504e0000 01420400  .5.....APN...B..\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("        <WI 00000000  003d000c 00000241 504e0000 03424e53  .=.....APN...BNS\n"),
            std::string::npos)
      << out;
}

}  // namespace

namespace {

// At namespace scope because the sink is a plain function and cannot capture a local string.
std::string g_log;
void keepLine(int, const char* text) {
  // Each line gets a line feed here, so "\nXLINE" turns up in g_log if a raw line feed of the SSID
  // came through and made XLINE start a line.
  g_log += text;
  g_log += '\n';
}

// SSIDs from the phone and from the air in the log lines of the protobuf
// road: a line feed, a carriage return and an escape are shown escaped, so
// the SSID neither starts a line of its own nor brings raw control
// characters.
TEST_F(ProvPbTest, SsidsAreEscapedInTheLog) {
  const std::string ssid = "S\nXLINE\r\x1b[2J";
  const std::string shown = "S\\x0aXLINE\\x0d\\x1b[2J";
  g_log.clear();
  qvLogSetSyslogSink(keepLine);
  // The same SSID also comes from the air, for the ssid="..." line; the requests below cover the
  // text sent by the phone.
  ath_fake_scanned(ssid.c_str(), 1, -40);
  show_list_rebuild();
  NetworkManagement__RequestConnect cl = NETWORK_MANAGEMENT__REQUEST_CONNECT__INIT;
  cl.ssid = const_cast<char*>(ssid.c_str());
  call(PRBsetCL, 4, packed(&cl.base), 1);
  NetworkManagement__RequestConnectNew ct = NETWORK_MANAGEMENT__REQUEST_CONNECT_NEW__INIT;
  ct.ssid = const_cast<char*>(ssid.c_str());
  ct.password = const_cast<char*>("12345678");
  call(PRBsetCT, 5, packed(&ct.base), 1);
  NetworkManagement__RequestDeleteSingleAp cd = NETWORK_MANAGEMENT__REQUEST_DELETE_SINGLE_AP__INIT;
  cd.ssid = const_cast<char*>(ssid.c_str());
  call(PRBsetCD, 6, packed(&cd.base));
  NetworkManagement__RequestGetApEntries al = NETWORK_MANAGEMENT__REQUEST_GET_AP_ENTRIES__INIT;
  al.max_entries = 16;
  // Uses the current identifier, since a stale one is refused and returns no entries.
  al.scan_id = prov_state().current_scan_id;
  call(PRBgetAL, 3, packed(&al.base));
  // Removed before the checks, so that later tests do not write into g_log.
  qvLogSetSyslogSink(nullptr);
  // The 8 in "+(8)" is the length of the passphrase 12345678; the expected line holds the length
  // in place of the text.
  for (const std::string& line :
       {":CL /nw/ protobuf Network Promote/Add. (" + shown + ")",
        ":CT /nw/ protobuf Network Add. (" + shown + ")+(8)",
        ":CD /nw/ protobuf Network Delete. (" + shown + ")", "ssid=\"" + shown + "\""}) {
    EXPECT_NE(g_log.find(line), std::string::npos) << line << "\n" << g_log;
  }
  EXPECT_EQ(g_log.find("\nXLINE"), std::string::npos) << g_log;
  EXPECT_EQ(g_log.find('\r'), std::string::npos) << g_log;
  EXPECT_EQ(g_log.find('\x1b'), std::string::npos) << g_log;
}

}  // namespace
