/*
 * Checks the questions that can be asked of a movie tree, and two small atom helpers. The movie
 * cases build a MovieAtom in memory, in most of them with one video track, attach user data by
 * hand where it is wanted, and ask IsZelkoMovie or VideoHandlerName for an error code and a
 * result. The metadata is put together byte by byte by Put32, PutAtom and MetaPayload, so that it
 * can also be cut short. Outputs are often preset to a value that the call has to replace, or has
 * to leave alone when it fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quicktime64/MovieFileSupport.h"

using namespace LumagridQuickTime64Atom;

namespace {

// Most significant byte first, as QuickTime stores integers: 0x00000102 is appended as 00 00 01
// 02.
void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void PutAtom(std::vector<uint8_t>& bytes, uint32_t type, const std::vector<uint8_t>& body) {
  // The size counts the 8 header bytes as well, so a 4-byte body gives a size of 12.
  Put32(bytes, static_cast<uint32_t>(body.size() + 8));
  Put32(bytes, type);
  bytes.insert(bytes.end(), body.begin(), body.end());
}

// The payload of a udta "meta" child naming `tool` as encoding tool, with
// `indicator` as the data atom's type.
std::vector<uint8_t> MetaPayload(const std::string& tool, uint32_t indicator = 1) {
  // With the 13 bytes added below, the body comes to 8 + 4 + 13 = 25 bytes and the hdlr atom to
  // 33.
  std::vector<uint8_t> hdlr(4 + 4, 0);
  Put32(hdlr, FourCC("mdir"));
  hdlr.resize(hdlr.size() + 13, 0);
  std::vector<uint8_t> data;
  Put32(data, indicator);
  Put32(data, 0);
  data.insert(data.end(), tool.begin(), tool.end());
  std::vector<uint8_t> dataAtom;
  PutAtom(dataAtom, FourCC("data"), data);
  std::vector<uint8_t> item;
  std::vector<uint8_t> other;
  // An item of another type goes first, so a search for the encoding tool has to step over it by
  // its size.
  PutAtom(other, FourCC("name"), {1, 2, 3, 4});
  item.insert(item.end(), other.begin(), other.end());
  std::vector<uint8_t> tooAtom;
  PutAtom(tooAtom, 0xA9746F6Fu, dataAtom);
  item.insert(item.end(), tooAtom.begin(), tooAtom.end());
  // Four zero bytes stand before the first child. For "Zelko" the payload is 4 + 33 (hdlr) + 49
  // (ilst) = 86 bytes.
  std::vector<uint8_t> payload(4, 0);
  PutAtom(payload, FourCC("hdlr"), hdlr);
  PutAtom(payload, FourCC("ilst"), item);
  return payload;
}

MovieAtom VideoMovie(const char* handlerName) {
  MovieAtom movie;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_EQ(movie.AddVideoTrack(1920, 1080, 1, 1, 24, FourCC("avc1"), FourCC("lumg"), 0, "enc", handlerName),
            0u);
  return movie;
}

}  // namespace

// The maker shows in the handler name, in the firmware text or in the encoding tool. The tool has
// to equal "Zelko": "Zelko AVC" is accepted as a handler name but not as a tool. An empty handler
// name is an error, not a plain no.
TEST(MovieQuestions, MakerFileTable) {
  struct Case {
    const char* name;
    const char* handler;
    int userData;  // 0 none, 1 firmware text, 2 meta payload
    std::string tool;
    uint32_t result;
    bool maker;
  } cases[] = {
      {"handler names the maker", "Zelko AVC", 0, "", 0, true},
      {"other handler, no user data", "Other video", 0, "", 0, false},
      {"empty handler name", "", 0, "", 0x1000a, false},
      {"firmware text", "Other video", 1, "", 0, true},
      {"encoding tool is the maker", "Other video", 2, "Zelko", 0, true},
      {"encoding tool only starts with the maker", "Other video", 2, "Zelko AVC", 0, false},
      {"encoding tool of someone else", "Other video", 2, "Lavf", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieAtom movie = VideoMovie(c.handler);
    if (c.userData != 0) {
      movie.userData.reset(new UserDataAtom());
      if (c.userData == 1) {
        movie.userData->firmwareAtom.reset(new ZelkoFirmwareAtom());
        movie.userData->firmwareAtom->firmwareVersion.Assign("HD9.01");
      } else {
        movie.userData->unparsedChildren[FourCC("meta")].data = MetaPayload(c.tool);
      }
    }
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // test.
    bool maker = !c.maker;
    EXPECT_EQ(IsZelkoMovie(movie, &maker), c.result);
    EXPECT_EQ(maker, c.maker);
  }
}

TEST(MovieQuestions, DamagedMetadataIsNoMakerFileAndNeverReadsPastThePayload) {
  const std::vector<uint8_t> whole = MetaPayload("Zelko");
  // Cuts at 0 to 85 bytes. Even the last one, which drops just the final "o", leaves the enclosing
  // atoms declaring one byte more than there is.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    MovieAtom movie = VideoMovie("Other");
    movie.userData.reset(new UserDataAtom());
    // Copied into a vector of exactly the cut length so that a read past it
    // is caught by the sanitizers.
    movie.userData->unparsedChildren[FourCC("meta")].data.assign(whole.begin(), whole.begin() + cut);
    bool maker = true;
    EXPECT_EQ(IsZelkoMovie(movie, &maker), 0u);
    EXPECT_FALSE(maker);
  }
  MovieAtom movie = VideoMovie("Other");
  movie.userData.reset(new UserDataAtom());
  // Complete this time, but with 0 in place of 1 as the data atom's type, which is enough for the
  // tool name not to count.
  movie.userData->unparsedChildren[FourCC("meta")].data = MetaPayload("Zelko", 0);
  bool maker = true;
  EXPECT_EQ(IsZelkoMovie(movie, &maker), 0u);
  EXPECT_FALSE(maker);
}

TEST(MovieQuestions, WithoutVideoTrackBothQuestionsFail) {
  MovieAtom movie;
  ASSERT_EQ(movie.AddMetadataTrack(kTelemetryComponentName), 0u);
  bool maker = true;
  EXPECT_EQ(IsZelkoMovie(movie, &maker), 0x10002u);
  // The answer is set to false even though the call fails, while the name below keeps its old
  // value.
  EXPECT_FALSE(maker);
  std::string name = "kept";
  EXPECT_EQ(VideoHandlerName(movie, name), 0x10002u);
  EXPECT_EQ(name, "kept");
}

TEST(MovieQuestions, VideoHandlerNameDropsOnlyACountByte) {
  MovieAtom movie = VideoMovie("Zelko AVC");
  std::string name;
  ASSERT_EQ(VideoHandlerName(movie, name), 0u);
  EXPECT_EQ(name, "Zelko AVC");
  // As read from a file: the count byte first.
  movie.tracks[0].media.handler->SetComponentName("\x09Zelko AVC");
  // The count byte 9 is the length of "Zelko AVC" and is not part of the name returned.
  ASSERT_EQ(VideoHandlerName(movie, name), 0u);
  EXPECT_EQ(name, "Zelko AVC");
  const std::string longName(100, 'x');
  movie.tracks[0].media.handler->SetComponentName(longName.c_str());
  ASSERT_EQ(VideoHandlerName(movie, name), 0u);
  // A long name is cut, not refused: 100 characters go in and 62 come back with result 0.
  EXPECT_EQ(name, std::string(62, 'x'));
  movie.tracks[0].media.handler->SetComponentName(nullptr);
  EXPECT_EQ(VideoHandlerName(movie, name), 0x1000au);
}

// A null destination or a capacity of 0 makes the call a size query. A capacity that is too small
// but not 0 is an error, and the count then keeps its preset 77.
TEST(AtomUtilities, CopyUnparsedPayloadTable) {
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  const uint8_t* data = payload;
  const uint64_t size = sizeof payload;
  struct Case {
    const char* name;
    bool destination;
    uint64_t capacity;
    bool copiedOut;
    uint32_t result;
    uint64_t copied;
    bool bytes;
  } cases[] = {
      {"size query without destination", false, 100, true, 0, 5, false},
      {"size query with capacity 0", true, 0, true, 0, 5, false},
      {"exact capacity", true, 5, true, 0, 5, true},
      {"one byte short", true, 4, true, 1, 77, false},
      {"no output", true, 5, false, 1, 77, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t destination[8] = {};
    uint64_t copied = 77;
    EXPECT_EQ(CopyUnparsedPayload(&data, &size, c.destination ? destination : nullptr, c.capacity,
                                  c.copiedOut ? &copied : nullptr),
              c.result);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(std::memcmp(destination, payload, 5) == 0, c.bytes);
  }
}

TEST(AtomUtilities, SetSingleEditCreatesTheListOnceOnly) {
  std::unique_ptr<EditListAtom> elst;
  ASSERT_EQ(EditListAtom::SetSingleEdit(elst, 9009), 0u);
  ASSERT_TRUE(elst);
  ASSERT_EQ(elst->NumberOfEntries, 1u);
  EXPECT_EQ(elst->EditListTable[0].TrackDuration, 9009u);
  EXPECT_EQ(elst->EditListTable[0].MediaTime, 0u);
  EXPECT_EQ(elst->EditListTable[0].MediaRate, 0x10000u);
  // An existing list is refused with 8 and keeps its single entry.
  EXPECT_EQ(EditListAtom::SetSingleEdit(elst, 1), 8u);
  EXPECT_EQ(elst->NumberOfEntries, 1u);
  EXPECT_EQ(elst->EditListTable.size(), 1u);
}
