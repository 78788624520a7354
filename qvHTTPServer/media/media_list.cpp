#include "media_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "csi.h"
#include "csi_lock.h"
#include "http_utils.h"
#include "media_json.h"
#include "qvLog.h"
#include "qvUtil.h"

namespace {

constexpr size_t kVarSize = 2048;
constexpr uint32_t kMaxFilesPerFolder = 65535;
constexpr size_t kMaxMissing = 10000;
constexpr int kMaxChapterSort = 100;

std::mutex s_listMutex;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

struct FolderSuffix {
  const char* suffix;
  uint8_t kind;
};
constexpr FolderSuffix kFolderSuffixes[] = {
    {"ZELKO", QVML_FOLDER_MAKER}, {"Z3D_R", QVML_FOLDER_RIGHT}, {"Z3D_L", QVML_FOLDER_LEFT}};

const char* suffixOf(uint8_t kind) {
  for (const auto& s : kFolderSuffixes) {
    if (s.kind == kind) {
      return s.suffix;
    }
  }
  return "";
}

// "NNNZELKO", "NNNZ3D_R" or "NNNZ3D_L" with NNN of 100 to 999; *kind
// becomes the folder's kind.
bool qvml_FilterFolder(const char* name, uint8_t* kind) {
  if (strlen(name) != 8 || name[0] < '1' || name[0] > '9' || !isDigit(name[1]) || !isDigit(name[2])) {
    return false;
  }
  for (const auto& s : kFolderSuffixes) {
    if (strcmp(name + 3, s.suffix) == 0) {
      *kind = s.kind;
      return true;
    }
  }
  return false;
}

// Twelve characters, the 5th to 8th digits, the 9th "."; the first four
// are not looked at.
bool mediaName(const char* name) {
  return strlen(name) == 12 && isDigit(name[4]) && isDigit(name[5]) && isDigit(name[6]) && isDigit(name[7]) &&
         name[8] == '.';
}

// The file filters: a JPG, MP4 or LRV file, or an SES file.
bool qvml_FilterVideoPhoto(const char* name) {
  if (!mediaName(name)) {
    return false;
  }
  const char* ext = name + 9;
  return strcmp(ext, "JPG") == 0 || strcmp(ext, "MP4") == 0 || strcmp(ext, "LRV") == 0;
}

bool qvml_FilterSes(const char* name) {
  return mediaName(name) && strcmp(name + 9, "SES") == 0;
}

int digitsValue(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::vector<std::string> sortedNames(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    names.emplace_back(entry->d_name);
  }
  return names;
}

// Chapter order inside one file number: the first file ("..LK", "_L", "_R"
// in characters 3 and 4) before the "QVkk" chapters.
int chapterKey(const char* name) {
  if ((name[2] == 'L' && name[3] == 'K') || (name[2] == '_' && (name[3] == 'L' || name[3] == 'R'))) {
    return 0;
  }
  if (isDigit(name[2]) && isDigit(name[3])) {
    return digitsValue(name + 2, 2);
  }
  return 0;
}

struct Group {
  bool open = false;
  int number = 0;
  int first = 0;
  int last = 0;
  uint64_t size = 0;
  uint32_t mtime = 0;
  std::vector<uint16_t> missing;
};

bool isGroupPhoto(const char* name) {
  return (name[0] == 'Z' || name[0] == 'L' || name[0] == 'R') && isDigit(name[1]) && isDigit(name[2]) &&
         isDigit(name[3]) && strcmp(name + 9, "JPG") == 0;
}

// Collects the answer and hands it on in blocks of about kWriteBlock bytes:
// one write per JSON piece would cost one send per piece.
constexpr size_t kWriteBlock = 64 * 1024;

class Writer {
 public:
  explicit Writer(const std::function<void(const std::string&)>& write) : write_(write) {
    pending_.reserve(kWriteBlock + 512);
  }
  ~Writer() { flush(); }
  void put(const std::string& text) {
    pending_ += text;
    flushIfFull();
  }
  void printf(const char* format, ...) QV_PRINTF(2, 3) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    pending_ += buffer;
    flushIfFull();
  }
  void flush() {
    if (!pending_.empty()) {
      write_(pending_);
      pending_.clear();
    }
  }

