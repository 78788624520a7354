// The shape of the command tables and of the category table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apCredentials.h"
#include "camCmds.h"
#include "camRelay.h"
#include "csiHandlers.h"
#include "identity.h"
#include "legacyCmds.h"
#include "netConfigRelay.h"
#include "netDebug.h"
#include "netRouter.h"
#include "netTables.h"
#include "powerResume.h"
#include "powerSuspend.h"
#include "qvTLcmds.h"
#include "rcDisplay.h"
#include "testCommands.h"
#include "tftpService.h"

namespace {

// Pins down the command tables that map two-letter commands to a handler and its bounds, and the
// category table that picks a command table for each kind of message. A table pairs a key string
// with an array of rows, and qvTLcmd_index turns a command into a row index. An unknown command
// gets the index of the last row, the fallback, so the tests tell a listed command from a missing
// one by comparing the index with count - 1.
struct TableCase {
  const char* name;
  const qvTLcmdTable* table;
  // Counts the fallback row too: 11 means ten commands and the fallback.
  int rows;
  qvTLhandler fallback;
};

// Adding or removing a command changes the row count here. The two empty tables are left out
// because they have no last row to check.
const TableCase kTables[] = {
    {"rtos_kq_cmds", &rtos_kq_cmds, 68, KQtlcFail},   {"cgi_kq_cmds", &cgi_kq_cmds, 57, KHtlcFail},
    {"udp_kq_cmds", &udp_kq_cmds, 11, KUtlcFail},     {"kq_rsps", &kq_rsps, 15, KQtlcFailRsp},
    {"cgi_cam_cmds", &cgi_cam_cmds, 5, CAfwdCMD},     {"cgi_cam_rsps", &cgi_cam_rsps, 3, stubForward},
    {"udp_cam_cmds", &udp_cam_cmds, 5, CAfwdCMD},     {"udp_cam_rsps", &udp_cam_rsps, 5, stubForward},
    {"internal_cmds", &internal_cmds, 36, INtlcFail}, {"internal_rsps", &internal_rsps, 32, INdropDefault},
    {"plt_cmds", &plt_cmds, 3, stubForward},          {"plt_rsps", &plt_rsps, 9, stubForward},
};

TEST(Tables, KeyStringsRowsAndDefaults) {
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.name);
    const qvTLcmdTable& t = *c.table;
    EXPECT_EQ(t.count, c.rows);
    // The key string has two characters per row, so row i is named by characters 2i and 2i + 1;
    // row 3 by characters 6 and 7. A key added without its row would shift the ones after it.
    EXPECT_EQ(std::strlen(t.keys), 2u * static_cast<size_t>(t.count));
    EXPECT_EQ(std::string(t.keys).substr(std::strlen(t.keys) - 2), "??");
    const qvTLcmd& last = t.rows[t.count - 1];
    EXPECT_EQ(last.handler, c.fallback);
    EXPECT_EQ(last.min, 0u);
    EXPECT_EQ(last.max, 1500u);
    // The lookup gives one index per command, so a command listed twice would fail here for one of
    // its rows.
    for (int i = 0; i < t.count; ++i) {
      EXPECT_NE(t.rows[i].handler, nullptr) << i;
      EXPECT_LE(t.rows[i].min, t.rows[i].max) << i;
      EXPECT_EQ(t.rows[i].flags, 0u) << i;
      // Every command of the key string finds its own row.
      EXPECT_EQ(qvTLcmd_index(t, t.keys + 2 * i), i) << std::string(t.keys + 2 * i, 2);
    }
  }
  // Here there is not even a fallback row, so count - 1 would be -1 and must not be used as an
  // index.
  EXPECT_EQ(empty_cmds.count, 0);
  EXPECT_EQ(empty_rsps.count, 0);
  EXPECT_STREQ(empty_cmds.keys, "");
}

TEST(Tables, SampleRows) {
  struct Row {
    const qvTLcmdTable* table;
    const char* cmd;
    uint32_t min;
    uint32_t max;
    qvTLhandler handler;
  };
  // The same command may differ from table to table: "DB" goes to KQsetDB with 0 to 9 in
  // rtos_kq_cmds, but to stubDrop with 0 to 8 in plt_rsps.
  const Row rows[] = {
      {&rtos_kq_cmds, "DB", 0, 9, KQsetDB},
      {&rtos_kq_cmds, "al", 4, 5, KQfwdAL},
      {&rtos_kq_cmds, "BL", 0, 1500, RTfwdBL},
      {&rtos_kq_cmds, "HW", 0, 0, stubForward},
      {&rtos_kq_cmds, "LC", 600, 600, KQfwdLC},
      {&rtos_kq_cmds, "AP", 1, 336, KQsetAP},
      {&rtos_kq_cmds, "SN", 33, 33, KQsetSN},
      {&rtos_kq_cmds, "WP", 11, 66, KQsetWP},
      {&cgi_kq_cmds, "AP", 1, 336, KQsetAP},
      {&cgi_kq_cmds, "BL", 0, 1500, KHfwdBL},
      {&cgi_kq_cmds, "al", 4, 5, KQfwdAL},
      {&cgi_kq_cmds, "et", 0, 0, KQgetET},
      {&kq_rsps, "IT", 0, 2, stubDrop},
      {&kq_rsps, "TC", 1, 1500, stubForward},
      {&kq_rsps, "DB", 0, 9, stubDrop},
      {&cgi_cam_cmds, "YY", 0, 1500, CAfwdYY},
      {&cgi_cam_rsps, "sy", 0, 1500, CArspSY},
      {&udp_cam_rsps, "se", 0, 0, CArspSE},
      {&udp_cam_cmds, "st", 0, 0, stubForward},
      {&udp_cam_rsps, "cf", 0, 26, CArspCF},
      {&internal_cmds, "DB", 0, 9, KQsetDB},
      {&internal_cmds, "EX", 0, 1500, INfwdEX},
      {&internal_cmds, "ND", 9, 9, ATsetND},
      {&internal_cmds, "CR", 2, 257, KQsetCR},
      {&internal_cmds, "BT", 0, 1500, stubForward},
      {&internal_rsps, "BI", 3, 4, stubDrop},
      {&internal_rsps, "CQ", 2, 66, ATrspCLCTCD},
      {&internal_rsps, "NN", 0, 0, stubForward},
      {&plt_cmds, "CR", 2, 257, KQsetCR},
      {&plt_rsps, "DB", 0, 8, stubDrop},
      {&plt_rsps, "CN", 5, 1500, INrspCN},
      {&plt_rsps, "et", 0, 0, stubDrop},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    int i = qvTLcmd_index(*r.table, r.cmd);
    // A command missing from the table would land on the fallback row; stopping here avoids
    // comparing that row's values.
    ASSERT_LT(i, r.table->count - 1);
    EXPECT_EQ(r.table->rows[i].min, r.min);
    EXPECT_EQ(r.table->rows[i].max, r.max);
    EXPECT_EQ(r.table->rows[i].handler, r.handler);
  }
}

