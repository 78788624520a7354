// The three JSON answers whole, frame and body, against a database played
// by the test through the IPC double. In the sandbox: the answers read the
// card identifier from /tmp/fuse_d/MISC/card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qvMediaDBJson.h"
#include "qvMediaDBOutput.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"
#include "qvtest/sandbox.h"

namespace {

using rec::Bytes;

// The database of a test: list entries in order, and per-file replies.
struct TestDb {
  // Each element is the full wire form of one entry. The client's start index counts these
  // elements.
  std::vector<Bytes> entries;
  std::map<std::string, std::map<uint32_t, Bytes>> files;  // name -> command -> reply
  uint32_t session = 0x1234;
  // Raised before listStatus is called, which is why its argument starts at 1. It keeps counting
  // across answers until db_ is replaced.
  int listCalls = 0;
  std::vector<uint32_t> listStarts;
  std::vector<uint32_t> listQueries;
  // Status of the n-th list reply (from 1); 0 unless told.
  std::function<uint32_t(int)> listStatus = [](int) { return 0u; };
  // Replaces the reported total only when it is not 0, so it cannot make a filled database claim
  // to be empty.
  uint32_t totalOverride = 0;
  uint32_t echoOptions = 0xFFFFFFFF;  // echo the request's options unless set

  // Plays the server for one request: command 0 is answered from entries, any other command from
  // files, by file name. Each reply goes out with the token of its request.
  std::vector<Bytes> serve(const Bytes& req) {
    const uint32_t command = rec::word(req, 0);
    if (command == 0) {
      ++listCalls;
      const uint32_t count = rec::word(req, 4);
      const uint32_t start = rec::word(req, 12);
      listStarts.push_back(start);
      listQueries.push_back(rec::word(req, 20));
      const uint32_t options = echoOptions == 0xFFFFFFFF ? rec::word(req, 16) : echoOptions;
      const uint32_t total = totalOverride != 0 ? totalOverride : static_cast<uint32_t>(entries.size());
      Bytes body;
      uint32_t n = 0;
      // A page ends at the end of the list, at the requested count, or before the entry that would
      // push header and body past 1500 bytes. Entries are never split. A start index beyond the
      // end gives an empty page.
      for (size_t i = start; i < entries.size() && n < count && 40 + body.size() + entries[i].size() <= 1500;
           ++i) {
        body = rec::cat({body, entries[i]});
        ++n;
      }
      // Entries are sent along even with a failing status, so the client has to act on the status
      // rather than on an empty body.
      Bytes reply = rec::cat(
          {rec::listHeader(n, start, options, rec::word(req, 20), total, session, listStatus(listCalls)),
           body});
      return {fakeipc::withToken(reply, req)};
    }
    // A 12-character name such as ZELK0001.MP4 fills its field with no NUL, so the length must be
    // bounded. Only the file name is looked up: the same name in two directories would get the
    // same reply.
    const std::string file(reinterpret_cast<const char*>(req.data()) + 20,
                           strnlen(reinterpret_cast<const char*>(req.data()) + 20, 12));
    auto f = files.find(file);
    if (f == files.end() || f->second.count(command) == 0) {
      // Status 4 with no records stands for an unknown file; the metadata answers turn it into
      // 404.
      return {fakeipc::withToken(rec::header(command, 4, 0), req)};
    }
    return {fakeipc::withToken(f->second[command], req)};
  }
};

// The blank after the number belongs to the expected bytes: the status line has no reason text.
std::string frame(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " \r\nContent-Type: application/json\r\n\r\n";
}

// Each test fills db_, calls one of the helpers, and compares the bytes written. result_ holds the
// return value of the latest helper call only.
class MdbAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the setup before it touches /tmp/fuse_d, so a run outside the sandbox leaves the real
    // directory alone.
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    // The mkdir results are ignored because the directories may remain from an earlier test. If
    // they are really unusable, the fopen check below fails.
    mkdir("/tmp/fuse_d", 0777);
    mkdir("/tmp/fuse_d/MISC", 0777);
    FILE* f = std::fopen("/tmp/fuse_d/MISC/card", "w");
    ASSERT_NE(nullptr, f);
    // This identifier comes back as "id" in the media lists.
    std::fputs("4711", f);
    std::fclose(f);
    // The handler reaches db_ through this, so a test may assign a new TestDb without installing
    // it again. Tests call reset once more to start with an empty list of recorded requests.
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  }
  // Drops the handler, which holds a pointer to the fixture that is about to go away.
  void TearDown() override { fakeipc::reset(); }

  // What the answer writes: the bytes a connection or standard output gets.
  std::string metadata(const char* query) {
    std::string out;
    result_ = mdb::generateMetadataTo(mdb::stringSink(&out), query);
    return out;
  }
  std::string mediaList(const char* query) {
    std::string out;
    result_ = mdb::generateMediaListTo(mdb::stringSink(&out), query);
    return out;
  }
  std::string paged(int pages, int size, uint32_t start, uint32_t list, uint32_t query) {
    std::string out;
    result_ = mdb::pagedListTo(mdb::stringSink(&out), pages, size, start, list, query);
    return out;
  }

  TestDb db_;
  int result_ = 0;
};

