// The network lists: pool and capacity rules, scan ageing, the show list's
// order and marks, the save list's order and the signal level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "athbFakes.h"
#include "netLists.h"
#include "qvCryptoInternal.h"
#include "qvCsiKeys.h"

namespace {

// Checks the scan, save and show lists, which draw their nodes from one pool of 100, and the
// signal averaging beside them. Saved networks take nodes first, the scan list is capped by what
// they leave, and a rebuild of the show list takes further nodes to present the scan results. The
// tests therefore fill the lists in that order and watch the free count. Rebuilding the show list
// and promoting a saved network also publish CSI values, which the fake collects in rec->ci. The
// helpers turn list walks into vectors, so order can be compared in one step.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &ath_fake_lists();
    // The average is built from earlier samples, so leftovers from another test would shift the
    // numbers expected here.
    signal_reset();
  }
  // The hash is computed from the name, as the lookups by hash need it. The cipher stays zero
  // because these tests don't decrypt it.
  void save(const std::string& ssid, uint8_t flags = 0) {
    uint8_t hash[QV_DIGEST_SIZE];
    qv_crypto_ssid_hash(hash, sizeof hash, ssid.c_str());
    uint8_t cipher[QV_CIPHER_LEN] = {};
    save_list_add_head(hash, cipher, 1, flags, ssid.c_str());
  }
  // Passing nullptr starts at the head, so the newest save comes out first.
  std::vector<std::string> saved() {
    std::vector<std::string> out;
    for (SavedEntry* s = save_list_next(nullptr); s != nullptr; s = save_list_next(s)) {
      out.push_back(s->ssid);
    }
    return out;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (NetEntry* e = show_list_next(nullptr); e != nullptr; e = show_list_next(e)) {
      out.push_back(e->ssid);
    }
    return out;
  }
  AthRecord* rec = nullptr;
};

TEST_F(ListsTest, ScanListCapacityFollowsTheSaveCount) {
  struct Case {
    int saves;
    int scans;
  } cases[] = {{0, 50}, {50, 25}, {3, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saves);
    list_ssid_init();
    for (int i = 0; i < c.saves; ++i) {
      save("saved" + std::to_string(i));
    }
    for (int i = 0; i < 60; ++i) {
      // The add answers 1 even for networks past the cap, so the result does not tell whether the
      // list grew. Only the count below does.
      EXPECT_EQ(scan_list_add(("net" + std::to_string(i)).c_str(), "aa:bb:cc:dd:ee:ff", 1, 2412, -50, ""), 1);
    }
    EXPECT_EQ(scan_list_count(), c.scans);
    EXPECT_EQ(list_free_count(), 100 - c.saves - c.scans);
  }
}

TEST_F(ListsTest, FiftyFirstSaveDropsTheLeastRecentlyUsed) {
  for (int i = 0; i < 50; ++i) {
    save("n" + std::to_string(i));
  }
  uint16_t freeBefore = list_free_count();
  save("new");
  EXPECT_EQ(save_list_count(), 50);
  // The dropped entry's node pays for the new one, so the pool neither shrinks nor grows.
  EXPECT_EQ(list_free_count(), freeBefore);
  std::vector<std::string> s = saved();
  EXPECT_EQ(s.front(), "new");
  EXPECT_EQ(s.back(), "n1");  // n0 was the oldest
}

TEST_F(ListsTest, SavingAgainMovesToTheHead) {
  save("a");
  save("b");
  // Saving a known network moves its entry instead of adding a second one.
  save("a");
  EXPECT_EQ(saved(), (std::vector<std::string>{"a", "b"}));
  uint8_t hash[QV_DIGEST_SIZE];
  qv_crypto_ssid_hash(hash, sizeof hash, "b");
  ASSERT_NE(save_list_promote(hash, "b"), nullptr);
  EXPECT_EQ(saved(), (std::vector<std::string>{"b", "a"}));
  // Promotion publishes two values, the SSID and then the in-range flag as a four-byte
  // little-endian 1. The saves before it add nothing to the record.
  ASSERT_EQ(rec->ci.size(), 2u);
  EXPECT_EQ(rec->ci[0].key, CSI_WLAN_SSID);
  EXPECT_EQ(std::string(rec->ci[0].value.begin(), rec->ci[0].value.end()), "b");
  EXPECT_EQ(rec->ci[1].key, CSI_WLAN_INRANGE_ASSOC);
  EXPECT_EQ(rec->ci[1].value, (Bytes{1, 0, 0, 0}));
  save_list_remove(hash);
  EXPECT_EQ(saved(), (std::vector<std::string>{"a"}));
  qv_crypto_ssid_hash(hash, sizeof hash, "zz");
  EXPECT_EQ(save_list_promote(hash, "zz"), nullptr);
}

