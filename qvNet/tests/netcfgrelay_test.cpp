// The saved-network list between the Wi-Fi manager and the configuration
// ("ND" in, "nd" out after an "MD" reply), the quick add and the replies to
// the network-configuration requests. Byte for byte.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "csiKeys.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netConfigRelay.h"
#include "netCsi.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifiLink.h"
#include "wifiTest.h"
#include "wifman.h"

namespace {

using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Message;
using wifitest::posted;
using wifitest::Text;

// Lays the nine-byte argument out by hand, flags first and then two 32-bit numbers, low byte
// first, so the expected bytes do not depend on the relay's own packing. header(5, 10, 10) gives
// 05 0a000000 0a000000. In the flags, 1 marks the first chunk of a list and 4 the last, so 5 is a
// list that fits in one chunk and 0 a chunk in the middle.
Bytes header(uint8_t flags, uint32_t total, uint32_t chunk) {
  return {flags,
          static_cast<uint8_t>(total),
          static_cast<uint8_t>(total >> 8),
          static_cast<uint8_t>(total >> 16),
          static_cast<uint8_t>(total >> 24),
          static_cast<uint8_t>(chunk),
          static_cast<uint8_t>(chunk >> 8),
          static_cast<uint8_t>(chunk >> 16),
          static_cast<uint8_t>(chunk >> 24)};
}

// "ND" from the Wi-Fi manager: header and chunk.
Bytes nd(uint8_t flags, uint32_t total, uint32_t chunk, const std::string& text) {
  // The chunk length is a parameter of its own and not text.size(), so a test can announce a
  // length that differs from the text it carries.
  return Message(12, {{TLV_CMD, Text("ND")},
                      {TLV_CMDARG, header(flags, total, chunk)},
                      {TLV_APSSID, Text(text)},
                      {TLV_SRC, Text(QVMBOXtoATH)},
                      {TLV_DST, Text(QVMBOXtoQVNET)}});
}

// Its reply: category 13, addresses re-typed in place, TLV_RSPARG.
Bytes ndReply(uint8_t flags, uint32_t total, uint32_t chunk, const std::string& text, uint8_t status) {
  // The order of the values is that of the request: the sender's address still comes first but now
  // under TLV_DST, and the relay's own follows under TLV_SRC. The status is appended as the last
  // element.
  return Message(13, {{TLV_CMD, Text("ND")},
                      {TLV_CMDARG, header(flags, total, chunk)},
                      {TLV_APSSID, Text(text)},
                      {TLV_DST, Text(QVMBOXtoATH)},
                      {TLV_SRC, Text(QVMBOXtoQVNET)},
                      {TLV_RSPARG, {status}}});
}

// "nd" to the Wi-Fi manager.
Bytes ndOut(uint8_t flags, uint32_t total, const std::string& chunk) {
  // Here the chunk length comes from the chunk itself, so header and element agree; the total is
  // the length of the whole printed list and is the same in all chunks of one list.
  return Message(12, {{TLV_CMD, Text("nd")},
                      {TLV_CMDARG, header(flags, total, static_cast<uint32_t>(chunk.size()))},
                      {TLV_APSSID, Text(chunk)},
                      {TLV_SRC, Text(QVMBOXtoQVNET)},
                      {TLV_DST, Text(QVMBOXtoATH)}});
}

Bytes mdReply() {
  return Message(13, {{TLV_CMD, Text("MD")},
                      {TLV_CMDARG, {0xd8, 0x96, 0x85, 1, 2, 3}},
                      {TLV_DST, Text(QVMBOXtoQVNET)},
                      {TLV_SRC, Text(QVMBOXtoATH)},
                      {TLV_RSPARG, {0}}});
}

class NetConfigRelayTest : public wifitest::WifiTest {
 protected:
  // The transfer state lives in the relay and not in the fixture, so it is reset once the base
  // environment stands. Otherwise a test could start in the middle of a list.
  void SetUp() override {
    WifiTest::SetUp();
    wifi_reset_boot_counters();
    nd_transfer_reset();
  }
  // Several tests end with a transfer open or refused; it is dropped before the base class takes
  // its environment down.
  void TearDown() override {
    nd_transfer_reset();
    WifiTest::TearDown();
  }
  // The stored list, unformatted; "<none>" without one.
  static std::string stored() {
    // The item still belongs to conf_file.root and must not be deleted here. The printed text is a
    // separate allocation, copied into the string before it is freed.
    const cJSON* item = cJSON_GetObjectItem(conf_file.root, "Network");
    if (item == nullptr) {
      return "<none>";
    }
    char* text = cJSON_PrintUnformatted(item);
    std::string s = text != nullptr ? text : "";
    cJSON_free(text);
    return s;
  }
  // Replaces the list behind the relay's back. The old item is deleted first because cJSON would
  // append a second "Network" beside it and lookups would keep finding the first. The parsed tree
  // then belongs to conf_file.root. The final conf_saved() withdraws any pending save, so a later
  // conf_save_wanted() tells of the tested code alone.
  void storeList(const std::string& json) {
    cJSON_DeleteItemFromObject(conf_file.root, "Network");
    cJSON_AddItemToObject(conf_file.root, "Network", cJSON_Parse(json.c_str()));
    conf_saved();
  }
  // Sends one chunk and checks the reply.
  void chunk(uint8_t flags, uint32_t total, uint32_t len, const std::string& text, uint8_t status) {
    // Forgets earlier messages, so that only() sees the reply to this chunk and nothing else.
    clearSent();
    EXPECT_GE(dispatch(nd(flags, total, len, text), ATsetND, 9, 9), 0);
    EXPECT_EQ(only(QVMBOXtoATH), Hex(ndReply(flags, total, len, text, status)));
  }
};

// The frame length 0x46 is 70 bytes: 4 of head, 6 command, 13 header, 14 text, 11 and 13
// addresses, 5 status, 4 end. The text is stored once the bytes reach the total: 4 of 10 leave the
// transfer open and the configuration untouched, the next 6 close it.
TEST_F(NetConfigRelayTest, ChunksBecomeTheStoredList) {
  EXPECT_EQ(Hex(ndReply(5, 10, 10, "{\"a\":\"bc\"}", 0)),
            "0046000d"
            "000002414e44"                  // TLV_CMD "ND"
            "00000942050a0000000a000000"    // {5, total 10, chunk 10}
            "00000a4a7b2261223a226263227d"  // TLV_APSSID the chunk
            "000007432f746f5f617468"        // TLV_DST "/to_ath" (was TLV_SRC)
            "000009442f746f5f71766e6574"    // TLV_SRC "/to_qvnet"
            "0000014500"                    // TLV_RSPARG {0}
            "000000ee");
  chunk(1, 10, 4, "{\"a\"", 0);
  EXPECT_TRUE(nd_transfer_open());
  EXPECT_EQ(stored(), "<none>");
  chunk(4, 10, 6, ":\"bc\"}", 0);
  EXPECT_FALSE(nd_transfer_open());
  EXPECT_EQ(stored(), "{\"a\":\"bc\"}");
  EXPECT_TRUE(conf_save_wanted());

  // Withdraws the save asked for by the first list, so the check below proves that a second list
  // asks again. That list replaces the first one and is not merged into it: "a" is gone.
  conf_saved();
  chunk(5, 10, 10, "{\"b\":\"cd\"}", 0);
  EXPECT_EQ(stored(), "{\"b\":\"cd\"}");
  EXPECT_TRUE(conf_save_wanted());
}

TEST_F(NetConfigRelayTest, TextThatIsNotJsonKeepsTheStoredList) {
  storeList("{\"List\":[]}");
  g_debug_level = 32;
  // Nine bytes of nine arrive, so the transfer itself is complete and is answered with 0. The
  // status speaks of the chunks, not of whether the text parses; a list that does not parse leaves
  // the old one in place and asks for no save.
  chunk(5, 9, 9, "{\"List\":[", 0);
  EXPECT_EQ(stored(), "{\"List\":[]}");
  EXPECT_FALSE(conf_save_wanted());
  EXPECT_TRUE(logged("ERROR: Unable to parse arriving json data: 9 bytes")) << log();
  // The text is never logged: it holds the enciphered passphrases.
  EXPECT_FALSE(logged("{\"List\"")) << log();
}

TEST_F(NetConfigRelayTest, ChunkWithoutATransferIsNotStored) {
  // Neither 4 nor 0 has the first-chunk bit, so there is no transfer to add to. Such a chunk is
  // still acknowledged with 0, its text is discarded and no transfer is opened by it.
  chunk(4, 10, 4, "{\"a\"", 0);
  chunk(0, 10, 4, "{\"a\"", 0);
  EXPECT_EQ(stored(), "<none>");
  EXPECT_FALSE(nd_transfer_open());
}

TEST_F(NetConfigRelayTest, NewFirstChunkStartsAgain) {
  // The second first chunk must throw "XXXX" away. Were it kept, 4 + 4 + 6 bytes would run past
  // the total of 10 and the list would be refused.
  chunk(1, 10, 4, "XXXX", 0);
  chunk(1, 10, 4, "{\"a\"", 0);
  chunk(4, 10, 6, ":\"bc\"}", 0);
  EXPECT_EQ(stored(), "{\"a\":\"bc\"}");
}

TEST_F(NetConfigRelayTest, ChunksThatDoNotFitAreRefusedAndEndTheTransfer) {
  struct Case {
    const char* name;
    std::vector<Bytes> before;  // chunks accepted first
    Bytes bad;
  };
  const std::string k1400(NDCHUNK_MAX, ' ');
  // The rows with a first chunk need an open transfer: 4 + 7 = 11 runs past the total of 10, 4 + 5
  // = 9 ends short of it, and a total of 11 contradicts the 10 announced before. The other rows
  // fail on their own first chunk. The last one uses the largest total the field can hold, which
  // must not wrap round into an acceptable size.
  const Case cases[] = {
      {"total over the maximum", {}, nd(1, NDTEXT_MAX + 1, 4, "{\"a\"")},
      {"header larger than the element", {}, nd(5, 10, 11, "{\"a\":\"bc\"}")},
      {"header smaller than the element", {}, nd(5, 10, 9, "{\"a\":\"bc\"}")},
      {"chunk over 1400 bytes", {}, nd(5, 1401, 1401, k1400 + " ")},
      {"past the total", {nd(1, 10, 4, "{\"a\"")}, nd(4, 10, 7, ":\"bc\"} ")},
      {"total changed", {nd(1, 10, 4, "{\"a\"")}, nd(4, 11, 6, ":\"bc\"}")},
      {"last chunk before the total", {nd(1, 10, 4, "{\"a\"")}, nd(4, 10, 5, ":\"bc\"")},
      {"total of 2^32-1", {}, nd(1, 0xffffffffu, 4, "{\"a\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeList("{\"keep\":1}");
    for (const Bytes& b : c.before) {
      dispatch(b, ATsetND, 9, 9);
    }
    // Drops the replies to the accepted chunks; the count below is for the refused one.
    clearSent();
    dispatch(c.bad, ATsetND, 9, 9);
    ASSERT_EQ(sent().size(), 1u);
    // Only the status is read here; the layout of the reply is compared whole by chunk(). The
    // element must be found before its value is touched.
    const uint8_t* rsp = tlv_find(sent()[0].bytes.data(), TLV_RSPARG);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(Hex(tlv_elem_value(rsp), tlv_elem_len(rsp)), "01");
    EXPECT_FALSE(nd_transfer_open());
    EXPECT_EQ(stored(), "{\"keep\":1}");
    // The rest of the refused transfer is not stored either.
    dispatch(nd(4, 10, 6, ":\"bc\"}"), ATsetND, 9, 9);
    // In the rows that began with {"a" these six bytes would complete a valid list of 10. The
    // stored list stays, which shows that a refusal also forgets the text collected before it.
    EXPECT_EQ(stored(), "{\"keep\":1}");
  }
}

// A missing TLV_APSSID is not the same as an empty one. Even with a header that announces 0 bytes
// the message is dropped, without a reply that would carry a status.
TEST_F(NetConfigRelayTest, MissingChunkElementIsDropped) {
  Bytes m = Message(12, {{TLV_CMD, Text("ND")},
                         {TLV_CMDARG, header(5, 0, 0)},
                         {TLV_SRC, Text(QVMBOXtoATH)},
                         {TLV_DST, Text(QVMBOXtoQVNET)}});
  EXPECT_EQ(dispatch(m, ATsetND, 9, 9), MSG_DROP);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("tlvapssid != NULL")) << log();
}

TEST_F(NetConfigRelayTest, ListGoesBackInChunksAfterTheMdReply) {
  struct Case {
    size_t printed;  // length of the formatted print
    std::vector<std::pair<uint8_t, size_t>> chunks;
  };
  // 3000 splits into 1400 + 1400 + 200 with the flags 1, 0 and 4. The edges matter most: 1400 is a
  // single chunk flagged 5, 1401 needs a second chunk of one byte, and 2800 ends with a full chunk
  // and no empty one after it.
  const Case cases[] = {
      {3000, {{1, 1400}, {0, 1400}, {4, 200}}},
      {1400, {{5, 1400}}},
      {1401, {{1, 1400}, {4, 1}}},
      {2800, {{1, 1400}, {4, 1400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    // A string item prints as the text in quotes.
    std::string text(c.printed - 2, 'n');
    // A plain string in place of a real list gives a print of exactly the wanted length, since the
    // letter n needs no escaping.
    cJSON_DeleteItemFromObject(conf_file.root, "Network");
    cJSON_AddItemToObject(conf_file.root, "Network", cJSON_CreateString(text.c_str()));
    std::string print = "\"" + text + "\"";
    clearSent();
    // The "MD" reply ends here: it triggers the chunks and is not passed on.
    EXPECT_EQ(dispatch(mdReply(), ATrspMD, 6, 6), MSG_DROP);
    ASSERT_EQ(sent().size(), c.chunks.size());
    // Walks the expected print in step with the chunks, so a gap, an overlap or a wrong order
    // shows up as differing bytes.
    size_t at = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(sent()[i].mbox, QVMBOXtoATH);
      EXPECT_EQ(Hex(sent()[i].bytes), Hex(ndOut(c.chunks[i].first, static_cast<uint32_t>(c.printed),
                                                print.substr(at, c.chunks[i].second))));
      at += c.chunks[i].second;
    }
  }
}

// Without a "Network" item the answer is still sent, as first and last chunk in one (flags 5) with
// both lengths 0. The TLV_APSSID element is present with length 0. The frame is 0x37 = 55 bytes: 4
// + 6 + 13 + 4 + 13 + 11 + 4.
TEST_F(NetConfigRelayTest, NoListGoesBackAsOneEmptyChunk) {
  EXPECT_EQ(dispatch(mdReply(), ATrspMD, 6, 6), MSG_DROP);
  EXPECT_EQ(only(QVMBOXtoATH),
            "0037000c"
            "000002416e64"                // TLV_CMD "nd"
            "000009420500000000"          // {5, total 0,
            "00000000"                    //  chunk 0}
            "0000004a"                    // TLV_APSSID empty
            "000009442f746f5f71766e6574"  // TLV_SRC "/to_qvnet"
            "000007432f746f5f617468"      // TLV_DST "/to_ath"
            "000000ee");
}

TEST_F(NetConfigRelayTest, ListRoundTrip) {
  // A list as the Wi-Fi manager formats it, 50 networks.
  cJSON* doc = cJSON_CreateObject();
  cJSON_AddStringToObject(doc, "random", std::string(32, 'a').c_str());
  cJSON* list = cJSON_AddArrayToObject(doc, "List");
  for (int i = 1; i <= 50; ++i) {
    cJSON* e = cJSON_CreateObject();
    cJSON_AddStringToObject(e, "cnt", std::to_string(i).c_str());
    cJSON_AddStringToObject(e, "ssid", std::string(64, 'b').c_str());
    cJSON_AddStringToObject(e, "pass", std::string(128, 'c').c_str());
    cJSON_AddStringToObject(e, "type", "1");
    // The entry now belongs to the array and the array to doc, so the one cJSON_Delete below
    // releases the whole tree.
    cJSON_AddItemToArray(list, e);
  }
  // The formatted print is what travels. The list is parsed on arrival and printed again on the
  // way back, so the comparison at the end holds only if the relay prints in this same format and
  // keeps the order of the entries.
  char* printed = cJSON_Print(doc);
  std::string text = printed;
  cJSON_free(printed);
  cJSON_Delete(doc);
  // Makes sure the list really takes ten chunks or more: the names and passphrases alone are 50 *
  // 192 = 9600 bytes, and the keys and the layout take it past 9 * 1400 = 12600.
  ASSERT_GT(text.size(), 9u * NDCHUNK_MAX);
  const uint32_t total = static_cast<uint32_t>(text.size());
  for (size_t at = 0; at < text.size(); at += NDCHUNK_MAX) {
    size_t n = std::min<size_t>(NDCHUNK_MAX, text.size() - at);
    // The first chunk gets 1, the one that reaches the end gets 4, and those between get 0.
    uint8_t flags = static_cast<uint8_t>((at == 0 ? 1 : 0) | (at + n == text.size() ? 4 : 0));
    chunk(flags, total, static_cast<uint32_t>(n), text.substr(at, n), 0);
  }
  clearSent();
  dispatch(mdReply(), ATrspMD, 6, 6);
  std::string back;
  for (const auto& s : sent()) {
    const uint8_t* e = tlv_find(s.bytes.data(), TLV_APSSID);
    ASSERT_NE(e, nullptr);
    back.append(reinterpret_cast<const char*>(tlv_elem_value(e)), tlv_elem_len(e));
  }
  EXPECT_EQ(back, text);
  // Division rounded up: with chunks of 1400, a text of 2801 bytes gives (2801 + 1399) / 1400 = 3.
  EXPECT_EQ(sent().size(), (text.size() + NDCHUNK_MAX - 1) / NDCHUNK_MAX);
}

// The request changes category from 2 to 12 and gets a new address. The old TLV_DST, "/to_camera",
// stays in place as ten zero bytes under TLV_VOID and the new one is appended. TLV_SRC still names
// "/to_kqcgi4", and the two zero-terminated texts of the argument pass unchanged.
TEST_F(NetConfigRelayTest, QuickAddGoesToTheWifiManager) {
  Bytes arg = qvtest::Concat({Text("HomeNet"), {0}, Text("hunter22"), {0}});
  Bytes cq = nettest::request(2, "CQ", arg, "/to_kqcgi4", QVMBOXtoCAMERA);
  EXPECT_EQ(dispatch(cq, KQfwdCQ, 66, 2), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoATH), Hex(Message(12, {{TLV_CMD, Text("CQ")},
                                                {TLV_CMDARG, arg},
                                                {TLV_SRC, Text("/to_kqcgi4")},
                                                {TLV_VOID, Bytes(10, 0)},
                                                {TLV_DST, Text(QVMBOXtoATH)}})));
}

TEST_F(NetConfigRelayTest, ConfigurationRepliesMayRestartTheStation) {
  struct Case {
    const char* cmd;
    Bytes modes;  // empty: no TLV_MODES
    std::vector<uint32_t> menu;
    const char* provision;
  };
  // A one-byte TLV_MODES decides: 4 posts NET_BOUNCE_UP and sets the provision state to 01, 6
  // posts NET_BOUNCE_IF_UP and leaves that state unset. {4, 0} also starts with 4 but is two bytes
  // long and does nothing, as do a missing element and the "CQ" row with 2.
  const Case cases[] = {
      {"CT", {4}, {NET_BOUNCE_UP}, "01"}, {"CL", {6}, {NET_BOUNCE_IF_UP}, "<none>"},
      {"CT", {4, 0}, {}, "<none>"},       {"CD", {}, {}, "<none>"},
      {"CQ", {2}, {}, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + Hex(c.modes));
    clearSent();
    posted() = {};
    csi_clear();
    Bytes arg(std::string(c.cmd) == "CQ" ? 4 : 97, 0);
    std::vector<nettest::Elem> e = {{TLV_CMD, Text(c.cmd)}, {TLV_CMDARG, arg}};
    if (!c.modes.empty()) {
      e.push_back({TLV_MODES, c.modes});
    }
    e.push_back({TLV_DST, Text("/to_kqcgi4")});
    e.push_back({TLV_SRC, Text(QVMBOXtoATH)});
    e.push_back({TLV_RSPARG, {0}});
    Bytes r = Message(13, e);
    EXPECT_EQ(dispatch(r, ATrspCLCTCD, 97, 1), MSG_FORWARD);
    // Whatever the reply sets off, it reaches the requester byte for byte as it came.
    EXPECT_EQ(only("/to_kqcgi4"), Hex(r));
    EXPECT_EQ(posted().menu, c.menu);
    EXPECT_EQ(csi(CSI_NETWORK_PROVISION_STATE), c.provision);
  }
  // The same reply without TLV_RSPARG is dropped and the requester hears nothing.
  Bytes noRsp = Message(13, {{TLV_CMD, Text("CT")},
                             {TLV_CMDARG, Bytes(97, 0)},
                             {TLV_DST, Text("/to_kqcgi4")},
                             {TLV_SRC, Text(QVMBOXtoATH)}});
  clearSent();
  EXPECT_EQ(dispatch(noRsp, ATrspCLCTCD, 97, 97), MSG_DROP);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("tlvrsp != NULL")) << log();
}

}  // namespace