rec::Content photo(const char* file, const char* dir = "100ZELKO") {
  rec::Content c;
  c.file = file;
  c.dir = dir;
  c.modified = 1000;
  c.size = 10;
  return c;
}

// The highlights argument sets only the count in the content record. The Keymark times belong to
// the video record and are given separately.
rec::Content video(const char* file, uint32_t highlights = 0) {
  rec::Content c;
  c.type = 0;
  c.file = file;
  c.modified = 2000;
  c.size = 20;
  c.highlights = highlights;
  return c;
}

// The fixed numbers are AVC level 41, AVC profile 100 and, last, the flag for a clipped file. The
// caller keeps the highlight count in c in step with times.
Bytes videoEntry(const rec::Content& c, uint32_t lrv, uint32_t ms, std::vector<uint32_t> times = {}) {
  return rec::cat({rec::content(c), rec::video(lrv, ms, 41, 100, times, 0)});
}

TEST_F(MdbAnswers, MetadataDurationOfAVideo) {
  rec::Content v = video("ZELK0001.MP4");
  // Command 4 is what t=dur asks for. The duration of 12345 ms is shown as "12", whole seconds
  // with the rest dropped, and "profile" shows the AVC level, 41.
  db_.files["ZELK0001.MP4"][4] =
      rec::cat({rec::header(4, 0, 1), rec::content(v), rec::video(0, 12345, 41, 100, {}, 1)});
  EXPECT_EQ(frame(200) + "{\"dur\":\"12\",\"c\":\"1\",\"profile\":\"41\"}\r\n",
            metadata("p=100ZELKO/ZELK0001.MP4&t=dur"));
  EXPECT_EQ(0, result_);
  // The slash may come first, or encoded.
  EXPECT_EQ(frame(200) + "{\"dur\":\"12\",\"c\":\"1\",\"profile\":\"41\"}\r\n",
            metadata("t=dur&p=%2F100ZELKO%2FZELK0001.MP4"));
}

// Every answer, errors too, is the status line, the content type, the empty
// line and the body, and nothing else: no length, no "Connection" (the HTTP
// server closes the connection after it, and the phone reads the body up to
// the close). The answers the server sends after its lock are those bytes.
TEST_F(MdbAnswers, AnswersAreTheFrameAndTheBodyAlone) {
  rec::Content v = video("ZELK0001.MP4");
  db_.files["ZELK0001.MP4"][4] =
      rec::cat({rec::header(4, 0, 1), rec::content(v), rec::video(0, 12345, 41, 100, {}, 1)});
  db_.entries = {rec::content(photo("ZELK0002.JPG"))};
  const std::string dur = "{\"dur\":\"12\",\"c\":\"1\",\"profile\":\"41\"}\r\n";
  EXPECT_EQ(frame(200) + dur, metadata("p=100ZELKO/ZELK0001.MP4&t=dur"));
  // No reply is registered for ZELK0009.MP4, so this 404 comes from the database's status and not
  // from the parameter check.
  EXPECT_EQ(frame(404), metadata("p=100ZELKO/ZELK0009.MP4&t=dur"));
  EXPECT_EQ(frame(501), metadata("p=100ZELKO/ZELK0001.MP4&t=nope"));
  EXPECT_EQ(frame(400), metadata("t=dur"));
  const std::string list = mediaList("fields=n");
  EXPECT_EQ(
      frame(200) + "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0002.JPG\"}]}]}\r\n",
      list);
  EXPECT_EQ(frame(501), mediaList("f=nope"));
  const std::string page = paged(1, 10, 0, 0, 0x300);
  // Cuts the answer just behind the empty line, since only the frame of a paged list matters here.
  EXPECT_EQ(frame(200), page.substr(0, page.find("\r\n\r\n") + 4)) << page;

  std::string answer;
  // The string-filling functions must give the same bytes as the sink versions used by the
  // helpers.
  EXPECT_EQ(0, generateMetadataAnswer(&answer, "p=100ZELKO/ZELK0001.MP4&t=dur"));
  EXPECT_EQ(frame(200) + dur, answer);
  answer.clear();
  EXPECT_EQ(0, generateMediaListAnswer(&answer, "fields=n"));
  EXPECT_EQ(list, answer);
}

