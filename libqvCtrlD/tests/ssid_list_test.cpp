// The scan-list walk with pages played by the test: which pages it asks for,
// when it gives up (requests, a scan too large), how a new scan restarts it,
// and how it keeps malformed pages inside the table.
#include "qvcontrol_uri_ssid_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvc_peers.h"
#include "qvcontrol_uri_network.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

struct PageSpec {
  uint16_t total;
  int32_t scanId;
  int count;      // entries claimed in the header
  int firstName;  // entries are named "n<firstName + i>"
  int written;    // entries actually filled in (at most 10)
};

void WritePage(uint8_t index, const PageSpec& layout, uint8_t* page) {
  page[WIFI_SSID_LIST_INDEX] = index;
  page[WIFI_SSID_LIST_TOTAL] = static_cast<uint8_t>(layout.total);
  page[WIFI_SSID_LIST_TOTAL + 1] = static_cast<uint8_t>(layout.total >> 8);
  page[WIFI_SSID_LIST_COUNT] = static_cast<uint8_t>(layout.count);
  page[WIFI_SSID_LIST_COUNT + 1] = static_cast<uint8_t>(layout.count >> 8);
  for (int i = 0; i < 4; ++i) {
    page[WIFI_SSID_LIST_SCAN_ID + i] = static_cast<uint8_t>(static_cast<uint32_t>(layout.scanId) >> (8 * i));
  }
  for (int i = 0; i < layout.written; ++i) {
    const std::string name = "n" + std::to_string(layout.firstName + i);
    uint8_t* entry = page + WIFI_SSID_LIST_ENTRIES + i * WIFI_SSID_ENTRY_SIZE;
    std::copy(name.begin(), name.end(), entry);
    entry[WIFI_SSID_ENTRY_AUTH_TYPE] = static_cast<uint8_t>(i);
    entry[WIFI_SSID_ENTRY_BARS] = 3;
  }
}

// A daemon of scripted answers, one per request; a request past the script
// fails. Each request takes `cost` of the test's clock.
struct Script {
  struct Answer {
    int rc;
    PageSpec page;
  };
  Script() = default;
  explicit Script(std::vector<Answer> script) : answers(std::move(script)) {}

  std::vector<Answer> answers;
  seconds cost{0};
  std::string silent;  // a request past the script waited in vain for it
  std::vector<int> asked;
  Clock::time_point now{};

  SsidPageFetch fetch() {
    return [this](uint8_t index, uint8_t* page) {
      const size_t n = asked.size();
      asked.push_back(index);
      now += cost;
      if (n >= answers.size()) {
        if (!silent.empty()) {
          qvc_peer_silent(silent.c_str());
        }
        return -1;
      }
      if (answers[n].rc == 0) {
        WritePage(index, answers[n].page, page);
      }
      return answers[n].rc;
    };
  }
};

std::vector<std::string> Names(const SsidList& list) {
  std::vector<std::string> names;
  for (const SsidEntry& e : list.entries) {
    names.push_back(e.ssid);
  }
  return names;
}

std::vector<std::string> Expected(int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    names.push_back("n" + std::to_string(i));
  }
  return names;
}

TEST(SsidListWalk, PagesUntilTheTotal) {
  Script s({{0, {25, 7, 10, 0, 10}}, {-1, {}}, {0, {25, 7, 10, 10, 10}}, {0, {25, 7, 5, 20, 5}}});
  SsidList list;
  ASSERT_EQ(ssid_list_collect(s.fetch(), &list), 0);
  EXPECT_EQ(s.asked, (std::vector<int>{0, 10, 10, 20}));
  EXPECT_EQ(list.scan_id, 7);
  EXPECT_EQ(list.total, 25);
  EXPECT_EQ(list.index, 0);
  EXPECT_EQ(Names(list), Expected(0, 25));
}