 private:
  void flushIfFull() {
    if (pending_.size() >= kWriteBlock) {
      flush();
    }
  }

  const std::function<void(const std::string&)>& write_;
  std::string pending_;
};

void openGroup(Writer& w, Group& g, const qvml_Entry& e) {
  g.open = true;
  g.number = digitsValue(e.name + 1, 3);
  g.first = g.last = digitsValue(e.name + 4, 4);
  g.size = e.size;
  g.mtime = e.mtime;
  g.missing.clear();
  w.put("{\"n\":\"" + qvmedia_json_escape(e.name) + "\",");
  w.printf("\"g\":\"%d\",", g.number);
  w.printf("\"b\":\"%d\",", g.first);
}

void qvml_WriteGroupTail(Writer& w, Group& g) {
  w.printf("\"l\":\"%d\",", g.last);
  if (g.mtime != 0) {
    w.printf("\"mod\":\"%llu\",", static_cast<unsigned long long>(g.mtime));
  }
  w.printf("\"s\":\"%llu\",", static_cast<unsigned long long>(g.size));
  w.put(g.last - g.first + 1 <= 30 ? "\"t\":\"b\"," : "\"t\":\"t\",");
  w.put("\"m\":[");
  for (size_t i = 0; i < g.missing.size(); ++i) {
    w.printf(i == 0 ? "\"%d\"" : ",\"%d\"", g.missing[i]);
  }
  w.put("]}");
  g.open = false;
}

// The sizes of a folder's LRV files by name, taken once per folder.
std::unordered_map<std::string, uint32_t> lrvSizes(const qvml_Entry* entries, size_t count) {
  std::unordered_map<std::string, uint32_t> sizes;
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(entries[i].name + 9, "LRV") == 0) {
      sizes.emplace(entries[i].name, entries[i].size);
    }
  }
  return sizes;
}

// The LRV companion of an MP4, or -1.
int32_t lrvSize(const std::unordered_map<std::string, uint32_t>& sizes, const qvml_Entry& mp4) {
  char wanted[13];
  memcpy(wanted, mp4.name, sizeof wanted);
  memcpy(wanted + 9, "LRV", 3);
  const auto found = sizes.find(wanted);
  return found != sizes.end() ? static_cast<int32_t>(found->second) : -1;
}

// A folder's files by file number, the chapters of one number in chapter
// order (the first file, then chapter 1, 2 ...).
void sortFolder(qvml_Entry* entries, size_t count) {
  std::stable_sort(entries, entries + count, [](const qvml_Entry& a, const qvml_Entry& b) {
    const int fa = digitsValue(a.name + 4, 4);
    const int fb = digitsValue(b.name + 4, 4);
    if (fa != fb) {
      return fa < fb;
    }
    const int ca = chapterKey(a.name);
    const int cb = chapterKey(b.name);
    if (ca != cb && ca < kMaxChapterSort && cb < kMaxChapterSort) {
      return ca < cb;
    }
    return strcmp(a.name, b.name) < 0;
  });
  QV_KLOG(4, "Sorting dir done, now sorting chaptered vids, %d files in dir\n", static_cast<int>(count));
}

void writeFolderEntries(Writer& w, const qvml_Entry* entries, size_t count) {
  const std::unordered_map<std::string, uint32_t> lrvs = lrvSizes(entries, count);
  bool written = false;
  Group g;
  for (size_t i = 0; i < count; ++i) {
    const qvml_Entry& e = entries[i];
    if (e.name[0] == '.') {
      continue;
    }
    if (isGroupPhoto(e.name)) {
      const int number = digitsValue(e.name + 1, 3);
      const int frame = digitsValue(e.name + 4, 4);
      if (!g.open) {
        if (written) {
          w.put(",");
        }
        openGroup(w, g, e);
      } else if (number != g.number || frame <= g.last) {
        qvml_WriteGroupTail(w, g);
        w.put(",");
        openGroup(w, g, e);
      } else {
        for (int missing = g.last + 1; missing < frame && g.missing.size() < kMaxMissing; ++missing) {
          g.missing.push_back(static_cast<uint16_t>(missing));
        }
        g.size += e.size;
        g.last = frame;
      }
      written = true;
      continue;
    }
    if (strcmp(e.name + 9, "LRV") == 0) {
      continue;
    }
    if (g.open) {
      qvml_WriteGroupTail(w, g);
      w.put(",");
    } else if (written) {
      w.put(",");
    }
    w.put("{\"n\":\"" + qvmedia_json_escape(e.name) + "\"");
    if (e.mtime != 0) {
      w.printf(",\"mod\":\"%llu\"", static_cast<unsigned long long>(e.mtime));
    }
    if (strcmp(e.name + 9, "MP4") == 0) {
      w.printf(",\"ls\":\"%d\"", lrvSize(lrvs, e));
    }
    w.printf(",\"s\":\"%u\"}", e.size);
    written = true;
  }
  if (g.open) {
    qvml_WriteGroupTail(w, g);
  }
}