// This answer joins two replies: command 4 gives the duration, level, profile and Keymark times,
// command 8 the picture size and frame rate. Tag values are plain numbers while most other values
// are quoted.
TEST_F(MdbAnswers, MetadataVideoInfoWithKeymarks) {
  rec::Content v = video("ZELK0002.MP4", 2);
  db_.files["ZELK0002.MP4"][4] =
      rec::cat({rec::header(4, 0, 1), rec::content(v), rec::video(0, 3000, 42, 100, {1000, 2000}, 0)});
  db_.files["ZELK0002.MP4"][8] = rec::cat({rec::header(8, 0, 1), rec::moreInfo(1920, 1080, 30, 1, 1, 0)});
  EXPECT_EQ(frame(200) +
                "{\"dur\":\"3\",\"c\":\"0\",\"avc_profile\":\"100\",\"profile\":\"42\",\"tag_count\":2,"
                "\"tags\":[1000,"
                "2000],\"w\":\"1920\",\"h\":\"1080\",\"fps\":\"30\",\"fps_denom\":\"1\",\"prog\":\"1\","
                "\"subsample\":\"0\"}\r\n",
            metadata("p=100ZELKO/ZELK0002.MP4&t=videoinfo"));
}

TEST_F(MdbAnswers, MetadataErrorsHaveNoBody) {
  rec::Content p = photo("ZELK0003.JPG");
  // The 24 zero bytes fill the place of a video record. The content record still says photo, so
  // videoinfo ends in 501 although the database answered.
  db_.files["ZELK0003.JPG"][4] = rec::cat({rec::header(4, 0, 1), rec::content(p), Bytes(24, 0)});
  // Status 1 is a failure other than "unknown file" and must come out as 503.
  db_.files["ZELK0004.JPG"][2] = rec::cat({rec::header(2, 1, 1), rec::content(photo("ZELK0004.JPG"))});
  struct Case {
    const char* query;
    int status;
    // Says whether at least one request may have gone out. Bad parameters must be refused before
    // the database is troubled.
    bool asksDatabase;
  };
  // The rows separate three kinds of refusal: 400 for a missing, repeated, empty or overlong
  // parameter (100ZELKO9 has nine characters for a field of eight), 404 for a file extension that
  // is not accepted, which includes lower-case mp4, and 501 for a kind of query the file or the
  // service does not support.
  const Case cases[] = {
      {"p=100ZELKO/ZELK0003.JPG&t=videoinfo", 501, true},
      {"p=100ZELKO/ZELK0003.JPG&t=exif", 501, false},
      {"p=100ZELKO/ZELK0001.MOV&t=dur", 404, false},
      {"p=100ZELKO/ZELK0001.mp4&t=dur", 404, false},
      {"p=100ZELKO9/ZELK0001.MP4&t=dur", 400, false},
      {"p=100ZELKO&t=dur", 400, false},
      {"p=100ZELKO/ZELK0001.MP4&t=dur&t=dur", 400, false},
      {"p=100ZELKO/ZELK0001.MP4", 400, false},
      {"t=dur", 400, false},
      {"p=&t=dur", 400, false},
      {"t=upload&p=100ZELKO/ZELK0009.JPG&status=7", 404, true},
      {"t=upload&p=100ZELKO/ZELK0004.JPG", 503, true},
      {"t=upload&p=100ZELKO/ZELK0004.JPG&status=x", 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Starts each row with no recorded requests, so the last check sees this row alone.
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
    EXPECT_EQ(frame(c.status), metadata(c.query));
    EXPECT_EQ(-1, result_);
    EXPECT_EQ(c.asksDatabase, !fakeipc::state().requests.empty());
  }
  // A value ends at its first NUL, an encoded one too: the answer is that of
  // the query without what follows it.
  const std::pair<const char*, const char*> cut[] = {
      {"p=100ZELKO/ZELK0003.JPG%00x&t=videoinfo", "p=100ZELKO/ZELK0003.JPG&t=videoinfo"},
      {"t=dur%00x&p=100ZELKO/ZELK0001.MOV", "t=dur&p=100ZELKO/ZELK0001.MOV"},
      {"t=upload&p=100ZELKO/ZELK0004.JPG&status=4%00x", "t=upload&p=100ZELKO/ZELK0004.JPG&status=4"},
      {"t=upload&p=100ZELKO/ZELK0004.JPG&status=%004", "t=upload&p=100ZELKO/ZELK0004.JPG&status="},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.first);
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
    const std::string withNul = metadata(c.first);
    // Copied before the next reset, which clears the recorded requests. Both the answer and the
    // requests must match those of the shortened query.
    const std::vector<Bytes> asked = fakeipc::state().requests;
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
    EXPECT_EQ(metadata(c.second), withNul);
    EXPECT_EQ(fakeipc::state().requests, asked);
  }
  // Setting the state of an unknown file: no content query follows.
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  metadata("t=upload&p=100ZELKO/ZELK0009.JPG&status=7");
  // An assertion that ends the test, because the next lines index the first request.
  ASSERT_EQ(1u, fakeipc::state().requests.size());
  EXPECT_EQ(9u, rec::word(fakeipc::state().requests[0], 0));
  EXPECT_EQ(7u, rec::word(fakeipc::state().requests[0], 32));
}

