/*
 * Builds a list of compact entries from the media database, sorts it on request and hands out
 * matching media one by one. getMediaCount pages through two database queries, whose callback
 * fills mEntries and mSpanMap on the first run and only counts on later ones. fetchItems walks
 * mEntries with mCursor and queries the database again for the full item and its files. fetchItems
 * and sort build the list themselves when there is none. A changed session number from the
 * database clears the list and ends the running call with an error.
 */
#include "XEVMediaList.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Comparinator.h"
#include "qvLog.h"
#include "zcore/Logger.h"
#include "zcore/zcore_os.h"

const std::string XEVMediaList::pathPrefix = "/tmp/fuse_d/DCIM/";

namespace {

constexpr uint32_t kPageEntries = 15;
// Status rules reach only the values 0 to 4, so an item with this status matches none of them.
constexpr uint32_t kFoldedStatus = 5;
// The entry index has 18 bits: a list never holds more entries.
constexpr uint32_t kMaxEntries = 1u << 18;

// The rules of a list built without any (nothing counts).
const std::vector<UploadRule> kNoRules;

void xevLog(uint32_t level, const char* format, ...) ZCORE_PRINTF_FORMAT(2, 3);
void xevLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(ZCORE_LOG_MODULE, level, format, args);
  va_end(args);
}

// Both ends belong to the range. The bounds are compared as unsigned numbers, so a hi of -1
// becomes 4294967295 and sets no upper limit.
bool within(uint32_t v, int32_t lo, int32_t hi) {
  return v >= static_cast<uint32_t>(lo) && v <= static_cast<uint32_t>(hi);
}

// Both ends of the group count: first 3 and last 7 make 5 files, and equal ends make 1.
uint32_t itemCount(const xev_item_s* item) {
  return item->group_last + 1 - item->group_first;
}

// Groups of these types may be spread over several database items, which the list joins through
// mSpanMap.
bool isSpanningType(uint32_t type) {
  return type == DB_CONTENT_TYPE_TIME_LAPSE_PHOTO || type == DB_CONTENT_TYPE_NIGHT_LAPSE_PHOTO;
}

// The media rule's test of an item, with c its confidence.
bool mediaRuleAdmits(const UploadRule& r, const xev_item_s* item, uint32_t c) {
  const uint32_t t = item->content_type;
  const bool video = t == 0 || t == 1 || t == 2;
  const bool confident = within(c, r.confidence.min, r.confidence.max);
  switch (r.kind) {
    case 0:
      return true;
    case 1:
      return (t == 4 || t == 9) && confident;
    case 2:
      return video && confident && within(item->duration, r.duration.min, r.duration.max);
    case 3:
    case 4:
      return video && item->is_clipped != 0 && confident;
    case 6:
      // A type 3 item is measured by its duration, the spanning types by their number of files.
      return (t == 3 && within(item->duration, r.duration.min, r.duration.max)) ||
             (isSpanningType(t) && within(itemCount(item), r.photoItems.min, r.photoItems.max));
    case 7:
      return t == 5;
    case 8:
      return t == 10 && within(itemCount(item), r.photoItems.min, r.photoItems.max);
    case 10:
      return item->highlight_count != 0;
    default:
      return false;
  }
}

// Types 0 and 2 both become plain video. The result -1 makes onItem turn the item down.
int mediaTypeOf(uint32_t contentType) {
  switch (contentType) {
    case 0:
    case 2:
      return kMediaType_Video;
    case 1:
      return kMediaType_LoopedVideo;
    case 3:
      return kMediaType_TimeLapseVideo;
    case 4:
      return kMediaType_Photo;
    case 5:
      return kMediaType_Burst;
    case 6:
      return kMediaType_TimeLapse;
    case 7:
      return kMediaType_SessionFile;
    case 8:
      return kMediaType_NightLapsePhoto;
    case 9:
      return kMediaType_NightPhoto;
    case 10:
      return kMediaType_ContinuousPhoto;
    default:
      return -1;
  }
}

}  // namespace

