// Which media the upload rules admit, and the order the cloud's sort rules
// give: one table of cases per behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Comparinator.h"
#include "MediaListEntry.h"
#include "XEVMediaList.h"

namespace {

// Upload state 0 becomes kind 11 and state 1 kind 12, the inverse of the kind - 11 that matching
// uses.
UploadRule statusRule(int state) {
  UploadRule r;
  r.isStatusRule = 1;
  r.kind = 11 + state;
  return r;
}

// Leaves isStatusRule at 0 and the bounds at their defaults, so a duration up to 50000 or a run of
// up to 100 photos still fits.
UploadRule mediaRule(int kind) {
  UploadRule r;
  r.kind = kind;
  return r;
}

// Sets all three bounds even when the kind looks at only one; cases pass the wide ranges for the
// others so that they cannot decide the result. Both ends of a range are inclusive.
UploadRule bounded(int kind, UploadRule::Bounds confidence, UploadRule::Bounds duration,
                   UploadRule::Bounds items) {
  UploadRule r = mediaRule(kind);
  r.confidence = confidence;
  r.duration = duration;
  r.photoItems = items;
  return r;
}

// The defaults make a plain photo in upload state 0, so each case sets only the fields it is
// about.
struct Item {
  uint32_t type = 4;
  uint32_t status = 0;
  uint32_t highlights = 0;
  uint32_t confidence = 0;
  uint32_t duration = 0;
  uint32_t clipped = 0;
  // Both ends belong to the run: first 1 and last 5 stand for 5 photos.
  uint32_t first = 0;
  uint32_t last = 0;
};

xev_item_s itemOf(const Item& i) {
  // Zeroes the whole record first, so fields that Item does not carry have a fixed value instead
  // of stack contents.
  xev_item_s x = {};
  x.content_type = i.type;
  x.upload_status = i.status;
  x.highlight_count = i.highlights;
  x.confidence = i.confidence;
  x.duration = i.duration;
  x.is_clipped = i.clipped;
  x.group_first = i.first;
  x.group_last = i.last;
  return x;
}

Item of(uint32_t type) {
  Item i;
  i.type = type;
  return i;
}

// Checks that admission needs one match from each of the two groups of rules, in whichever order
// they stand. Within a group one match is enough: state 1 passes with status rules for states 0
// and 1 together. Sessions and raw photos stay out even under rule 0.
TEST(XevMediaListRules, StatusAndMediaRuleMustBothMatch) {
  const UploadRule any = mediaRule(0);
  struct Case {
    const char* name;
    Item item;
    std::vector<UploadRule> rules;
    int admitted;
  };
  // Differs from the plain photo only in its upload state, so the status rule alone decides the
  // rows that use it.
  Item inState1 = of(4);
  inState1.status = 1;
  const Case cases[] = {
      {"status and media rule", of(4), {statusRule(0), any}, 1},
      {"media rule first", of(4), {any, statusRule(0)}, 1},
      {"only media rules", of(4), {any, mediaRule(1)}, 0},
      {"only status rules", of(4), {statusRule(0), statusRule(1)}, 0},
      {"no rules", of(4), {}, 0},
      {"state 1 under kind 12", inState1, {statusRule(1), any}, 1},
      {"state 1 under kind 11", inState1, {statusRule(0), any}, 0},
      {"second status rule", inState1, {statusRule(0), statusRule(1), any}, 1},
      {"session never", of(7), {statusRule(0), any, mediaRule(9)}, 0},
      {"raw photo never", of(11), {statusRule(0), any}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xev_item_s x = itemOf(c.item);
    EXPECT_EQ(c.admitted, XEVMediaList::matchRule(&x, c.rules));
  }
}

// Runs each media rule kind against items just inside and just outside its limits. The items keep
// upload state 0 and the loop adds the matching status rule, so the media rule alone decides the
// result.
TEST(XevMediaListRules, EachMediaRuleKind) {
  const UploadRule::Bounds anyConf = {0, 100};
  const UploadRule::Bounds anyDur = {0, 50000};
  // Reaches 20000 because bounded() replaces the default photo limit of 100, which would otherwise
  // restrict the photo runs.
  const UploadRule::Bounds anyItems = {0, 20000};
  struct Case {
    const char* name;
    Item item;
    UploadRule rule;
    int admitted;
  };
  // The stored confidence of 10 lies below the minimum of 90, so this photo passes 90..100 only
  // because highlights make it count as 100. The same substitution puts it above a maximum of 99.
  auto keymarkedPhoto = [] {
    Item i = of(4);
    i.highlights = 2;
    i.confidence = 10;
    return i;
  };
  auto withConfidence = [](uint32_t type, uint32_t c) {
    Item i = of(type);
    i.confidence = c;
    return i;
  };
  auto withDuration = [](uint32_t type, uint32_t d) {
    Item i = of(type);
    i.duration = d;
    return i;
  };
  auto clippedVideo = [](uint32_t type, uint32_t clipped) {
    Item i = of(type);
    i.clipped = clipped;
    return i;
  };
  // The count is last - first + 1: 11 to 20 gives 10 photos, and 0 to 3 gives 4, one more than a
  // maximum of 3.
  auto run = [](uint32_t type, uint32_t first, uint32_t last) {
    Item i = of(type);
    i.first = first;
    i.last = last;
    return i;
  };
  // Rule 6 measures by content type: time-lapse video (3) by its duration, photo runs (6 and 8) by
  // their number of photos. The clip rules 3 and 4 both accept a clipped video of type 0 or 2
  // respectively, while a clipped time-lapse video fails rule 3.
  const Case cases[] = {
      {"0 admits a session-less anything", of(10), mediaRule(0), 1},
      {"photo, confidence inside", withConfidence(4, 95), bounded(1, {90, 100}, anyDur, anyItems), 1},
      {"night photo is a photo", withConfidence(9, 90), bounded(1, {90, 100}, anyDur, anyItems), 1},
      {"photo, confidence below", withConfidence(4, 89), bounded(1, {90, 100}, anyDur, anyItems), 0},
      {"photo with Keymarks counts 100", keymarkedPhoto(), bounded(1, {90, 100}, anyDur, anyItems), 1},
      {"Keymarks count 100, above a max of 99", keymarkedPhoto(), bounded(1, {0, 99}, anyDur, anyItems), 0},
      {"burst is no photo", of(5), mediaRule(1), 0},
      {"video at max duration", withDuration(0, 60), bounded(2, anyConf, {10, 60}, anyItems), 1},
      {"video past max duration", withDuration(0, 61), bounded(2, anyConf, {10, 60}, anyItems), 0},
      {"video below min duration", withDuration(2, 9), bounded(2, anyConf, {10, 60}, anyItems), 0},
      {"looped video", withDuration(1, 10), bounded(2, anyConf, {10, 60}, anyItems), 1},
      {"time-lapse video is no video", withDuration(3, 30), bounded(2, anyConf, {10, 60}, anyItems), 0},
      {"user clip, clipped", clippedVideo(0, 1), mediaRule(3), 1},
      {"auto clip, clipped chapters", clippedVideo(2, 1), mediaRule(4), 1},
      {"clip rule, unclipped", clippedVideo(0, 0), mediaRule(3), 0},
      {"clip rule, clipped time-lapse video", clippedVideo(3, 1), mediaRule(3), 0},
      {"time lapse: video by duration", withDuration(3, 30), bounded(6, anyConf, {0, 30}, anyItems), 1},
      {"time lapse: video too long", withDuration(3, 31), bounded(6, anyConf, {0, 30}, anyItems), 0},
      {"time lapse: photos, 5 of 5..10", run(6, 1, 5), bounded(6, anyConf, anyDur, {5, 10}), 1},
      {"time lapse: photos, 5 of 6..10", run(6, 1, 5), bounded(6, anyConf, anyDur, {6, 10}), 0},
      {"time lapse: night-lapse, 10 of 5..10", run(8, 11, 20), bounded(6, anyConf, anyDur, {5, 10}), 1},
      {"burst", of(5), mediaRule(7), 1},
      {"burst rule, continuous", of(10), mediaRule(7), 0},
      {"continuous inside", run(10, 0, 2), bounded(8, anyConf, anyDur, {1, 3}), 1},
      {"continuous outside", run(10, 0, 3), bounded(8, anyConf, anyDur, {1, 3}), 0},
      {"keymarks", keymarkedPhoto(), mediaRule(10), 1},
      {"keymarks, none", of(0), mediaRule(10), 0},
      {"quick edit admits nothing", of(0), mediaRule(5), 0},
      {"session rule admits nothing", of(7), mediaRule(9), 0},
      {"unknown kind", of(4), mediaRule(42), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xev_item_s x = itemOf(c.item);
    EXPECT_EQ(c.admitted, XEVMediaList::matchRule(&x, {statusRule(0), c.rule}));
  }
}

// Two default entries are equal in every field, so a pair is told apart only by what its case
// changes.
struct Entry {
  uint32_t type = 4;
  uint32_t year = 5;  // 2020
  uint32_t day = 100;
  uint32_t mib = 1;
  bool keymarked = false;
  bool clipped = false;
};

// Index, duration, file count and the folded flag stay zero on both sides of a pair, so no
// expected order can come from them.
MediaListEntry entryOf(const Entry& e) {
  MediaListEntry m;
  m.setContentType(e.type);
  m.setYear(e.year);
  m.setDay(e.day);
  m.setSizeMiB(e.mib);
  m.setKeymarked(e.keymarked);
  m.setClipped(e.clipped);
  return m;
}

// Only the sign of a comparison carries meaning, so a difference such as 900 - 3 is reduced to 1
// before it is checked.
int sign(int v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// compare(a, b): 1 when a goes first, -1 when b does, 0 undecided.
TEST(XevMediaListOrder, SortRulesDecidePairs) {
  const char* sizeRule = R"({"sort_rules":["filesize_smallest_first"]})";
  const char* typeThenSize =
      R"({"sort_rules":["media_type","filesize_smallest_first"],"media_type_order":["video","photo"]})";
  // Lists only the auto clip class. A clipped type 2 entry against an unclipped video then gives
  // 0, which shows that clipped videos are not put in that class.
  const char* autoClipOnly = R"({"sort_rules":["media_type"],"media_type_order":["auto_video_clip"]})";
  auto e = [](uint32_t type, uint32_t year, uint32_t day, uint32_t mib) {
    Entry x;
    x.type = type;
    x.year = year;
    x.day = day;
    x.mib = mib;
    return x;
  };
  // At 9 MiB it is larger than the 1 MiB entry it meets, so a size comparison would place it
  // second; only the Keymark can put it first.
  Entry keymarked = e(4, 5, 100, 9);
  keymarked.keymarked = true;
  // At 1 MiB it would beat the 500 MiB photo by size. The expected -1 therefore comes from its
  // class: a user clip is missing from the order list and goes after the listed photo.
  Entry clippedChapters = e(2, 5, 100, 1);
  clippedChapters.clipped = true;
  struct Case {
    const char* name;
    const char* rules;
    Entry a;
    Entry b;
    int order;
  };
  // Later rules count only when earlier ones tie: burst and continuous are both unlisted in
  // typeThenSize, so 6 MiB goes before 7 MiB. Year 31 is 2014, since 2014 - 2015 is -1 and wraps
  // at 5 bits, and it ranks above year 10.
  const Case cases[] = {
      {"default: newer day first", nullptr, e(4, 5, 101, 9), e(4, 5, 100, 1), 1},
      {"default: newer year first", nullptr, e(4, 6, 1, 9), e(4, 5, 300, 1), 1},
      {"default: same day, smaller first", nullptr, e(4, 5, 100, 3), e(4, 5, 100, 900), 1},
      {"default: same day and size", nullptr, e(4, 5, 100, 3), e(0, 5, 100, 3), 0},
      {"year 2014 (31) is the newest", nullptr, e(4, 31, 0, 1), e(4, 10, 365, 1), 1},
      {"oldest first", R"({"sort_rules":["date_by_day_oldest_first"]})", e(4, 5, 100, 1), e(4, 5, 101, 1), 1},
      {"newest first", R"({"sort_rules":["date_by_day_newest_first"]})", e(4, 5, 100, 1), e(4, 5, 101, 1),
       -1},
      {"smallest first", sizeRule, e(4, 5, 100, 3), e(4, 5, 100, 900), 1},
      {"sizes compare in whole MiB", sizeRule, e(4, 5, 100, 0), e(4, 5, 100, 0), 0},
      {"keymarked first", R"({"sort_rules":["keymarked_first"]})", keymarked, e(4, 5, 100, 1), 1},
      {"keymarked manual first", R"({"sort_rules":["keymarked_manual_first"]})", e(4, 5, 100, 1), keymarked,
       -1},
      {"keymarked auto first", R"({"sort_rules":["keymarked_auto_first"]})", keymarked, keymarked, 0},
      {"video before photo", typeThenSize, e(4, 5, 100, 1), e(0, 5, 100, 500), -1},
      {"night photo is a photo", typeThenSize, e(9, 5, 100, 1), e(4, 5, 100, 2), 1},
      {"photo before burst", typeThenSize, e(4, 5, 100, 500), e(5, 5, 100, 1), 1},
      {"unlisted kinds by size", typeThenSize, e(5, 5, 100, 7), e(10, 5, 100, 6), -1},
      {"clipped video is a user clip", typeThenSize, clippedChapters, e(4, 5, 100, 500), -1},
      {"auto clip class holds nothing", autoClipOnly, clippedChapters, e(0, 5, 100, 1), 0},
      {"unknown rule names are skipped", R"({"sort_rules":["biggest_first","filesize_smallest_first"]})",
       e(4, 5, 100, 3), e(4, 5, 100, 4), 1},
      {"empty rules tell nothing apart", R"({"sort_rules":[]})", e(4, 5, 100, 3), e(0, 9, 1, 900), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CompoundCompare> compare = Comparinator::create(c.rules);
    // Create returns an empty pointer for rules it cannot read, so the test must stop here before
    // compare is dereferenced.
    ASSERT_TRUE(compare);
    const MediaListEntry a = entryOf(c.a);
    const MediaListEntry b = entryOf(c.b);
    EXPECT_EQ(c.order, sign(compare->compare(&a, &b)));
    // Swapping the entries must flip the sign and keep a tie at 0; an order that contradicts
    // itself would break sorting.
    EXPECT_EQ(-c.order, sign(compare->compare(&b, &a)));
  }
}

// One element of the wrong type voids the whole rule text, whereas an unknown name given as a
// string is merely skipped. The media type rule also needs its order list, as an array of strings.
TEST(XevMediaListOrder, MalformedSortRulesGiveNoComparison) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      R"({"rules":[]})",
      R"({"sort_rules":"filesize_smallest_first"})",
      R"({"sort_rules":["filesize_smallest_first", 3]})",
      R"({"sort_rules":["media_type"]})",
      R"({"sort_rules":["media_type"],"media_type_order":"video"})",
      R"({"sort_rules":["media_type"],"media_type_order":["video", null]})",
  };
  for (const char* rules : cases) {
    SCOPED_TRACE(rules);
    EXPECT_FALSE(Comparinator::create(rules));
  }
  // media_type_order is needed only by the media type rule.
  EXPECT_TRUE(Comparinator::create(R"({"sort_rules":["keymarked_first"]})"));
}

// Pins the class numbers by content type. The clipped flag moves type 2 into class 5 but leaves
// time-lapse video in class 3, and a night photo (9) shares class 0 with the plain photo.
TEST(XevMediaListOrder, MediaClasses) {
  struct Case {
    uint32_t type;
    bool clipped;
    int mediaClass;
  };
  const Case cases[] = {{0, false, 4}, {1, false, 4},  {2, true, 5},  {3, false, 3}, {6, false, 3},
                        {8, false, 3}, {4, false, 0},  {9, false, 0}, {5, false, 1}, {10, false, 2},
                        {7, false, 7}, {11, false, 9}, {3, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Entry e;
    e.type = c.type;
    e.clipped = c.clipped;
    EXPECT_EQ(c.mediaClass, CompareMediaType::mediaClass(entryOf(e)));
  }
}

// Sets every field before reading any back, so a setter that spills into a neighbour's bits shows
// up as a wrong value there.
TEST(XevMediaListOrder, EntryFieldsKeepTheirWidths) {
  MediaListEntry e;
  e.setIndex((1u << 18) - 1);
  e.setContentType(10);
  e.setKeymarked(true);
  // This zero bit lies between two set ones, bits 22 and 24, so a flag written one place off is
  // caught.
  e.setClipped(false);
  e.setFolded(true);
  // 33 is 100001 in binary; the low five bits leave 1.
  e.setYear(33);  // wraps at 5 bits
  e.setDay(365);
  e.setSizeMiB((1u << 22) + 7);  // wraps at 22 bits
  e.setDuration((1u << 25) - 1);
  e.setFiles(12345);
  EXPECT_EQ((1u << 18) - 1, e.index());
  EXPECT_EQ(10u, e.contentType());
  EXPECT_TRUE(e.keymarked());
  EXPECT_FALSE(e.clipped());
  EXPECT_TRUE(e.folded());
  EXPECT_EQ(1u, e.year());
  EXPECT_EQ(365u, e.day());
  EXPECT_EQ(7u, e.sizeMiB());
  EXPECT_EQ((1u << 25) - 1, e.duration());
  EXPECT_EQ(12345u, e.files());
  // Bits 0-17 are the index, little-endian from byte 0; bit 103 is the last.
  MediaListEntry f;
  // Eighteen one bits fill bytes 0 and 1 and the two lowest bits of byte 2, hence FF FF 03.
  f.setIndex(0x3FFFF);
  EXPECT_EQ(0xFF, f.bits[0]);
  EXPECT_EQ(0xFF, f.bits[1]);
  EXPECT_EQ(0x03, f.bits[2]);
  // The field starts at bit 86, so its top bit is 86 + 17 = 103, which is bit 7 of byte 12.
  f.setFiles(1u << 17);
  EXPECT_EQ(0x80, f.bits[12]);
}

}  // namespace
