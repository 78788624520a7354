// List pages: the page query, the walk over a page's entries with the names
// of each group's files, and the page readers of the upload media list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qvMediaRTOSDB.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"

namespace {

using rec::Bytes;

// Collects what the two callbacks report during a walk. Names are copied into strings, so a test
// can compare them after the reply buffer is gone. items, itemNames and zumis grow together, one
// element per item; files grows on its own, because a group reports several files for one item.
struct Seen {
  std::vector<xev_item_s> items;
  std::vector<std::string> itemNames;
  std::vector<std::string> zumis;
  std::vector<std::string> files;
};

void onItem(void* ctx, xev_item_s* item) {
  Seen* s = static_cast<Seen*>(ctx);
  s->items.push_back(*item);
  s->itemNames.push_back(std::string(item->dir_name) + "/" + item->file_name);
  // A null ZUMI is kept as "-", so that an index into zumis still belongs to the same index in
  // items.
  s->zumis.push_back(item->zumi != nullptr ? item->zumi : "-");
}

void onFile(void* ctx, const char* dir, const char* file) {
  static_cast<Seen*>(ctx)->files.push_back(std::string(dir) + "/" + file);
}

// The IPC double keeps its state globally. Resetting it on both sides of a test keeps a server, a
// failure count or recorded requests from reaching the next one.
class MdbList : public ::testing::Test {
 protected:
  void SetUp() override { fakeipc::reset(); }
  void TearDown() override { fakeipc::reset(); }