TEST_F(MdbAnswers, MetadataUploadStateAndFullRecord) {
  rec::Content p = photo("ZELK0005.JPG");
  p.uploadStatus = 4;
  db_.files["ZELK0005.JPG"][2] = rec::cat({rec::header(2, 0, 1), rec::content(p)});
  // Command 9 sets the state and its reply carries no record; the state in the answer comes from
  // the content query, command 2.
  db_.files["ZELK0005.JPG"][9] = rec::header(9, 0, 0);
  EXPECT_EQ(frame(200) + "{\"us\":\"4\"}\r\n", metadata("p=100ZELKO/ZELK0005.JPG&t=upload"));
  EXPECT_EQ(frame(200) + "{\"us\":\"4\"}\r\n", metadata("p=100ZELKO/ZELK0005.JPG&t=upload&status=4"));
  // Any upload state that fits 32 bits goes to the database as it is.
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  // The answer shows 4, the state the database reports, although 40 was sent. The request bytes
  // below prove that 40 went out unchanged.
  EXPECT_EQ(frame(200) + "{\"us\":\"4\"}\r\n", metadata("p=100ZELKO/ZELK0005.JPG&t=upload&status=40"));
  ASSERT_FALSE(fakeipc::state().requests.empty());
  EXPECT_EQ(9u, rec::word(fakeipc::state().requests[0], 0));
  EXPECT_EQ(40u, rec::word(fakeipc::state().requests[0], 32));
  // NULs at the end of a value cut nothing.
  EXPECT_EQ(frame(200) + "{\"us\":\"4\"}\r\n",
            metadata("p=100ZELKO/ZELK0005.JPG%00&t=upload%00%00&status=4%00"));

  rec::Content raw = photo("ZELK0006.JPG");
  raw.type = 11;
  raw.highlights = 1;
  // The reply to command 7 is a content record followed by two ZUMIs. rec::zumi(0) counts up from
  // 00 to 0f, so the expected text shows that the first of the two is printed.
  db_.files["ZELK0006.JPG"][7] =
      rec::cat({rec::header(7, 0, 1), rec::content(raw), rec::zumi(0), rec::zumi(0)});
  db_.files["ZELK0006.JPG"][8] = rec::cat({rec::header(8, 0, 1), rec::moreInfo(4000, 3000, 0, 0, 1, 0)});
  EXPECT_EQ(frame(200) +
                "{\"cre\":\"1500000000\",\"s\":\"10\",\"hc\":\"1\",\"us\":\"0\",\"eis\":\"0\",\"wdr\":\"0\","
                "\"raw\":"
                "\"0\",\"tr\":\"0\",\"zumi\":\"000102030405060708090a0b0c0d0e0f\",\"w\":\"4000\",\"h\":"
                "\"3000\"}\r\n",
            metadata("p=100ZELKO/ZELK0006.JPG&t=v4info"));

  rec::Content session = photo("ZELK0007.JPG");
  session.type = 7;
  // No reply to command 8 is registered for this file, yet the answer succeeds, without width and
  // height.
  db_.files["ZELK0007.JPG"][7] =
      rec::cat({rec::header(7, 0, 1), rec::content(session), rec::zumi(0), rec::zumi(0)});
  const std::string body = metadata("p=100ZELKO/ZELK0007.JPG&t=v4info");
  EXPECT_EQ(0, result_);
  EXPECT_EQ(std::string::npos, body.find("\"w\"")) << "no picture keys for a session file";
}