TEST(SsidListWalk, NewScanRestartsFromTheFirstPage) {
  // Scan 5 is replaced by scan 6 after the first page: the page of scan 6 at
  // index 10 is not stored at 0, the walk asks for scan 6's first page.
  Script s({{0, {15, 5, 10, 100, 10}},
            {0, {12, 6, 2, 210, 2}},
            {0, {12, 6, 10, 200, 10}},
            {0, {12, 6, 2, 210, 2}}});
  SsidList list;
  ASSERT_EQ(ssid_list_collect(s.fetch(), &list), 0);
  EXPECT_EQ(s.asked, (std::vector<int>{0, 10, 0, 10}));
  EXPECT_EQ(list.scan_id, 6);
  EXPECT_EQ(Names(list), Expected(200, 12));
}

TEST(SsidListWalk, FullTableCompletes) {
  Script s;
  for (int first = 0; first < 256; first += 10) {
    const int n = first + 10 <= 256 ? 10 : 256 - first;
    s.answers.push_back({0, {256, 1, n, first, n}});
  }
  SsidList list;
  ASSERT_EQ(ssid_list_collect(s.fetch(), &list), 0);
  EXPECT_EQ(s.asked.back(), 250);
  EXPECT_EQ(Names(list), Expected(0, 256));
}

TEST(SsidListWalk, MalformedPagesStayInsideTheTable) {
  struct Case {
    const char* name;
    std::vector<Script::Answer> answers;
    int result;
    size_t requests;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // More entries claimed than a page holds: the ten it holds count.
      {"count above the page", {{0, {12, 2, 500, 0, 10}}, {0, {12, 2, 2, 10, 2}}}, 0, 2, Expected(0, 12)},
      // More entries than the scan's total: the surplus is dropped.
      {"count above the total", {{0, {3, 2, 10, 0, 10}}}, 0, 1, Expected(0, 3)},
      // A scan larger than the table cannot be listed.
      {"total above the table", {{0, {300, 2, 10, 0, 10}}}, -1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(c.answers);
    SsidList list;
    EXPECT_EQ(ssid_list_collect(s.fetch(), &list), c.result);
    EXPECT_EQ(s.asked.size(), c.requests);
    EXPECT_EQ(Names(list), c.names);
  }
}

TEST(SsidListWalk, GivesUpAfterItsRequestsOrASilentPeer) {
  // A failure is asked again for the same index until the 50 requests are
  // spent, however long each took; a failure that names a peer which did
  // not answer in its whole wait ends the walk at once.
  struct Case {
    const char* name;
    seconds cost;
    size_t requests;
    const char* silent;
  };
  const Case cases[] = {
      {"failures answered at once", seconds(0), 50, ""},
      {"slow failures", seconds(14), 50, ""},
      {"the Wi-Fi manager silent: one wait", seconds(10), 1, QVMBOXtoATH},
      {"the control daemon silent: one wait", seconds(15), 1, QVMBOXtoQVCTLD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvc_clear_failure_text();
    Script s;
    s.cost = c.cost;
    s.silent = c.silent;
    SsidList list;
    EXPECT_EQ(ssid_list_collect(s.fetch(), &list), -1);
    EXPECT_EQ(s.asked, std::vector<int>(c.requests, 0));
  }
  qvc_clear_failure_text();

  // Slow pages: the walk goes on as long as the pages come, 25 of them.
  Script slow;
  slow.cost = seconds(1);
  for (int first = 0; first < 250; first += 10) {
    slow.answers.push_back({0, {250, 1, 10, first, 10}});
  }
  SsidList list;
  EXPECT_EQ(ssid_list_collect(slow.fetch(), &list), 0);
  EXPECT_EQ(slow.asked.size(), 25u);
  EXPECT_EQ(Names(list), Expected(0, 250));
}

TEST(SsidListJson, EntriesEscaped) {
  SsidList list;
  list.scan_id = -2;
  list.total = 2;
  list.index = 0;
  list.entries = {{"a\"b", 3, 4}, {"c\\d\n", 0, 1}};
  std::ostringstream out;
  ssid_list_to_json(out, list);
  EXPECT_EQ(out.str(),
            "\n{\"scan_id\":-2,\"total\":2,\"index\":0,\"index_count\":2,\"ssid_array\":["
            "{\"ssid\":\"a\\\"b\",\"auth_type\":3,\"bars\":4},{\"ssid\":\"c\\\\d\\n\",\"auth_type\":0,"
            "\"bars\":1}]\n}\n");
}

}  // namespace
