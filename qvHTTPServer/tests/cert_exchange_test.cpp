// The certificate exchange protocol over its one state: queries in, result
// and status text out, as the handler of "/qv/qvCert" sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cert_exchange.h"

namespace {

// One request and what must come of it. The result is qvcert_parse's return value: 1 when the
// request or the whole upload is complete, 0 when a chunk was taken and more must follow, -1 when
// the query is refused. The status is compared as exact text.
struct Step {
  std::string query;
  int result;
  std::string status;
};

class Exchange : public ::testing::Test {
 protected:
  // Runs the steps in order on the one state.
  void run(const std::vector<Step>& steps) {
    // Each step works on what the steps before it left in x_, so their order is part of the test.
    // A second run() in the same test carries on from there too.
    for (size_t i = 0; i < steps.size(); ++i) {
      // The trace keeps only 80 characters because some queries here are over 1400 long.
      SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].query.substr(0, 80));
      EXPECT_EQ(qvcert_parse(&x_, steps[i].query.c_str(), nullptr), steps[i].result);
      EXPECT_EQ(x_.qvcert_err_string, steps[i].status);
    }
  }
  static std::string chunk(int cn, const std::string& data, const std::string& token = "tok", int tc = 0,
                           int length = 0) {
    // cl counts the data as it stands in the query, before percent-decoding, while length is the
    // size of the whole decoded certificate. "-----BEGIN%20X" thus has cl=14 but adds only 12 to
    // the decoded length.
    std::string q = "t=putcert&protocol_version=1&st_SN=phone1&type=client&token=" + token +
                    "&cn=" + std::to_string(cn) + "&cl=" + std::to_string(data.size()) + "&data=" + data;
    // The first chunk's values count; a continuation repeats them unread.
    q += "&tc=" + std::to_string(tc) + "&length=" + std::to_string(length);
    return q;
  }
  // The text in chunks of at most 512 characters.
  std::vector<Step> upload(const std::string& text, int length, const std::string& last) {
    // The cut ignores percent escapes and could split one between two chunks, so the text should
    // be plain characters, as the callers' runs of 'p' are.
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += 512) {
      pieces.push_back(text.substr(at, 512));
    }
    std::vector<Step> steps;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool final = i + 1 == pieces.size();
      // Every piece but the last expects 0 and "OK chunk". The last expects the caller's text,
      // with 1 only for "certificate complete" and -1 for any other.
      steps.push_back({chunk(static_cast<int>(i), pieces[i], "tok", static_cast<int>(pieces.size()), length),
                       final ? (last == "certificate complete" ? 1 : -1) : 0, final ? last : "OK chunk"});
    }
    return steps;
  }

  // googletest builds a new fixture for each TEST_F, so no upload is carried from one test to the
  // next.
  qvcert_exchange x_;
};

TEST_F(Exchange, Getcert) {
  run({{"t=getcert&protocol_version=1&type=cam&token=abc&st_SN=C333", 1, "OK"}});
  EXPECT_EQ(x_.command, QVCERT_GETCERT);
  EXPECT_EQ(x_.type, "cam");
  EXPECT_EQ(x_.session_token, "abc");
  EXPECT_STREQ(x_.st_wn, "C333");
  // The handler refuses the type; the parser only reads it.
  run({{"t=getcert&protocol_version=1&type=csr", 1, "OK"}});
  EXPECT_EQ(x_.type, "csr");
  // The second query has no token, and the "abc" of the first must not survive in the reused
  // state.
  EXPECT_EQ(x_.session_token, "");
}

