// The consistency check against a database played by the test through the
// IPC double, and a card in /tmp/fuse_d/DCIM (hence the sandbox). Its
// output is captured from standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "checkConsistency.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"
#include "qvtest/sandbox.h"

namespace {

using rec::Bytes;

// Plays the database: media is the whole list in order, and serve answers one list request from
// it. Tests fill media before the check and read requests afterwards to see which pages were asked
// for. sessionOf, when set, replaces the fixed session id and may change media between calls.
struct Db {
  std::vector<Bytes> media;
  uint32_t session = 0x5e55;
  std::function<uint32_t(int call)> sessionOf;  // by list call, from 1
  int calls = 0;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // count, start

  std::vector<Bytes> serve(const Bytes& req) {
    // Counted before sessionOf is called, so the first request is call 1.
    ++calls;
    const uint32_t count = rec::word(req, 4);
    const uint32_t start = rec::word(req, 12);
    requests.push_back({count, start});
    Bytes body;
    uint32_t n = 0;
    // Copies at most count records from start on. A count of 0 or a start at or behind the end
    // gives an empty body, but the header still carries the full total.
    for (size_t i = start; i < media.size() && n < count; ++i, ++n) {
      body = rec::cat({body, media[i]});
    }
    // Runs after the body is built, so a change that sessionOf makes to media shows in the records
    // only from the next call on.
    const uint32_t sid = sessionOf ? sessionOf(calls) : session;
    return {fakeipc::withToken(rec::cat({rec::listHeader(n, start, rec::word(req, 16), rec::word(req, 20),
                                                         static_cast<uint32_t>(media.size()), sid),
                                         body}),
                               req)};
  }
};

Bytes photo(const std::string& file, uint64_t size, uint32_t status = 0) {
  rec::Content c;
  c.file = file;
  c.size = size;
  c.uploadStatus = status;
  return rec::content(c);
}

// Gives the 12-character form of a camera file name: 1 becomes ZELK0001.JPG.
std::string name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "ZELK%04d.JPG", i);
  return text;
}

// Puts a file on the card only; the database knows it only if the test also adds a record to
// media.
void card(const std::string& file) {
  qvtest::WriteFile("/tmp/fuse_d/DCIM/100ZELKO/" + file, "x");
}

bool recording() {
  return true;
}
bool notRecording() {
  return false;
}

class Consistency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must stay first: the assertion leaves SetUp, so outside the sandbox the removal below does
    // not touch a real /tmp/fuse_d.
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    qvtest::Run({"/bin/rm", "-rf", "/tmp/fuse_d"});
    for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", "/tmp/fuse_d/DCIM/100ZELKO"}) {
      mkdir(d, 0777);
    }
    // The probe is a global that one case below replaces, so it is set back for every test and
    // case.
    g_recordingProbe = notRecording;
    // The handler reads db_ through this fixture at the time of each request, so tests can fill it
    // after SetUp. TearDown resets the double before the fixture goes away.
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  }
  void TearDown() override { fakeipc::reset(); }

  // Runs the check with its standard output captured.
  int check(int pageSize, std::string* out) {
    // Text still buffered would otherwise be written into the capture file after the switch.
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(capture), 1);
    const int r = checkConsistency(pageSize);
    // Pushes the check's last output into the capture before descriptor 1 goes back to the real
    // output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The duplicated descriptor shares its file position with capture, which is now at the end of
    // what was written.
    std::rewind(capture);
    out->clear();
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) {
      out->append(buf, n);
    }
    std::fclose(capture);
    return r;
  }

  Db db_;
};