// The low 32 bits of the object's address serve as the token that goes with the database calls.
XEVMediaList::XEVMediaList() : mToken(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {
  rewind();
}

// Keeps the entries but forgets the session, so the next database call sets the session to compare
// with. Without an output item the item and file callbacks do nothing until fetchItems sets one.
void XEVMediaList::rewind() {
  mCursor = 0;
  mItemAccepted = false;
  mHaveSessionId = false;
  mOutItem = nullptr;
}

void XEVMediaList::clear() {
  mSpanMap.clear();
  mEntries.clear();
  mListBuilt = false;
}

// An item needs one matching status rule and one matching media rule, in whatever order they
// stand. Rules of one sort alone, or no rules, match nothing.
int XEVMediaList::matchRule(const xev_item_s* item, const std::vector<UploadRule>& rules) {
  if (item->content_type == DB_CONTENT_TYPE_METADATA_SESSION ||
      item->content_type == DB_CONTENT_TYPE_RAW_PHOTO) {
    return 0;
  }
  // A highlighted item counts as fully confident, whatever confidence the database gives.
  const uint32_t c = item->highlight_count != 0 ? 100 : item->confidence;
  bool statusMatched = false;
  bool mediaMatched = false;
  for (const UploadRule& r : rules) {
    if (r.isStatusRule) {
      // Kinds 11 to 15 stand for upload status 0 to 4: kind 13 matches status 2.
      if (!statusMatched && r.kind >= 11 && r.kind <= 15 &&
          item->upload_status == static_cast<uint32_t>(r.kind - 11)) {
        statusMatched = true;
      }
    } else if (!mediaMatched) {
      mediaMatched = mediaRuleAdmits(r, item, c);
    }
    if (statusMatched && mediaMatched) {
      return 1;
    }
  }
  return 0;
}

// Entries are added in database order, so until the list is sorted an entry's position equals its
// index. onCount relies on this when it looks up the first part of a group.
void XEVMediaList::appendEntry(const xev_item_s* item) {
  MediaListEntry e;
  e.setIndex(mIndex);
  e.setContentType(item->content_type);
  e.setKeymarked(item->highlight_count != 0);
  e.setClipped(item->is_clipped != 0);
  e.setFolded(false);
  const time_t created = static_cast<time_t>(item->creation_time);
  struct tm t;
  if (gmtime_r(&created, &t) != nullptr) {
    // Years are stored from 2015 on, so 2021 becomes 6. The day is tm_yday, with 0 for January 1.
    e.setYear(static_cast<uint32_t>(t.tm_year + 1900 - 2015));
    e.setDay(static_cast<uint32_t>(t.tm_yday));
  }
  // Rounds down to whole MiB: a file under 1 MiB gets 0.
  e.setSizeMiB(static_cast<uint32_t>(item->size >> 20));
  e.setDuration(item->duration);
  e.setFiles(itemCount(item));
  mEntries.push_back(e);
}

void XEVMediaList::countCb(void* context, xev_item_s* item) {
  static_cast<XEVMediaList*>(context)->onCount(item);
}

// Each path through here must move mIndex on by exactly one, for matching items or not. It numbers
// the entries, gives the offset of the next page and shows getMediaCount that a page made
// progress.
void XEVMediaList::onCount(xev_item_s* item) {
  if (!mListBuilt) {
    // This comes before the group handling, which reads the new entry back as the last one.
    appendEntry(item);
  }
  if (isSpanningType(item->content_type)) {
    auto span = mSpanMap.find(item->group_number);
    if (span != mSpanMap.end()) {
      if (!mListBuilt) {
        // A later part of a group met before: its size and files go to the
        // group's first part, and the database learns it is folded.
        span->second.push_back(mIndex);
        // For a group with parts at 20 and 35, the map holds {20, 35} and entry 20 collects the
        // sizes and files of both.
        MediaListEntry& lead = mEntries[span->second.front()];
        MediaListEntry& part = mEntries.back();
        lead.setSizeMiB(lead.sizeMiB() + part.sizeMiB());
        lead.setFiles(lead.files() + part.files());
        part.setFolded(true);
        ++mIndex;
        if (dbSetXEVUploadStatus(item->dir_name, item->file_name, kFoldedStatus, mToken) != 0) {
          xevLog(ZCORE_LOG_ERROR, "  [ERROR]: [XEVML]: %s: Unable to set upload status.\n", "countCb");
        }
        // Returning before the rules are tested lets a group count once, by its first part.
        return;
      }
      // On a recount the map is complete, so a later part is known by an index that differs from
      // the group's first.
      if (mIndex != span->second.front()) {
        ++mIndex;
        return;
      }
    } else if (!mListBuilt) {
      mSpanMap[item->group_number] = std::vector<uint32_t>{mIndex};
    } else {
      xevLog(ZCORE_LOG_ERROR, "  [ERROR]: [XEVML]: %s: Missing group %d in span map!!!\n", "countCb",
             static_cast<int>(item->group_number));
      ++mIndex;
      return;
    }
  }
  if (matchRule(item, mRules)) {
    ++mCurrentCount;
  }
  ++mIndex;
}

// The first session seen after a rewind is taken as it is. A different one later means the stored
// indices may no longer fit the database, so the list is dropped.
bool XEVMediaList::sameSession(uint32_t session) {
  if (mHaveSessionId && session != mSessionId) {
    clear();
    return false;
  }
  mSessionId = session;
  mHaveSessionId = true;
  return true;
}

// Counts the items that match and returns the count, the database's own negative code, or -1 when
// the session changed or the list grew too long. Phase 0 reads media and phase 1 session files;
// both share one numbering, in which mMediaStartIndex marks the border.
int XEVMediaList::getMediaCount(const std::vector<UploadRule>& rules) {
  zcore::Tracer tracer(ZCORE_LOG_MODULE, ZCORE_LOG_TRACE,
                       "int XEVMediaList::getMediaCount(std::vector<UploadRule>&)");
  // The callback receives only this object, so the rules have to be kept in it.
  mRules = rules;
  mCurrentCount = 0;
  mIndex = 0;
  mMediaStartIndex = 0;
  const bool wasBuilt = mListBuilt;
  for (int phase = 0; phase < 2; ++phase) {
    for (;;) {
      const uint32_t before = mIndex;
      uint32_t session = 0;
      int r = 0;
      if (phase == 0) {
        xevLog(ZCORE_LOG_NOISE,
               "  [NOISE]: [XEVML]: Calling dbGetXEVList index=%d, mMediaStartIndex:%d, mCurrentCount:%d\n",
               static_cast<int>(mIndex), static_cast<int>(mMediaStartIndex), static_cast<int>(mCurrentCount));
        r = dbGetXEVItems(kPageEntries, mIndex, mToken, countCb, this, nullptr, nullptr, &session, nullptr);
      } else {
        xevLog(ZCORE_LOG_NOISE,
               "  [NOISE]: [XEVML]: Calling dbGetXEVSessionFileList index=%d, mMediaStartIndex:%d\n",
               static_cast<int>(mIndex), static_cast<int>(mMediaStartIndex));
        // The session file query numbers from 0. With 40 media before it and mIndex at 55, the
        // page starts at 15.
        r = dbGetXEVSessionFileList(kPageEntries, mIndex - mMediaStartIndex, mToken, countCb, this, nullptr,
                                    nullptr, &session, nullptr);
      }
      if (r < 0) {
        return r;
      }
      if (!sameSession(session)) {
        return -1;
      }
      // Checked after each page, before the index can outgrow its field by more than that page.
      // The longest list accepted has 262143 entries.
      if (mIndex >= kMaxEntries) {
        xevLog(ZCORE_LOG_ERROR, "  [ERROR]: [XEVML]: %s: more than %u media, list not built\n",
               "getMediaCount", kMaxEntries - 1);
        clear();
        return -1;
      }
      // A page that moved nothing on ends the list, whatever its count says.
      if (r == 0 || mIndex == before) {
        break;
      }
    }
    if (phase == 0) {
      mMediaStartIndex = mIndex;
    }
  }
  // Only a new list starts from its first entry; a recount leaves the cursor of a running fetch
  // where it is.
  if (!wasBuilt) {
    rewind();
  }
  mListBuilt = true;
  return static_cast<int>(mCurrentCount);
}

void XEVMediaList::itemCb(void* context, xev_item_s* item) {
  static_cast<XEVMediaList*>(context)->onItem(item);
}

// Runs inside the database call of fetchItems, so mCursor still points at the entry asked for. An
// item that returns early leaves mItemAccepted false, and fetchItems goes on to the next entry.
void XEVMediaList::onItem(xev_item_s* item) {
  if (!matchRule(item, mRules) || mOutItem == nullptr || mCursor >= mEntries.size()) {
    return;
  }
  if (isSpanningType(item->content_type)) {
    auto span = mSpanMap.find(item->group_number);
    if (span != mSpanMap.end()) {
      // Only the first part stands for a group; later parts have entries of their own and are
      // passed over here.
      if (mEntries[mCursor].index() != span->second.front()) {
        return;
      }
      // Only noted here; fetchItems reads the other parts after this database call has returned.
      mPendingGroup = static_cast<int32_t>(item->group_number);
    } else {
      xevLog(ZCORE_LOG_ERROR, "  [ERROR]: [XEVML]: %s: Missing group in span map: %d\n", "itemCb",
             static_cast<int>(item->group_number));
    }
  }
  const int type = mediaTypeOf(item->content_type);
  if (type < 0) {
    xevLog(ZCORE_LOG_WARNING, "[WARNING]: [XEVML]: XEVMediaList::%s : unknown item type: %d\n", "itemCb",
           static_cast<int>(item->content_type));
    return;
  }
  mItemAccepted = true;
  mOutItem->zumi = item->zumi != nullptr ? item->zumi : "";
  mOutItem->parentZumi = item->parent_zumi != nullptr ? item->parent_zumi : "";
  mOutItem->mediaType = type;
}

// Files count only after onItem has accepted their item, so the item callback has to come first.
// Paths are added to those the item already holds, as fetchItems does not empty it.
void XEVMediaList::fileCb(void* context, const char* dir, const char* file) {
  XEVMediaList* self = static_cast<XEVMediaList*>(context);
  if (self->mItemAccepted && self->mOutItem != nullptr) {
    self->mOutItem->files.push_back(pathPrefix + dir + "/" + file);
  }
}

// Returns 0 with an item filled, 1 when the database or the building of the list failed, 2 at the
// end of the list and 3 when the session changed.
int XEVMediaList::fetchItems(XEVMediaItem* item, const std::vector<UploadRule>& rules) {
  if (!mListBuilt && getMediaCount(kNoRules) < 0) {
    return 1;
  }
  // Has to follow getMediaCount, which replaces mRules with the empty set.
  mRules = rules;
  mOutItem = item;
  mPendingGroup = -1;
  for (;;) {
    if (mCursor >= mEntries.size()) {
      return 2;
    }
    mItemAccepted = false;
    const MediaListEntry& entry = mEntries[mCursor];
    const uint32_t index = entry.index();
    xevLog(ZCORE_LOG_NOISE, "  [NOISE]: [XEVML]: Calling dbGetXEVList %p->%d\n",
           static_cast<const void*>(&entry), static_cast<int>(index));
    uint32_t session = 0;
    int r = index < mMediaStartIndex
                ? dbGetXEVItems(1, index, mToken, itemCb, this, fileCb, this, &session, nullptr)
                : dbGetXEVSessionFileList(1, index - mMediaStartIndex, mToken, itemCb, this, fileCb, this,
                                          &session, nullptr);
    xevLog(ZCORE_LOG_NOISE, "  [NOISE]: [XEVML]: dbGetXEVList returned %d\n", r);
    if (r < 0) {
      return 1;
    }
    // One entry was asked for, so the cursor moves by one at most, and not at all when nothing
    // came back.
    mCursor += static_cast<size_t>(std::min(r, 1));
    if (!sameSession(session)) {
      return 3;
    }
    if (mPendingGroup >= 0) {
      // The other parts of a spanning group add their files to the item.
      std::vector<uint32_t> parts = mSpanMap[static_cast<uint32_t>(mPendingGroup)];
      mPendingGroup = -1;
      for (size_t i = 1; i < parts.size(); ++i) {
        // Without an item callback mItemAccepted keeps its value, and the files of this part join
        // the same item.
        int more = dbGetXEVItems(1, parts[i], mToken, nullptr, nullptr, fileCb, this, &session, nullptr);
        if (more < 0) {
          return 1;
        }
        if (!sameSession(session)) {
          return 3;
        }
      }
    }
    if (r == 0) {
      return 2;
    }
    if (mItemAccepted) {
      return 0;
    }
  }
}

// Reorders mEntries only. Entries carry their database index along and mSpanMap holds such
// indices, so both stay valid. Rules that cannot be read leave the order as it was.
int XEVMediaList::sort(const char* sortRulesJson) {
  if (!mListBuilt) {
    int r = getMediaCount(kNoRules);
    if (r < 0) {
      return r;
    }
  }
  std::unique_ptr<CompoundCompare> compare = Comparinator::create(sortRulesJson);
  if (!compare) {
    xevLog(ZCORE_LOG_ERROR, "  [ERROR]: [XEVML]: %s: failed to create comparison operator.\n", "sort");
    return -1;
  }
  zcore_timer_t* timer = zcore_timer_create();
  zcore_timer(timer, ZCORE_TIMER_CALIBRATE | ZCORE_TIMER_RESET | ZCORE_TIMER_START);
  // Testing for more than 0 makes equal entries compare false both ways, as std::sort requires.
  // Their order among themselves is not fixed.
  std::sort(mEntries.begin(), mEntries.end(), [&compare](const MediaListEntry& a, const MediaListEntry& b) {
    return compare->compare(&a, &b) > 0;
  });
  const double seconds = zcore_timer(timer, ZCORE_TIMER_STOP);
  zcore_timer_destroy(timer);
  xevLog(ZCORE_LOG_INFO, "   [INFO]: [XEVML]: %s: sort took %1.2lf seconds\n", "sort", seconds);
  for (const MediaListEntry& e : mEntries) {
    xevLog(ZCORE_LOG_NOISE, "  [NOISE]: [XEVML]: %d y:%d d:%d t:%d c:%d s:%d h:%d\n",
           static_cast<int>(e.index()), static_cast<int>(e.year()), static_cast<int>(e.day()),
           static_cast<int>(e.contentType()), static_cast<int>(e.files()), static_cast<int>(e.sizeMiB()),
           e.keymarked() ? 1 : 0);
  }
  // The next fetch has to start at the first entry of the new order.
  rewind();
  return 0;
}

// Takes "directory/file" of exactly 21 characters, without pathPrefix, whose leading slash would
// fail the test. Other paths give -1 and do not reach the database.
int XEVMediaList::SetUploadStatus(const std::string& path, uint32_t status) {
  const size_t slash = path.find('/');
  if (path.size() != 21 || slash != static_cast<size_t>(DB_DIR_NAME_LEN)) {
    return -1;
  }
  const std::string dir = path.substr(0, slash);
  const std::string file = path.substr(slash + 1);
  xevLog(ZCORE_LOG_INFO, "   [INFO]: [XEVML]: Calling dbSetXEVUploadStatus(%s, %s, %d, 0x%08X)\n",
         qvLogEscape(dir).c_str(), qvLogEscape(file).c_str(), static_cast<int>(status), mToken);
  return dbSetXEVUploadStatus(dir.c_str(), file.c_str(), status, mToken);
}

// Bit i of flags asks for upload status i: flags 5 gives 1 when histogram[0] or histogram[2] is
// not zero. The built list is dropped first, even if the query then fails.
int XEVMediaList::matchHistogram(uint32_t flags) {
  uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE] = {};
  clear();
  if (dbGetUploadStatusHistogram(mToken, nullptr, histogram) != 0) {
    return -1;
  }
  std::printf("\nXEVMediaList::matchHistogram() histogram dump:\n");
  for (int i = 0; i < UPLOAD_STATUS_HISTOGRAM_SIZE; ++i) {
    std::printf(" h[%d]=%d ", i, static_cast<int>(histogram[i]));
  }
  std::printf("\n");
  std::fflush(stdout);
  for (int i = 0; i <= 4; ++i) {
    if ((flags & (1u << i)) && histogram[i] != 0) {
      return 1;
    }
  }
  return 0;
}