// One row of a kind's folder table: a folder and where its files are.
struct FolderRow {
  uint16_t number;
  uint16_t files;  // at most kMaxFilesPerFolder
  size_t first;    // index of its first entry
};

// The folder objects of one kind, by folder number. *folderWritten tells
// whether an earlier kind wrote a folder (a "," goes first).
void qvml_WriteFolders(Writer& w, qvml_Entry* entries, size_t count, uint8_t kind, bool* folderWritten) {
  QV_KLOG(4, "output json dirtype %c, %d items\n", kind, static_cast<int>(count));
  if (count == 0) {
    return;
  }
  // A folder's files follow each other in the list: a row grows while the
  // next entry is of its folder.
  std::vector<FolderRow> rows;
  size_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    const qvml_Entry& e = entries[i];
    if (e.folderKind != kind) {
      continue;
    }
    if (!rows.empty() && rows.back().number == e.folderNumber && last + 1 == i) {
      if (rows.back().files == kMaxFilesPerFolder) {
        QV_KLOG(2, "Exceeded %d files in directory %d\n", static_cast<int>(kMaxFilesPerFolder),
                e.folderNumber);
      } else {
        ++rows.back().files;
      }
    } else {
      rows.push_back({e.folderNumber, 1, i});
    }
    last = i;
  }
  QV_KLOG(4, "%d dirs found\n", static_cast<int>(rows.size()));
  if (rows.empty()) {
    return;
  }
  if (*folderWritten) {
    w.put(",");
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FolderRow& a, const FolderRow& b) { return a.number < b.number; });
  for (size_t r = 0; r < rows.size(); ++r) {
    const FolderRow& row = rows[r];
    QV_KLOG(4, "dir %d found\n", row.number);
    w.printf("{\"d\":\"%03d%s\",\"fs\":[", row.number, suffixOf(kind));
    *folderWritten = true;
    sortFolder(entries + row.first, row.files);
    writeFolderEntries(w, entries + row.first, row.files);
    w.put(r + 1 < rows.size() ? "]}," : "]}");
  }
}

// A value ends at its first decoded NUL ("%00"): "f=videophoto%00x" is
// "videophoto". *decoded becomes that length.
void endAtNul(const char* value, int* decoded) {
  if (*decoded > 0) {
    *decoded = static_cast<int>(strnlen(value, static_cast<size_t>(*decoded)));
  }
}

}  // namespace

