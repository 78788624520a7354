// Network provisioning over TLV: scan request, scan-list pages, use or add,
// delete, and the result event "CZ".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "athbProv.h"
#include "ndChunk.h"
#include "netLists.h"
#include "opState.h"
#include "provisionEvents.h"
#include "provisionTlv.h"
#include "qvCryptoInternal.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "savedNetworks.h"

namespace {

// Builds the argument of a use, add or delete request: one leading byte, then the packed entry.
// The leading byte stays 0 here, and in a result event the same place holds the operation state.
Bytes entryBytes(const std::string& ssid, const std::string& pass) {
  NetEntry e = {};
  e.tag = NET_ENTRY_SIZE;
  // At most 32 characters are taken; the entry was zeroed first, so a shorter name is followed by
  // zeros.
  std::strncpy(e.ssid, ssid.c_str(), 32);
  std::strncpy(e.pass, pass.c_str(), 32);
  Bytes out(1 + NET_ENTRY_SIZE, 0);
  net_entry_pack(&e, out.data() + 1);
  return out;
}

class ProvTlvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = ath_fake_provisioning();
    // This flag is a global outside the record, so it is reset separately; the scan test leaves it
    // at 1.
    g_scan_requested = 0;
  }
  // ath_fake_save() takes the kind before the flags; the 1 is the kind.
  void saveNet(const std::string& ssid, uint8_t flags = 0) { ath_fake_save(ssid, "password", 1, flags); }
  Bytes answer() { return Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)); }
  // The command is passed beside the handler because one handler can serve several: TLCsetCD takes
  // both "CD" and "WF".
  int call(int (*h)(uint8_t*, int, int, int), const char* cmd, const std::vector<Elem>& elems,
           const char* src = QVMBOXtoQVNET) {
    int len = ath_fake_request(buf, 12, cmd, elems, src);
    return h(buf, len, QVMSG_MAX, 0);
  }
  // Picks handler and command together so that they cannot disagree. The allowed element is part
  // of the request even with value 0; the test for a missing element builds its request by hand.
  int connect(bool with_pass, const std::string& ssid, const std::string& pass, uint8_t allowed = 1) {
    return call(with_pass ? TLCsetCT : TLCsetCL, with_pass ? "CT" : "CL",
                {elem(TLV_CMDARG, entryBytes(ssid, pass)), elem(TLV_CFG_ALLOWED, Bytes{allowed})});
  }
  // The result events sent so far: their operation states.
  std::vector<int> results() {
    std::vector<int> out;
    for (const Bytes& m : rec->sent) {
      if (cmd_of(m) == "CZ") {
        // The state is the first byte of the argument. at() throws on an empty argument, so a
        // malformed event fails the test instead of being read out of bounds.
        out.push_back(elem_value(m, TLV_CMDARG).at(0));
      }
    }
    return out;
  }
  AthRecord* rec = nullptr;
  uint8_t buf[QVMSG_MAX];
};

TEST_F(ProvTlvTest, ScanRequestAnswersTheNextIdentifier) {
  // The identifier is one byte, so the scan after 255 gets 0.
  set_scan_id(255);
  int n = call(TLCsetNI, "NI", {elem(TLV_CMDARG, Bytes{0, 0})}, "/to_app");
  // The return value is the size of the TLV_RSPARG value plus 4, here 2 + 4. The page test below
  // checks the same relation.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(elem_value(answer(), TLV_RSPARG), (Bytes{0, 0}));
  EXPECT_EQ(rec->scans, 1);
  EXPECT_EQ(g_scan_requested, 1);
  EXPECT_EQ(get_requested_scan_id(), 0);
  EXPECT_STREQ(prov_state().tlv_requester, "/to_app");
  EXPECT_EQ(prov_state().transport, PROV_TLV);
  // The scan-complete notification goes to that requester.
  ATsendNS_event();
  ASSERT_EQ(rec->sent.size(), 1u);
  EXPECT_EQ(cmd_of(rec->sent[0]), "NS");
  EXPECT_EQ(elem_value(rec->sent[0], TLV_CMDARG), (Bytes{4}));
  Bytes dst = elem_value(rec->sent[0], TLV_DST);
  EXPECT_EQ(std::string(dst.begin(), dst.end()), "/to_app");
}

