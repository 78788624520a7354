// The upload media list against a database played by the test through the
// IPC double: building (with the segments of spanning groups folded into their
// first segment), counting, ordering, handing out items with their files,
// noticing a changed database, upload states and the histogram test.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "XEVMediaList.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"

namespace {

using rec::Bytes;

// The media of a test database, in list order, and what it was asked.
struct Db {
  std::vector<Bytes> media;     // entries of the media list (video grouping)
  std::vector<Bytes> sessions;  // entries of the session-file list
  uint32_t session = 0x5e55;
  uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE] = {};
  int histogramStatus = -1;             // -1: answer; otherwise no reply at all
  uint32_t histogramReplyStatus = 0;    // the status word of the answer
  std::vector<std::string> statusSets;  // "dir/file=status"
  std::vector<uint32_t> mediaStarts;
  std::vector<uint32_t> sessionStarts;

  std::vector<Bytes> serve(const Bytes& req) {
    const uint32_t command = rec::word(req, 0);
    if (command == 9) {
      statusSets.push_back(std::string(reinterpret_cast<const char*>(req.data()) + 12, 8) + "/" +
                           std::string(reinterpret_cast<const char*>(req.data()) + 20, 12) + "=" +
                           std::to_string(rec::word(req, 32)));
      return {fakeipc::withToken(rec::header(9, 0, 0), req)};
    }
    if (command == 10) {
      if (histogramStatus >= 0) {
        return {};
      }
      Bytes reply = rec::header(10, histogramReplyStatus, 1);
      for (uint32_t c : histogram) {
        rec::u32(&reply, c);
      }
      return {fakeipc::withToken(reply, req)};
    }
    const uint32_t count = rec::word(req, 4);
    const uint32_t start = rec::word(req, 12);
    const uint32_t query = rec::word(req, 20);
    const bool sessionList = query == 0x2400;
    (sessionList ? sessionStarts : mediaStarts).push_back(start);
    const std::vector<Bytes>& list = sessionList ? sessions : media;
    Bytes body;
    uint32_t n = 0;
    for (size_t i = start; i < list.size() && n < count; ++i, ++n) {
      body = rec::cat({body, list[i]});
    }
    Bytes reply = rec::cat(
        {rec::listHeader(n, start, rec::word(req, 16), query, static_cast<uint32_t>(list.size()), session),
         body});
    return {fakeipc::withToken(reply, req)};
  }
};

uint32_t dayOf(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  return static_cast<uint32_t>(timegm(&t));
}

rec::Content medium(int32_t type, const char* dir, const char* file, uint64_t mib, uint32_t created) {
  rec::Content c;
  c.type = type;
  c.dir = dir;
  c.file = file;
  c.size = mib << 20;
  c.created = created;
  return c;
}

Bytes photoEntry(const char* file, uint64_t mib, uint32_t created, uint32_t status = 0) {
  rec::Content c = medium(4, "100ZELKO", file, mib, created);
  c.uploadStatus = status;
  return rec::content(c);
}

Bytes videoEntry(const char* file, uint64_t mib, uint32_t created, uint32_t seconds) {
  return rec::cat({rec::content(medium(0, "100ZELKO", file, mib, created)),
                   rec::video(0, seconds * 1000, 41, 100, {}, 0)});
}

// A segment of time-lapse photo group `group`: files first..last of `dir`.
Bytes timeLapseSegment(const char* dir, uint32_t group, uint32_t first, uint32_t last, uint64_t mib,
                       uint32_t created) {
  char file[16];
  std::snprintf(file, sizeof file, "G%03u%04u.JPG", group, first);
  return rec::cat(
      {rec::content(medium(6, dir, file, 0, created)), rec::group(group, first, last, 0, mib << 20)});
}

std::vector<UploadRule> everythingNew() {
  UploadRule status;
  status.isStatusRule = 1;
  status.kind = 11;
  UploadRule any;
  any.kind = 0;
  return {status, any};
}

class XevMediaListDb : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  }
  void TearDown() override { fakeipc::reset(); }

  // The next item's files, or the fetch result when it is not 0.
  std::vector<std::string> next(XEVMediaList* list, int* result, XEVMediaItem* out = nullptr) {
    XEVMediaItem item;
    *result = list->fetchItems(&item, everythingNew());
    if (out != nullptr) {
      *out = item;
    }
    return item.files;
  }

  Db db_;
};