TEST_F(ListsTest, ScanPassKeepsFirstSightingAndDropsWhatWasNotSeen) {
  EXPECT_EQ(scan_list_add("Home", "00:00:00:00:00:01", 1, 2412, -40, ""), 1);
  // The SSID is already listed, so the add answers 0 and the first BSSID, level and frequency
  // stay, although this sighting is stronger.
  EXPECT_EQ(scan_list_add("Home", "00:00:00:00:00:02", 1, 5180, -30, ""), 0);
  EXPECT_EQ(scan_list_add("Cafe", "00:00:00:00:00:03", 0, 2437, -70, ""), 1);
  NetEntry* e = scan_list_next(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->bssid, "00:00:00:00:00:01");
  EXPECT_EQ(e->dbm, -40);
  EXPECT_EQ(e->freq, 2412);
  EXPECT_EQ(e->tag, NET_ENTRY_SIZE);
  // A scan pass has a fixed order: age the entries, add what is seen, then clear what was not seen
  // again. Here Home is renewed and Cafe goes.
  scan_list_age();
  scan_list_add("Home", "00:00:00:00:00:01", 1, 2412, -40, "");
  scan_list_clear_by_age();
  EXPECT_EQ(scan_list_count(), 1);
  EXPECT_STREQ(scan_list_next(nullptr)->ssid, "Home");
  EXPECT_NE(scan_list_find_bssid("00:00:00:00:00:01"), nullptr);
  EXPECT_EQ(scan_list_find_bssid("00:00:00:00:00:03"), nullptr);
}

TEST_F(ListsTest, SignalBarsByStrength) {
  struct Case {
    int dbm;
    uint8_t bars;
  } cases[] = {{-39, 3}, {-40, 2}, {-59, 2}, {-60, 1}, {-74, 1}, {-75, 0}, {0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbm);
    EXPECT_EQ(signal_bars(c.dbm), c.bars);
  }
}

TEST_F(ListsTest, FindHashWalksEveryMatchAndBestPrefixPrefersSignal) {
  scan_list_add("VEXA-RC-1", "00:00:00:00:00:01", 1, 2412, -60, "");
  scan_list_add("VEXA-RC-2", "00:00:00:00:00:02", 1, 2412, -50, "");
  scan_list_add("VEXA-RC-3", "00:00:00:00:00:03", 1, 2412, -50, "");
  scan_list_add("Other", "00:00:00:00:00:04", 1, 2412, -10, "");
  // Other is the loudest but lacks the prefix. RC-2 and RC-3 tie at -50 and the one added first
  // wins. The second argument names an SSID to pass over, which brings up RC-3 on the next line.
  EXPECT_STREQ(scan_list_find_best_prefix("VEXA-RC-", nullptr)->ssid, "VEXA-RC-2");
  EXPECT_STREQ(scan_list_find_best_prefix("VEXA-RC-", "VEXA-RC-2")->ssid, "VEXA-RC-3");
  EXPECT_EQ(scan_list_find_best_prefix("NONE", nullptr), nullptr);
  uint8_t hash[QV_DIGEST_SIZE];
  qv_crypto_ssid_hash(hash, sizeof hash, "VEXA-RC-3");
  NetEntry* first = scan_list_find_hash(nullptr, hash);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->ssid, "VEXA-RC-3");
  // Given an entry, the search resumes after it, so a caller can loop until nullptr.
  EXPECT_EQ(scan_list_find_hash(first, hash), nullptr);
}

TEST_F(ListsTest, ShowListSortsBySignalLaterFirstOnTiesAndHidesNullSsids) {
  scan_list_add("weak", "00:00:00:00:00:01", 0, 2412, -80, "");
  scan_list_add("tieA", "00:00:00:00:00:02", 1, 2412, -50, "");
  // The strongest signal of all, so it would lead the list if it were not hidden.
  scan_list_add("<NULL SSID> 1", "00:00:00:00:00:03", 1, 2412, -20, "");
  // The 0x11 must reach the show list unchanged, as the flags check below expects.
  scan_list_add("tieB", "00:00:00:00:00:04", 0x11, 2412, -50, "");
  scan_list_add("strong", "00:00:00:00:00:05", 1, 2412, -30, "");
  show_list_rebuild();
  EXPECT_EQ(shown(), (std::vector<std::string>{"strong", "tieB", "tieA", "weak"}));
  EXPECT_EQ(show_list_flags(show_list_find_ssid("tieB")), 0x11);
  EXPECT_EQ(show_list_flags(show_list_find_ssid("tieA")), 0x01);
  // No saved network in range: CSI 16 empty and 13 zero.
  ASSERT_EQ(rec->ci.size(), 2u);
  EXPECT_TRUE(rec->ci[0].value.empty());
  EXPECT_EQ(rec->ci[1].value, (Bytes{0, 0, 0, 0}));
}