// The legacy HTTP clients (category 2) reach the debug, resume, firmware
// service and test commands, but not the suspend request nor the factory
// identity; the remote control (category 6) reaches none of them.
TEST(Tables, LegacyClientsReachNoSuspendRequestOrIdentity) {
  const struct {
    const char* cmd;
    qvTLhandler handler;
  } reached[] = {{"DB", KQsetDB}, {"HR", KQsetHR}, {"SO", KQsetSO}, {"TF", KQsetTF}, {"TC", KQfwdTC}};
  for (const auto& r : reached) {
    SCOPED_TRACE(r.cmd);
    int i = qvTLcmd_index(cgi_kq_cmds, r.cmd);
    // An index below the last row means the command has a row of its own.
    ASSERT_LT(i, cgi_kq_cmds.count - 1);
    EXPECT_EQ(cgi_kq_cmds.rows[i].handler, r.handler);
  }
  for (const char* cmd : {"SN", "SU"}) {
    SCOPED_TRACE(cmd);
    // Both commands must end on the fallback row. Giving either a row in cgi_kq_cmds would open it
    // to these clients.
    EXPECT_EQ(qvTLcmd_index(cgi_kq_cmds, cmd), cgi_kq_cmds.count - 1);
  }
  for (const char* cmd : {"SN", "TC", "DB", "SU", "SO", "HR", "TF"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(qvTLcmd_index(udp_kq_cmds, cmd), udp_kq_cmds.count - 1);
    // The same seven commands do have rows in rtos_kq_cmds, which shows that the names are real
    // and that the check above does not pass because of a misspelt one.
    EXPECT_LT(qvTLcmd_index(rtos_kq_cmds, cmd), rtos_kq_cmds.count - 1);
  }
}

TEST(Tables, CategoryTable) {
  // The index is the category number: 2 uses cgi_kq_cmds and 6 uses udp_kq_cmds. Several
  // categories share a table, so a change to rtos_kq_cmds reaches categories 0, 1 and 10.
  // Categories 20 to 27 have empty tables.
  const qvTLcmdTable* expected[CATEGORY_ROWS] = {
      &rtos_kq_cmds,  &rtos_kq_cmds,  &cgi_kq_cmds,   &kq_rsps,       &cgi_cam_cmds, &cgi_cam_rsps,
      &udp_kq_cmds,   &kq_rsps,       &udp_cam_cmds,  &udp_cam_rsps,  &rtos_kq_cmds, &kq_rsps,
      &internal_cmds, &internal_rsps, &internal_cmds, &internal_rsps, &plt_cmds,     &plt_rsps,
      &internal_cmds, &internal_rsps, &empty_cmds,    &empty_rsps,    &empty_cmds,   &empty_rsps,
      &empty_cmds,    &empty_rsps,    &empty_cmds,    &empty_rsps};
  // Tags for received and, below, for sent messages, by category; the empty categories 20 to 27
  // have 0 in both.
  const int rx[CATEGORY_ROWS] = {13, 13, 13, 13, 13, 15, 13, 15, 13, 15, 15, 13, 15, 15,
                                 15, 15, 15, 15, 15, 15, 0,  0,  0,  0,  0,  0,  0,  0};
  const int tx[CATEGORY_ROWS] = {16, 16, 16, 16, 14, 16, 16, 16, 14, 16, 14, 14, 14, 14,
                                 14, 14, 14, 14, 14, 14, 0,  0,  0,  0,  0,  0,  0,  0};
  for (int c = 0; c < CATEGORY_ROWS; ++c) {
    SCOPED_TRACE(c);
    // The name is kept both in the table and in qvCategoryName, and the two must agree.
    EXPECT_STREQ(category_table[c].name, qvCategoryName(c));
    EXPECT_EQ(category_table[c].table, expected[c]);
    EXPECT_EQ(category_table[c].rx_tag, rx[c]);
    EXPECT_EQ(category_table[c].tx_tag, tx[c]);
    // Categories 6 and 8 use counter 0, categories 2 and 4 counter 1, and the others 2, the empty
    // ones included.
    int counter = (c == 6 || c == 8) ? 0 : (c == 2 || c == 4) ? 1 : 2;
    EXPECT_EQ(category_table[c].counter, counter);
  }
}

}  // namespace
