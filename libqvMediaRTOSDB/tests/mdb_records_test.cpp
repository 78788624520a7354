// The transaction with its retries, the trace dump, and the per-file
// queries of both families against an IPC double that answers with bytes
// built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qvLogSinks.h"
#include "qvMediaDBRtos.h"
#include "qvMediaRTOSDB.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"

namespace {

using rec::Bytes;

// Failure counts of -1 never run out, so the double has to be reset around every test or later
// ones would fail too.
class MdbRecords : public ::testing::Test {
 protected:
  void SetUp() override { fakeipc::reset(); }
  void TearDown() override { fakeipc::reset(); }
};

// The library's log lines (WARN and up) while it lives.
class LogLines {
 public:
  // The level is saved before it is changed, and old lines are dropped first, so each instance
  // starts with an empty record.
  LogLines() : savedLevel_(g_logLevel) {
    lines().clear();
    g_logLevel = UTIL_LOG_WARN;
    qvLogSetSyslogSink([](int, const char* text) { lines().push_back(text); });
  }
  ~LogLines() {
    // The sink is removed before the level goes back, so no line written after this object's life
    // is recorded.
    qvLogSetSyslogSink(nullptr);
    g_logLevel = savedLevel_;
  }
  void clear() { lines().clear(); }
  // How many lines hold `text`.
  int count(const std::string& text) const {
    // Counts lines, not occurrences: a line that holds the text twice adds 1.
    int n = 0;
    for (const std::string& line : lines()) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  // The sink is a lambda without captures and cannot reach an instance, so the lines live in a
  // static. Two LogLines alive together would therefore share them, and the first one destroyed
  // would remove the sink for both.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> kept;
    return kept;
  }
  uint32_t savedLevel_;
};

// A server that answers every request with these replies, its token copied.
fakeipc::Server answering(std::vector<Bytes> replies) {
  // The replies are captured by value, because the server runs long after the argument is gone.
  // Each request gets all of them, in order.
  return [replies](const Bytes& request) {
    std::vector<Bytes> out;
    for (const Bytes& r : replies) {
      out.push_back(fakeipc::withToken(r, request));
    }
    return out;
  };
}

TEST_F(MdbRecords, TraceDumpOfA32ByteRequestIsOneLine) {
  // One byte more than a row holds, so that the same array can fill a row exactly and then spill
  // into a second one.
  uint8_t bytes[33];
  for (int i = 0; i < 33; ++i) {
    bytes[i] = static_cast<uint8_t>(i);
  }
  // A row shows the offset and the total length in decimal and the bytes in hex. The gap is two
  // spaces after 4 bytes, three after 8 and four after 16, which is why a full row ends in spaces.
  EXPECT_EQ(
      "\nSnd :"
      "\n[00000/00032]: 00 01 02 03  04 05 06 07   08 09 0a 0b  0c 0d 0e 0f    10 11 12 13  14 15 16 17   18 "
      "19 1a "
      "1b  1c 1d 1e 1f   \n",
      mdb::traceDumpText("\nSnd ", bytes, 32));
  EXPECT_EQ("\nRcv :\n", mdb::traceDumpText("\nRcv ", bytes, 0));
  // A negative length is dumped like an empty one, so a failed receive can be traced without
  // reading the buffer.
  EXPECT_EQ("\nRcv :\n", mdb::traceDumpText("\nRcv ", bytes, -1));
  std::string two = mdb::traceDumpText("\nRcv ", bytes, 33);
  // Byte 32 opens the second row. Its offset is decimal 32, its value hex 20.
  EXPECT_NE(std::string::npos, two.find("\n[00032/00033]: 20\n"));
}

// Covers both halves of the exchange. A failed send leaves no request in the double, while a
// failed receive comes after the request was recorded; hence 0 and 11 requests for the same 11
// attempts.
TEST_F(MdbRecords, TransactionRetriesAndGivesUp) {
  struct Case {
    const char* what;
    // A count of -1 fails every time; a positive count fails that many times and then lets the
    // call through.
    int sendFailures;
    int receiveFailures;
    std::vector<Bytes> replies;
    int result;
    int pauses;
    size_t requests;
  };
  const Bytes good = rec::header(2, 0, 1);
  Bytes foreign = rec::header(2, 0, 1);
  const Case cases[] = {
      {"every send fails: 11 attempts, 11 pauses", -1, 0, {good}, -1, 11, 0},
      {"every receive fails", 0, -1, {good}, -1, 11, 11},
      {"two failed sends, then the reply", 2, 0, {good}, 20, 2, 1},
      {"a reply of 0 bytes is a transaction", 0, 0, {Bytes()}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeipc::reset(answering(c.replies));
    fakeipc::state().sendFailures = c.sendFailures;
    fakeipc::state().receiveFailures = c.receiveFailures;
    qvIpcHandle conn;
    ASSERT_EQ(0, rtosConnectionCtor(&conn));
    // Command 2, count 1 and the token 0x11223344, each a little-endian 32-bit word.
    uint8_t req[12] = {2, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
    uint8_t reply[RTOS_DB_REPLY_MAX];
    // The result is the number of bytes received, 20 for a bare header, or -1 once the attempts
    // are used up. A reply of 0 bytes is not retried, so callers must check the length themselves.
    EXPECT_EQ(c.result, rtosCall(&conn, req, sizeof req, reply));
    EXPECT_EQ(c.pauses, fakeipc::pauses());
    // Each pause lasts 100 ms, so giving up costs 11 * 100 = 1100 ms.
    EXPECT_EQ(100u * c.pauses, fakeipc::pausedMs());
    EXPECT_EQ(c.requests, fakeipc::state().requests.size());
    rtosConnectionDtor(&conn);
    // Closing clears the handle, so a closed connection can be told from an open one.
    EXPECT_EQ(0u, conn.word[0]);
    EXPECT_EQ(0u, conn.word[1]);
  }
}

TEST_F(MdbRecords, AReplyWithAnotherTokenIsUsedAfterOneWarning) {
  LogLines log;
  fakeipc::reset([](const Bytes&) {
    // This server does not copy the request's token. 0xDEAD is the 57005 of the warning, and the
    // request bytes 1, 2, 3, 4 read as 0x04030201 = 67305985.
    Bytes other = rec::header(2, 0, 1, 0xDEAD);
    other.push_back(0x77);
    return std::vector<Bytes>{other};
  });
  qvIpcHandle conn;
  ASSERT_EQ(0, rtosConnectionCtor(&conn));
  uint8_t req[12] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4};
  uint8_t reply[RTOS_DB_REPLY_MAX];
  EXPECT_EQ(21, rtosCall(&conn, req, sizeof req, reply));
  // The byte behind the header arrives in the caller's buffer, and there is neither a pause nor a
  // second request: a foreign token alone does not cause a retry.
  EXPECT_EQ(0x77, reply[20]);
  EXPECT_EQ(0, fakeipc::pauses());
  EXPECT_EQ(1u, fakeipc::state().requests.size());
  EXPECT_EQ(1, log.count("Tokens don't match 57005 67305985"));
  rtosConnectionDtor(&conn);

  // The same in a single exchange: the record is copied out.
  log.clear();
  rec::Content photo;
  photo.type = DB_CONTENT_TYPE_SINGLE_PHOTO;
  photo.file = "ZELK0002.JPG";
  fakeipc::reset([photo](const Bytes&) {
    return std::vector<Bytes>{rec::cat({rec::header(2, 0, 1, 0xBEEF), rec::content(photo)})};
  });
  db_file_spec fs = {};
  // The 8 and 12 bytes are copied without a terminator, as the names have fixed widths.
  std::memcpy(fs.dir_name, "100ZELKO", 8);
  std::memcpy(fs.file_name, "ZELK0002.JPG", 12);
  db_content_info ci = {};
  EXPECT_EQ(0, dbGetContentInfo(0, &fs, &ci));
  EXPECT_EQ(DB_CONTENT_TYPE_SINGLE_PHOTO, ci.content_type);
  EXPECT_EQ(1, log.count("Tokens don't match"));
}

TEST_F(MdbRecords, ConnectionThatCannotBeOpened) {
  fakeipc::reset();
  // No open succeeds from here on. One service name recorded after the constructor means that it
  // tries once and leaves retrying to others.
  fakeipc::state().initFailures = -1;
  qvIpcHandle conn;
  EXPECT_EQ(-1, rtosConnectionCtor(&conn));
  ASSERT_EQ(1u, fakeipc::state().services.size());
  EXPECT_EQ("rtos_media_db", fakeipc::state().services[0]);
  uint32_t ms = 99;
  // The duration query opens its own connection, so a failed open comes back as -1 and not as one
  // of its status codes. The output starts at 99 to show that it is set to 0 even then.
  EXPECT_EQ(-1, getVideoDurationResponse("100ZELKO", "ZELK0001.MP4", &ms));
  EXPECT_EQ(0u, ms);
}

rec::Content videoContent(uint32_t highlights = 0, uint32_t properties = 0) {
  rec::Content c;
  c.type = 0;
  c.file = "ZELK0001.MP4";
  c.highlights = highlights;
  c.properties = properties;
  return c;
}

// This family answers in HTTP-style codes: 200 for a usable record, 503 for busy, 404 for a file
// that is not there and 500 for other failures, including replies too short to read.
TEST_F(MdbRecords, AnswerFamilyMapsStatusAndSize) {
  struct Case {
    const char* what;
    Bytes reply;
    int result;
  };
  const Bytes content = rec::content(videoContent());
  const Bytes whole = rec::cat({rec::header(2, 0, 1), content});
  rec::Content none;
  // A status of 0 does not prove that the file exists: content type -1 in an otherwise good record
  // means it does not, and gives 404.
  none.type = -1;
  // A whole content reply has 20 + 60 = 80 bytes, so 79 is the longest that must fail. The length
  // decides, not the count: a count of 0 passes if the record is there and fails if it is not.
  const Case cases[] = {
      {"status 0", rec::cat({rec::header(2, 0, 1), content}), 200},
      {"status 1: busy", rec::cat({rec::header(2, 1, 1), content}), 503},
      {"status 2: busy", rec::cat({rec::header(2, 2, 1), content}), 503},
      {"status 3", rec::cat({rec::header(2, 3, 1), content}), 404},
      {"status 4", rec::cat({rec::header(2, 4, 1), content}), 404},
      {"status 5", rec::cat({rec::header(2, 5, 1), content}), 500},
      {"status 7", rec::cat({rec::header(2, 7, 1), content}), 500},
      {"no such file (content type -1)", rec::cat({rec::header(2, 0, 1), rec::content(none)}), 404},
      {"a header alone", rec::header(2, 0, 1), 500},
      {"a reply shorter than a header", Bytes(12, 0), 500},
      {"79 bytes", Bytes(whole.begin(), whole.begin() + 79), 500},
      {"a success that counts no record: the record that came is read",
       rec::cat({rec::header(2, 0, 0), content}), 200},
      {"a success that counts no record and brings none", rec::header(2, 0, 0), 500},
      {"three records for one asked: the first is used", rec::cat({rec::header(2, 0, 3), content}), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeipc::reset(answering({c.reply}));
    qvIpcHandle conn;
    ASSERT_EQ(0, rtosConnectionCtor(&conn));
    uint8_t reply[RTOS_DB_REPLY_MAX];
    // Starts as a non-null pointer to something unrelated, so the check below proves that a failed
    // call sets it to null.
    const uint8_t* info = reinterpret_cast<const uint8_t*>(&conn);
    EXPECT_EQ(c.result, getContentInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", reply, &info));
    EXPECT_EQ(c.result == 200, info != nullptr);
    if (info != nullptr) {
      // The record is not copied out: info points into the caller's reply buffer behind the
      // 20-byte header and is valid only as long as that buffer is.
      EXPECT_EQ(reply + 20, info);
      // A count above the one asked for is clamped to 1 in the reply; 0 stays.
      EXPECT_EQ(std::min(1u, rec::word(c.reply, 8)), rec::word(Bytes(reply, reply + 20), 8))
          << "count clamped in the reply";
    }
    ASSERT_EQ(1u, fakeipc::state().requests.size());
    const Bytes& req = fakeipc::state().requests[0];
    // 12 bytes of header, 8 of directory name and 12 of file name.
    ASSERT_EQ(32u, req.size());
    EXPECT_EQ(2u, rec::word(req, 0));
    rtosConnectionDtor(&conn);
  }
  // Every transport attempt fails: 500.
  fakeipc::reset();
  qvIpcHandle conn;
  ASSERT_EQ(0, rtosConnectionCtor(&conn));
  uint8_t reply[RTOS_DB_REPLY_MAX];
  const uint8_t* info = nullptr;
  // The open succeeded and only the exchange failed, so the caller gets 500, although the
  // transaction itself returned -1.
  EXPECT_EQ(500, getContentInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", reply, &info));
  EXPECT_EQ(11, fakeipc::pauses());
}

TEST_F(MdbRecords, VideoAnswerNeedsEveryKeymarkTime) {
  const Bytes full = rec::cat({rec::header(4, 0, 1), rec::content(videoContent(3)),
                               rec::video(10, 12345, 41, 100, {1000, 2000, 3000})});
  // 20 for the header, 60 for the content record, 24 for the fixed part of the video record and 3
  // * 4 for the Keymark times.
  ASSERT_EQ(116u, full.size());
  struct Case {
    size_t length;
    int result;
  };
  // 112 bytes lack the last of three times, and 103 bytes end one short of the fixed part at 104.
  // Both fail as a whole; a shorter list of times is not handed out.
  for (const Case& c : {Case{112, 500}, Case{103, 500}, Case{116, 200}}) {
    SCOPED_TRACE(c.length);
    fakeipc::reset(answering({Bytes(full.begin(), full.begin() + static_cast<long>(c.length))}));
    qvIpcHandle conn;
    ASSERT_EQ(0, rtosConnectionCtor(&conn));
    uint8_t reply[RTOS_DB_REPLY_MAX];
    const uint8_t* info = nullptr;
    const uint8_t* video = nullptr;
    EXPECT_EQ(c.result,
              getVideoSpecificInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", reply, &info, &video));
    if (c.result == 200) {
      EXPECT_EQ(reply + 80, video);
      // The third time starts at 104 + 2 * 4 = 112, which is why the 112-byte reply could not hold
      // it.
      EXPECT_EQ(3000u, rec::word(Bytes(reply, reply + 116), 112));
    }
    rtosConnectionDtor(&conn);
  }
  // The duration query on its own connection.
  fakeipc::reset(answering({full}));
  uint32_t ms = 0;
  EXPECT_EQ(200, getVideoDurationResponse("100ZELKO", "ZELK0001.MP4", &ms));
  EXPECT_EQ(12345u, ms);
  EXPECT_EQ(fakeipc::state().inits, fakeipc::state().destroys);
}

// A reply that ends inside the ZUMIs still gives 200. What did not come whole is zeroed, so a
// caller has to take an all-zero ZUMI as one that was not delivered.
TEST_F(MdbRecords, ZumiAnswerZeroesWhatDidNotCome) {
  const Bytes full = rec::cat({rec::header(7, 0, 1), rec::content(videoContent(0, DB_PROP_CLIPPED)),
                               rec::zumi(0x10), rec::zumi(0x80)});
  ASSERT_EQ(112u, full.size());
  struct Case {
    size_t length;
    uint8_t zumi0;
    uint8_t parent0;
  };
  // The first ZUMI spans bytes 80 to 95, the parent 96 to 111. 88 bytes hold half of the first,
  // whose leading byte must then read 0 although it came; 104 bytes hold the first whole and half
  // of the parent.
  for (const Case& c : {Case{88, 0, 0}, Case{104, 0x10, 0}, Case{112, 0x10, 0x80}}) {
    SCOPED_TRACE(c.length);
    fakeipc::reset(answering({Bytes(full.begin(), full.begin() + static_cast<long>(c.length))}));
    qvIpcHandle conn;
    ASSERT_EQ(0, rtosConnectionCtor(&conn));
    uint8_t reply[RTOS_DB_REPLY_MAX];
    // Filled with 0xEE, so that a zero found later was written by the call and was not there
    // before.
    std::memset(reply, 0xEE, sizeof reply);
    const uint8_t *info = nullptr, *zumi = nullptr, *parent = nullptr;
    EXPECT_EQ(200, getFileZUMIResponse(&conn, "100ZELKO", "ZELK0001.MP4", reply, &info, &zumi, &parent));
    ASSERT_NE(nullptr, zumi);
    ASSERT_NE(nullptr, parent) << "a clipped medium has a parent";
    EXPECT_EQ(c.zumi0, zumi[0]);
    EXPECT_EQ(c.parent0, parent[0]);
    // A whole parent ends in 0x80 + 15 = 0x8F. This last byte is checked as well, so zeroing only
    // the start would not pass.
    EXPECT_EQ(c.parent0 == 0 ? 0 : 0x8F, parent[15]);
    rtosConnectionDtor(&conn);
  }
  // Not clipped: no parent.
  fakeipc::reset(answering(
      {rec::cat({rec::header(7, 0, 1), rec::content(videoContent()), rec::zumi(1), rec::zumi(2)})}));
  qvIpcHandle conn;
  ASSERT_EQ(0, rtosConnectionCtor(&conn));
  uint8_t reply[RTOS_DB_REPLY_MAX];
  const uint8_t *info = nullptr, *zumi = nullptr, *parent = nullptr;
  // The reply carries a second ZUMI, but the clipped property decides: without it the parent
  // pointer is null and the extra 16 bytes are ignored.
  EXPECT_EQ(200, getFileZUMIResponse(&conn, "100ZELKO", "ZELK0001.MP4", reply, &info, &zumi, &parent));
  EXPECT_EQ(nullptr, parent);
  rtosConnectionDtor(&conn);
}

// Shorter names are padded with zeros. A name of full width leaves no terminator, so the fields
// must not be read as C strings.
db_file_spec fileSpec(const char* dir, const char* file) {
  db_file_spec fs;
  std::memset(&fs, 0, sizeof fs);
  std::memcpy(fs.dir_name, dir, std::min<size_t>(8, std::strlen(dir)));
  std::memcpy(fs.file_name, file, std::min<size_t>(12, std::strlen(file)));
  return fs;
}

TEST_F(MdbRecords, DirectFamilyChecksTypeCountAndSize) {
  const db_file_spec fs = fileSpec("100ZELKO", "Z0070001.JPG");
  rec::Content burst;
  burst.type = 5;
  burst.file = "Z0070001.JPG";
  burst.highlights = 2;
  // Both predicates are false for the numbers singled out: 5 for the one missing file, 2 and 9 for
  // the two highlights.
  const Bytes presence = rec::bitmap(1, 10, [](uint32_t n) { return n != 5; });
  const Bytes keymarks = rec::bitmap(1, 10, [](uint32_t n) { return n != 2 && n != 9; });
  const Bytes groupReply = rec::cat(
      {rec::header(3, 0, 1), rec::content(burst), rec::group(7, 1, 10, 1, 5000), presence, keymarks});

  fakeipc::reset(answering({groupReply}));
  db_group_content_info gci;
  db_content_info ci;
  // Four bytes each, although two are expected, so that the 0xEE left in the third shows that
  // copying stopped in time.
  uint8_t missing[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint8_t marks[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(0, dbGetGroupContentInfo(0, &fs, &gci, &ci, missing, marks));
  EXPECT_EQ(7u, gci.group_number);
  EXPECT_EQ(5, ci.content_type);
  // (10 - 1) >> 3 + 1 = 2 bytes of each bitmap.
  EXPECT_EQ(presence[0], missing[0]);
  // The bytes are copied unchanged, so the array called missing holds the reply's presence bitmap
  // and not an inverted one.
  EXPECT_EQ(presence[1], missing[1]);
  EXPECT_EQ(0xEE, missing[2]);
  EXPECT_EQ(keymarks[0], marks[0]);
  EXPECT_EQ(keymarks[1], marks[1]);
  EXPECT_EQ(0xEE, marks[2]);
  // Each call of this family opens and closes its own connection.
  EXPECT_EQ(1, fakeipc::state().inits);
  EXPECT_EQ(1, fakeipc::state().destroys);

  struct Case {
    const char* what;
    Bytes reply;
  };
  rec::Content photo;
  // Unlike the family above, this one rejects a count of 0 even when the record came. In the last
  // case the reply has the full 104 + 1396 = 1500 bytes, yet a bitmap for 20000 numbers would take
  // 2500.
  const Case failing[] = {
      {"a single photo is not a group",
       rec::cat({rec::header(3, 0, 1), rec::content(photo), rec::group(0, 0, 0, 0, 0)})},
      {"bitmaps beyond the bytes received", Bytes(groupReply.begin(), groupReply.end() - 4)},
      {"no record counted",
       rec::cat({rec::header(3, 0, 0), rec::content(burst), rec::group(7, 1, 10, 0, 0)})},
      {"shorter than 104 bytes", Bytes(groupReply.begin(), groupReply.begin() + 103)},
      {"a group of 20000 numbers",
       rec::cat({rec::header(3, 0, 1), rec::content(burst), rec::group(7, 0, 19999, 1, 0), Bytes(1396, 0)})},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.what);
    fakeipc::reset(answering({c.reply}));
    EXPECT_EQ(-1, dbGetGroupContentInfo(0, &fs, &gci, &ci, missing, marks));
    // Every failing path must close the connection too, or the two counts would drift apart.
    EXPECT_EQ(fakeipc::state().inits, fakeipc::state().destroys);
  }
  // Three records for one: logged, the first used.
  fakeipc::reset(answering({rec::cat({rec::header(2, 3, 3), rec::content(burst)})}));
  EXPECT_EQ(0, dbGetContentInfo(0, &fs, &ci));
  EXPECT_EQ(5, ci.content_type);
  EXPECT_EQ(-1, dbGetContentInfo(0, nullptr, &ci));
  // The connection cannot be opened: qvIpcInit's result, no request.
  fakeipc::reset(answering({groupReply}));
  // One failed open is enough: with a server ready to answer, a second try would have succeeded.
  fakeipc::state().initFailures = 1;
  EXPECT_EQ(-1, dbGetContentInfo(0, &fs, &ci));
  EXPECT_TRUE(fakeipc::state().requests.empty());
}

TEST_F(MdbRecords, DirectVideoCopiesAtMostTheTimesAsked) {
  const db_file_spec fs = fileSpec("100ZELKO", "ZELK0001.MP4");
  std::vector<uint32_t> times;
  for (uint32_t i = 1; i <= 10; ++i) {
    times.push_back(i * 1000);
  }
  const Bytes reply =
      rec::cat({rec::header(4, 0, 1), rec::content(videoContent(10)), rec::video(7, 9000, 41, 77, times)});
  fakeipc::reset(answering({reply}));
  db_video_specific_info vsi;
  db_content_info ci;
  // The last two elements are guards behind the four that the call may write.
  uint32_t out[6] = {0, 0, 0, 0, 0xEE, 0xEE};
  ASSERT_EQ(0, dbGetVideoSpecificInfo(0, &fs, &vsi, &ci, out, 4));
  // The record reports all 10 Keymarks even though only 4 times were asked for, so a caller can
  // see that it got part of them.
  EXPECT_EQ(10u, vsi.highlight_count);
  EXPECT_EQ(9000u, vsi.duration);
  EXPECT_EQ(77u, vsi.avc_profile);
  EXPECT_EQ(1000u, out[0]);
  EXPECT_EQ(4000u, out[3]);
  EXPECT_EQ(0xEEu, out[4]);

  // Times the reply announces but does not carry are not copied.
  fakeipc::reset(answering({Bytes(reply.begin(), reply.begin() + 104 + 8)}));
  EXPECT_EQ(-1, dbGetVideoSpecificInfo(0, &fs, &vsi, &ci, out, 4));
  // A photo is not a video.
  fakeipc::reset(answering({rec::cat({rec::header(4, 0, 1), rec::content(rec::Content()), Bytes(24, 0)})}));
  EXPECT_EQ(-1, dbGetVideoSpecificInfo(0, &fs, &vsi, &ci, out, 4));
}

TEST_F(MdbRecords, DirectZumiAndFileName) {
  const db_file_spec fs = fileSpec("100ZELKO", "ZELK0001.MP4");
  uint8_t zumi[16];
  uint8_t parent[16];
  std::memset(parent, 0xEE, sizeof parent);
  fakeipc::reset(answering(
      {rec::cat({rec::header(7, 0, 1), rec::content(videoContent()), rec::zumi(1), rec::zumi(0x50)})}));
  ASSERT_EQ(0, dbGetZUMIByFileName(0, &fs, zumi, parent));
  EXPECT_EQ(1, zumi[0]);
  // This family copies into the caller's arrays and has no pointer to set to null, so no parent is
  // told by 16 zero bytes. The 0xEE written before shows that they are stored, not just left
  // alone.
  EXPECT_EQ(Bytes(16, 0), Bytes(parent, parent + 16)) << "not clipped: no parent";

  fakeipc::reset(answering(
      {rec::cat({rec::header(7, 0, 1), rec::content(videoContent(0, 1)), rec::zumi(1), rec::zumi(0x50)})}));
  ASSERT_EQ(0, dbGetZUMIByFileName(0, &fs, zumi, parent));
  EXPECT_EQ(0x50, parent[0]);

  Bytes names;
  rec::name(&names, "101ZELKO", 8);
  rec::name(&names, "ZELK0042.JPG", 12);
  // This reply holds only the two names behind its header, 20 bytes in all, not a content record.
  fakeipc::reset(answering({rec::cat({rec::header(6, 0, 1), names})}));
  db_file_spec found;
  ASSERT_EQ(0, dbGetFileNameByZUMI(0, zumi, &found));
  EXPECT_EQ(0, std::memcmp(found.dir_name, "101ZELKO", 8));
  EXPECT_EQ(0, std::memcmp(found.file_name, "ZELK0042.JPG", 12));
  const Bytes& req = fakeipc::state().requests.at(0);
  ASSERT_EQ(28u, req.size());
  EXPECT_EQ(6u, rec::word(req, 0));
  // The ZUMI goes out as its 16 raw bytes behind the 12-byte header, not as hex text.
  EXPECT_EQ(Bytes(zumi, zumi + 16), Bytes(req.begin() + 12, req.end()));
}

TEST_F(MdbRecords, UploadStatusIsSetWithTheCallersToken) {
  fakeipc::reset(answering({rec::header(9, 0, 0)}));
  // One character short in the file name, then in the directory name. The lengths must be exactly
  // 12 and 8, and they are checked before a connection is opened.
  EXPECT_EQ(-1, dbSetXEVUploadStatus("100ZELKO", "ZELK0001.MP", 1, 5));
  EXPECT_EQ(-1, dbSetXEVUploadStatus("100ZELK", "ZELK0001.MP4", 1, 5));
  EXPECT_EQ(0, fakeipc::state().inits) << "malformed names never reach the database";

  fakeipc::reset([](const Bytes& request) {
    // Status 3 still gives 0 below: the caller learns of transport failures through -1, but not of
    // a status that the database sent.
    Bytes r = rec::header(9, 3, 0);
    return std::vector<Bytes>{fakeipc::withToken(r, request)};
  });
  EXPECT_EQ(0, dbSetXEVUploadStatus("100ZELKO", "ZELK0001.MP4", 4, 0x12345678));
  const Bytes& req = fakeipc::state().requests.at(0);
  // The 32 bytes of a file request plus one word for the new status, which therefore sits at byte
  // 32.
  ASSERT_EQ(36u, req.size());
  EXPECT_EQ(0x12345678u, rec::word(req, 8));
  EXPECT_EQ(4u, rec::word(req, 32));
  EXPECT_EQ(1, fakeipc::pauses()) << "a nonzero status is waited on and logged";

  fakeipc::reset();
  fakeipc::state().sendFailures = -1;
  EXPECT_EQ(-1, dbSetXEVUploadStatus("100ZELKO", "ZELK0001.MP4", 4, 1));
  EXPECT_EQ(11, fakeipc::pauses());
}

TEST_F(MdbRecords, HistogramOnlyFromAWholeReply) {
  Bytes counters;
  // 32 counters of 4 bytes behind a 20-byte header make a whole reply of 148 bytes. Counter i
  // holds 10 * i, so the last is 310 and a shifted copy would show.
  for (uint32_t i = 0; i < 32; ++i) {
    rec::u32(&counters, i * 10);
  }
  fakeipc::reset(answering({rec::cat({rec::header(10, 0, 1), counters})}));
  uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE] = {};
  ASSERT_EQ(0, dbGetUploadStatusHistogram(0xABC, nullptr, histogram));
  EXPECT_EQ(0u, histogram[0]);
  EXPECT_EQ(310u, histogram[31]);
  ASSERT_EQ(12u, fakeipc::state().requests.at(0).size());
  EXPECT_EQ(0xABCu, rec::word(fakeipc::state().requests.at(0), 8));

  // A whole reply with status 3: one warning after a pause, and the
  // counters as they came.
  LogLines log;
  fakeipc::reset(answering({rec::cat({rec::header(10, 3, 1), counters})}));
  // Overwrites the counters of the first call, so the values checked next must come from this
  // reply.
  std::fill(histogram, histogram + UPLOAD_STATUS_HISTOGRAM_SIZE, 0xEEu);
  EXPECT_EQ(0, dbGetUploadStatusHistogram(0xABC, nullptr, histogram));
  EXPECT_EQ(0u, histogram[0]);
  EXPECT_EQ(310u, histogram[31]);
  EXPECT_EQ(1, fakeipc::pauses());
  EXPECT_EQ(100u, fakeipc::pausedMs());
  EXPECT_EQ(1, log.count("error on IPC received, retrying, status 3"));

  // A reply of 0 bytes passes the transaction but must fail here, and so must 147, one byte short.
  // On failure the caller's array keeps its old contents, since nothing is copied before the
  // length is checked.
  for (size_t length : {size_t{0}, size_t{19}, size_t{20}, size_t{147}}) {
    SCOPED_TRACE(length);
    Bytes whole = rec::cat({rec::header(10, 0, 1), counters});
    fakeipc::reset(answering({Bytes(whole.begin(), whole.begin() + static_cast<long>(length))}));
    uint32_t kept[UPLOAD_STATUS_HISTOGRAM_SIZE];
    std::fill(kept, kept + UPLOAD_STATUS_HISTOGRAM_SIZE, 0xEEu);
    EXPECT_EQ(-1, dbGetUploadStatusHistogram(1, nullptr, kept));
    EXPECT_EQ(0xEEu, kept[5]);
  }
  fakeipc::reset();
  fakeipc::state().initFailures = 1;
  EXPECT_EQ(-1, dbGetUploadStatusHistogram(1, nullptr, histogram));
}

}  // namespace
