// The camera's media as the upload program and the new-media checker see
// them: paged from the media database, one compact entry per medium, the
// parts of spanning time-lapse and night-lapse groups folded into their
// first part, counted and chosen by the upload rules, ordered by the
// cloud's sort rules and handed out one medium at a time with its files.
//
// A list is used by one thread at a time; it takes no lock. Log lines go
// to the process logger with the tag "[XEVML]".
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "MediaListEntry.h"
#include "qvMediaRTOSDB.h"
#include "qvUploadWire.h"

// One rule of the user's upload settings, or a status rule the upload
// program adds. Status rules (isStatusRule set) have kind 11 to 15 and admit
// media in upload state kind - 11. Media rules: 0 anything, 1 "photo",
// 2 "video", 3 "user_video_clip", 4 "auto_video_clip", 5 "quick_edit",
// 6 "time_lapse", 7 "burst", 8 "continuous", 9 "session", 10 "keymarks".
struct UploadRule {
  struct Bounds {
    int32_t min;
    int32_t max;
  };
  uint8_t isStatusRule = 0;
  int32_t kind = 0;
  std::string name;
  Bounds confidence = {0, 100};
  Bounds duration = {0, 50000};
  Bounds photoItems = {0, 100};  // max 20000 for kinds 6 and 8
};

// The medium that fetchItems fills: full paths of its files, its kind and
// its identifiers ("" when the database has none).
struct XEVMediaItem {
  std::vector<std::string> files;
  int mediaType = kMediaType_Video;
  std::string zumi;
  std::string parentZumi;
};

class XEVMediaList {
 public:
  // The root of the media folders: "/tmp/fuse_d/DCIM/".
  static const std::string pathPrefix;

  XEVMediaList();
  XEVMediaList(const XEVMediaList&) = delete;
  XEVMediaList& operator=(const XEVMediaList&) = delete;

  // Back to the first entry; forgets the item and the session seen.
  void rewind();
  // Forgets the entries; the next query builds the list again.
  void clear();
  // Pages the database (building the list the first time) and counts the
  // media the rules admit; negative on a database failure or when the
  // database changed meanwhile.
  int getMediaCount(const std::vector<UploadRule>& rules);
  // The next medium the rules admit into *item: 0 filled, 1 failure, 2 end
  // of the list, 3 the database changed (the list is cleared).
  int fetchItems(XEVMediaItem* item, const std::vector<UploadRule>& rules);
  // Orders the entries by the sort rules: 0, -1 for rules that cannot be
  // read, or the negative result of building the list.
  int sort(const char* sortRulesJson);
  // Sets the upload state of "<8-character folder>/<12-character file>":
  // the database's result, -1 for another path.
  int SetUploadStatus(const std::string& path, uint32_t status);
  // 1 when a medium is in an upload state whose bit (0 to 4) is in flags,
  // 0 when none, -1 when the database gave no histogram.
  int matchHistogram(uint32_t flags);

  // 1 when the item is admitted: a status rule and a media rule match it.
  static int matchRule(const xev_item_s* item, const std::vector<UploadRule>& rules);

  static void itemCb(void* context, xev_item_s* item);
  static void countCb(void* context, xev_item_s* item);
  static void fileCb(void* context, const char* dir, const char* file);

  // For tests and the log.
  const std::vector<MediaListEntry>& entries() const { return mEntries; }
  bool built() const { return mListBuilt; }
  uint32_t mediaStartIndex() const { return mMediaStartIndex; }

 private:
  void onItem(xev_item_s* item);
  void onCount(xev_item_s* item);
  void appendEntry(const xev_item_s* item);
  // Stores the session of a page; false (list cleared) when it changed.
  bool sameSession(uint32_t session);

  size_t mCursor = 0;
  uint32_t mIndex = 0;
  bool mItemAccepted = false;
  XEVMediaItem* mOutItem = nullptr;
  uint32_t mSessionId = 0;
  bool mHaveSessionId = false;
  uint32_t mToken;
  std::vector<UploadRule> mRules;
  uint32_t mCurrentCount = 0;
  uint32_t mMediaStartIndex = 0;
  int32_t mPendingGroup = -1;
  bool mListBuilt = false;
  std::map<uint32_t, std::vector<uint32_t>> mSpanMap;
  std::vector<MediaListEntry> mEntries;
};