const char* qvml_ParseQuery(const char* query, int* kind, int* clearFlag, const char** message) {
  *kind = QVML_KIND_VIDEOPHOTO;
  *clearFlag = 0;
  if (query == nullptr || *query == '\0') {
    return nullptr;
  }
  *kind = QVML_KIND_NONE;
  const size_t length = strlen(query);
  char value[kVarSize];
  int cnmf = mg_get_var2(query, length, "cnmf", value, sizeof value, 0);
  endAtNul(value, &cnmf);
  if (cnmf > 0) {
    if (strcmp(value, "1") == 0) {
      *clearFlag = 1;
    } else if (strcmp(value, "0") != 0) {
      QV_KLOG(2, "Error parsing clear new media flag (cnmf) - will not clear flag");
    }
  }
  int rc = mg_get_var2(query, length, "f", value, sizeof value, 0);
  endAtNul(value, &rc);
  if (rc > 0) {
    char second[kVarSize];
    if (mg_get_var2(query, length, "f", second, sizeof second, 1) != -1) {
      QV_KLOG(2, "Field '%s' found multiple times\n", "f");
      *message = "Multiple copies of field not supported";
      return "400 Bad Request\r\n";
    }
    if (strcmp(value, "videophoto") == 0) {
      *kind = QVML_KIND_VIDEOPHOTO;
    } else if (strcmp(value, "ses") == 0) {
      *kind = QVML_KIND_SES;
    }
    return nullptr;
  }
  if (rc == 0) {
    QV_KLOG(2, "Field '%s' has empty value\n", "f");
    *message = "Empty value of field not supported";
    return "400 Bad Request\r\n";
  }
  if (rc == -1) {
    QV_KLOG(2, "Field '%s' not found\n", "f");
    *message = "Required field not supported";
    return "400 Bad Request\r\n";
  }
  if (rc == -2) {
    value[sizeof value - 1] = '\0';
    QV_KLOG(2, "Insufficient storage for %s=%s\n", "f", qvLogEscape(value).c_str());
    *message = "Field value string too long";
    return "400 Bad Request\r\n";
  }
  QV_KLOG(2, "Internal failure (%d) while processing %s\n", rc, "f");
  *message = "Unexpected internal error parsing field";
  return "500 Internal Server Error\r\n";
}

namespace {

// The DCF folders of `dcim` with their files that `filter` admits, in
// directory order.
int qvml_ScanDir_Filtered(const char* dcim, bool (*filter)(const char*), const QvmlRecordingProbe& recording,
                          qvml_List& list) {
  list = qvml_List();
  std::vector<qvml_Entry>& out = list.entries;
  DIR* root = opendir(dcim);
  if (root == nullptr) {
    printf("%s:%d: ERROR: scandir error, exiting\n", "qvml_ScanDir_Filtered", __LINE__);
    return QVML_SCAN_NO_DCIM;
  }
  const std::vector<std::string> folders = sortedNames(root);
  closedir(root);
  for (const std::string& folder : folders) {
    uint8_t folderKind = 0;
    if (!qvml_FilterFolder(folder.c_str(), &folderKind)) {
      continue;
    }
    if (recording(false)) {
      out.clear();
      return QVML_SCAN_RECORDING;
    }
    const std::string folderPath = std::string(dcim) + folder;
    // Links on the card are not followed: a linked folder or file would list
    // what lies outside it.
    struct stat folderStat {};
    if (lstat(folderPath.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
      continue;
    }
    DIR* dir = opendir(folderPath.c_str());
    if (dir == nullptr) {
      continue;
    }
    const std::vector<std::string> files = sortedNames(dir);
    closedir(dir);
    for (const std::string& file : files) {
      if (!filter(file.c_str())) {
        continue;
      }
      if (recording(false)) {
        out.clear();
        return QVML_SCAN_RECORDING;
      }
      struct stat st {};
      if (lstat((folderPath + "/" + file).c_str(), &st) != 0 || S_ISLNK(st.st_mode) ||
          out.size() >= QVML_MAX_ENTRIES) {
        continue;
      }
      qvml_Entry e{};
      e.folderNumber = static_cast<uint16_t>(digitsValue(folder.c_str(), 3));
      e.folderKind = folderKind;
      memcpy(e.name, file.c_str(), 12);
      e.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xffffffffu);
      e.mtime = static_cast<uint32_t>(st.st_mtime);
      out.push_back(e);
    }
  }
  list.magic = QVML_LIST_MAGIC;
  list.version = QVML_LIST_VERSION;
  list.count = static_cast<uint32_t>(out.size());
  return QVML_SCAN_OK;
}

}  // namespace

int qvml_ScanVideoPhoto(const char* dcim, const QvmlRecordingProbe& recording, qvml_List& out) {
  out = qvml_List();
  if (recording(true)) {
    return QVML_SCAN_RECORDING;
  }
  return qvml_ScanDir_Filtered(dcim, qvml_FilterVideoPhoto, recording, out);
}

int qvml_ScanSes(const char* dcim, const QvmlRecordingProbe& recording, qvml_List& out) {
  out = qvml_List();
  if (recording(true)) {
    return QVML_SCAN_RECORDING;
  }
  return qvml_ScanDir_Filtered(dcim, qvml_FilterSes, recording, out);
}

