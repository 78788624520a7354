// Requests and records of the media database byte for byte, and the one
// reader of list entries with every bound it keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvMediaDBWire.h"
#include "qvtest/mdb_records.h"

namespace {

using rec::Bytes;

// Two lower-case digits per byte, high half first, so the expected strings can be split by field.
std::string hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Integers go out as little-endian 32-bit words: token 0x11223344 becomes 44332211. Each request
// opens with command, count and token, 12 bytes in all.
TEST(MdbWire, RequestsByteForByte) {
  struct Case {
    const char* what;
    // The returned length is the test's own figure for the record and not something the encoder
    // reports, so it has to be changed along with a layout.
    std::function<size_t(uint8_t*)> encode;
    const char* bytes;
  };
  const uint8_t zumi[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Case cases[] = {
      {"content of 100ZELKO/ZELK0001.MP4",
       [](uint8_t* out) {
         mdb::encodeFileRequest(out, DB_CMD_CONTENT_INFO, 0x11223344, "100ZELKO", "ZELK0001.MP4");
         return size_t{32};
       },
       // command 2 | count 1 | token | "100ZELKO" | "ZELK0001.MP4"
       "02000000"
       "01000000"
       "44332211"
       "3130305a454c4b4f"
       "5a454c4b303030312e4d5034"},
      {"short names are NUL-padded, long ones cut",
       [](uint8_t* out) {
         // "100" is filled up to 8 bytes with zeros, and the file name is cut after 12, which
         // drops ".EXTRA".
         mdb::encodeFileRequest(out, DB_CMD_VIDEO_SPECIFIC_INFO, 1, "100", "ZELK0001.MP4.EXTRA");
         return size_t{32};
       },
       "04000000"
       "01000000"
       "01000000"
       "3130300000000000"
       "5a454c4b303030312e4d5034"},
      {"ZUMI to file name",
       [&zumi](uint8_t* out) {
         mdb::encodeZumiRequest(out, 0xA0B0C0D0, zumi);
         return size_t{28};
       },
       "06000000"
       "01000000"
       "d0c0b0a0"
       "000102030405060708090a0b0c0d0e0f"},
      {"upload status 4",
       [](uint8_t* out) {
         mdb::encodeUploadStatusRequest(out, 0x01020304, "100ZELKO", "ZELK0002.JPG", 4);
         return size_t{36};
       },
       "09000000"
       "01000000"
       "04030201"
       "3130305a454c4b4f"
       "5a454c4b303030322e4a5047"
       "04000000"},
      {"histogram",
       [](uint8_t* out) {
         mdb::encodeRequestHeader(out, DB_CMD_UPLOAD_STATUS_HISTOGRAM, 1, 0xCAFE);
         return size_t{12};
       },
       "0a000000"
       "01000000"
       "feca0000"},
      {"list page: 15 from 30, video grouping, every kind but sessions",
       [](uint8_t* out) {
         // The arguments come as page size, token, start. On the wire the page size fills the
         // count word, and the start index follows the token.
         mdb::encodeListRequest(out, 15, 0x99, 30, DB_LIST_VIDEO_GROUPING, 0xFFFFFB00);
         return size_t{24};
       },
       "00000000"
       "0f000000"
       "99000000"
       "1e000000"
       "02000000"
       "00fbffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[64];
    // The longest record has 36 bytes, so out[n] is always inside the buffer and still holds the
    // filler if the encoder stopped in time.
    std::memset(out, 0xAA, sizeof out);
    size_t n = c.encode(out);
    EXPECT_EQ(c.bytes, hex(out, n));
    EXPECT_EQ(0xAA, out[n]) << "nothing written past the record";
  }
}

TEST(MdbWire, RecordsDecodeFieldByField) {
  rec::Content c;
  c.type = 2;
  c.file = "ZELK0042.MP4";
  c.highlights = 3;
  c.properties = 0x801;
  c.uploadStatus = 4;
  // Uses bit 32, so a decoder that reads only the low word of the size would give 0x23456789.
  c.size = 0x123456789ull;
  c.confidence = 0xFFFFFF85;
  Bytes b = rec::content(c);
  ASSERT_EQ(60u, b.size());
  db_content_info ci;
  dbDecodeContentInfo(b.data(), &ci);
  EXPECT_EQ(2, ci.content_type);
  EXPECT_EQ(0, std::memcmp(ci.dir_name, "100ZELKO", 8));
  EXPECT_EQ(0, std::memcmp(ci.file_name, "ZELK0042.MP4", 12));
  EXPECT_EQ(1500000000u, ci.creation_time);
  EXPECT_EQ(1500000100u, ci.modification_time);
  EXPECT_EQ(3u, ci.highlight_count);
  EXPECT_EQ(0x801u, ci.mediaProperties);
  EXPECT_EQ(4u, ci.uploadStatus);
  EXPECT_EQ(0x123456789ull, ci.size);
  // The decoder keeps the word as it came. Masking to bits 0-6 happens later, when a list item is
  // built.
  EXPECT_EQ(0xFFFFFF85u, ci.confidence);

  Bytes g = rec::group(7, 1, 10, 1, 1ull << 33);
  db_group_content_info gi;
  dbDecodeGroupContentInfo(g.data(), &gi);
  EXPECT_EQ(7u, gi.group_number);
  EXPECT_EQ(1u, gi.first_number);
  EXPECT_EQ(10u, gi.last_number);
  EXPECT_EQ(1u, gi.num_missing);
  EXPECT_EQ(1ull << 33, gi.group_size);

  db_list_response_header h;
  // The arguments are count, start index, list options, query options, total and session id.
  // Distinct values make swapped fields visible.
  Bytes lh = rec::listHeader(3, 10, 2, 0x300, 25, 0xABCD);
  mdb::decodeListResponseHeader(lh.data(), &h);
  EXPECT_EQ(3u, h.header.count_returned);
  EXPECT_EQ(10u, h.start_index);
  EXPECT_EQ(2u, h.list_options);
  EXPECT_EQ(0x300u, h.query_options);
  EXPECT_EQ(25u, h.total_entries);
  EXPECT_EQ(0xABCDu, h.session_id);
  EXPECT_STREQ("CHAPTERED_VIDEO", dbContentTypeName(2));
  EXPECT_STREQ("UNKNOWN", dbContentTypeName(12));
}

TEST(MdbWire, NamesAndZumisAsText) {
  // 12 characters and the terminator. Wire names of full width have none of their own.
  char name[13];
  // The 13th character must not be read: the limit ends the name, or an earlier NUL does, as in
  // the next call.
  mdb::nameText(name, "ZELK0001.MP4+", 12);
  EXPECT_STREQ("ZELK0001.MP4", name);
  mdb::nameText(name, "ABC\0DEF", 12);
  EXPECT_STREQ("ABC", name);
  // 16 bytes as two digits each, plus the terminator. The last argument chooses upper case.
  char text[33];
  Bytes z = rec::zumi(0xF0);
  mdb::zumiText(text, z.data(), true);
  EXPECT_STREQ("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", text);
  mdb::zumiText(text, z.data(), false);
  EXPECT_STREQ("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", text);
}

// A page with one entry behind the list header.
Bytes page(uint32_t options, const Bytes& entry) {
  return rec::cat({rec::listHeader(1, 0, options, 0, 1), entry});
}

// The parts of an entry have no tags, so the reader derives them from the content type, the
// clipped property and the options echoed in the reply. ZUMIs come directly behind the content
// record, before the video or group record. A wrong guess about one part would shift all that
// follow.
TEST(MdbWire, ListEntryPartsFollowTheEchoedOptions) {
  rec::Content video;
  video.type = 0;
  video.file = "ZELK0002.MP4";
  rec::Content clipped = video;
  clipped.properties = 1;
  // Type 2 is read in two ways: with video grouping a group record follows, without it a video
  // record for the single file.
  rec::Content chaptered = video;
  chaptered.type = 2;
  rec::Content burst;
  burst.type = 5;
  burst.file = "Z0070001.JPG";
  burst.highlights = 1;
  const Bytes times = rec::video(100, 12345, 41, 100, {1000, 2000});
  const Bytes burstGroup =
      rec::cat({rec::group(7, 1, 10, 1, 99), rec::bitmap(1, 10, [](uint32_t n) { return n != 5; }),
                rec::bitmap(1, 10, [](uint32_t n) { return n != 3; })});
  struct Case {
    const char* what;
    uint32_t options;
    Bytes entry;
    bool video, group, zumi, parent, more;
  };
  const Case cases[] = {
      {"single video", 0, rec::cat({rec::content(video), times}), true, false, false, false, false},
      {"video with its ZUMI", DB_LIST_INCLUDE_ZUMI, rec::cat({rec::content(video), rec::zumi(1), times}),
       true, false, true, false, false},
      {"clipped video with ZUMI and parent", DB_LIST_INCLUDE_ZUMI,
       rec::cat({rec::content(clipped), rec::zumi(1), rec::zumi(0x40), times}), true, false, true, true,
       false},
      {"chaptered file without grouping", 0, rec::cat({rec::content(chaptered), times}), true, false, false,
       false, false},
      {"chaptered group", DB_LIST_VIDEO_GROUPING,
       rec::cat({rec::content(chaptered), rec::group(42, 0, 2, 0, 3)}), false, true, false, false, false},
      {"burst with both bitmaps", 0, rec::cat({rec::content(burst), burstGroup}), false, true, false, false,
       false},
      {"photo with more information", DB_LIST_INCLUDE_MORE_INFO,
       rec::cat({rec::content(rec::Content()), rec::moreInfo(4000, 3000, 0, 0, 1, 0)}), false, false, false,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes p = page(c.options, c.entry);
    mdb::ListEntry e;
    // The list header takes 40 bytes, so the first entry starts there. Each entry's next is where
    // the following read has to begin.
    ASSERT_EQ(mdb::EntryResult::kOk, mdb::readListEntry(p.data(), p.size(), 40, c.options, &e));
    EXPECT_EQ(p.size(), e.next) << "the entry is read to its end";
    EXPECT_EQ(c.video, e.hasVideo);
    EXPECT_EQ(c.group, e.hasGroup);
    EXPECT_EQ(c.zumi, e.zumi != nullptr);
    EXPECT_EQ(c.parent, e.parentZumi != nullptr);
    EXPECT_EQ(c.more, e.moreInfo != nullptr);
    // Every prefix of the entry is an incomplete one.
    for (size_t cut = 40; cut < p.size(); ++cut) {
      mdb::ListEntry partial;
      ASSERT_EQ(mdb::EntryResult::kIncomplete, mdb::readListEntry(p.data(), cut, 40, c.options, &partial))
          << "cut at " << cut;
    }
  }
}

// Three refusals are told apart: kBadRange for a span too wide, kBadMask for a bitmap that no
// reply could hold or whose numbers run backwards, and kIncomplete for data that could fit but did
// not come.
TEST(MdbWire, ListEntryBoundsFromTheReply) {
  rec::Content burst;
  burst.type = 5;
  rec::Content keymarked = burst;
  keymarked.highlights = 1;
  struct Case {
    const char* what;
    rec::Content content;
    Bytes group;
    size_t pad;  // zero bytes after the group record
    mdb::EntryResult result;
  };
  // Bitmaps start at 40 + 60 + 24 = 124. For numbers 0 to 9000 each needs 1126 bytes: the first
  // ends at 1250, the second would pass 1500. For 0 to 300 a bitmap needs 38 bytes and only 8
  // came. The widest span allowed is 10000 numbers, so 0 to 9999 passes and 0 to 10000 does not.
  const Case cases[] = {
      {"a span of 50000 numbers", burst, rec::group(1, 0, 50000 - 1, 1, 0), 1500,
       mdb::EntryResult::kBadRange},
      {"a Keymark bitmap that would end after byte 1500", keymarked, rec::group(1, 0, 9000, 1, 0), 1500,
       mdb::EntryResult::kBadMask},
      {"first number above the last, with a bitmap", burst, rec::group(1, 10, 2, 1, 0), 1500,
       mdb::EntryResult::kBadMask},
      {"first number above the last, no bitmap", burst, rec::group(1, 10, 2, 0, 0), 0, mdb::EntryResult::kOk},
      {"span of 10000 numbers without bitmap", burst, rec::group(1, 0, 9999, 0, 0), 0, mdb::EntryResult::kOk},
      {"span of 10001 numbers", burst, rec::group(1, 0, 10000, 0, 0), 0, mdb::EntryResult::kBadRange},
      {"bitmap within 1500 but beyond the bytes received", burst, rec::group(1, 0, 300, 1, 0), 8,
       mdb::EntryResult::kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes p = page(0, rec::cat({rec::content(c.content), c.group}));
    // Padding stops at the largest reply, so the cases with 1500 extra bytes are judged on a
    // completely full one.
    p.resize(std::min<size_t>(p.size() + c.pad, RTOS_DB_REPLY_MAX), 0);
    mdb::ListEntry e;
    EXPECT_EQ(c.result, mdb::readListEntry(p.data(), p.size(), 40, 0, &e));
  }
  // Keymark times that the reply claims but does not hold.
  rec::Content video;
  video.type = 0;
  Bytes v = rec::video(0, 1000, 0, 0, {1, 2, 3});
  // 255 times would need 1020 bytes from offset 124 and would still fit in a full reply, but only
  // 12 bytes came.
  v[16] = 0xFF;  // highlight_count 255
  Bytes p = page(0, rec::cat({rec::content(video), v}));
  mdb::ListEntry e;
  EXPECT_EQ(mdb::EntryResult::kIncomplete, mdb::readListEntry(p.data(), p.size(), 40, 0, &e));
  // The count is now 0xFF0000FF, and four bytes for each exceed what 32 bits can hold. The answer
  // must stay kIncomplete: Keymark times have no separate result for an impossible count, as
  // bitmaps do.
  v[19] = 0xFF;  // highlight_count far beyond any reply
  p = page(0, rec::cat({rec::content(video), v}));
  EXPECT_EQ(mdb::EntryResult::kIncomplete, mdb::readListEntry(p.data(), p.size(), 40, 0, &e));
}

}  // namespace