  // Walks a page held in a 1500-byte reply buffer, as the page readers do.
  int walk(const Bytes& page, uint32_t start, Seen* seen) {
    // Bytes behind the page hold 0xEE rather than 0, so a read beyond the length passed shows up
    // as odd values. The length passed is the page's own, so pages given here must fit the buffer.
    std::vector<uint8_t> buf(RTOS_DB_REPLY_MAX, 0xEE);
    std::memcpy(buf.data(), page.data(), std::min(page.size(), buf.size()));
    return processQueryResponse(buf.data(), static_cast<int>(page.size()), start, onItem, seen, onFile, seen);
  }
};

rec::Content photo(const char* file) {
  rec::Content c;
  c.file = file;
  return c;
}

TEST_F(MdbList, PageIsCutToTheListsLength) {
  // The page claims 5 entries from index 18 of a list of 20, so only 20 - 18 = 2 may be delivered.
  // Such a walk counts as complete and returns 0.
  Bytes page = rec::listHeader(5, 18, 0, 0, 20);
  for (const char* f : {"ZELK0019.JPG", "ZELK0020.JPG", "ZELK0021.JPG", "ZELK0022.JPG", "ZELK0023.JPG"}) {
    page = rec::cat({page, rec::content(photo(f))});
  }
  Seen seen;
  EXPECT_EQ(0, walk(page, 18, &seen));
  EXPECT_EQ((std::vector<std::string>{"100ZELKO/ZELK0019.JPG", "100ZELKO/ZELK0020.JPG"}), seen.itemNames);
  // A single photo reports itself through the file callback too, so both lists of names agree.
  EXPECT_EQ(seen.itemNames, seen.files);
}

TEST_F(MdbList, IncompleteEntriesEndTheWalk) {
  // 90 bytes: the header and 50 bytes of an entry.
  Bytes page = rec::cat({rec::listHeader(1, 0, 0, 0, 1), rec::content(photo("ZELK0001.JPG"))});
  page.resize(90);
  Seen seen;
  // A walk cut before its first whole entry returns 0, the same as a walk that reached the end.
  // The item count has to tell them apart.
  EXPECT_EQ(0, walk(page, 0, &seen));
  EXPECT_TRUE(seen.items.empty());

  // Two whole entries, the third cut: two delivered, result 2.
  page = rec::listHeader(3, 0, 0, 0, 3);
  for (const char* f : {"ZELK0001.JPG", "ZELK0002.JPG", "ZELK0003.JPG"}) {
    page = rec::cat({page, rec::content(photo(f))});
  }
  // One byte less is enough to make the third entry incomplete. The two before it stay valid, and
  // the result is the number delivered.
  page.resize(page.size() - 1);
  EXPECT_EQ(2, walk(page, 0, &seen));
  EXPECT_EQ(2u, seen.items.size());
}

TEST_F(MdbList, ItemRecordOfAVideo) {
  rec::Content v;
  v.type = 0;
  v.file = "ZELK0005.MP4";
  v.highlights = 2;
  v.uploadStatus = 3;
  // 5 GiB needs more than 32 bits, so losing the high word of the size would show.
  v.size = 5ull << 30;
  v.confidence = 0x1FF;  // only bits 0-6 count
  v.properties = DB_PROP_CLIPPED;
  Bytes page =
      rec::cat({rec::listHeader(1, 0, 0, 0, 1), rec::content(v), rec::video(9, 1499, 41, 100, {1, 2}, 1)});
  Seen seen;
  ASSERT_EQ(0, walk(page, 0, &seen));
  ASSERT_EQ(1u, seen.items.size());
  const xev_item_s& it = seen.items[0];
  EXPECT_EQ(0u, it.content_type);
  EXPECT_EQ(3u, it.upload_status);
  EXPECT_EQ(2u, it.highlight_count);
  EXPECT_EQ(0x7Fu, it.confidence);
  EXPECT_EQ(1u, it.duration) << "1499 ms rounds to 1 s";
  EXPECT_EQ(1u, it.is_clipped);
  EXPECT_EQ(5ull << 30, it.size);
  EXPECT_EQ("-", seen.zumis[0]) << "no ZUMI without include_zumi, even for a clipped medium";

  // With ZUMIs: upper-case hex.
  page = rec::cat({rec::listHeader(1, 0, DB_LIST_INCLUDE_ZUMI, 0, 1), rec::content(v), rec::zumi(0xA0),
                   rec::zumi(0), rec::video(9, 1500, 41, 100, {1, 2}, 1)});
  Seen zumied;
  ASSERT_EQ(0, walk(page, 0, &zumied));
  EXPECT_EQ("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", zumied.zumis.at(0));
  // Durations round to the nearest second: (1500 + 500) / 1000 = 2, while 1499 ms above gives 1.
  EXPECT_EQ(2u, zumied.items.at(0).duration);
}

// A chaptered group record holds no duration, so the walk asks the database for each chapter's and
// adds them up. The group covers chapters 0 to 2: chapter 0 keeps the ZELK name, and later ones
// carry their chapter number behind QV.
TEST_F(MdbList, ChapteredVideoNamesItsChaptersAndAddsTheirDurations) {
  rec::Content v;
  v.type = 2;
  v.file = "ZELK0042.MP4";
  Bytes page = rec::cat(
      {rec::listHeader(1, 0, DB_LIST_VIDEO_GROUPING, 0, 1), rec::content(v), rec::group(42, 0, 2, 0, 777)});
  // Each chapter's duration: 1000, 2000, 2600 ms.
  fakeipc::reset([](const Bytes& request) {
    // The file name sits behind the 12-byte request header and the 8-byte directory name, at bytes
    // 20 to 31.
    const std::string file(request.begin() + 20, request.begin() + 32);
    uint32_t ms = file == "ZELK0042.MP4" ? 1000 : file == "QV010042.MP4" ? 2000 : 2600;
    rec::Content c;
    c.type = 2;
    c.file = file;
    return std::vector<Bytes>{fakeipc::withToken(
        rec::cat({rec::header(4, 0, 1), rec::content(c), rec::video(0, ms, 0, 0, {})}), request)};
  });
  Seen seen;
  ASSERT_EQ(0, walk(page, 0, &seen));
  EXPECT_EQ(
      (std::vector<std::string>{"100ZELKO/ZELK0042.MP4", "100ZELKO/QV010042.MP4", "100ZELKO/QV020042.MP4"}),
      seen.files);
  ASSERT_EQ(1u, seen.items.size());
  EXPECT_EQ(6u, seen.items[0].duration) << "(1000 + 2000 + 2600 + 500) / 1000";
  // The size is the group record's, not that of the content record, which describes one file.
  EXPECT_EQ(777u, seen.items[0].size);
  EXPECT_EQ(42u, seen.items[0].group_number);
  // One request per chapter, and each connection opened for them is closed again.
  EXPECT_EQ(3u, fakeipc::state().requests.size());
  EXPECT_EQ(fakeipc::state().inits, fakeipc::state().destroys);
}

TEST_F(MdbList, BurstNamesItsExistingFiles) {
  rec::Content b;
  b.type = 5;
  b.file = "Z0070001.JPG";
  // The group spans numbers 1 to 10 with one missing. The bitmap behind it is false for 5, so that
  // name must be skipped while the other nine are built from the group number 7 and their own four
  // digits.
  Bytes page = rec::cat({rec::listHeader(1, 0, 0, 0, 1), rec::content(b), rec::group(7, 1, 10, 1, 900),
                         rec::bitmap(1, 10, [](uint32_t n) { return n != 5; })});
  Seen seen;
  ASSERT_EQ(0, walk(page, 0, &seen));
  std::vector<std::string> expected;
  for (int n : {1, 2, 3, 4, 6, 7, 8, 9, 10}) {
    char name[32];
    std::snprintf(name, sizeof name, "100ZELKO/Z007%04d.JPG", n);
    expected.push_back(name);
  }
  EXPECT_EQ(expected, seen.files);
  EXPECT_EQ(1u, seen.items.at(0).group_missing);
  EXPECT_TRUE(fakeipc::state().requests.empty()) << "photo groups need no duration";

  // A name that starts with a conversion character stays a name.
  b.file = "%n0070001.JPG";
  // With no number missing, the record needs no bitmap. The built names keep the first character
  // of the file name, then 007 and the number, so the 'n' behind the percent sign does not appear.
  page = rec::cat({rec::listHeader(1, 0, 0, 0, 1), rec::content(b), rec::group(7, 1, 2, 0, 9)});
  Seen odd;
  ASSERT_EQ(0, walk(page, 0, &odd));
  EXPECT_EQ((std::vector<std::string>{"100ZELKO/%0070001.JPG", "100ZELKO/%0070002.JPG"}), odd.files);
}

TEST_F(MdbList, InvalidEntriesEndTheWalkWithMinusOne) {
  rec::Content bad = photo("ZELK0002.JPG");
  bad.type = 12;
  rec::Content burst;
  burst.type = 5;
  rec::Content keymarked = burst;
  keymarked.highlights = 1;
  struct Case {
    const char* what;
    Bytes second;
    // Zero bytes added behind the entry, up to a full reply of 1500. They make the Keymark case
    // fail on the reply's limit and not merely on a short page.
    size_t pad;
  };
  // In the Keymark case the bitmaps start at 40 + 60 + 60 + 24 = 184. The first covers 10000
  // numbers in 1250 bytes and ends at 1434; the second cannot end before 2684, past 1500. In the
  // last case the span holds 2^32 numbers, one more than a 32-bit count can express.
  const Case cases[] = {
      {"content type 12", rec::content(bad), 0},
      {"Keymark bitmap past byte 1500", rec::cat({rec::content(keymarked), rec::group(7, 0, 9999, 1, 0)}),
       1500},
      {"a group of 4 billion numbers", rec::cat({rec::content(burst), rec::group(7, 0, 0xFFFFFFFF, 0, 0)}),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes page = rec::cat({rec::listHeader(2, 0, 0, 0, 2), rec::content(photo("ZELK0001.JPG")), c.second});
    page.resize(std::min<size_t>(page.size() + c.pad, RTOS_DB_REPLY_MAX), 0);
    Seen seen;
    // An invalid entry gives -1 whatever was delivered before it, so a caller may already have
    // received items when it sees the error.
    EXPECT_EQ(-1, walk(page, 0, &seen));
    EXPECT_EQ(1u, seen.items.size()) << "the first entry was delivered";
  }
}

TEST_F(MdbList, PageReadersAskWithTheirOptions) {
  Bytes page = rec::cat({rec::listHeader(1, 4, DB_LIST_VIDEO_GROUPING, 0xFFFFFB00, 9, 0xA5A5),
                         rec::content(photo("ZELK0005.JPG"))});
  fakeipc::reset(
      [page](const Bytes& request) { return std::vector<Bytes>{fakeipc::withToken(page, request)}; });
  Seen seen;
  uint32_t session = 0;
  uint32_t total = 0;
  // The result is the number of entries on the page. The session and the total come from the
  // reply's list header.
  EXPECT_EQ(1, dbGetXEVItems(15, 4, 0xFEED, onItem, &seen, onFile, &seen, &session, &total));
  EXPECT_EQ(0xA5A5u, session);
  EXPECT_EQ(9u, total);
  const Bytes& req = fakeipc::state().requests.at(0);
  // A list request is the 12-byte header, whose count word is the page size asked for, followed by
  // start index, list options and query options.
  ASSERT_EQ(24u, req.size());
  EXPECT_EQ(0u, rec::word(req, 0));
  EXPECT_EQ(15u, rec::word(req, 4));
  EXPECT_EQ(0xFEEDu, rec::word(req, 8));
  EXPECT_EQ(4u, rec::word(req, 12));
  EXPECT_EQ(2u, rec::word(req, 16));
  EXPECT_EQ(0xFFFFFB00u, rec::word(req, 20));
  EXPECT_EQ(1u, seen.items.size());

  fakeipc::reset(
      [page](const Bytes& request) { return std::vector<Bytes>{fakeipc::withToken(page, request)}; });
  // Null callbacks and a null total are accepted, and the entry is still counted. This reader
  // sends no list options and a different query mask.
  EXPECT_EQ(1, dbGetXEVSessionFileList(15, 0, 1, nullptr, nullptr, nullptr, nullptr, &session, nullptr));
  EXPECT_EQ(0u, rec::word(fakeipc::state().requests.at(0), 16));
  EXPECT_EQ(0x2400u, rec::word(fakeipc::state().requests.at(0), 20));
}

TEST_F(MdbList, PageReaderFailures) {
  struct Case {
    const char* what;
    Bytes reply;
    int result;
  };
  Bytes holdsNone = rec::cat({rec::listHeader(1, 0, 2, 0, 1), rec::content(photo("ZELK0001.JPG"))});
  // 90 bytes end inside the only entry. The bare walk returns 0 for such a page; the page reader
  // must return -3, or it would look like the end of the list.
  holdsNone.resize(90);
  Bytes threeClaimedTwoWhole = rec::listHeader(3, 0, 2, 0, 3);
  for (const char* f : {"ZELK0001.JPG", "ZELK0002.JPG", "ZELK0003.JPG"})
    threeClaimedTwoWhole = rec::cat({threeClaimedTwoWhole, rec::content(photo(f))});
  threeClaimedTwoWhole.resize(threeClaimedTwoWhole.size() - 1);
  // A page with nothing left to deliver gives 0, an unusable one -3, and a page cut after some
  // whole entries gives their number.
  const Case cases[] = {
      {"shorter than a reply header", Bytes(10, 0), -3},
      {"a header without the list fields", rec::header(0, 0, 0), -3},
      {"a page announcing an entry that never came", holdsNone, -3},
      {"the end of the list", rec::listHeader(0, 0, 2, 0, 0), 0},
      {"an entry claimed past the total",
       rec::cat({rec::listHeader(1, 0, 2, 0, 0), rec::content(photo("ZELK0001.JPG"))}), 0},
      {"three claimed, two whole", threeClaimedTwoWhole, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes reply = c.reply;
    fakeipc::reset(
        [reply](const Bytes& request) { return std::vector<Bytes>{fakeipc::withToken(reply, request)}; });
    uint32_t session = 0;
    Seen seen;
    EXPECT_EQ(c.result, dbGetXEVItems(15, 0, 1, onItem, &seen, nullptr, nullptr, &session, nullptr));
    // A negative result must come with no items, and any other result equals the number delivered.
    EXPECT_EQ(static_cast<size_t>(std::max(c.result, 0)), seen.items.size());
  }
  fakeipc::reset();
  fakeipc::state().initFailures = 1;
  uint32_t session = 0;
  EXPECT_EQ(-1, dbGetXEVItems(15, 0, 1, nullptr, nullptr, nullptr, nullptr, &session, nullptr));
  fakeipc::reset();  // nobody answers
  EXPECT_EQ(-1, dbGetXEVItems(15, 0, 1, nullptr, nullptr, nullptr, nullptr, &session, nullptr));
  // With no answer, the transaction uses up its 11 attempts and pauses once for each.
  EXPECT_EQ(11, fakeipc::pauses());
}

}  // namespace
