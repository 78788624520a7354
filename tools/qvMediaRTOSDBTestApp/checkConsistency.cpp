/*
 * Walks the media database's item list three times and the card's folders once, and fails when
 * they disagree. The first walk records the items in gItems and their files in gFileMap; the later
 * walks compare each delivered item with the record at gIdx and add one to the count of each file
 * they meet. After phases 2, 3 and 4 each count must therefore be 1, 2 and 3, which makes the
 * order of the phases part of the check. The callbacks share this state through globals that run()
 * resets, so only one check may run at a time. The card scan also works on its own and gives up
 * when the recording probe reports a recording.
 */
#include "checkConsistency.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvMediaRTOSDB.h"

namespace {

constexpr const char* kDcim = "/tmp/fuse_d/DCIM/";
constexpr long kRecordingPollMs = 500;

// listIndex is the item's position in the database list. Phase 3 sorts the records by size, and
// from then on it is the only link back to that position.
struct CheckItem {
  uint32_t listIndex;
  xev_item_s desc;
  std::vector<std::string> files;
};

std::vector<CheckItem> gItems;
size_t gIdx = 0;
// Cleared before each of the three list walks. The last slot stays zero, because countStatus
// refuses that value.
uint32_t gHistogram[UPLOAD_STATUS_HISTOGRAM_SIZE];
// Maps "folder/file" to the number of passes after phase 1 that met the file; phase 1 enters each
// path with 0.
std::map<std::string, int> gFileMap;
// Set by the first failed condition: the callbacks of the page being
// walked pass over what is left, and the phase ends the check.
bool gFailed = false;

// Global because scandir's filter functions take no context argument; the filters set it and
// qvml_scandir reads it.
int gScanAbort = 0;
struct timeval gScanLastPoll;

bool csiRecording() {
  uint32_t value = 0;
  uint32_t len = 0;
  return csi_get(CSI_RECORDING, sizeof value, &len, &value) == 0 && value != 0;
}

// Prints the failed condition in red with its detail line; false.
bool fail(const char* condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Always returns false, so a check can report and leave in one statement. The red colour set here
// stays on until the detail line resets it, so each format, or the text passed to it, must end
// with \033[0m.
bool fail(const char* condition, const char* format, ...) {
  std::printf("\033[31mASSERT %s failed\n", condition);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  gFailed = true;
  return false;
}

// The lengths are bounded, so a name that fills its whole field without a closing NUL is still
// read correctly.
std::string pathOf(const char* dir, const char* file) {
  std::string path(dir, strnlen(dir, DB_DIR_NAME_LEN));
  path += '/';
  path.append(file, strnlen(file, DB_FILE_NAME_LEN));
  return path;
}

// The item as phase 1 keeps it: no references into the client's data.
xev_item_s kept(const xev_item_s* item) {
  xev_item_s copy = *item;
  copy.zumi = nullptr;
  copy.parent_zumi = nullptr;
  copy.dir_name = nullptr;
  copy.file_name = nullptr;
  return copy;
}

// Compares field by field, so padding bytes and the cleared pointers play no part. A field added
// to xev_item_s goes unchecked until it is added here.
bool sameItem(const xev_item_s& a, const xev_item_s* b) {
  const xev_item_s other = kept(b);
  return a.content_type == other.content_type && a.group_number == other.group_number &&
         a.group_first == other.group_first && a.group_last == other.group_last &&
         a.group_missing == other.group_missing && a.upload_status == other.upload_status &&
         a.highlight_count == other.highlight_count && a.confidence == other.confidence &&
         a.creation_time == other.creation_time && a.duration == other.duration &&
         a.is_clipped == other.is_clipped && a.reserved == other.reserved && a.size == other.size;
}

bool countStatus(const xev_item_s* item) {
  // This check must come before the increment, since it keeps a large status from writing past the
  // end of gHistogram.
  if (item->upload_status >= UPLOAD_STATUS_HISTOGRAM_SIZE - 1) {
    return fail("xevItem->upload_status < UPLOAD_STATUS_HISTOGRAM_SIZE - 1",
                "Invalid xevItem upload status.\n\033[0m");
  }
  ++gHistogram[item->upload_status];
  return true;
}

void collectItem(void* context, xev_item_s* item) {
  if (gFailed) {
    return;
  }
  if (context != nullptr) {
    fail("context == NULL", "Incorrect context pointer.\n\033[0m");
    return;
  }
  // The size before the push is the item's list position, because phase 1 reads the list from 0
  // upwards without gaps.
  CheckItem record{static_cast<uint32_t>(gItems.size()), kept(item), {}};
  if (countStatus(item)) {
    gItems.push_back(record);
  }
}

// Files go to the item pushed last, so the database call must deliver an item before its files.
void collectFile(void* context, const char* dir, const char* file) {
  if (gFailed) {
    return;
  }
  if (context != nullptr) {
    fail("context == NULL", "Incorrect context pointer.\n\033[0m");
    return;
  }
  if (gItems.empty()) {
    fail("!gItems.empty()", "File %s/%s before any item.\n\033[0m", dir, file);
    return;
  }
  const std::string path = pathOf(dir, file);
  gItems.back().files.push_back(path);
  // The map spans all items, so a path named by two items fails just like one named twice by the
  // same item.
  if (gFileMap.count(path) != 0) {
    fail("i == gFileMap.end()", "Duplicate file entry found in item %d: %s\n\033[0m",
         static_cast<int>(gItems.back().listIndex), path.c_str());
    return;
  }
  gFileMap[path] = 0;
}

// The checks both walks make of an item: no context, a record left to
// compare, the same record. False after the failure line, which names the
// item by its list index (byListIndex) or its position.
bool itemMatches(void* context, const xev_item_s* item, const char* contextLine, bool byListIndex) {
  if (gFailed) {
    return false;
  }
  if (context != nullptr) {
    fail("context == NULL", "%s", contextLine);
    return false;
  }
  // Keeps the access to gItems below in bounds when the database delivers more items than phase 1
  // recorded.
  if (gIdx >= gItems.size()) {
    fail("gIdx < gItems.size()", "Item %d lies beyond the list of %d items.\n\033[0m", static_cast<int>(gIdx),
         static_cast<int>(gItems.size()));
    return false;
  }
  if (!sameItem(gItems[gIdx].desc, item)) {
    fail("!memcmp(&gItems[gIdx].desc, xevItem, sizeof(struct xev_item_s))",
         "Item %d does not match.\n\033[0m", static_cast<int>(byListIndex ? gItems[gIdx].listIndex : gIdx));
    return false;
  }
  return true;
}

// gIdx moves on only after a match, so while the item's files arrive it already points one past
// their record.
void compareItemPaged(void* context, xev_item_s* item) {
  if (itemMatches(context, item, "Incorrect context pointer.\n\033[0m", false) && countStatus(item)) {
    ++gIdx;
  }
}

// The file of the record at `at` (its list index for the detail line).
void compareFile(size_t at, const char* dir, const char* file) {
  const std::string path = pathOf(dir, file);
  if (at >= gItems.size()) {
    fail("gIdx < gItems.size()", "File %s without its item.\n\033[0m", path.c_str());
    return;
  }
  const std::vector<std::string>& files = gItems[at].files;
  // This catches only files that the record lacks. A recorded file that is not delivered this time
  // shows up later, as a count that is too low in everyFileCounted.
  if (std::find(files.begin(), files.end(), path) == files.end()) {
    fail("find(files.begin(), files.end(), path.str()) != files.end()",
         "Missing file %s for item %d.\n\033[0m", path.c_str(), static_cast<int>(gItems[at].listIndex));
    return;
  }
  auto it = gFileMap.find(path);
  if (it == gFileMap.end()) {
    fail("it != gFileMap.end()", "Missing file %s in global file map.\n\033[0m", path.c_str());
    return;
  }
  ++it->second;
}

// Uses gIdx - 1 for the reason given at compareItemPaged. When gIdx is 0 no item has passed yet,
// so it hands over an index past the end and compareFile reports a file without its item.
void compareFilePaged(void*, const char* dir, const char* file) {
  if (gFailed) {
    return;
  }
  // The record the item callback just passed.
  compareFile(gIdx == 0 ? gItems.size() : gIdx - 1, dir, file);
}

// Leaves gIdx alone, since the loop of phase 3 advances it; compareFileSingle can therefore use
// gIdx directly.
void compareItemSingle(void* context, xev_item_s* item) {
  if (itemMatches(context, item, "Incorrect context pointer.\033[0m", true)) {
    countStatus(item);
  }
}

void compareFileSingle(void*, const char* dir, const char* file) {
  if (gFailed) {
    return;
  }
  compareFile(gIdx, dir, file);
}

// For example, 3725 seconds give 01:02:05. A clock set back during the phase gives 00:00:00, and
// hours wrap at 100 so the text keeps its width.
std::string elapsed(time_t start, time_t end) {
  const unsigned long s = end >= start ? static_cast<unsigned long>(end - start) : 0;
  char text[16];
  std::snprintf(text, sizeof text, "%02lu:%02lu:%02lu", (s / 3600) % 100, (s / 60) % 60, s % 60);
  return text;
}

void printHistogram() {
  for (int i = 0; i < UPLOAD_STATUS_HISTOGRAM_SIZE; ++i) {
    std::printf("histogram[%d] = %d\n", i, static_cast<int>(gHistogram[i]));
  }
}

// A count that is too low means a file was missed, one that is too high means it was delivered
// twice. The format must take exactly one string, the path of the first file that is off.
bool everyFileCounted(int passes, const char* condition, const char* format) {
  for (const auto& [path, count] : gFileMap) {
    if (count != passes) {
      return fail(condition, format, path.c_str());
    }
  }
  return true;
}

// Each list call must return the session id of the very first call; a different one ends the
// check, as the walks can no longer be compared.
bool sameSession(uint32_t reference, uint32_t sid, const char* condition) {
  if (sid != reference) {
    return fail(condition, "Session id changed from %d to %d\n\033[0m", static_cast<int>(reference),
                static_cast<int>(sid));
  }
  return true;
}

// The card's files against the file map: every database file must be there.
bool phase4() {
  std::printf("Phase 4...");
  std::fflush(stdout);
  const time_t start = time(nullptr);
  qvml_List* list = nullptr;
  uint32_t count = 0;
  const int ret = qvml_scandir(&list, &count);
  const time_t end = time(nullptr);
  if (ret != SCANDIR_NO_ERROR) {
    // A scan cut short by a recording still hands out a list, so it is freed on this path too;
    // when nothing was handed out the pointer is null and free does nothing.
    std::free(list);
    return fail("ret == SCANDIR_NO_ERROR", "qvml_scandir returned %d\033[0m", ret);
  }
  for (uint32_t i = 0; i < count && i < QVML_MAX_ENTRIES; ++i) {
    const qvml_Entry& e = list->entries[i];
    const char* suffix = e.dir_type == QVML_DIR_MAKER   ? "ZELKO"
                         : e.dir_type == QVML_DIR_RIGHT ? "Z3D_R"
                         : e.dir_type == QVML_DIR_LEFT  ? "Z3D_L"
                                                        : nullptr;
    if (suffix == nullptr) {
      // Copied out first, because e points into the list that is freed on the next line.
      const char kind = static_cast<char>(e.dir_type);
      std::free(list);
      return fail("false", "Unhandled dir_type: '%c'\n\033[0m", kind);
    }
    char path[32];
    // Builds the same "folder/file" form as the keys of gFileMap, such as 100ZELKO/ABCD0001.MP4: 3
    // + 5 + 1 + 12 = 21 characters.
    std::snprintf(path, sizeof path, "%03u%s/%.12s", static_cast<unsigned>(e.folder % 1000), suffix, e.name);
    const size_t len = std::strlen(path);
    // The extension starts at 8 + 1 + 9 = 18. Only upper-case JPG and MP4 are compared with the
    // database; LRV files and lower-case spellings, which the scan accepts, are passed over.
    if (len < 21 || (std::strcmp(path + 18, "JPG") != 0 && std::strcmp(path + 18, "MP4") != 0)) {
      continue;
    }
    auto it = gFileMap.find(path);
    if (it == gFileMap.end()) {
      // A file on the card that the database does not know only gets a yellow notice; the opposite
      // case fails the check below.
      std::printf("\033[33mqvml_scandir returned a file (%s) that is not in the global file map.\n\033[0m",
                  path);
      continue;
    }
    ++it->second;
  }
  std::free(list);
  // Phases 2 and 3 and this scan have each added one, so a file missing from the card still stands
  // at 2.
  if (!everyFileCounted(3, "it->second == 3",
                        "Global filemap contains file %s that was not returned by qvml_scandir\n\033[0m")) {
    return false;
  }
  std::printf("Done! Scandir took %s\n", elapsed(start, end).c_str());
  return true;
}

int run(int pageSize) {
  gItems.clear();
  gFileMap.clear();
  gIdx = 0;
  gFailed = false;
  if (pageSize < 0) {
    fail("pageSize >= 0", "Page size %d\n\033[0m", pageSize);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(pageSize);
  uint32_t sessionId = 0;
  uint32_t total = 0;
  // Asks for no items and passes no callbacks; only the session id and the total, which the later
  // phases are measured against, are wanted.
  int ret = dbGetXEVItems(0, 0, kTestAppToken, nullptr, nullptr, nullptr, nullptr, &sessionId, &total);
  if (ret != 0) {
    fail("ret == 0", "dbGetXEVList returned %d\n\033[0m", ret);
    return -1;
  }
  std::printf("total items: %u, session id: 0x%08X\n", total, sessionId);

  // Phase 1: forwards, page by page.
  std::memset(gHistogram, 0, sizeof gHistogram);
  std::printf("Phase 1...");
  std::fflush(stdout);
  time_t start = time(nullptr);
  for (uint32_t at = 0;;) {
    uint32_t sid = 0;
    ret = dbGetXEVItems(size, at, kTestAppToken, collectItem, nullptr, collectFile, nullptr, &sid, nullptr);
    // gFailed is tested first because a callback has already printed its own failure, and a second
    // message would only hide it.
    if (gFailed || !sameSession(sessionId, sid, "sid == sessionId")) {
      return -1;
    }
    if (ret < 0) {
      fail("ret >= 0", "dbGetXEVList returned %d\n\033[0m", ret);
      return -1;
    }
    if (ret == 0) {
      break;
    }
    // Advances by the number of items delivered, not by the page size, so a short page leaves no
    // gap; only a return of 0 ends the walk.
    at += static_cast<uint32_t>(ret);
  }
  time_t end = time(nullptr);
  // Phase 3 depends on this too: it indexes gItems up to total, which is in bounds only when both
  // numbers agree.
  if (gItems.size() != total) {
    fail("gItems.size() == total", "Number of items returned (%d) does not match db total(%d)\n\033[0m",
         static_cast<int>(gItems.size()), static_cast<int>(total));
    return -1;
  }
  std::printf("Done! Media list traversal took %s\n", elapsed(start, end).c_str());
  printHistogram();

  // Phase 2: backwards, a page at a time from the end of the list.
  std::memset(gHistogram, 0, sizeof gHistogram);
  std::printf("Phase 2...");
  std::fflush(stdout);
  start = time(nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // start, items
  if (total > 0) {
    // A page size of 0 means the whole list in one chunk; used as it is, the loop below would
    // never shrink chunkEnd.
    const uint32_t p = size == 0 ? total : size;
    uint32_t chunkEnd = total;
    // With 10 items and a page size of 4 the chunks are {6, 4}, {2, 4} and, from the remainder,
    // {0, 2}.
    while (chunkEnd >= p) {
      chunks.push_back({chunkEnd - p, p});
      chunkEnd -= p;
    }
    if (chunkEnd > 0) {
      chunks.push_back({0, chunkEnd});
    }
  }
  for (const auto& [s, n] : chunks) {
    for (uint32_t got = 0; got < n;) {
      // The callbacks compare against gIdx, so it must be set before each call. If chunk {6, 4}
      // delivers only 3 items, the next call asks for 1 item at 9.
      gIdx = s + got;
      uint32_t sid = 0;
      ret = dbGetXEVItems(n - got, s + got, kTestAppToken, compareItemPaged, nullptr, compareFilePaged,
                          nullptr, &sid, nullptr);
      if (gFailed) {
        return -1;
      }
      // Zero is an error here, unlike in phase 1: these items are known to exist, and accepting it
      // would repeat the same call forever.
      if (ret <= 0) {
        fail("ret > 0", "dbGetXEVList returned %d\n\033[0m", ret);
        return -1;
      }
      if (!sameSession(sessionId, sid, "sessionId == sid")) {
        return -1;
      }
      got += static_cast<uint32_t>(ret);
    }
  }
  end = time(nullptr);
  if (!everyFileCounted(1, "it->second == 1",
                        "File: %s was not found or duplicated in second pass\n\033[0m")) {
    return -1;
  }
  std::printf("Done! Media list traversal took %s\n", elapsed(start, end).c_str());
  printHistogram();

  // Phase 3: one item at a time, smallest first.
  std::memset(gHistogram, 0, sizeof gHistogram);
  std::printf("Phase 3...");
  std::fflush(stdout);
  // Must wait until phase 2 is over, because that phase finds records by list position. Sorting by
  // size also makes the single requests jump around the list.
  std::sort(gItems.begin(), gItems.end(),
            [](const CheckItem& a, const CheckItem& b) { return a.desc.size < b.desc.size; });
  start = time(nullptr);
  // The loop counter is the global gIdx itself, since the callbacks read it to find the record
  // they check.
  for (gIdx = 0; gIdx < total; ++gIdx) {
    uint32_t sid = 0;
    ret = dbGetXEVItems(1, gItems[gIdx].listIndex, kTestAppToken, compareItemSingle, nullptr,
                        compareFileSingle, nullptr, &sid, nullptr);
    if (gFailed) {
      return -1;
    }
    if (ret != 1) {
      fail("ret == 1", "dbGetXEVList returned %d\n\033[0m", ret);
      return -1;
    }
    if (!sameSession(sessionId, sid, "sessionId == sid")) {
      return -1;
    }
  }
  end = time(nullptr);
  if (!everyFileCounted(2, "it->second == 2",
                        "File: %s was not found or duplicated in second pass\n\033[0m")) {
    return -1;
  }
  std::printf("Done! Media list traversal took %s\n", elapsed(start, end).c_str());
  printHistogram();

  return phase4() ? 0 : -1;
}

// The microsecond difference may be negative and is made up by the seconds: from 10.9 s to 11.4 s
// it is 1000000 - 500000 = 500000 microseconds, or 500 ms.
long msSince(const struct timeval& then) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<long>(((now.tv_sec - then.tv_sec) * 1000000L + (now.tv_usec - then.tv_usec)) / 1000);
}

// Polls the recording state at most every 500 ms while a scan runs.
bool recordingStarted() {
  // What stops the scan is the flag, not the return value: true comes back only on the call that
  // finds the recording, and qvml_scandir tests the flag before it opens each folder.
  if (gScanAbort) {
    return false;
  }
  if (msSince(gScanLastPoll) >= kRecordingPollMs) {
    gettimeofday(&gScanLastPoll, nullptr);
    if (g_recordingProbe()) {
      gScanAbort = 1;
      return true;
    }
  }
  return false;
}

// The lower bound can be raised: the folder filter passes '1' for the first digit, so folder
// numbers run from 100 to 999.
bool digit(char c, char from = '0') {
  return c >= from && c <= '9';
}

// Expects a name that scanFolderFilter has accepted; whatever is neither ZELKO nor Z3D_R is taken
// as a left folder.
char folderKind(const char* name) {
  if (std::strcmp(name + 3, "ZELKO") == 0) {
    return QVML_DIR_MAKER;
  }
  return std::strcmp(name + 3, "Z3D_R") == 0 ? QVML_DIR_RIGHT : QVML_DIR_LEFT;
}

int scanFolderFilter(const struct dirent* entry) {
  if (recordingStarted()) {
    return 0;
  }
  const char* n = entry->d_name;
  return std::strlen(n) == 8 && digit(n[0], '1') && digit(n[1]) && digit(n[2]) &&
                 (std::strcmp(n + 3, "ZELKO") == 0 || std::strcmp(n + 3, "Z3D_R") == 0 ||
                  std::strcmp(n + 3, "Z3D_L") == 0)
             ? 1
             : 0;
}

// The first two letters match in either case, the last one only when anyCaseLast is set. MP4 needs
// the strict form, because shifting '4' as if it were a letter gives 'T' and would let "MPT"
// through.
bool extensionIs(const char* ext, const char* upper, bool anyCaseLast) {
  for (int i = 0; i < 3; ++i) {
    const char c = ext[i];
    const char u = upper[i];
    const bool ok = (i == 2 && !anyCaseLast) ? c == u : (c == u || c == u - 'A' + 'a');
    if (!ok) {
      return false;
    }
  }
  return true;
}

int scanFileFilter(const struct dirent* entry) {
  if (recordingStarted()) {
    return 0;
  }
  const char* n = entry->d_name;
  // Accepts four characters of any kind, four digits, a dot and three more, as in ABCD0001.MP4.
  // The length is tested first, so the fixed positions after it all lie inside the name.
  if (std::strlen(n) != 12 || !digit(n[4]) || !digit(n[5]) || !digit(n[6]) || !digit(n[7]) || n[8] != '.') {
    return 0;
  }
  const char* ext = n + 9;
  return extensionIs(ext, "MP4", false) || extensionIs(ext, "JPG", true) || extensionIs(ext, "LRV", true) ? 1
                                                                                                          : 0;
}

// scandir allocates each entry as well as the array that holds them, so both levels have to be
// freed.
void freeNames(struct dirent** names, int n) {
  for (int i = 0; i < n; ++i) {
    std::free(names[i]);
  }
  std::free(names);
}

}  // namespace

RecordingProbe g_recordingProbe = csiRecording;

int qvml_scandir(qvml_List** out, uint32_t* count) {
  *out = nullptr;
  // Every scan starts with the stop flag clear: an earlier scan that met a
  // recording must not stop this one.
  gScanAbort = 0;
  // Nearly a megabyte, so it lives on the heap. calloc also zeroes the reserved byte and all
  // unused entries.
  qvml_List* list = static_cast<qvml_List*>(std::calloc(1, sizeof(qvml_List)));
  if (list == nullptr) {
    return SCANDIR_NO_DCIM;
  }
  list->magic = QVML_MAGIC;
  list->version = QVML_VERSION;
  // Starts the polling interval together with the direct probe below, so the filters ask again
  // after 500 ms at the earliest.
  gettimeofday(&gScanLastPoll, nullptr);
  if (g_recordingProbe()) {
    std::free(list);
    return SCANDIR_RECORDING;
  }
  struct dirent** folders = nullptr;
  const int nFolders = scandir(kDcim, &folders, scanFolderFilter, nullptr);
  if (nFolders < 0) {
    std::free(list);
    return SCANDIR_NO_DCIM;
  }
  uint32_t n = 0;
  for (int f = 0; f < nFolders; ++f) {
    // The remaining folders are passed over without being opened, while the entries gathered so
    // far stay in the list and the names are still freed after the loop.
    if (gScanAbort) {
      continue;
    }
    char folderPath[30];
    // The root is 17 characters and already ends in a slash, so 17 + 8 and a NUL need 26 of the 30
    // bytes. The file path below needs 25 + 1 + 12 + 1 = 39 of its 45.
    std::snprintf(folderPath, sizeof folderPath, "%s%.8s", kDcim, folders[f]->d_name);
    struct dirent** files = nullptr;
    const int nFiles = scandir(folderPath, &files, scanFileFilter, nullptr);
    // An unreadable folder does not end the scan; in phase 4 its files then turn up as missing
    // from the card.
    if (nFiles < 0) {
      continue;
    }
    const char* folderName = folders[f]->d_name;
    // The filter has made sure of three digits, so "123ZELKO" gives 1 * 100 + 2 * 10 + 3 = 123.
    const uint16_t number = static_cast<uint16_t>((folderName[0] - '0') * 100 + (folderName[1] - '0') * 10 +
                                                  (folderName[2] - '0'));
    const char kind = folderKind(folderName);
    for (int i = 0; i < nFiles; ++i) {
      char filePath[45];
      std::snprintf(filePath, sizeof filePath, "%s/%.12s", folderPath, files[i]->d_name);
      struct stat st;
      // Once the list is full, further files are dropped without an error, and a file that cannot
      // be read by stat is left out.
      if (n < QVML_MAX_ENTRIES && stat(filePath, &st) == 0) {
        qvml_Entry& e = list->entries[n++];
        e.folder = number;
        e.dir_type = static_cast<uint8_t>(kind);
        std::snprintf(e.name, sizeof e.name, "%.12s", files[i]->d_name);
        e.size = static_cast<uint32_t>(st.st_size);
        e.mtime = static_cast<uint32_t>(st.st_mtime);
      }
    }
    freeNames(files, nFiles);
  }
  freeNames(folders, nFolders);
  list->count = n;
  *out = list;
  // The partial list is handed over with its own count filled in, but the caller's *count is left
  // untouched, so only list->count can be used after SCANDIR_RECORDING.
  if (gScanAbort) {
    return SCANDIR_RECORDING;
  }
  *count = n;
  return SCANDIR_NO_ERROR;
}

// Turns any exception, such as a failed allocation in the containers, into -1; in that case no
// ASSERT line is printed.
int checkConsistency(int pageSize) {
  try {
    return run(pageSize);
  } catch (...) {
    return -1;
  }
}
