// The saved-network document's transfer: "ND" chunks to the network
// manager and the "nd" chunks it sends back.
#include <gtest/gtest.h>

#include <string>

#include "athbFakes.h"
#include "ndChunk.h"
#include "ndTransfer.h"
#include "netLists.h"
#include "qvCryptoInternal.h"
#include "qvCsiKeys.h"
#include "savedNetworks.h"

namespace {

// Tests both directions of the saved-network document: ATsendND_chunk and nd_send_document cut it
// into "ND" messages, and ATsetND joins the "nd" chunks that come back. Each chunk carries a
// header with flags, the document's total and its own length. The receiver keeps a transfer open
// between calls, so chunks must start with ND_FIRST, and the save list is touched only once the
// last one completes the total. A chunk that breaks these rules is answered with status 1 and
// closes the transfer, while a message lacking an element gets no answer.
class NdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &ath_fake_lists();
    nd_transfer_reset();
  }
  // One "nd" chunk as the network manager sends it; returns the handler's
  // result and leaves the answer in buf.
  int nd(uint8_t flags, uint32_t total, const std::string& chunk, uint32_t declared = UINT32_MAX) {
    uint8_t hdr[ND_HEADER_LEN];
    // UINT32_MAX means the chunk's true size. Another value makes the header disagree with the
    // element on purpose.
    nd_header_pack(
        NdHeader{flags, total, declared == UINT32_MAX ? static_cast<uint32_t>(chunk.size()) : declared}, hdr);
    // The request is built in the same buffer that the handler overwrites with its answer, which
    // status() then reads.
    int len =
        ath_fake_request(buf, 12, "nd", {elem(TLV_CMDARG, Bytes(hdr, hdr + 9)), elem(TLV_APSSID, chunk)});
    return ATsetND(buf, len, QVMSG_MAX, 22);
  }
  uint8_t status() {
    Bytes r = elem_value(Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)), TLV_RSPARG);
    // 0xff marks an answer without a one-byte status, so it can pass neither for success nor for
    // refusal.
    return r.size() == 1 ? r[0] : 0xff;
  }
  AthRecord* rec = nullptr;
  uint8_t buf[QVMSG_MAX];
};

TEST_F(NdTest, ChunkMessageBytes) {
  ASSERT_EQ(ATsendND_chunk("{}", 2, 2), 2);
  ASSERT_EQ(rec->sent.size(), 1u);
  // Length 57 counts the four header bytes too: 4 + 6 + 13 + 6 + 11 + 13 + 4. The flags byte 5 is
  // first (1) plus last (4), and the two sizes after it are little-endian.
  const Bytes expected = {
      0x00, 0x39, 0x00, 0x0c,                                              // length 57, category 12
      0x00, 0x00, 0x02, 'A',  'N',  'D',                                   // TLV_CMD "ND"
      0x00, 0x00, 0x09, 'B',  0x05, 2,   0,   0,   0,   2,   0,   0,   0,  // first+last, total 2, chunk 2
      0x00, 0x00, 0x02, 'J',  '{',  '}',                                   // the chunk
      0x00, 0x00, 0x07, 'D',  '/',  't', 'o', '_', 'a', 't', 'h',          // from "/to_ath"
      0x00, 0x00, 0x09, 'C',  '/',  't', 'o', '_', 'q', 'v', 'n', 'e', 't', 0x00, 0x00, 0x00, 0xee};
  EXPECT_EQ(rec->sent[0], expected);
  // The count of saved networks goes first, as CSI key 120.
  ASSERT_EQ(rec->ci.size(), 1u);
  EXPECT_EQ(rec->ci[0].key, CSI_STA_NETWORK_CONFIG_CNT);
  EXPECT_EQ(rec->ci[0].value, (Bytes{0, 0, 0, 0}));
}

TEST_F(NdTest, DocumentsAreCutAt1400Bytes) {
  struct Case {
    int length;
    std::vector<std::pair<uint8_t, uint32_t>> chunks;  // flags, length
  } cases[] = {
      {1400, {{5, 1400}}},
      {1401, {{1, 1400}, {4, 1}}},
      {2800, {{1, 1400}, {4, 1400}}},
      {2801, {{1, 1400}, {0, 1400}, {4, 1}}},
  };
  // A document that ends exactly on a 1400-byte boundary gets no empty chunk after it: 2800 makes
  // two chunks and 2801 three. The middle one of three has neither flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    rec->sent.clear();
    std::string text(static_cast<size_t>(c.length), 'x');
    nd_send_document(text.c_str(), c.length);
    ASSERT_EQ(rec->sent.size(), c.chunks.size());
    std::string joined;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      Bytes arg = elem_value(rec->sent[i], TLV_CMDARG);
      ASSERT_EQ(arg.size(), 9u);
      NdHeader h = nd_header_unpack(arg.data());
      EXPECT_EQ(h.flags, c.chunks[i].first);
      // The total stays the whole document's length in every chunk, so the receiver can check it
      // at any point.
      EXPECT_EQ(h.total, static_cast<uint32_t>(c.length));
      EXPECT_EQ(h.chunk, c.chunks[i].second);
      Bytes j = elem_value(rec->sent[i], TLV_APSSID);
      joined.append(j.begin(), j.end());
    }
    EXPECT_EQ(joined, text);
  }
}