TEST_F(XevMediaListDb, SpanningTimeLapseIsFoldedIntoItsFirstPart) {
  const uint32_t t = dayOf(2021, 3, 4);
  // Group 7 spans three folders; the list pages 15 entries at a time, so
  // its last segment arrives on the second page.
  db_.media.push_back(photoEntry("ZELK0001.JPG", 1, t));
  db_.media.push_back(photoEntry("ZELK0002.JPG", 1, t));
  db_.media.push_back(photoEntry("ZELK0003.JPG", 1, t));
  db_.media.push_back(photoEntry("ZELK0004.JPG", 1, t));
  db_.media.push_back(timeLapseSegment("100ZELKO", 7, 1, 3, 10, t));  // index 4, the lead
  for (int i = 5; i < 16; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ZELK%04d.JPG", i);
    db_.media.push_back(photoEntry(name, 1, t));
  }
  db_.media[9] = timeLapseSegment("101ZELKO", 7, 4, 5, 20, t);
  db_.media.push_back(timeLapseSegment("102ZELKO", 7, 6, 6, 30, t));  // index 16
  db_.sessions.push_back(rec::content(medium(7, "100ZELKO", "ZELK0099.JPG", 1, t)));

  XEVMediaList list;
  // Photos, and the time-lapse once through its lead.
  EXPECT_EQ(15, list.getMediaCount(everythingNew()));
  EXPECT_EQ((std::vector<uint32_t>{0, 15, 17}), db_.mediaStarts);
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), db_.sessionStarts);
  EXPECT_EQ(17u, list.mediaStartIndex());
  ASSERT_EQ(18u, list.entries().size());
  const MediaListEntry& lead = list.entries()[4];
  EXPECT_EQ(60u, lead.sizeMiB());
  EXPECT_EQ(6u, lead.files());
  EXPECT_FALSE(lead.folded());
  EXPECT_TRUE(list.entries()[9].folded());
  EXPECT_TRUE(list.entries()[16].folded());
  EXPECT_EQ((std::vector<std::string>{"101ZELKO/G0070004.JPG=5", "102ZELKO/G0070006.JPG=5"}), db_.statusSets);

  // A second count pages again, appends nothing and folds nothing anew.
  db_.statusSets.clear();
  EXPECT_EQ(15, list.getMediaCount(everythingNew()));
  EXPECT_EQ(18u, list.entries().size());
  EXPECT_TRUE(db_.statusSets.empty());

  // Handing out: the group is one item with the files of all three segments.
  int r = 0;
  for (int i = 0; i < 4; ++i) {
    next(&list, &r);
    ASSERT_EQ(0, r);
  }
  XEVMediaItem item;
  const std::vector<std::string> files = next(&list, &r, &item);
  ASSERT_EQ(0, r);
  EXPECT_EQ(kMediaType_TimeLapse, item.mediaType);
  EXPECT_EQ((std::vector<std::string>{
                "/tmp/fuse_d/DCIM/100ZELKO/G0070001.JPG", "/tmp/fuse_d/DCIM/100ZELKO/G0070002.JPG",
                "/tmp/fuse_d/DCIM/100ZELKO/G0070003.JPG", "/tmp/fuse_d/DCIM/101ZELKO/G0070004.JPG",
                "/tmp/fuse_d/DCIM/101ZELKO/G0070005.JPG", "/tmp/fuse_d/DCIM/102ZELKO/G0070006.JPG"}),
            files);
  // The folded segments are passed over; the session file is never admitted.
  int handedOut = 5;
  for (;;) {
    next(&list, &r);
    if (r != 0) {
      break;
    }
    ++handedOut;
  }
  EXPECT_EQ(2, r);
  EXPECT_EQ(15, handedOut);
}

TEST_F(XevMediaListDb, FreshListWithRulesThatAdmitNothing) {
  const uint32_t t = dayOf(2020, 1, 1);
  db_.media = {photoEntry("ZELK0001.JPG", 1, t), videoEntry("ZELK0002.MP4", 5, t, 12)};
  XEVMediaList list;
  XEVMediaItem item;
  EXPECT_EQ(2, list.fetchItems(&item, {}));
  // One page to build, then each entry queried once.
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 0, 1}), db_.mediaStarts);
  EXPECT_TRUE(list.built());
  EXPECT_TRUE(item.files.empty());
}