TEST_F(ProvTlvTest, ScanListPages) {
  ath_fake_scanned("A", 1, -30);
  // Left out of the list, so the total is 3 and B has index 1.
  ath_fake_scanned("<NULL SSID> 7", 1, -35);
  ath_fake_scanned("B", 0, -40);
  ath_fake_scanned("C", 0x11, -50);
  show_list_rebuild();
  set_scan_id(9);
  // The argument is the first index, the number wanted, a two-byte size budget with the high byte
  // first, and an optional fifth byte asking for the scan identifier. The header returned is 0,
  // the total, the entry size 96, the first index and the count, plus the identifier if asked for.
  // A budget of 250 fits the 5 header bytes and two entries, 197 in all; a third would make 293. A
  // first index past the end comes back as 255 with count 0.
  struct Case {
    const char* name;
    Bytes arg;
    Bytes header;
    std::vector<std::string> ssids;
  } cases[] = {
      {"whole list, no id", {0, 10, 0x05, 0xdc}, {0, 3, 96, 0, 3}, {"A", "B", "C"}},
      {"with id", {1, 10, 0x05, 0xdc, 1}, {0, 3, 96, 1, 2, 9}, {"B", "C"}},
      {"fifth byte 0", {0, 1, 0x05, 0xdc, 0}, {0, 3, 96, 0, 1}, {"A"}},
      {"first beyond", {3, 10, 0x05, 0xdc}, {0, 3, 96, 255, 0}, {}},
      {"budget for two", {0, 10, 0x00, 250}, {0, 3, 96, 0, 2}, {"A", "B"}},
      {"short argument", {0}, {0, 3, 96, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = call(TLCgetAL, "al", {elem(TLV_CMDARG, c.arg)});
    Bytes rsp = elem_value(answer(), TLV_RSPARG);
    EXPECT_EQ(n, static_cast<int>(rsp.size()) + 4);
    // Checked as fatal, since the loop below reads entries at offsets that depend on this size.
    ASSERT_EQ(rsp.size(), c.header.size() + 96 * c.ssids.size());
    EXPECT_EQ(Bytes(rsp.begin(), rsp.begin() + static_cast<long>(c.header.size())), c.header);
    for (size_t i = 0; i < c.ssids.size(); ++i) {
      NetEntry e;
      net_entry_unpack(rsp.data() + c.header.size() + 96 * i, &e);
      EXPECT_EQ(std::string(e.ssid), c.ssids[i]);
      EXPECT_EQ(e.tag, 96);
    }
  }
  // Byte 1 of an entry sent holds its show flags.
  call(TLCgetAL, "al", {elem(TLV_CMDARG, Bytes{2, 1, 0x05, 0xdc})});
  Bytes rsp = elem_value(answer(), TLV_RSPARG);
  ASSERT_EQ(rsp.size(), 5u + 96);
  // The offset skips the 5 header bytes, then byte 0 of the entry, which is its tag. The value is
  // the 0x11 that C was scanned with.
  EXPECT_EQ(rsp[5 + 1], 0x11);
  EXPECT_EQ(rsp[5 + 2], 2);  // bars of -50 dBm
}

TEST_F(ProvTlvTest, UseDecisions) {
  struct Case {
    const char* name;
    bool with_pass;
    std::string ssid;
    std::string pass;
    uint8_t allowed;
    int result;    // CZ state sent at once, or -1 for none
    uint8_t mode;  // 'G'
    // Starts at 1, for "Saved". Adding a new network makes 2, while adding over the saved one
    // stays at 1: the entry is replaced and not doubled.
    int saved;     // save-list count after
    // The rows that fail report a disassociation of "Trying", the network in use. The refused row
    // and the promoted one do not.
    size_t wa;     // WA_NET_DISASSOC events
    // Milliseconds slept during the call. Promoting a saved network is the one row that waits.
    int slept;
  } cases[] = {
      {"in use", false, "Saved", "", 0, OP_ABORTED, 0, 1, 0, 0},
      {"not seen", false, "Far", "", 1, OP_FAILED_ASSOC, 0, 1, 1, 0},
      {"promoted", false, "Saved", "", 1, OP_COMPLETE_OK, 0, 1, 0, 1000},
      {"not supported", false, "Odd", "", 1, OP_UNSUPPORTED_TYPE, 0, 1, 1, 0},
      {"new open", false, "Cafe", "", 1, -1, 4, 2, 0, 0},
      {"need pw", false, "Locked", "", 1, OP_BAD_PASSWORD, 0, 1, 1, 0},
      {"add unsupported", true, "Odd", "password", 1, OP_UNSUPPORTED_TYPE, 0, 1, 1, 0},
      {"short passwd", true, "Locked", "passwor", 1, OP_BAD_PASSWORD, 0, 1, 1, 0},
      {"add ok", true, "Locked", "password", 1, -1, 4, 2, 0, 0},
      {"add over a saved one", true, "Saved", "password", 1, -1, 4, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before recorded and saved, as the counts below are per row.
    SetUp();
    ath_fake_decision_networks();
    rec->ci.clear();
    EXPECT_EQ(connect(c.with_pass, c.ssid, c.pass, c.allowed), -1);
    ASSERT_EQ(rec->responses.size(), 1u);
    // The same in every row, even for a refused network: the decision itself travels in the CZ
    // event.
    EXPECT_EQ(elem_value(rec->responses[0], TLV_RSPARG), (Bytes{0}));
    EXPECT_EQ(elem_value(rec->responses[0], TLV_MODES), (Bytes{c.mode}));
    EXPECT_EQ(results(), c.result < 0 ? std::vector<int>{} : std::vector<int>{c.result});
    // Either the result went out at once and nothing is pending, or an attempt is under way and
    // the result is still owed.
    EXPECT_EQ(prov_state().result_pending, c.result < 0 ? 1u : 0u);
    EXPECT_EQ(save_list_count(), c.saved);
    EXPECT_EQ(rec->wa.size(), c.wa);
    if (!rec->wa.empty()) {
      EXPECT_EQ(rec->wa[0].kind, WA_NET_DISASSOC);
      EXPECT_EQ(rec->wa[0].ssid, "Trying");
    }
    EXPECT_EQ(rec->sleptMs, c.slept);
    if (c.result < 0) {
      // A network just added is first in the list, ahead of those saved before.
      SavedEntry* head = save_list_next(nullptr);
      EXPECT_STREQ(head->ssid, c.ssid.c_str());
      // An entry with these flags is still on probation: save_list_store() leaves it out of the
      // document until it is validated.
      EXPECT_EQ(head->flags, 0xc0);
      char text[64];
      // The SSID takes part in the decryption, so this also proves that the cipher was made for
      // this network. An open network has an encrypted empty passphrase.
      EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, head->cipher, QV_CIPHER_LEN, c.ssid.c_str()), 1);
      EXPECT_EQ(std::string(text), c.pass);
    }
    // The answer goes before the result event.
    if (c.result >= 0) {
      EXPECT_EQ(rec->order, (std::vector<std::string>{"respond", "send CZ"}));
    }
  }
}

// The result event carries the network entry as it was tried, passphrase
// included, for the real-time side behind the network manager.
TEST_F(ProvTlvTest, ResultEventBytesCarryTheEntryAsTried) {
  // No scanned network is set up here, so the add fails at once and its result event can be looked
  // at directly.
  connect(true, "Far", "password1");
  ASSERT_EQ(rec->sent.size(), 1u);
  Bytes arg = elem_value(rec->sent[0], TLV_CMDARG);
  Bytes expected = entryBytes("Far", "password1");
  // The event is the request's own argument with the state written over the leading zero byte.
  expected[0] = OP_FAILED_ASSOC;
  EXPECT_EQ(arg, expected);
  Bytes dst = elem_value(rec->sent[0], TLV_DST);
  // The request came from another mailbox: the TLV result event has its own destination and does
  // not go back to the sender.
  EXPECT_EQ(std::string(dst.begin(), dst.end()), "/to_wif");
  EXPECT_EQ(rec->sent[0][3], 12);
}

TEST_F(ProvTlvTest, DeleteOneOrAll) {
  // Deleting the network in use asks for the interface to be bounced; deleting another one does
  // not.
  saveNet("Trying");
  saveNet("Other");
  EXPECT_GT(call(TLCsetCD, "CD", {elem(TLV_CMDARG, entryBytes("Trying", ""))}), 0);
  EXPECT_EQ(elem_value(answer(), TLV_MODES), (Bytes{IFMODES_BOUNCE_IF}));
  EXPECT_EQ(save_list_count(), 1);
  EXPECT_EQ(cmd_of(rec->sent.back()), "ND");
  EXPECT_GT(call(TLCsetCD, "CD", {elem(TLV_CMDARG, entryBytes("Other", ""))}), 0);
  EXPECT_EQ(elem_value(answer(), TLV_MODES), (Bytes{IFMODES_NC}));
  EXPECT_EQ(save_list_count(), 0);
  saveNet("A");
  EXPECT_GT(call(TLCsetCD, "WF", {elem(TLV_CMDARG, Bytes{0})}), 0);  // no entry: nothing deleted
  EXPECT_EQ(save_list_count(), 1);
  // "WF" carries a single byte instead of an entry: 1 deletes the whole list, 0 deletes nothing.
  EXPECT_GT(call(TLCsetCD, "WF", {elem(TLV_CMDARG, Bytes{1})}), 0);
  EXPECT_EQ(elem_value(answer(), TLV_RSPARG), (Bytes{0}));
  EXPECT_EQ(elem_value(answer(), TLV_MODES), (Bytes{IFMODES_NC}));
  EXPECT_EQ(save_list_count(), 0);
  Bytes j = elem_value(rec->sent.back(), TLV_APSSID);
  // The tab is how cJSON's formatted printing separates a name from its value. Emptying the list
  // still sends a document, so the stored copy is emptied too.
  EXPECT_NE(std::string(j.begin(), j.end()).find("\"List\":\t[]"), std::string::npos);
}

// The string is reached through a function because the hook is a lambda without captures.
std::string& loggedLines() {
  static std::string lines;
  return lines;
}

// A network's SSID is the phone's text: the add, promote and delete lines
// show it escaped, so that it neither ends its line nor starts one.
TEST_F(ProvTlvTest, NetworkNamesAreLoggedEscaped) {
  const uint32_t level = g_debug_level;
  g_debug_level = 0x1020;  // the network topic at level 32
  // The string lives as long as the program, so text from an earlier run has to go first.
  loggedLines().clear();
  qvLogSetLineHook([](const char* line) {
    loggedLines() += line;
    return true;
  });
  // The passphrase has 9 characters, which gives the "+(9)" in the expected line.
  connect(true, "a\nMkCt\r\x1bz", "password1");
  connect(false, "a\nMkCl\r\x1bz", "");
  call(TLCsetCD, "CD", {elem(TLV_CMDARG, entryBytes("a\nMkCd\r\x1bz", ""))});
  // The hook is taken off before the checks, so the messages they print are not collected.
  qvLogSetLineHook(nullptr);
  g_debug_level = level;
  const std::string& log = loggedLines();
  for (const char* line : {"CT /nw/ Network Add. (a\\x0aMkCt\\x0d\\x1bz)+(9)",
                           "CL /nw/ Network Promote/Add. (a\\x0aMkCl\\x0d\\x1bz)",
                           "CD /nw/ Network Delete. (a\\x0aMkCd\\x0d\\x1bz)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The three names share "Mk" after their line feed, so one search covers the add, promote and
  // delete lines.
  EXPECT_EQ(log.find("\nMk"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(ProvTlvTest, MissingElementsAndLongRequestersAreDropped) {
  EXPECT_EQ(call(TLCsetCL, "CL", {elem(TLV_CMDARG, entryBytes("Saved", ""))}), -1);  // no 'O'
  // The requester's name does not fit, so the request is dropped; the check at the end shows that
  // no shortened form of it was stored.
  EXPECT_EQ(call(TLCsetNI, "NI", {elem(TLV_CMDARG, Bytes{0, 0})}, "/to_a_mailbox_name_too_long"), -1);
  EXPECT_EQ(call(TLCgetAL, "al", {}), -1);
  EXPECT_EQ(call(TLCsetCD, "CD", {}), -1);
  EXPECT_TRUE(rec->responses.empty());
  EXPECT_TRUE(rec->sent.empty());
  EXPECT_STREQ(prov_state().tlv_requester, "/to_qvnet");
}

// An event needs both conditions, result_pending set and the last argument true. The three calls
// try one without the other, then both.
TEST_F(ProvTlvTest, PendingResultGoesOnlyWhenAsked) {
  athNet net = {};
  std::strcpy(net.ssid, "X");
  ATsendCZ_event_pending(OP_FAILED_ASSOC, &net, true);
  EXPECT_TRUE(rec->sent.empty());
  prov_state().result_pending = 1;
  // Declining to send keeps the result pending, otherwise the next call would have nothing to
  // send.
  ATsendCZ_event_pending(OP_FAILED_ASSOC, &net, false);
  EXPECT_TRUE(rec->sent.empty());
  ATsendCZ_event_pending(OP_FAILED_ASSOC, &net, true);
  EXPECT_EQ(results(), (std::vector<int>{OP_FAILED_ASSOC}));
  EXPECT_EQ(prov_state().result_pending, 0u);
  // "CY" is sent although result_pending is 0 by now.
  ATsendCY_event(OP_COMPLETE_OK);
  EXPECT_EQ(cmd_of(rec->sent.back()), "CY");
  EXPECT_EQ(elem_value(rec->sent.back(), TLV_CMDARG), (Bytes{4}));
}

}  // namespace