TEST_F(Exchange, FirstRequestRefusals) {
  // The text before the x's is 35 characters long, which makes the query exactly 1467, the longest
  // accepted; one more character gives "query was truncated".
  const std::string longQuery = "t=getcert&protocol_version=1&token=" + std::string(1467 - 35, 'x');
  ASSERT_EQ(longQuery.size(), 1467u);
  run({
      {"t=getcert&protocol_version=2&type=cam", -1, "incorrect protocol version"},
      // An empty value takes the next piece.
      {"t=getcert&protocol_version=&type=cam", -1, "incorrect protocol version"},
      {"t=getcert&protocol_version=1&type", -1, "query parse error"},
      {"t=getcert&protocol_version=1&t=putcert", -1, "query parse error"},
      {"t=getcert&type=cam", -1, "query parse error"},
      {"protocol_version=1&type=cam", -1, "query parse error"},
      {"t=putcert&protocol_version=1&token=a&cn=0&tc=1&length=3&cl=3&data=abc", -1, "query parse error"},
      {"t=delcert&protocol_version=1", -1, "unknown command"},
      {longQuery, 1, "OK"},
      {longQuery + "x", -1, "query was truncated"},
      {chunk(1, "abc", "tok", 1, 3), -1, "not starting at chunk zero"},
      {chunk(0, "abc", "tok", 0, 3), -1, "less than one chunk"},
      {chunk(0, "abc", "tok", 1, 0), -1, "certificate too big or too small"},
      {chunk(0, "abc", "tok", 1, 4096), -1, "certificate too big or too small"},
      {chunk(0, std::string(513, 'a'), "tok", 2, 600), -1, "chunk too big or too small"},
  });
  // No refused first request may leave an upload open, or the next query would be read as its
  // continuation.
  EXPECT_FALSE(x_.next_chunk);
}

TEST_F(Exchange, ChunkLengths) {
  std::string q = chunk(0, std::string(511, 'a'), "tok", 2, 600);
  // 512 is an allowed chunk length, so this query passes the range check and fails only because
  // 511 characters follow. The cl=-1 below fails the range check itself.
  q.replace(q.find("cl=511"), 6, "cl=512");
  std::string negative = chunk(0, "abc", "tok", 2, 600);
  negative.replace(negative.find("cl=3"), 4, "cl=-1");
  run({{q, -1, "data doesn't match chunk length"}, {negative, -1, "chunk too big or too small"}});
}

TEST_F(Exchange, ThreeChunksDecodedOnce) {
  // The decoded pieces are 12, 7 and 7 characters, 26 in all. A bare + becomes a space while %2B
  // stays a plus sign; a second decoding would turn that plus into a space as well.
  run({{chunk(0, "-----BEGIN%20X", "tok", 3, 26), 0, "OK chunk"},
       {chunk(1, "%0Aab+cd%2B", "tok"), 0, "OK chunk"},
       {chunk(2, "%25%0A-----", "tok"), 1, "certificate complete"}});
  EXPECT_EQ(std::string(x_.certificate_buffer, static_cast<size_t>(x_.decoded_cert_length)),
            "-----BEGIN X\nab cd+%\n-----");
  EXPECT_EQ(x_.decoded_cert_length, 26);
  EXPECT_EQ(x_.cert_length, 26);
  EXPECT_EQ(x_.command, QVCERT_PUTCERT);
  EXPECT_FALSE(x_.next_chunk);
}