TEST_F(XevMediaListDb, SortedOrderIsTheOrderOfTheItems) {
  db_.media = {
      photoEntry("ZELK0001.JPG", 300, dayOf(2020, 5, 1)),
      videoEntry("ZELK0002.MP4", 900, dayOf(2020, 5, 2), 30),
      photoEntry("ZELK0003.JPG", 3, dayOf(2020, 5, 2)),
      photoEntry("ZELK0004.JPG", 2, dayOf(2014, 12, 31)),  // year field 31: the newest
  };
  struct Case {
    const char* rules;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {nullptr, {"ZELK0004.JPG", "ZELK0003.JPG", "ZELK0002.MP4", "ZELK0001.JPG"}},
      {R"({"sort_rules":["filesize_smallest_first"]})",
       {"ZELK0004.JPG", "ZELK0003.JPG", "ZELK0001.JPG", "ZELK0002.MP4"}},
      {R"({"sort_rules":["media_type","date_by_day_oldest_first"],"media_type_order":["video"]})",
       {"ZELK0002.MP4", "ZELK0001.JPG", "ZELK0003.JPG", "ZELK0004.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules != nullptr ? c.rules : "(default)");
    XEVMediaList list;
    ASSERT_EQ(0, list.sort(c.rules));
    std::vector<std::string> order;
    int r = 0;
    for (std::vector<std::string> files = next(&list, &r); r == 0; files = next(&list, &r)) {
      ASSERT_EQ(1u, files.size());
      order.push_back(files[0].substr(files[0].size() - 12));
    }
    EXPECT_EQ(2, r);
    EXPECT_EQ(c.order, order);
  }
  XEVMediaList list;
  EXPECT_EQ(-1, list.sort(R"({"sort_rules":[1]})"));
}

TEST_F(XevMediaListDb, ChangedDatabaseClearsTheList) {
  const uint32_t t = dayOf(2020, 1, 1);
  db_.media = {photoEntry("ZELK0001.JPG", 1, t), photoEntry("ZELK0002.JPG", 1, t),
               photoEntry("ZELK0003.JPG", 1, t)};
  XEVMediaList list;
  int r = 0;
  next(&list, &r);
  ASSERT_EQ(0, r);
  db_.session = 0x1111;
  next(&list, &r);
  EXPECT_EQ(3, r);
  EXPECT_FALSE(list.built());
  EXPECT_TRUE(list.entries().empty());
  // Rebuilt from index 0 at the next fetch, with the new session.
  db_.mediaStarts.clear();
  list.rewind();
  const std::vector<std::string> files = next(&list, &r);
  EXPECT_EQ(0, r);
  EXPECT_EQ(0u, db_.mediaStarts.at(0));
  EXPECT_EQ((std::vector<std::string>{"/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.JPG"}), files);
}

TEST_F(XevMediaListDb, UploadStatusPath) {
  XEVMediaList list;
  EXPECT_EQ(0, list.SetUploadStatus("100ZELKO/ZELK0001.MP4", 1));
  EXPECT_EQ((std::vector<std::string>{"100ZELKO/ZELK0001.MP4=1"}), db_.statusSets);
  for (const char* bad : {"100ZELKO/ZELK001.MP4", "100ZELK/ZELK00001.MP4", "100ZELKO-ZELK0001.MP4",
                          "100ZELKO/ZELK0001.MP4/", "", "/100ZELKO/ZELK001.MP4"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-1, list.SetUploadStatus(bad, 1));
  }
  EXPECT_EQ(1u, db_.statusSets.size()) << "a malformed path asks nothing";
}

TEST_F(XevMediaListDb, HistogramTest) {
  struct Case {
    uint32_t state;
    uint32_t count;
    int result;
  };
  const Case cases[] = {{2, 5, 0}, {4, 1, 1}, {0, 1, 1}, {3, 7, 1}, {1, 9, 0}, {5, 9, 0}, {31, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::fill(std::begin(db_.histogram), std::end(db_.histogram), 0u);
    db_.histogram[c.state] = c.count;
    XEVMediaList list;
    EXPECT_EQ(c.result, list.matchHistogram(25));
  }
  // A whole reply with a status: only a warning, its counters are read.
  db_.histogramReplyStatus = 2;
  db_.histogram[0] = 3;
  {
    XEVMediaList list;
    EXPECT_EQ(1, list.matchHistogram(25));
  }
  db_.histogramReplyStatus = 0;
  // No answer at all: -1 after the attempts.
  db_.histogramStatus = 0;
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  XEVMediaList list;
  EXPECT_EQ(-1, list.matchHistogram(25));
  EXPECT_EQ(11, fakeipc::pauses());
}

}  // namespace