bool qvml_WriteAnswer(const char* cardId, qvml_List& list,
                      const std::function<void(const std::string&)>& write) {
  Writer w(write);
  w.put("{\"id\":\"" + qvmedia_json_escape(cardId) + "\"");
  w.put(",\"media\":[");
  const size_t count = std::min<size_t>(list.count, list.entries.size());
  if (count == 0) {
    w.put("]}\n");
    return true;
  }
  if (list.version != QVML_LIST_VERSION) {
    QV_KLOG(4, "Unknown medialist version '%d', check if firmware is compatible with WDX", list.version);
    return false;
  }
  bool folderWritten = false;
  for (const uint8_t kind : {QVML_FOLDER_MAKER, QVML_FOLDER_RIGHT, QVML_FOLDER_LEFT}) {
    qvml_WriteFolders(w, list.entries.data(), count, kind, &folderWritten);
  }
  w.put("]}\n");
  return true;
}

int qvMediaListHandler(mg_connection* conn, void*) {
  const mg_request_info* info = mg_get_request_info(conn);
  const char* query = info != nullptr ? info->query_string : nullptr;
  int kind = 0;
  int clearFlag = 0;
  const char* message = "";
  const char* status = qvml_ParseQuery(query, &kind, &clearFlag, &message);
  auto sendMessage = [conn](const char* statusText, const char* text) {
    const std::string body = std::string("{ \"message\": \"") + text + "\" }";
    UTILS_SendReply(conn, statusText, "application/json", body.data(), body.size());
  };
  if (status != nullptr) {
    sendMessage(status, message);
    return 1;
  }
  // The listing mutex covers the card's scan and the card's identifier:
  // one scan of the card at a time. The list it yields is this request's
  // own (the entries themselves, 24 bytes a file), so the answer is
  // formatted from it after the mutex is let go and written piece by piece
  // as it is formatted (in the writer's blocks of about 64 KB, the chunks
  // on the wire), never built whole. A phone that stops reading its answer
  // then holds its own worker and its own list, and nothing the other
  // phones wait for.
  const char* failStatus = nullptr;
  const char* failMessage = nullptr;
  qvml_List list;
  char cardId[QV_CARD_ID_LEN + 1] = {};
  {
    std::lock_guard<std::mutex> lock(s_listMutex);
    if (kind == QVML_KIND_NONE) {
      failStatus = "501 Not Implemented\r\n";
      failMessage = "Unrecognized request";
    } else {
      const QvmlRecordingProbe probe = [](bool force) {
        UTILS_UpdateRecordingStatus(force ? 1 : 0);
        return UTILS_GetRecordingStatus() != 0;
      };
      const int rc = kind == QVML_KIND_VIDEOPHOTO ? qvml_ScanVideoPhoto(QVML_DCIM, probe, list)
                                                  : qvml_ScanSes(QVML_DCIM, probe, list);
      if (rc != QVML_SCAN_OK) {
        if (rc & 0x38) {
          failStatus = "503 Service Unavailable\r\n";
          failMessage = "Camera is busy";
        } else {
          failStatus = "404 Not Found\r\n";
          failMessage = "Unknown Error.";
        }
      } else if (getCardIDStr(cardId) != 0) {
        snprintf(cardId, sizeof cardId, "0");
      }
    }
  }
  if (failStatus != nullptr) {
    sendMessage(failStatus, failMessage);
    return 1;
  }
  UtilsBodyStream body(conn, "200 OK\r\n", "application/json");
  // After a failed write the rest is still formatted but not sent.
  bool sending = true;
  const bool complete = qvml_WriteAnswer(cardId, list, [&body, &sending](const std::string& piece) {
    sending = sending && body.write(piece.data(), piece.size());
  });
  body.end();
  if (clearFlag && complete) {
    const uint32_t zero = 0;
    int result;
    {
      std::lock_guard<std::mutex> csiLock(qvhttp_csi_mutex());
      result = csi_set(QVML_CSI_NEW_MEDIA_AVAIL, &zero, sizeof zero);
    }
    if (result != 0) {
      QV_KLOG(2, "Error clearing CSI_NEW_MEDIA_AVAIL");
    } else {
      QV_KLOG(4, "CSI_NEW_MEDIA_AVAIL cleared");
    }
  }
  return 1;
}
