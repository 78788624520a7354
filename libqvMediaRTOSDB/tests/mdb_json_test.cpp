// What the JSON answers share: the field selection, the status parameter,
// the escaping of outside text, the text buffers and the record writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvLog.h"
#include "qvMediaDBJson.h"
#include "qvMediaDBOutput.h"
#include "qvtest/mdb_records.h"

namespace {

// Throws the output away: the tests read the text buffers inside the output object, so nothing has
// to reach a sink.
void noWrite(void*, const char*, size_t) {}

// Ties the constructor and destructor calls of the output object to a scope. A fresh one per case
// keeps text from an earlier case out of the comparison. A failed construction is only recorded by
// EXPECT_EQ, so the test body still runs after it.
class Output {
 public:
  Output() { EXPECT_EQ(0, qvMediaDBOutputCtor(&out_, mdb::Sink{noWrite, nullptr})); }
  ~Output() { qvMediaDBOutputDtor(&out_); }
  qvMediaDBOutput* get() { return &out_; }
  // Built from the stored length instead of the terminator, so a wrong entryLen shows up as a
  // mismatch.
  std::string entry() const { return std::string(out_.entry, out_.entryLen); }

 private:
  qvMediaDBOutput out_;
};

// Zeroing first makes unsupported read as "" and newUploadStatus as 0, which the tables rely on
// when a parser must leave them alone. The default mask has every bit set, so an unchanged
// 0xFFFFFFFF means no selection was applied.
qvMediaDBQuerySettings fresh(uint32_t mask = 0xFFFFFFFF, uint32_t filter = 0) {
  qvMediaDBQuerySettings s;
  std::memset(&s, 0, sizeof s);
  s.whitelistMask = mask;
  s.filter = filter;
  return s;
}

// The library's log threshold is the shared one: levels 0 to 6 are taken,
// 7 and above leave it as it was.
TEST(MdbJson, LogLevel) {
  // The threshold is global to the process, so it is put back at the end. EXPECT_EQ does not leave
  // the function on failure, so the restore is still reached.
  const uint32_t saved = g_logLevel;
  qvMediaDBSetLogLevel(UTIL_LOG_TRACE);
  EXPECT_EQ(static_cast<uint32_t>(UTIL_LOG_TRACE), g_logLevel);
  qvMediaDBSetLogLevel(UTIL_LOG_OFF);
  EXPECT_EQ(static_cast<uint32_t>(UTIL_LOG_OFF), g_logLevel);
  qvMediaDBSetLogLevel(7);
  EXPECT_EQ(static_cast<uint32_t>(UTIL_LOG_OFF), g_logLevel);
  g_logLevel = saved;
}

TEST(MdbJson, FieldSelection) {
  struct Case {
    const char* query;
    int status;
    uint32_t mask;
    const char* unsupported;
  };
  // Each accepted name ORs its bits into the mask: n is 0x1 and s is 0x8, so "n,foo,s" gives 0x9
  // and foo lands in unsupported. The key matches in either case, the names do not: N is unknown.
  // A lone comma selects nothing, while an empty value is an error that keeps the full mask. On a
  // repeated key the first value has already been applied when the 400 comes back. Too many
  // unknown names give 500 and change neither mask nor list.
  const Case cases[] = {
      {"fields=n,foo,s", 200, 0x9, "foo"},
      {"fields=%22n,s%22", 200, 0x9, ""},
      {"fields=,", 200, 0, ""},
      {"fields=,,n,,", 200, 0x1, ""},
      {"fields=hi", 200, 0xC0, ""},
      {"fields=N", 200, 0, "N"},
      {"fields=legacy", 200, 0x11B, ""},
      {"fields=g", 200, 0x100, ""},
      {"fields=ghi,zumi,pzumi,DNE", 200, 0xF00, ""},
      {"fields=us,eis,wdr,pta,ao,raw,tr,mp,dur", 200, 0x1FF000, ""},
      {"fields=n&fields=s", 400, 0x1, ""},
      {"fields=", 400, 0xFFFFFFFF, ""},
      {"f=photos", 200, 0xFFFFFFFF, ""},
      {"FIELDS=mod", 200, 0x2, ""},
      {"xfields=mod", 200, 0xFFFFFFFF, ""},
      // 30 unknown names of 4 characters: 149 characters with their commas.
      {"fields=aaaa,bbbb,cccc,dddd,eeee,ffff,gggg,hhhh,iiii,jjjj,kkkk,llll,mmmm,nnnn,oooo,pppp,qqqq,rrrr,"
       "ssss,"
       "tttt,uuuu,vvvv,wwww,xxxx,yyyy,zzzz,abcd,bcde,cdef,defg",
       500, 0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    qvMediaDBQuerySettings s = fresh();
    EXPECT_EQ(c.status, parseQueryFields(c.query, std::strlen(c.query), &s));
    EXPECT_EQ(c.mask, s.whitelistMask);
    EXPECT_STREQ(c.unsupported, s.unsupported);
  }
  // A value longer than the 1024-byte buffer.
  std::string longValue = "fields=" + std::string(1100, 'n');
  qvMediaDBQuerySettings s = fresh();
  // An overlong value counts as a bad request, unlike the 500 for an overflowing list of unknown
  // names.
  EXPECT_EQ(400, parseQueryFields(longValue.c_str(), longValue.size(), &s));
}

TEST(MdbJson, StatusParameter) {
  struct Case {
    const char* query;
    uint32_t filter;
    int status;
    uint32_t newFilter;
    uint32_t value;
  };
  // Only the upload filters read the parameter, and a good value moves them to their _SET form;
  // under eDBFILTER_T_GET_DUR even "abc" is ignored with 200. 4294967295 is the largest 32-bit
  // value, and one more is refused instead of wrapping to 0. With "status=1&status=2" the first
  // value is already stored when the second causes the 400, so settings are not rolled back on
  // failure.
  const Case cases[] = {
      {"p=a/b", eDBFILTER_T_UPLOAD, 200, eDBFILTER_T_UPLOAD, 0},
      {"status=4", eDBFILTER_T_UPLOAD, 200, eDBFILTER_T_UPLOAD_SET, 4},
      {"status=4", eDBFILTER_UPLOAD, 200, eDBFILTER_UPLOAD_SET, 4},
      {"status=31", eDBFILTER_T_UPLOAD, 200, eDBFILTER_T_UPLOAD_SET, 31},
      {"status=32", eDBFILTER_T_UPLOAD, 200, eDBFILTER_T_UPLOAD_SET, 32},
      {"status=32", eDBFILTER_UPLOAD, 200, eDBFILTER_UPLOAD_SET, 32},
      {"status=4294967295", eDBFILTER_T_UPLOAD, 200, eDBFILTER_T_UPLOAD_SET, 4294967295u},
      {"status=4294967296", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD, 0},
      {"status=abc", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD, 0},
      {"status=4x", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD, 0},
      {"status=-1", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD, 0},
      {"status=", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD, 0},
      {"status=", eDBFILTER_T_GET_DUR, 200, eDBFILTER_T_GET_DUR, 0},
      {"status=abc", eDBFILTER_T_GET_DUR, 200, eDBFILTER_T_GET_DUR, 0},
      {"status=1&status=2", eDBFILTER_T_UPLOAD, 400, eDBFILTER_T_UPLOAD_SET, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    qvMediaDBQuerySettings s = fresh(0, c.filter);
    EXPECT_EQ(c.status, parseQueryStatus(c.query, std::strlen(c.query), &s));
    EXPECT_EQ(c.newFilter, s.filter);
    EXPECT_EQ(c.value, s.newUploadStatus);
  }
  std::string longValue = "status=" + std::string(80, '1');
  qvMediaDBQuerySettings s = fresh(0, eDBFILTER_T_UPLOAD);
  EXPECT_EQ(400, parseQueryStatus(longValue.c_str(), longValue.size(), &s));
}

TEST(MdbJson, TypeSelection) {
  struct Case {
    uint32_t options;
    const char* selected;  // one character per type -1..12
  };
  // Position i in the string stands for type i - 1. 0x100 takes types 0 to 3, 0x200 takes 4 to 6
  // and 8 to 10, 0x400 takes 7, and 0x800 adds none. Options of 0 mean no restriction and give the
  // same result as all four bits: types 0 to 10.
  const Case cases[] = {
      {0, "-YYYYYYYYYYY--"},     {0x100, "-YYYY---------"}, {0x200, "-----YYY-YYY--"},
      {0x400, "--------Y-----"}, {0x800, "--------------"}, {0xF00, "-YYYYYYYYYYY--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string got;
    // Runs past both ends of the selectable range, so -1, 11 and 12 show that outside types are
    // refused.
    for (int t = -1; t <= 12; ++t) {
      got += qvMediaDBTypeSelected(t, c.options) ? 'Y' : '-';
    }
    EXPECT_EQ(c.selected, got);
  }
}

TEST(MdbJson, EscapingOfOutsideText) {
  struct Case {
    const char* in;
    size_t max;
    const char* out;
  };
  const Case cases[] = {
      {"ZELK0001.JPG", 12, "ZELK0001.JPG"},
      {"ZELK0001.JPGxyz", 12, "ZELK0001.JPG"},
      {"A\"B\\C", 12, "A\\\"B\\\\C"},
      {"tab\there\n", 12, "tab\\u0009here\\u000a"},
      {"\x7f", 12, "\\u007f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char out[128];
    mdb::jsonEscape(out, sizeof out, c.in, c.max);
    EXPECT_STREQ(c.out, out);
  }
  // A small buffer holds whole escapes only.
  char small[4];
  // The result is the length without the terminator: a, backslash and quote make 3, and the
  // terminator fills the fourth byte.
  EXPECT_EQ(3u, mdb::jsonEscape(small, sizeof small, "a\"b", 12));
  EXPECT_STREQ("a\\\"", small);
  char tiny[3];
  // Two characters fit here, but after the a the escape needs two more. A lone backslash would
  // escape whatever follows it in the JSON.
  EXPECT_EQ(1u, mdb::jsonEscape(tiny, sizeof tiny, "a\"b", 12));
  EXPECT_STREQ("a", tiny);
}

TEST(MdbJson, TextBuffersNeverOverflow) {
  Output out;
  const std::string piece(1000, 'x');
  EXPECT_EQ(200, mdb::append(out.get(), mdb::Text::kEntry, "%s", piece.c_str()));
  EXPECT_EQ(500, mdb::append(out.get(), mdb::Text::kEntry, "%s", piece.c_str()));
  EXPECT_EQ("", out.entry()) << "an overflow starts the text over";
  // Succeeds only because the failed append emptied the text. 1535 characters plus the terminator
  // fill the buffer, so one more character fails.
  EXPECT_EQ(200, mdb::append(out.get(), mdb::Text::kEntry, "%s", std::string(1535, 'y').c_str()));
  EXPECT_EQ(500, mdb::append(out.get(), mdb::Text::kEntry, "z"));
  for (int i = 0; i < 65; ++i) {
    // The results are ignored on purpose; what counts is that the length stays below the buffer
    // size and agrees with the terminator after 65,000 characters were offered.
    mdb::append(out.get(), mdb::Text::kDirectory, "%s", piece.c_str());
  }
  EXPECT_LT(out.get()->directoryLen, mdb::kDirectoryBufferSize);
  EXPECT_EQ(out.get()->directoryLen, std::strlen(out.get()->directory));
}

TEST(MdbJson, ContentWriterKeysAndAudio) {
  rec::Content c;
  c.file = "ZELK\"001.JPG";
  c.highlights = 2;
  c.uploadStatus = 3;
  // 2^40 does not fit in 32 bits, so a truncated size would not print as 1099511627776.
  c.size = 1ull << 40;
  struct Case {
    uint32_t properties;
    uint32_t mask;
    const char* text;
  };
  // The audio word depends on a combination of bits: 0x20 alone is stereo, but 0x20 with 0x40 is
  // wind. Keys come out in the writer's own order, and the first one has no comma before it.
  const Case cases[] = {
      {0, QVMDB_FIELD_N | QVMDB_FIELD_S, "\"n\":\"ZELK\\\"001.JPG\",\"s\":\"1099511627776\""},
      {0x60, QVMDB_FIELD_AO, "\"ao\":\"wind\""},
      {0x20, QVMDB_FIELD_AO, "\"ao\":\"stereo\""},
      {0xC0, QVMDB_FIELD_AO, "\"ao\":\"auto\""},
      {0x00, QVMDB_FIELD_AO, "\"ao\":\"off\""},
      {0x0F02, QVMDB_FIELD_EIS | QVMDB_FIELD_WDR | QVMDB_FIELD_RAW | QVMDB_FIELD_TR | QVMDB_FIELD_MP,
       "\"eis\":\"1\",\"wdr\":\"1\",\"raw\":\"1\",\"tr\":\"1\",\"mp\":\"1\""},
      {0x08, QVMDB_FIELD_PTA | QVMDB_FIELD_HC | QVMDB_FIELD_US, "\"hc\":\"2\",\"us\":\"3\",\"pta\":\"1\""},
      {0, QVMDB_FIELD_MOD | QVMDB_FIELD_CRE, "\"mod\":\"1500000100\",\"cre\":\"1500000000\""},
      {0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    c.properties = k.properties;
    rec::Bytes b = rec::content(c);
    db_content_info ci;
    dbDecodeContentInfo(b.data(), &ci);
    Output out;
    EXPECT_EQ(200, formatContentInfo(out.get(), k.mask, &ci));
    EXPECT_EQ(k.text, out.entry());
  }
  Output out;
  // A null record writes nothing, even with all fields selected, and is not an error.
  EXPECT_EQ(200, formatContentInfo(out.get(), 0xFFFFFFFF, nullptr));
  EXPECT_EQ("", out.entry());
}

TEST(MdbJson, VideoWriterKeys) {
  struct Case {
    uint32_t lrv;
    uint32_t durationMs;
    std::vector<uint32_t> times;
    uint32_t mask;
    const char* text;
  };
  // Durations round to the nearest second: 1499 gives 1 and 1500 gives 2. The largest value guards
  // the rounding, since adding 500 in 32 bits would wrap and print 0. An lrv of 0 is written as
  // -1. The times in hi are bare numbers, while the other values are quoted.
  const Case cases[] = {
      {0, 1499, {}, QVMDB_FIELD_LS | QVMDB_FIELD_DUR, ",\"ls\":\"-1\",\"dur\":\"1\""},
      {77, 1500, {}, QVMDB_FIELD_LS | QVMDB_FIELD_DUR, ",\"ls\":\"77\",\"dur\":\"2\""},
      {0,
       0,
       {10, 20},
       QVMDB_FIELD_HC | QVMDB_FIELD_HI | QVMDB_FIELD_CL,
       ",\"cl\":\"1\",\"hc\":\"2\",\"hi\":[10,20]"},
      {0, 4294967295u, {}, QVMDB_FIELD_DUR, ",\"dur\":\"4294967\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    rec::Bytes b = rec::video(k.lrv, k.durationMs, 41, 100, k.times, 1);
    db_video_specific_info vsi;
    dbDecodeVideoSpecificInfo(b.data(), &vsi);
    Output out;
    // The times are handed over separately from the decoded header; they start 24 bytes into the
    // record. The separator goes before the first key.
    EXPECT_EQ(200, formatVideoInfo(out.get(), k.mask, ",", &vsi, b.data() + 24));
    EXPECT_EQ(k.text, out.entry());
  }
  // 150 Keymark times: the first 99 are written.
  std::vector<uint32_t> many;
  // Each time equals its index, so the text shows where the list was cut: 0 to 98 is 99 entries.
  for (uint32_t i = 0; i < 150; ++i) {
    many.push_back(i);
  }
  rec::Bytes b = rec::video(0, 0, 0, 0, many);
  db_video_specific_info vsi;
  dbDecodeVideoSpecificInfo(b.data(), &vsi);
  Output out;
  EXPECT_EQ(200, formatVideoInfo(out.get(), QVMDB_FIELD_HI, "", &vsi, b.data() + 24));
  const std::string text = out.entry();
  EXPECT_NE(std::string::npos, text.find(",98]"));
  EXPECT_EQ(std::string::npos, text.find(",99"));
}

TEST(MdbJson, MoreInfoAndZumiWriters) {
  rec::Bytes m = rec::moreInfo(1920, 1080, 30000, 1001, 1, 0);
  db_more_info mi;
  dbDecodeMoreInfo(m.data(), &mi);
  Output out;
  EXPECT_EQ(200, formatMoreInfo(out.get(), 0xFFFFFFFF, ",", &mi));
  EXPECT_EQ(
      ",\"w\":\"1920\",\"h\":\"1080\",\"fps\":\"30000\",\"fps_denom\":\"1001\",\"prog\":\"1\",\"subsample\":"
      "\"0\"",
      out.entry());

  Output z;
  rec::Bytes zumi = rec::zumi(0);
  // The mask asks for the parent id too, but a null parent leaves pzumi out.
  EXPECT_EQ(200, formatZUMI(z.get(), 0xFFFFFFFF, ",", zumi.data(), nullptr));
  EXPECT_EQ(",\"zumi\":\"000102030405060708090a0b0c0d0e0f\"", z.entry());
  Output p;
  rec::Bytes parent = rec::zumi(0xF0);
  // The parent's bytes start at 0xF0, so printing the record's own id by mistake would be noticed.
  EXPECT_EQ(200, formatZUMI(p.get(), QVMDB_FIELD_PZUMI, "", zumi.data(), parent.data()));
  EXPECT_EQ("\"pzumi\":\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\"", p.entry());
}

}  // namespace