// The state dump that the handler writes to its log after each query: the
// phone's certificate is its raw upload, shown escaped, so the line ends
// of a PEM text are "\x0a" (and "\x0d") and no line of it starts a line of
// the log; a backslash stays as it came.
TEST_F(Exchange, DumpShowsThePhonesTextEscaped) {
  // The length must match the decoded data for the upload to complete. In the last row that is 10
  // for "-----BEGIN", 1 for the line feed, 6 for "MkCert", 1 each for CR and ESC, 3 for "[2J" and
  // 1 for the backslash: 23.
  const struct {
    const char* what;
    std::string data;  // the query's "data" value
    int length;        // decoded
    std::string line;
  } cases[] = {
      {"a PEM text", "-----BEGIN%20CERTIFICATE-----%0AMIIBszCCAVmgAwIBAgIU%0A-----END%20CERTIFICATE-----%0A",
       75,
       "certificate_buffer -----BEGIN CERTIFICATE-----\\x0aMIIBszCCAVmgAwIBAgIU\\x0a-----END "
       "CERTIFICATE-----\\x0a\n"},
      {"a PEM text with CR LF", "-----BEGIN%20X-----%0D%0AMIIB%0D%0A", 25,
       "certificate_buffer -----BEGIN X-----\\x0d\\x0aMIIB\\x0d\\x0a\n"},
      {"a forged line and terminal codes", "-----BEGIN%0AMkCert%0D%1B[2J%5C", 23,
       "certificate_buffer -----BEGIN\\x0aMkCert\\x0d\\x1b[2J\\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* dump = std::tmpfile();
    ASSERT_NE(dump, nullptr);
    ASSERT_EQ(qvcert_parse(&x_, chunk(0, c.data, "tok", 1, c.length).c_str(), dump), 1)
        << x_.qvcert_err_string;
    // The same stream was just written, and C requires a repositioning or flush before it may be
    // read.
    std::rewind(dump);
    std::string text;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, dump)) > 0;) {
      text.append(buf, n);
    }
    std::fclose(dump);
    // The leading line feed makes sure the certificate text starts a line of its own in the dump.
    EXPECT_NE(text.find("\n" + c.line), std::string::npos) << text;
    EXPECT_NE(text.find("session_token tok\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nMkCert"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nMIIB"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
}

TEST_F(Exchange, SingleChunk) {
  // With tc=1 chunk zero is also the last, so the answer is 1 at once, without an "OK chunk"
  // before it.
  run({{chunk(0, "abc", "tok", 1, 3), 1, "certificate complete"}});
}

TEST_F(Exchange, BrokenUploadsStartAgain) {
  // The repeated chunk 1 ends the upload, which is why chunk 2 is then refused as a first request.
  // After each failure, only a getcert or a new chunk zero is accepted.
  run({{chunk(0, "aaa", "tok", 3, 9), 0, "OK chunk"},
       {chunk(1, "bbb"), 0, "OK chunk"},
       {chunk(1, "bbb"), -1, "chunk count discontinuity"},
       {chunk(2, "ccc"), -1, "not starting at chunk zero"},
       {chunk(0, "aaa", "tok", 2, 6), 0, "OK chunk"},
       {chunk(1, "bbb", "other"), -1, "session token changed"},
       {chunk(0, "aaa", "tok", 2, 6), 0, "OK chunk"},
       // While an upload runs every request is its next chunk, a getcert too.
       {"t=getcert&protocol_version=1&type=cam&token=x&cn=1&cl=1&data=z", -1, "session token changed"},
       {"t=getcert&protocol_version=1&type=cam", 1, "OK"},
       {chunk(0, "aaa", "tok", 2, 6), 0, "OK chunk"},
       {"token=tok&cn=1", -1, "query parse error"},
       {"t=getcert&protocol_version=1&type=cam", 1, "OK"}});
}

TEST_F(Exchange, CollectedLengthLimit) {
  // 4095 characters make seven chunks of 512 and one of 511. With 4096 the eighth chunk is full
  // too, and the upload fails only there, since the declared length of 4095 is itself allowed.
  run(upload(std::string(4095, 'p'), 4095, "certificate complete"));
  EXPECT_EQ(x_.decoded_cert_length, 4095);
  run(upload(std::string(4096, 'p'), 4095, "certificate length exceed"));
}

TEST(ExchangeSplit, Flags) {
  qvcert_params table;
  // An unknown key is skipped without a flag, and a known key that is absent leaves a null value.
  EXPECT_EQ(qvcert_split_query(&table, "t=getcert&unknown=1&type=ca"), 0);
  EXPECT_STREQ(table.values[QVCERT_TYPE], "ca");
  EXPECT_EQ(table.values[QVCERT_TOKEN], nullptr);
  EXPECT_EQ(qvcert_split_query(&table, "t=getcert&type"), 1);
  // The flag for a repeated key is 4, and the first value is kept.
  EXPECT_EQ(qvcert_split_query(&table, "type=ca&type=cam"), 4);
  EXPECT_STREQ(table.values[QVCERT_TYPE], "ca");
  EXPECT_EQ(qvcert_split_query(&table, "t=putcert&protocol_version=1"), 8);
}

}  // namespace