TEST_F(Consistency, ReadsTheListInThreeOrders) {
  for (int i = 1; i <= 10; ++i) {
    // Sizes fall from 99 to 90, so the last item is the smallest and the third phase has to ask
    // for single items from index 9 down to 0.
    db_.media.push_back(photo(name(i), static_cast<uint64_t>(100 - i)));
    card(name(i));
  }
  // An LRV file on the card without a database record must not make the check fail.
  card("ZELK0001.LRV");
  std::string out;
  ASSERT_EQ(0, check(4, &out)) << out;
  // With 10 items and page size 4, the forward pass ends on the empty page at 10. The backward
  // pass starts at 10 - 4 = 6, and its last page shrinks to the 2 items that remain.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 0},                                   // the total
      {4, 0}, {4, 4}, {4, 8}, {4, 10},          // forwards
      {4, 6}, {4, 2}, {2, 0},                   // backwards
      {1, 9}, {1, 8}, {1, 7}, {1, 6},  {1, 5},  // smallest first
      {1, 4}, {1, 3}, {1, 2}, {1, 1},  {1, 0},
  };
  EXPECT_EQ(expected, db_.requests);
  EXPECT_NE(std::string::npos, out.find("total items: 10, session id: 0x00005E55\n"));
  EXPECT_EQ(3u, qvtest::Count(out, "histogram[0] = 10\n"));
  EXPECT_NE(std::string::npos, out.find("Phase 4...Done! Scandir took 00:00:00\n"));
}

TEST_F(Consistency, EmptyDatabaseAndCard) {
  std::string out;
  ASSERT_EQ(0, check(3, &out)) << out;
  // After the total, one forward page comes back empty; the other two orders have nothing to ask
  // for.
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {3, 0}}), db_.requests);
}