TEST_F(MdbAnswers, MetadataWithoutDatabaseOrCardIdentifier) {
  // A single failed connection is enough for the 500.
  fakeipc::state().initFailures = 1;
  EXPECT_EQ(frame(500), metadata("p=100ZELKO/ZELK0001.MP4&t=dur"));
  // A card identifier that can be neither read nor made: 404.
  unlink("/tmp/fuse_d/MISC/card");
  rmdir("/tmp/fuse_d/MISC");
  FILE* f = std::fopen("/tmp/fuse_d/MISC", "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  EXPECT_EQ(frame(404), metadata("p=100ZELKO/ZELK0001.MP4&t=dur"));
  EXPECT_EQ(frame(404) + "{\"id\":\"0\",\"media\":[]}\r\n", mediaList(""));
  // Clears the way for the next SetUp, which has to create a directory of this name.
  unlink("/tmp/fuse_d/MISC");
}

TEST_F(MdbAnswers, MediaListLegacyKeysForAnEmptyQuery) {
  // Group 7 runs from 1 to 3 with none missing, so its only bitmap is the one for Keymarks. The
  // member for which the predicate is false, 2, is the one reported with a Keymark. The "s" value
  // is 30, the size of the group, and not the 10 of the content record.
  rec::Content burst = photo("Z0070001.JPG");
  burst.type = 5;
  burst.highlights = 1;
  db_.entries = {
      videoEntry(video("ZELK0001.MP4"), 0, 5000),
      rec::content(photo("ZELK0002.JPG")),
      rec::cat({rec::content(burst), rec::group(7, 1, 3, 0, 30),
                rec::bitmap(1, 3, [](uint32_t n) { return n != 2; })}),
  };
  // The video has an LRV size of 0, which is shown as "-1". The photo has no "ls" key at all.
  EXPECT_EQ(
      frame(200) +
          "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
          "{\"n\":\"ZELK0001.MP4\",\"mod\":\"2000\",\"ls\":\"-1\",\"s\":\"20\"},"
          "{\"n\":\"ZELK0002.JPG\",\"mod\":\"1000\",\"s\":\"10\"},"
          "{\"n\":\"Z0070001.JPG\",\"mod\":\"1000\",\"g\":\"7\",\"b\":\"1\",\"l\":\"3\",\"t\":\"b\",\"m\":[],"
          "\"ghc\":{\"2\":\"1\"},\"s\":\"30\"}"
          "]}]}\r\n",
      mediaList(""));
  EXPECT_EQ(0, result_);
  // The query options an empty query sends with its first list request.
  EXPECT_EQ(0xFFFFFB00u, db_.listQueries.at(0));
}

TEST_F(MdbAnswers, MediaListFiltersAndFields) {
  // The test database ignores the query options and returns both entries each time. Whatever a
  // filter removes in the cases below was therefore removed by the client.
  db_.entries = {videoEntry(video("ZELK0001.MP4", 1), 5, 1000, {500}), rec::content(photo("ZELK0002.JPG"))};
  struct Case {
    const char* query;
    uint32_t sent;
    const char* media;
  };
  // An entry that yields no key leaves no object, and a directory without objects is not opened:
  // hence the empty lists for f=raw and fields=eis. The status in f=upload&status=4 removes
  // nothing. Keys come in a fixed order, not in that of the query: hi,dur,ls,cl gives ls, cl, dur,
  // hc, hi.
  const Case cases[] = {
      {"f=clips&fields=n", 0x300,
       "{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0001.MP4\"},{\"n\":\"ZELK0002.JPG\"}]}"},
      {"f=video&fields=n", 0x100, "{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0001.MP4\"}]}"},
      {"f=raw", 0x800, ""},
      {"f=none&fields=n", 0xF00,
       "{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0001.MP4\"},{\"n\":\"ZELK0002.JPG\"}]}"},
      {"f=upload", 0, "{\"d\":\"100ZELKO\",\"fs\":[{\"us\":\"0\"},{\"us\":\"0\"}]}"},
      {"f=upload&status=4", 0, "{\"d\":\"100ZELKO\",\"fs\":[{\"us\":\"0\"},{\"us\":\"0\"}]}"},
      {"fields=hc", 0, "{\"d\":\"100ZELKO\",\"fs\":[{\"hc\":\"1\"},{\"hc\":\"0\"}]}"},
      {"fields=eis", 0, ""},
      {"fields=,", 0, ""},
      {"fields=hi,dur,ls,cl", 0,
       "{\"d\":\"100ZELKO\",\"fs\":[{\"ls\":\"5\",\"cl\":\"0\",\"dur\":\"1\",\"hc\":\"1\",\"hi\":[500]},{"
       "\"hc\":\"0\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    db_.listQueries.clear();
    EXPECT_EQ(frame(200) + "{\"id\":\"4711\",\"media\":[" + c.media + "]}\r\n", mediaList(c.query));
    // Checks the first request of this case; at() throws if none was sent.
    EXPECT_EQ(c.sent, db_.listQueries.at(0));
  }
  // NULs at the end of a value cut nothing.
  db_.listQueries.clear();
  EXPECT_EQ(
      frame(200) +
          "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"hc\":\"1\"},{\"hc\":\"0\"}]}]}\r\n",
      mediaList("fields=hc%00"));
  // A value ends at its first NUL: the rest of it is not read.
  EXPECT_EQ(mediaList("fields=n"), mediaList("fields=n%00,hc"));
  EXPECT_EQ(mediaList("f=video"), mediaList("f=video%00x"));
  // Unknown field names come back, escaped.
  EXPECT_EQ(frame(200) +
                "{\"id\":\"4711\",\"unsupported_fields\":\"x\\\"y\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{"
                "\"n\":\"ZELK0001.MP4\"},{\"n\":\"ZELK0002.JPG\"}]}]}\r\n",
            mediaList("fields=n,x%22y"));
  struct Bad {
    const char* query;
    int status;
  };
  // A filter that is repeated or empty gives 400, an unknown one 501. folder and files are valid
  // only together, and a folder name longer than eight characters is refused.
  for (const Bad& b :
       {Bad{"f=photos&f=video", 400}, Bad{"f=", 400}, Bad{"f=nope", 501}, Bad{"folder=100ZELKO", 400},
        Bad{"files=a", 400}, Bad{"folder=100ZELKO99&files=a", 400}}) {
    SCOPED_TRACE(b.query);
    EXPECT_EQ(frame(b.status), mediaList(b.query));
    EXPECT_EQ(-1, result_);
  }
}

// 25 photos need three requests, at 0, 10 and 20. The directory must be opened once only, so its
// object list has to stay open across page borders.
TEST_F(MdbAnswers, MediaListPagesTenAtATime) {
  for (int i = 1; i <= 25; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "ZELK%04d.JPG", i);
    db_.entries.push_back(rec::content(photo(name)));
  }
  const std::string out = mediaList("fields=n");
  EXPECT_EQ((std::vector<uint32_t>{0, 10, 20}), db_.listStarts);
  EXPECT_EQ(1u, qvtest::Count(out, "{\"d\":"));
  EXPECT_EQ(25u, qvtest::Count(out, "{\"n\":"));
  EXPECT_NE(std::string::npos, out.find("{\"n\":\"ZELK0025.JPG\"}]}]}"));
}

// Builds the expected objects for a run of numbers, with commas only between them; it returns an
// empty string when from is above to.
std::string names(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s{\"n\":\"ZELK%04d.JPG\"}", i > from ? "," : "", i);
    out += name;
  }
  return out;
}

