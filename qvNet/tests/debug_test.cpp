// The debug-level command "DB" and the start-up loading of the debug words.
#include <gtest/gtest.h>

#include <cstring>

#include "netConf.h"
#include "netCsi.h"
#include "netDebug.h"
#include "netTest.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::request;
using nettest::Text;

// Tests call the handler or load_debug_words() and then compare the places the two words reach:
// the globals, the CSI store, the camera's mailbox, the user configuration and the log. They count
// on starting from level 0x00285420 and g_debug 0x30000000.
class DebugTest : public nettest::NetTest {
 protected:
  // Runs the handler as the router does: end marker removed, result back.
  int db(const Bytes& arg, Bytes* after = nullptr) {
    Bytes m = request(18, "DB", arg, "/to_t1", QVMBOXtoQVNET);
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, m.data(), m.size());
    // The result of sntlv_remove() is added to the length, so the handler gets a length that no
    // longer covers the end marker.
    int len = static_cast<int>(m.size()) + sntlv_remove(buf, QVMSG_MAX, TLV_EE);
    // The answer is built in the same buffer, which is why its length is measured again before it
    // is copied to *after.
    int rc = KQsetDB(buf, len, QVMSG_MAX, 0);
    if (after != nullptr) {
      *after = Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX));
    }
    return rc;
  }
  std::string csi(int key) {
    uint8_t v[8];
    int n = csi_stored_value(key, v, sizeof v);
    return n < 0 ? "none" : Hex(v, static_cast<size_t>(n));
  }
  // Keeps a name that was never set ("absent") apart from one that was erased, which reads as an
  // empty string.
  static std::string conf(const char* name) {
    const char* t = conf_get(CONF_USER, name);
    return t == nullptr ? "absent" : t;
  }
};

TEST_F(DebugTest, SetsPublishesAndAnswers) {
  Bytes after;
  // The argument carries both words most significant byte first: 00 00 10 20 is level 0x1020 and
  // 00 01 00 00 is g_debug 0x10000.
  int rc = db({0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00}, &after);
  EXPECT_GE(rc, 0);
  EXPECT_EQ(g_debug_level, 0x1020u);
  EXPECT_EQ(g_debug, 0x10000u);
  // The handler's addition: TLV_RSPARG 0 behind the last element.
  EXPECT_EQ(Hex(after).substr(Hex(after).size() - 10), "0000014500");
  // The stored form is little-endian, the reverse of the argument, so 0x1020 becomes 20 10 00 00.
  // The message to the camera uses this order too.
  EXPECT_EQ(csi(CSI_DEBUG_DMSG_LEVEL), "20100000");
  EXPECT_EQ(csi(CSI_DEBUG_DMSG_HEXDUMP), "00000100");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
  EXPECT_EQ(sent()[0].bytes, request(10, "DB", {0x20, 0x10, 0, 0, 0, 0, 1, 0}, "/to_qvnet", "/to_camera"));
  // With eight argument bytes the change lasts only for this run, as nothing reaches the
  // configuration.
  EXPECT_EQ(conf("g_debug_level"), "absent");
  EXPECT_FALSE(conf_save_wanted());
  EXPECT_TRUE(logged("[         KQsetDB:"));
  EXPECT_TRUE(logged("KQsetDB: g_debug_level = 0x00285420 -> 0x00001020"));
  EXPECT_TRUE(logged("KQsetDB: g_debug = 0x30000000 -> 0x00010000"));
}

TEST_F(DebugTest, NinthByteStoresOrErasesTheWords) {
  db({0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00, 0x01});
  EXPECT_EQ(conf("g_debug_level"), "0x00001020");
  EXPECT_EQ(conf("g_debug"), "0x00010000");
  EXPECT_TRUE(conf_save_wanted());
  // A ninth byte of 0 sets the words as usual but empties both configuration entries instead of
  // storing them.
  db({0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(conf("g_debug_level"), "");
  EXPECT_EQ(conf("g_debug"), "");
}

TEST_F(DebugTest, StandardOutputBitIsAlwaysCleared) {
  // 0x40000020 goes in and 0x20 remains: bit 0x40000000 is dropped.
  db({0x40, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(g_debug_level, 0x20u);
}

TEST_F(DebugTest, NewLevelBelow16LogsNoFilterLine) {
  db({0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01});
  EXPECT_TRUE(logged("g_debug_level = 0x00285420 -> 0x00000008"));
  // The level's own line cannot match this text, because "_level" follows "g_debug" there.
  EXPECT_FALSE(logged("g_debug ="));
}

TEST_F(DebugTest, ShortArgumentIsRefused) {
  // Seven is the longest argument still too short for two 4-byte words.
  for (size_t n : {0u, 4u, 7u}) {
    SCOPED_TRACE(n);
    Bytes after;
    db(Bytes(n, 0), &after);
    EXPECT_EQ(Hex(after).substr(Hex(after).size() - 10), "0000014501");
    EXPECT_EQ(g_debug_level, 0x285420u);
    EXPECT_EQ(g_debug, 0x30000000u);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(csi(CSI_DEBUG_DMSG_LEVEL), "none");
}

TEST_F(DebugTest, StartUpLoadsStoredWords) {
  conf_set(CONF_USER, "g_debug_level", "0x00001020");
  conf_set(CONF_USER, "g_debug", "0x00010000");
  load_debug_words();
  EXPECT_EQ(g_debug_level, 0x1020u);
  EXPECT_EQ(g_debug, 0x10000u);
  EXPECT_TRUE(logged("INIT        g_debug_level=0x1020 g_debug=0x10000"));
  // Loading at start-up publishes the words as the command does, to the CSI store and to the
  // camera.
  EXPECT_EQ(csi(CSI_DEBUG_DMSG_LEVEL), "20100000");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
}

TEST_F(DebugTest, StartUpKeepsInitialWordsWhenErased) {
  conf_set(CONF_USER, "g_debug_level", "");
  conf_set(CONF_USER, "g_debug", "junk");
  load_debug_words();
  EXPECT_EQ(g_debug_level, 0x285420u);
  EXPECT_EQ(g_debug, 0x30000000u);
  // The initial words are published even though neither entry could be used: 0x30000000 is stored
  // as 00 00 00 30.
  EXPECT_EQ(csi(CSI_DEBUG_DMSG_HEXDUMP), "00000030");
}

}  // namespace