TEST_F(Consistency, FailedConditions) {
  // world sets up database and card, condition is the expression text printed after ASSERT, and
  // detail is the start of the text behind it. A reworded condition in the check has to be changed
  // here too.
  struct Case {
    const char* name;
    std::function<void(Db*)> world;
    int pageSize;
    std::string condition;
    std::string detail;
  };
  // The consistent starting point for the cases that break something else: both records have their
  // file on the card.
  auto twoPhotos = [](Db* db) {
    db->media = {photo(name(1), 10), photo(name(2), 20)};
    card(name(1));
    card(name(2));
  };
  const Case cases[] = {
      {"a file named twice",
       [](Db* db) {
         db->media = {photo(name(1), 10), photo(name(1), 20)};
         card(name(1));
       },
       5, "i == gFileMap.end()", "Duplicate file entry found in item 1: 100ZELKO/ZELK0001.JPG\n"},
      {"upload status 31", [](Db* db) { db->media = {photo(name(1), 10, 31)}; }, 5,
       "xevItem->upload_status < UPLOAD_STATUS_HISTOGRAM_SIZE - 1", "Invalid xevItem upload status.\n"},
      {"a database file missing on the card",
       [](Db* db) {
         db->media = {photo(name(1), 10), photo(name(2), 20)};
         card(name(1));
       },
       5, "it->second == 3",
       "Global filemap contains file 100ZELKO/ZELK0002.JPG that was not returned by qvml_scandir\n"},
      {"a database file with the extension LRV",
       [](Db* db) {
         db->media = {photo("ZELK0001.LRV", 10)};
         card("ZELK0001.LRV");
       },
       5, "it->second == 3", "Global filemap contains file 100ZELKO/ZELK0001.LRV"},
      {"a card file in lower case",
       [](Db* db) {
         db->media = {photo(name(1), 10)};
         card("zelk0001.jpg");
       },
       5, "it->second == 3", "Global filemap contains file 100ZELKO/ZELK0001.JPG"},
      {"page size 0", twoPhotos, 0, "gItems.size() == total",
       "Number of items returned (0) does not match db total(2)\n"},
      {"a recording camera",
       [&twoPhotos](Db* db) {
         twoPhotos(db);
         g_recordingProbe = recording;
       },
       5, "ret == SCANDIR_NO_ERROR", "qvml_scandir returned 8\033[0m"},
      {"the database changes in phase 2",
       [&twoPhotos](Db* db) {
         twoPhotos(db);
         db->sessionOf = [](int call) { return call < 4 ? 1u : 2u; };
       },
       5, "sessionId == sid", "Session id changed from 1 to 2\n"},
      {"a record that differs in phase 3",
       [&twoPhotos](Db* db) {
         twoPhotos(db);
         // Sizes decide phase 3's order: after phase 2 the first item grows.
         db->sessionOf = [db](int call) {
           if (call == 4) {
             db->media[0] = photo(name(1), 11);
           }
           return 7u;
         };
       },
       5, "!memcmp(&gItems[gIdx].desc, xevItem, sizeof(struct xev_item_s))", "Item 0 does not match.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty card, the quiet probe and a fresh double, which the framework
    // prepares only once per test.
    SetUp();
    c.world(&db_);
    std::string out;
    EXPECT_EQ(-1, check(c.pageSize, &out));
    EXPECT_NE(std::string::npos, out.find("\033[31mASSERT " + c.condition + " failed\n" + c.detail)) << out;
    // Drops records, call count and sessionOf together, so the next case counts its calls from 1
    // again.
    db_ = Db();
  }
}

// Status 30 is the highest accepted value, next to the 31 refused above. The extra card file shows
// that a file unknown to the database gives only a warning, and the check still returns 0.
TEST_F(Consistency, StatusThirtyIsCounted) {
  db_.media = {photo(name(1), 10, 30)};
  card(name(1));
  card("ABCD0002.JPG");
  std::string out;
  ASSERT_EQ(0, check(1, &out)) << out;
  EXPECT_EQ(3u, qvtest::Count(out, "histogram[30] = 1\n"));
  EXPECT_NE(
      std::string::npos,
      out.find("\033[33mqvml_scandir returned a file (100ZELKO/ABCD0002.JPG) that is not in the global file "
               "map.\n\033[0m"));
}

TEST_F(Consistency, ScanOfTheCard) {
  // Of these folders only the first two may contribute entries; the others break the folder name
  // pattern through a number below 100, lower case letters or a fourth digit.
  for (const char* d : {"/tmp/fuse_d/DCIM/101Z3D_R", "/tmp/fuse_d/DCIM/102Z3D_L", "/tmp/fuse_d/DCIM/099ZELKO",
                        "/tmp/fuse_d/DCIM/103zelko", "/tmp/fuse_d/DCIM/1000ZELKO"}) {
    mkdir(d, 0777);
  }
  qvtest::WriteFile("/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.JPG", "12345");
  // Extensions count in either case, as mp4 and lrv here, while TXT, MPX and a name with a letter
  // among its digits are left out.
  qvtest::WriteFile("/tmp/fuse_d/DCIM/101Z3D_R/ZELK0002.mp4", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/101Z3D_R/ZELK0003.MP4", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/102Z3D_L/ZELK0004.lrv", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/102Z3D_L/ZELK0005.TXT", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/102Z3D_L/ZELK0008.MPX", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/102Z3D_L/ZELKX005.JPG", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/099ZELKO/ZELK0006.JPG", "1");
  qvtest::WriteFile("/tmp/fuse_d/DCIM/103zelko/ZELK0007.JPG", "1");
  qvml_List* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(SCANDIR_NO_ERROR, qvml_scandir(&list, &count));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(QVML_MAGIC, list->magic);
  EXPECT_EQ(QVML_VERSION, list->version);
  ASSERT_EQ(4u, count);
  EXPECT_EQ(count, list->count);
  std::vector<std::string> seen;
  for (uint32_t i = 0; i < count; ++i) {
    const qvml_Entry& e = list->entries[i];
    // Joins folder number, folder type letter, name and size, so "100ZZELK0001.JPG:5" is the
    // five-byte file in 100ZELKO; R and L stand for the two Z3D folders.
    seen.push_back(std::to_string(e.folder) + static_cast<char>(e.dir_type) + e.name + ":" +
                   std::to_string(e.size));
  }
  // Sorted because the order in which a directory is read is not fixed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"100ZZELK0001.JPG:5", "101RZELK0002.mp4:1", "101RZELK0003.MP4:1",
                                      "102LZELK0004.lrv:1"}),
            seen);
  // The caller owns the list, and a single free releases it together with its entries.
  std::free(list);

  // No DCIM folder at all.
  qvtest::Run({"/bin/rm", "-rf", "/tmp/fuse_d/DCIM"});
  // Cleared so that the check below tests this scan's result and not the pointer freed above.
  list = nullptr;
  EXPECT_EQ(SCANDIR_NO_DCIM, qvml_scandir(&list, &count));
  EXPECT_EQ(nullptr, list);
}

}  // namespace