TEST_F(ListsTest, SavedNetworksInRangeLeadInSaveOrderAndOnlyTheFirstIsBest) {
  save("third");   // in range
  save("second");  // in range
  save("first");   // not in range; the head of the save list
  scan_list_add("loud", "00:00:00:00:00:01", 1, 2412, -20, "");
  scan_list_add("third", "00:00:00:00:00:02", 1, 2412, -70, "");
  scan_list_add("second", "00:00:00:00:00:03", 1, 2412, -60, "");
  show_list_rebuild();
  // The save list reads first, second, third from its head. With first out of range, second leads
  // and takes the best mark, while loud comes last in spite of its -20.
  EXPECT_EQ(shown(), (std::vector<std::string>{"second", "third", "loud"}));
  EXPECT_EQ(show_list_flags(show_list_find_ssid("second")),
            0x01 | SCAN_FLAG_CONFIGURED | SCAN_FLAG_BEST_SSID);
  EXPECT_EQ(show_list_flags(show_list_find_ssid("third")), 0x01 | SCAN_FLAG_CONFIGURED);
  EXPECT_EQ(show_list_flags(show_list_find_ssid("loud")), 0x01);
  ASSERT_EQ(rec->ci.size(), 2u);
  EXPECT_EQ(std::string(rec->ci[0].value.begin(), rec->ci[0].value.end()), "second");
  // Only the named network gets the associated mark. The call with false and nullptr further down
  // takes it off again.
  show_list_mark_connected(true, "third");
  EXPECT_EQ(show_list_flags(show_list_find_ssid("third")) & SCAN_FLAG_ASSOCIATED, SCAN_FLAG_ASSOCIATED);
  EXPECT_EQ(show_list_flags(show_list_find_ssid("loud")) & SCAN_FLAG_ASSOCIATED, 0);
  show_list_mark_connected(false, nullptr);
  EXPECT_EQ(show_list_flags(show_list_find_ssid("third")) & SCAN_FLAG_ASSOCIATED, 0);
}

TEST_F(ListsTest, ExhaustedPoolAddsNothing) {
  for (int i = 0; i < 50; ++i) {
    save("s" + std::to_string(i));
  }
  // With 50 saves the scan list is capped at 25, so 75 nodes are in use and the rebuild needs the
  // remaining 25.
  for (int i = 0; i < 25; ++i) {
    scan_list_add(("n" + std::to_string(i)).c_str(), "00:00:00:00:00:01", 1, 2412, -50, "");
  }
  show_list_rebuild();  // takes the last 25 nodes
  EXPECT_EQ(list_free_count(), 0);
  uint8_t hash[QV_DIGEST_SIZE] = {1};
  uint8_t cipher[QV_CIPHER_LEN] = {};
  save_list_add_tail(hash, cipher, 0, 0, "x");
  EXPECT_EQ(save_list_count(), 50);
  show_list_clear();
  scan_list_clear();
  save_list_clear();
  // Clearing the three lists must give back every node, or later scans would find a smaller pool.
  EXPECT_EQ(list_free_count(), 100);
}

TEST_F(ListsTest, SignalLevelMovesOneStepWithHysteresis) {
  struct Step {
    int sample;
    int average;
    int level;
  };
  // The four slots start at 0: averages 7, 8, 10, 11 after these samples.
  Step steps[] = {{28, 7, 0}, {4, 8, 1}, {8, 10, 1}, {4, 11, 2}};
  int level = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sample);
    uint8_t avg = signal_average(s.sample);
    EXPECT_EQ(avg, s.average);
    level = signal_level(avg, level);
    EXPECT_EQ(level, s.level);
  }
  EXPECT_EQ(signal_level(29, 4), 3);
  EXPECT_EQ(signal_level(31, 3), 4);
  // A level above the range comes back as 4, whatever the average.
  EXPECT_EQ(signal_level(0, 7), 4);
  EXPECT_EQ(signal_average(100), 11);  // not stored
  // 100 is refused as a threshold and 99 is accepted. The checks below also show that reaching T1
  // is enough to leave level 0, while an average equal to T2 does not lift level 1.
  set_signal_thresholds(100, 99, 0, 0);
  EXPECT_EQ(signal_level(8, 0), 1);   // T1 stays 8
  EXPECT_EQ(signal_level(99, 1), 1);  // T2 is now 99
}

}  // namespace