// Appends to the list and starts numbering at 1 on each call.
void photos(TestDb* db, int count, const char* dir = "100ZELKO") {
  for (int i = 1; i <= count; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "ZELK%04d.JPG", i);
    db->entries.push_back(rec::content(photo(name, dir)));
  }
}

TEST_F(MdbAnswers, MediaListRestartsAfterAFailedPage) {
  photos(&db_, 12);
  // Status 5 on the second page: everything starts again from index 0.
  db_.listStatus = [](int call) { return call == 2 ? 5u : 0u; };
  std::string out = mediaList("fields=n");
  EXPECT_EQ(
      frame(200) + "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[" + names(1, 12) + "]}]}\r\n",
      out);
  EXPECT_EQ((std::vector<uint32_t>{0, 10, 0, 10}), db_.listStarts);
  EXPECT_EQ(1u, fakeipc::pauses());

  // More than ten failures in one answer: 500 and no media.
  db_.listStatus = [](int) { return 6u; };
  // Clears the record so that the check below counts this answer's requests alone: ten failures
  // are tolerated and the eleventh ends it.
  db_.listStarts.clear();
  EXPECT_EQ(frame(500) + "{\"id\":\"4711\",\"media\":[]}\r\n", mediaList("fields=n"));
  EXPECT_EQ(11u, db_.listStarts.size());
}