// A stored document of two networks, cut into chunks of the given sizes.
std::string twoNetworks() {
  return "{\"random\":\"000102030405060708090a0b0c0d0e0f\",\"List\":[{\"cnt\":\"1\",\"ssid\":\"" +
         std::string(64, 'a') + "\",\"pass\":\"" + std::string(128, 'b') +
         "\",\"type\":\"1\"},{\"cnt\":\"2\",\"ssid\":\"" + std::string(64, 'c') + "\",\"pass\":\"" +
         std::string(128, 'd') + "\",\"type\":\"0\"}]}";
}

TEST_F(NdTest, ChunksAreJoinedAndLoadedTwiceInARow) {
  std::string doc = twoNetworks();
  uint32_t total = static_cast<uint32_t>(doc.size());
  // The second round shows that finishing a transfer leaves nothing behind that would disturb the
  // next one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_GT(nd(ND_FIRST, total, doc.substr(0, 100)), 0);
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(nd_transfer_open());
    // In the second round the two entries are those of the first, still in place until the new
    // document is complete.
    EXPECT_EQ(save_list_count(), round == 0 ? 0 : 2);  // loaded only at the end
    EXPECT_GT(nd(0, total, doc.substr(100, 100)), 0);
    // The document has 524 characters, so this chunk brings the 324 that are left after two of
    // 100.
    EXPECT_GT(nd(ND_LAST, total, doc.substr(200)), 0);
    EXPECT_EQ(status(), 0);
    EXPECT_FALSE(nd_transfer_open());
    EXPECT_EQ(save_list_count(), 2);
    // The last CSI value recorded is the new count of saved networks.
    EXPECT_EQ(le32(rec->ci.back().value), 2u);
  }
}

TEST_F(NdTest, BadChunksAreRefusedAndTheListStays) {
  std::string doc = twoNetworks();
  uint32_t total = static_cast<uint32_t>(doc.size());
  struct Case {
    const char* name;
    uint8_t flags;
    uint32_t total;
    std::string chunk;
    uint32_t declared;
  } cases[] = {
      {"no transfer under way", 0, total, "abc", UINT32_MAX},
      {"past the total", ND_FIRST, 4, "abcdef", UINT32_MAX},
      {"length disagrees with the element", ND_FIRST, total, "abc", 5},
      {"short last chunk", ND_FIRST | ND_LAST, total, "{}", UINT32_MAX},
      {"total beyond the limit", ND_FIRST, ND_TEXT_MAX + 1, "abc", UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both resets are needed, or a list or an open transfer from the case before could decide this
    // one.
    list_ssid_init();
    nd_transfer_reset();
    // A refusal is still an answer, so the result stays positive and only the status tells it from
    // success.
    EXPECT_GT(nd(c.flags, c.total, c.chunk, c.declared), 0);
    EXPECT_EQ(status(), 1);
    EXPECT_FALSE(nd_transfer_open());
    EXPECT_EQ(save_list_count(), 0);
  }
  // A transfer under way ends at a refused chunk.
  EXPECT_GT(nd(ND_FIRST, total, doc.substr(0, 10)), 0);
  // Ten bytes are sent but eleven declared. This closes the transfer, so the final chunk finds
  // none open and is refused as well, and the ten bytes already received are not loaded.
  EXPECT_GT(nd(0, total, doc.substr(10, 10), 11), 0);
  EXPECT_EQ(status(), 1);
  EXPECT_GT(nd(ND_LAST, total, doc.substr(20)), 0);
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(save_list_count(), 0);
}

TEST_F(NdTest, MissingElementsDropTheMessage) {
  // Each message lacks one of the two elements. The handler answers -1 here, unlike for a refused
  // chunk.
  int len = ath_fake_request(buf, 12, "nd", {elem(TLV_CMDARG, Bytes(9, 0))});
  EXPECT_EQ(ATsetND(buf, len, QVMSG_MAX, 22), -1);
  len = ath_fake_request(buf, 12, "nd", {elem(TLV_APSSID, "")});
  EXPECT_EQ(ATsetND(buf, len, QVMSG_MAX, 22), -1);
}

}  // namespace