TEST_F(MdbAnswers, MediaListPagesAsTheDatabaseCountsThem) {
  // A database that reports 3 entries but returns 5: three objects.
  photos(&db_, 5);
  // The reported total of 3 wins over the five entries in the page.
  db_.totalOverride = 3;
  EXPECT_EQ(
      frame(200) + "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[" + names(1, 3) + "]}]}\r\n",
      mediaList("fields=n"));
  // A raw photo inside a page writes nothing and still counts.
  db_ = TestDb();
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  photos(&db_, 12);
  rec::Content raw = photo("ZELK0005.JPG");
  raw.type = 11;
  // Index 4 holds ZELK0005.JPG. The page has nine objects to write, but the next request must
  // still start at 10; counting objects instead of entries would ask for 9 again.
  db_.entries[4] = rec::content(raw);
  EXPECT_EQ(frame(200) + "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[" + names(1, 4) + "," +
                names(6, 12).substr(0) + "]}]}\r\n",
            mediaList("fields=n"));
  EXPECT_EQ((std::vector<uint32_t>{0, 10}), db_.listStarts);
}

TEST_F(MdbAnswers, MediaListMissingBurstMembers) {
  rec::Content burst = photo("Z0070004.JPG");
  burst.type = 5;
  // Three numbers, 5, 7 and 8, are absent from the bitmap, but the group record says two are
  // missing. The list of missing members ends after that count, so 8 is not shown.
  db_.entries = {rec::cat({rec::content(burst), rec::group(7, 4, 12, 2, 90),
                           rec::bitmap(4, 12, [](uint32_t n) { return n != 5 && n != 7 && n != 8; })})};
  EXPECT_EQ(frame(200) +
                "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"g\":\"7\",\"b\":\"4\",\"l\":"
                "\"12\",\"t\":\"b\",\"m\":[\"5\",\"7\"]}]}]}\r\n",
            mediaList("fields=g"));
}

// This form sends one request per name, command 7. A file the database does not know is still
// listed, with "DNE" in place of its ZUMI.
TEST_F(MdbAnswers, ZumiForm) {
  rec::Content known = photo("ZELK0001.JPG");
  db_.files["ZELK0001.JPG"][7] =
      rec::cat({rec::header(7, 0, 1), rec::content(known), rec::zumi(0x10), rec::zumi(0x20)});
  EXPECT_EQ(frame(200) +
                "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0001.JPG\",\"zumi\":"
                "\"101112131415161718191a1b1c1d1e1f\"},{\"n\":\"ZELK0002.MP4\",\"DNE\":\"1\"}]}]}\r\n",
            mediaList("f=zumi&folder=100ZELKO&files=ZELK0001.JPG,ZELK0002.MP4"));
  EXPECT_EQ(0, result_);
  // An empty name between two commas is asked for like any other.
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  EXPECT_EQ(
      frame(200) +
          "{\"id\":\"4711\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0001.JPG\",\"zumi\":"
          "\"101112131415161718191a1b1c1d1e1f\"},{\"n\":\"\",\"DNE\":\"1\"},{\"n\":\"ZELK0001.JPG\",\"zumi\":"
          "\"101112131415161718191a1b1c1d1e1f\"}]}]}\r\n",
      mediaList("f=zumi&folder=100ZELKO&files=ZELK0001.JPG,,ZELK0001.JPG"));
  // One request for each of the three names, the empty one and the repeated one included.
  EXPECT_EQ(3u, fakeipc::state().requests.size());
  struct Bad {
    const char* query;
    int status;
  };
  // "&folder=" must come right after "f=zumi".
  EXPECT_EQ(frame(400) + "{\"id\":\"4711\",\"media\":[]}\r\n",
            mediaList("f=zumi&files=ZELK0001.JPG&folder=100ZELKO"));
  // Parameter errors of the list form come first: no body.
  for (const Bad& b : {Bad{"f=zumi&folder=100ZELKO", 400}, Bad{"f=zumi&folder=100ZELKO99&files=a", 400}}) {
    SCOPED_TRACE(b.query);
    EXPECT_EQ(frame(b.status), mediaList(b.query));
  }
}

// Each row gives the start index of every expected request and the number of objects written in
// all.
TEST_F(MdbAnswers, PagedListRequests) {
  struct Case {
    const char* name;
    int total;
    int pages;
    int size;
    uint32_t start;
    std::vector<uint32_t> starts;
    int objects;
  };
  // In the second row, page one reads indices 2 to 5 and page two only 6, which makes five
  // objects; the end of the list is reached, so the third page is not requested. An empty database
  // still costs one request.
  const Case cases[] = {
      {"two pages of three", 10, 2, 3, 0, {0, 3}, 6},
      {"to the end of the list", 7, 3, 4, 2, {2, 6}, 5},
      {"an empty database", 0, 3, 4, 0, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_ = TestDb();
    fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
    photos(&db_, c.total);
    const std::string out = paged(c.pages, c.size, c.start, 0, 0);
    EXPECT_EQ(0, result_);
    EXPECT_EQ(c.starts, db_.listStarts);
    EXPECT_EQ(static_cast<size_t>(c.objects), qvtest::Count(out, "{\"n\":"));
    // The directory appears once across all pages, and not at all when there is nothing to list.
    EXPECT_EQ(c.objects > 0 ? 1u : 0u, qvtest::Count(out, "{\"d\":"));
  }
  // Runs against the empty database left by the last row.
  EXPECT_EQ(frame(200) + "{\"id\":\"4711\",\"media\":[]}\r\n", paged(3, 4, 0, 0, 0));
}

TEST_F(MdbAnswers, PagedListRetries) {
  photos(&db_, 7);
  // A status on the second request starts again at index 0, and the
  // failed request counts as one of the pages.
  db_.listStatus = [](int call) { return call == 2 ? 6u : 0u; };
  std::string out = paged(4, 3, 2, 0, 0);
  EXPECT_EQ((std::vector<uint32_t>{2, 5, 0, 3}), db_.listStarts);
  EXPECT_EQ(6u, qvtest::Count(out, "{\"n\":"));
  // A failed send starts again at the start index.
  db_ = TestDb();
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  photos(&db_, 7);
  // The failed send never reaches serve and so leaves no start index. Two requests follow, at 2
  // and 5, and give three and two objects.
  fakeipc::state().sendFailures = 1;
  out = paged(3, 3, 2, 0, 0);
  EXPECT_EQ((std::vector<uint32_t>{2, 5}), db_.listStarts);
  EXPECT_EQ(5u, qvtest::Count(out, "{\"n\":"));
}

TEST_F(MdbAnswers, PagedListReadsEntriesByTheEchoedOptions) {
  // Asked without ZUMIs, the database answers with them: the entries are
  // read by the options the reply echoes, in one request.
  rec::Content first = photo("ZELK0001.JPG");
  rec::Content second = photo("ZELK0002.JPG");
  // Each entry is followed by 16 ZUMI bytes. Read by the options that were asked for, the second
  // entry would be looked for 16 bytes too early, inside the first ZUMI.
  db_.entries = {rec::cat({rec::content(first), rec::zumi(0)}),
                 rec::cat({rec::content(second), rec::zumi(0x20)})};
  db_.echoOptions = DB_LIST_INCLUDE_ZUMI;
  const std::string out = paged(2, 10, 0, 0, 0);
  EXPECT_EQ(0, result_);
  // Two pages are allowed, but the reported total of 2 is reached with the first.
  EXPECT_EQ(1, db_.listCalls);
  EXPECT_EQ(2u, qvtest::Count(out, "{\"n\":"));
  EXPECT_NE(std::string::npos, out.find("\"n\":\"ZELK0002.JPG\""));
  EXPECT_NE(std::string::npos, out.find("\"tr\":\"0\",\"zumi\":\"000102030405060708090a0b0c0d0e0f\",\"hc\""));
  EXPECT_NE(std::string::npos, out.find("\"zumi\":\"202122232425262728292a2b2c2d2e2f\""));
}

TEST_F(MdbAnswers, PagedListZumisAndGroupKeymarks) {
  rec::Content withZumi = photo("ZELK0001.JPG");
  rec::Content noZumi = photo("ZELK0002.JPG");
  db_.entries = {rec::cat({rec::content(withZumi), rec::zumi(0)}),
                 rec::cat({rec::content(noZumi), Bytes(16, 0xFF)})};
  const std::string out = paged(1, 10, 0, 4, 0);
  EXPECT_NE(std::string::npos, out.find("\"tr\":\"0\",\"zumi\":\"000102030405060708090a0b0c0d0e0f\",\"hc\""));
  EXPECT_NE(std::string::npos, out.find("\"tr\":\"0\",\"DNE\":\"1\",\"hc\""));

  db_ = TestDb();
  fakeipc::reset([this](const Bytes& req) { return db_.serve(req); });
  rec::Content burst = photo("Z0070001.JPG");
  burst.type = 5;
  burst.highlights = 2;
  // The content record counts two Keymarks while the bitmap singles out one member, 5. "ghc"
  // repeats the count from the record and "ghi" lists the members from the bitmap, so the two
  // numbers need not agree.
  db_.entries = {rec::cat({rec::content(burst), rec::group(7, 1, 10, 0, 90),
                           rec::bitmap(1, 10, [](uint32_t n) { return n != 5; })})};
  EXPECT_NE(std::string::npos, paged(1, 10, 0, 0, 0).find(",\"ghc\":\"2\",\"ghi\":[\"5\"],\"s\":\"90\"}"));
}

}  // namespace
