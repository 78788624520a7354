/*
 * Answers one delete request against the card and reports the outcome as a JSON body.
 * qvMediaOpHandler hands the query to qvMediaOpRun, which holds the mutex while dispatch checks
 * the mount, reads the parameters and runs a single or a chaptered delete; answer then turns the
 * Outcome into text under the same lock. A chaptered delete depends on the order of its stages:
 * the files go to .tmp names, the surviving chapters come back under their new numbers, and the
 * chosen ones are removed last. A failure in the first stage is rolled back.
 */
#include "media_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "http_utils.h"
#include "qvLog.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr int kStatusRolledBack = -100;
constexpr int kStatusRenameFailed = -101;
constexpr int kStatusRemoveFailed = -102;
constexpr int kStatusOverflow = 22;

std::mutex s_mediaOpMutex;
int32_t s_remainingChapters = 0;  // under s_mediaOpMutex

enum class Form { Short, Full };

// The outcome of one request and the error number of its last failing
// system call (log lines may change errno, so it is kept here).
struct Outcome {
  int status = 0;
  Form form = Form::Short;
  int err = 0;
  // Reads errno at the moment of the call; refusals that made no system call set status alone, so
  // err stays 0 for them.
  void fail(int status_) {
    status = status_;
    err = errno;
  }
};

// Tries up to three times, 100 ms apart, and returns 0 or the last result with errno still
// describing the failure.
int removeFileRetry(const char* path) {
  int result = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = remove(path);
    if (result == 0) {
      return 0;
    }
    const int saved = errno;
    if (saved == ENOENT) {
      return result;  // nothing there to try again
    }
    usleep(100 * 1000);
    // usleep may overwrite errno, and callers read it after a failed return: runDelete through
    // fail(), removeTmp to tell ENOENT apart.
    errno = saved;
  }
  return result;
}

// Judges the relative path of a single delete: 0 when it names a file (no
// folder: a folder is no file to remove) reached through real folders of
// the media root only, 3 when refused, 9 when it cannot be examined
// (outcome's error number set).
int checkDeletePath(const MediaOpRoots& roots, const std::string& rel, Outcome& out) {
  // The size limit leaves room for root, slash and terminator in runDelete's buffer: with a
  // 16-character root, 4096 - 16 - 1 = 4079 characters are refused and 4078 just fit.
  if (rel.empty() || rel[0] == '/' || rel.size() >= kPathSize - strlen(roots.mediaRoot) - 1) {
    return 3;
  }
  std::string walked = roots.mediaRoot;
  size_t start = 0;
  while (true) {
    const size_t slash = rel.find('/', start);
    const std::string part =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty part comes from a doubled or trailing slash, so "a//b" and "a/" are refused as
    // well.
    if (part.empty() || part == "." || part == "..") {
      return 3;
    }
    walked += "/" + part;
    struct stat st {};
    // lstat does not follow links, so a link used as a folder fails the S_ISDIR test and gives 3.
    // As the last part it passes, and remove() then takes away the link itself, not its target.
    if (lstat(walked.c_str(), &st) != 0) {
      out.err = errno;
      return 9;
    }
    if (slash == std::string::npos) {
      return S_ISDIR(st.st_mode) ? 3 : 0;
    }
    if (!S_ISDIR(st.st_mode)) {
      return 3;
    }
    start = slash + 1;
  }
}

void runDelete(const MediaOpRoots& roots, const std::string& file, Outcome& out) {
  if (file.size() >= 2 && file.compare(0, 2, "..") == 0) {
    QV_KLOG(2, "bad Path");
    out.status = 3;
    return;
  }
  char path[kPathSize];
  snprintf(path, sizeof path, "%s/%s", roots.mediaRoot, file.c_str());
  QV_KLOG(4, "Statting file %s", qvLogEscape(path).c_str());
  // For verdict 9 the error number is already stored in out, so the log call that follows cannot
  // disturb it.
  const int verdict = checkDeletePath(roots, file, out);
  if (verdict == 9) {
    QV_KLOG(2, "Could not stat file %s", qvLogEscape(path).c_str());
    out.status = 9;
    return;
  }
  if (verdict != 0) {
    QV_KLOG(2, "bad Path");
    out.status = 3;
    return;
  }
  QV_KLOG(4, "Deleting file %s", qvLogEscape(path).c_str());
  if (removeFileRetry(path) != 0) {
    out.fail(10);
    return;
  }
  out.status = 0;
}

// The files of one chaptered video: chapter 0 is "ZELKnnnn", chapter k of 1
// to 99 "QVkknnnn"; each as its final name or with ".tmp" appended.
struct Video {
  // Borrowed pointers: the strings and the Outcome must outlive the Video, as the parameters of
  // runChapteredDelete do.
  const char* root;
  const char* folder;
  int fileNumber;
  Outcome* out;
};

// For folder "100" and file 12, chapter 0 gives 100ZELKO/ZELK0012.MP4 under the root, and chapter
// 3 with the tmp suffix gives 100ZELKO/QV030012.MP4.tmp.
int chapterPath(char* buffer, const Video& v, int chapter, const char* ext, const char* suffix) {
  const bool withSuffix = suffix != nullptr && *suffix != '\0';
  int n;
  if (chapter == 0) {
    n = withSuffix
            ? snprintf(buffer, kPathSize, "%s/%sZELKO/ZELK%04d.%s.%s", v.root, v.folder, v.fileNumber, ext,
                       suffix)
            : snprintf(buffer, kPathSize, "%s/%sZELKO/ZELK%04d.%s", v.root, v.folder, v.fileNumber, ext);
  } else {
    n = withSuffix ? snprintf(buffer, kPathSize, "%s/%sZELKO/QV%02d%04d.%s.%s", v.root, v.folder, chapter,
                              v.fileNumber, ext, suffix)
                   : snprintf(buffer, kPathSize, "%s/%sZELKO/QV%02d%04d.%s", v.root, v.folder, chapter,
                              v.fileNumber, ext);
  }
  buffer[kPathSize - 1] = '\0';
  // snprintf returns the length it needed; a path cut short would name another file, so it is
  // refused.
  if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
    QV_KLOG(2, "snprintf overflow size %d", n);
    return kStatusOverflow;
  }
  return 0;
}

// An LRV companion is optional: a temporary LRV that does not open is not
// there to be moved.
bool lrvAbsent(const char* ext, const char* tmpPath) {
  // An MP4 is not optional: a missing one goes on to rename() and fails there.
  if (strcmp(ext, "LRV") != 0) {
    return false;
  }
  const int fd = open(tmpPath, O_RDONLY);
  if (fd < 0) {
    QV_KLOG(4, "ignore open error %s", strerror(errno));
    return true;
  }
  close(fd);
  return false;
}

// Gives 0 when the file was moved or, with skipIfUnreadable, when it could not be opened. Without
// that flag the open result decides nothing and rename() reports a missing file.
int renameToTmp(const Video& v, int chapter, const char* ext, bool skipIfUnreadable) {
  char source[kPathSize];
  char target[kPathSize];
  int rc = chapterPath(source, v, chapter, ext, nullptr);
  if (rc == 0) {
    rc = chapterPath(target, v, chapter, ext, "tmp");
  }
  if (rc != 0) {
    return -1;
  }
  const int fd = open(source, O_RDONLY);
  if (fd < 0 && skipIfUnreadable) {
    QV_KLOG(4, "ignore open error %s", strerror(errno));
    return 0;
  }
  if (fd >= 0) {
    close(fd);
  }
  QV_KLOG(4, "rename %s to %s", qvLogEscape(source).c_str(), qvLogEscape(target).c_str());
  if (rename(source, target) != 0) {
    v.out->err = errno;
    QV_KLOG(2, "rename %s failed reason:(%s)", qvLogEscape(source).c_str(), strerror(v.out->err));
    return -1;
  }
  return 0;
}

// Moves the temporary of chapter `from` to the final name of chapter `to`
// (from == to puts a file back where it was).
int moveFromTmp(const Video& v, int from, int to, const char* ext) {
  char tmp[kPathSize];
  char final[kPathSize];
  int rc = chapterPath(tmp, v, from, ext, "tmp");
  if (rc == 0) {
    rc = chapterPath(final, v, to, ext, nullptr);
  }
  if (rc != 0) {
    return rc;
  }
  // renameToTmp skipped a chapter that has no LRV, so its absence must count as success here, or
  // rollback and renumbering would stop on it.
  if (lrvAbsent(ext, tmp)) {
    return 0;
  }
  QV_KLOG(4, "rename to %s", qvLogEscape(final).c_str());
  if (rename(tmp, final) != 0) {
    v.out->err = errno;
    QV_KLOG(2, "rename %s", qvLogEscape(from == to ? final : tmp).c_str());
    return kStatusRenameFailed;
  }
  return 0;
}

// The MP4 goes first; when it fails, the LRV is not tried.
int moveChapterFiles(const Video& v, int from, int to) {
  int rc = moveFromTmp(v, from, to, "MP4");
  if (rc == 0) {
    rc = moveFromTmp(v, from, to, "LRV");
  }
  return rc;
}

int removeTmp(const Video& v, int chapter, const char* ext) {
  char tmp[kPathSize];
  const int rc = chapterPath(tmp, v, chapter, ext, "tmp");
  if (rc != 0) {
    return rc;
  }
  // ENOENT counts as success because a chapter may have no LRV.
  if (removeFileRetry(tmp) == 0 || errno == ENOENT) {
    return 0;
  }
  v.out->err = errno;
  QV_KLOG(2, "remove %s", qvLogEscape(tmp).c_str());
  return kStatusRemoveFailed;
}

// Puts chapters 0 to k-1 back under their names: -100, or the code of the
// first restore that failed.
int rollback(const Video& v, int k) {
  QV_KLOG(4, "rolling back");
  // Covers the chapters below k; the caller has already put back what chapter k itself had moved.
  // The first failure ends the loop, and the chapters after it are not tried.
  for (int j = 0; j < k; ++j) {
    const int rc = moveChapterFiles(v, j, j);
    if (rc != 0) {
      return rc;
    }
  }
  return kStatusRolledBack;
}

bool allDigits(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// "c": comma-separated chapter numbers, each inside 0..tc-1 and listed once.
bool parseChapterList(const std::string& text, int tc, std::vector<int>& chapters) {
  bool seen[QVMEDIAOP_MAX_CHAPTERS] = {};
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. Empty pieces are skipped, so
  // "1,,2" and "1,2," both give 1 and 2.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      comma = text.size();
    }
    std::string piece = text.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) {
      continue;
    }
    // A piece of blanks alone becomes empty here and is then refused by allDigits.
    piece.erase(0, piece.find_first_not_of(" \t"));
    if (!allDigits(piece) || piece.size() > 3) {
      return false;
    }
    const int chapter = atoi(piece.c_str());
    // The range test comes first because it makes the index into seen valid. Duplicates are
    // refused since the remaining count subtracts the length of the list.
    if (chapter >= tc || seen[chapter]) {
      return false;
    }
    seen[chapter] = true;
    chapters.push_back(chapter);
  }
  return !chapters.empty();
}

void runChapteredDelete(const MediaOpRoots& roots, const std::string& fd, const std::string& fn,
                        const std::string& c, int tc, Outcome& out) {
  out.form = Form::Full;
  // Three characters that do not start with ".." keep every path in the
  // media root; a folder or file that is not there fails the first move.
  if (fd.size() != 3 || fd.compare(0, 2, "..") == 0) {
    out.status = 4;
    return;
  }
  if (fn.size() > 4 || (fn.size() >= 2 && fn.compare(0, 2, "..") == 0)) {
    out.status = 5;
    return;
  }
  std::vector<int> chapters;
  // tc must be bounded before parseChapterList runs, as it limits the index into that function's
  // table.
  if (c.empty() || tc < 1 || tc > QVMEDIAOP_MAX_CHAPTERS || !parseChapterList(c, tc, chapters)) {
    out.status = 6;
    return;
  }
  Video v{roots.mediaRoot, fd.c_str(), atoi(fn.c_str()), &out};
  s_remainingChapters = tc;

  // Every chapter to a temporary name; a failure puts back what moved.
  if (renameToTmp(v, 0, "MP4", false) != 0) {
    out.status = kStatusRolledBack;
    return;
  }
  if (renameToTmp(v, 0, "LRV", true) != 0) {
    QV_KLOG(4, "rollback file num %d", v.fileNumber);
    const int rc = moveFromTmp(v, 0, 0, "MP4");
    out.status = rc == 0 ? kStatusRolledBack : rc;
    return;
  }
  // Moving the files away first frees the final names. rename() replaces an existing target
  // without a word, so a survivor could otherwise overwrite a chapter that is still needed.
  for (int k = 1; k < tc; ++k) {
    if (renameToTmp(v, k, "MP4", false) != 0) {
      out.status = rollback(v, k);
      return;
    }
    if (renameToTmp(v, k, "LRV", true) != 0) {
      QV_KLOG(4, "rollback chapfile %02d%04d", k, v.fileNumber);
      // Chapter k's MP4 has moved but its LRV has not, so the MP4 is put back on its own before
      // the chapters below k. If that fails, its code is the status and rollback does not run.
      const int rc = moveFromTmp(v, k, k, "MP4");
      out.status = rc != 0 ? rc : rollback(v, k);
      return;
    }
  }

  // The survivors take the numbers 0, 1, 2... in their order.
  bool deleted[QVMEDIAOP_MAX_CHAPTERS] = {};
  for (int ch : chapters) {
    deleted[ch] = true;
  }
  int target[QVMEDIAOP_MAX_CHAPTERS];
  int queue[QVMEDIAOP_MAX_CHAPTERS];
  int queued = 0;
  int taken = 0;
  // Names that fall free queue up in ascending order; a survivor takes the first one and queues
  // its own. With tc 4 and chapters 0 and 2 deleted, 1 goes to 0 and 3 goes to 1. Survivors before
  // the first deleted chapter keep their number.
  for (int ch = 0; ch < tc; ++ch) {
    target[ch] = ch;
    if (deleted[ch]) {
      queue[queued++] = ch;
    } else if (taken < queued) {
      target[ch] = queue[taken++];
      queue[queued++] = ch;
    }
  }
  // There is no rollback from here on: the first failed move ends the request with its code.
  for (int ch = 0; ch < tc; ++ch) {
    if (deleted[ch]) {
      continue;
    }
    const int rc = moveChapterFiles(v, ch, target[ch]);
    if (rc != 0) {
      QV_KLOG(2, "error %d", rc);
      out.status = rc;
      return;
    }
  }

  // The chosen chapters are still under their .tmp names. A removal that fails is logged but
  // leaves the status at 0, as the survivors are already in place.
  for (int ch : chapters) {
    int rc = removeTmp(v, ch, "MP4");
    if (rc == 0) {
      rc = removeTmp(v, ch, "LRV");
    }
    if (rc != 0) {
      QV_KLOG(2, "error %d", rc);
      QV_KLOG(2, "error %d", rc);
    }
  }
  // The thumbnail carries chapter 0's name and goes once no chapter is left.
  if (static_cast<int>(chapters.size()) == tc) {
    char thumbnail[kPathSize];
    if (chapterPath(thumbnail, v, 0, "THM", nullptr) == 0) {
      removeFileRetry(thumbnail);
    }
  }
  s_remainingChapters -= static_cast<int32_t>(chapters.size());
  out.status = 0;
}

// tc as formatted extraction reads it: blanks, an optional sign, digits.
int parseTc(const std::string& text) {
  int value = 0;
  // Trailing text is ignored, so "4abc" gives 4. Text without a number gives 0, which "delcv"
  // refuses with status 6.
  if (sscanf(text.c_str(), "%d", &value) != 1) {
    QV_KLOG(2, "Failed to parse tc value %s", qvLogEscape(text).c_str());
    return 0;
  }
  return value;
}

std::string answer(const Outcome& out) {
  char piece[256];
  std::string body;
  if (out.form == Form::Short) {
    snprintf(piece, sizeof piece, "{ \"status\":\"%d\"", out.status);
    body = piece;
  } else {
    // "valid" is 1 for success and for -100, when the rollback put the files back under their old
    // names.
    snprintf(piece, sizeof piece,
             "{\"success\":\"%d\",\"valid\":\"%d\",\"status\":\"%d\",\"remaining_chapters\":\"%d\"",
             out.status == 0 ? 1 : 0, out.status == 0 || out.status == kStatusRolledBack ? 1 : 0, out.status,
             s_remainingChapters);
    body = piece;
    body += ",\"error_str\":\"\"";
  }
  if (out.status != 0) {
    snprintf(piece, sizeof piece, ",\"errno\":\"%s(%d)\"", strerror(out.err), out.err);
    body += piece;
  }
  body += "}\r\n";
  return body;
}

void dispatch(const char* query, const MediaOpRoots& roots, Outcome& out) {
  struct stat st {};
  if (stat(roots.fuseDir, &st) != 0) {
    QV_KLOG(3, "SD Card not Mounted");
    out.fail(1);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    QV_KLOG(3, "SD Card path not a dir");
    out.status = 1;
    out.err = ENOTDIR;
    return;
  }
  std::string command, file, fd, fn, c, tcText;
  qvMediaOpParseParam(query, "p=", command);
  QV_KLOG(4, "Parsed command %s", qvLogEscape(command).c_str());
  // The "=" belongs to the key, so "f=" does not match "fd=" or "fn=".
  qvMediaOpParseParam(query, "f=", file);
  QV_KLOG(4, "Parsed filename %s", qvLogEscape(file).c_str());
  qvMediaOpParseParam(query, "fd=", fd);
  qvMediaOpParseParam(query, "fn=", fn);
  qvMediaOpParseParam(query, "c=", c);
  const int tc = qvMediaOpParseParam(query, "tc=", tcText) ? parseTc(tcText) : 0;

  if (command.empty()) {
    QV_KLOG(4, "Empty command");
    out.status = 2;
  } else if (command == "del") {
    QV_KLOG(4, "Checking params to DEL command");
    runDelete(roots, file, out);
  } else if (command == "delcv") {
    QV_KLOG(4, "Checking params to DELCV command");
    runChapteredDelete(roots, fd, fn, c, tc, out);
  } else {
    // An unknown command gives 7 when tc is absent, unreadable or 0, and 8 otherwise.
    out.status = tc == 0 ? 7 : 8;
  }
}

}  // namespace

bool qvMediaOpParseParam(const char* params, const char* key, std::string& out) {
  if (params == nullptr) {
    QV_KLOG(2, "parseParam pParams == NULL");
    return false;
  }
  const size_t keyLength = strlen(key);
  // Jumps from one "&" to the next, so text inside a value is not taken for a key: "p=del&f=tc=3"
  // has no "tc=". The first occurrence wins.
  for (const char* at = params; at != nullptr && *at != '\0';) {
    if (strncmp(at, key, keyLength) == 0) {
      const char* value = at + keyLength;
      const char* end = strchr(value, '&');
      // The value is copied as it stands, without percent-decoding; a bare "f=" gives an empty
      // string and true.
      out.assign(value, end != nullptr ? static_cast<size_t>(end - value) : strlen(value));
      return true;
    }
    at = strchr(at, '&');
    if (at != nullptr) {
      ++at;
    }
  }
  return false;
}

std::string qvMediaOpRun(const char* query, const MediaOpRoots& roots) {
  // Held until the body is built, since answer() reads s_remainingChapters.
  std::lock_guard<std::mutex> lock(s_mediaOpMutex);
  QV_KLOG(4, "executing qvMediaOp with params %s", qvLogEscape(query).c_str());
  Outcome out;
  try {
    dispatch(query, roots, out);
  } catch (const std::exception& e) {
    QV_KLOG(2, "qvMediaOp - Caught exception %s - discarding", e.what());
  }
  std::string body = answer(out);
  if (out.form == Form::Short) {
    QV_KLOG(4, "Finished dumping json");
  }
  return body;
}

int qvMediaOpHandler(mg_connection* conn, void*) {
  const mg_request_info* info = mg_get_request_info(conn);
  const MediaOpRoots roots{QVMEDIAOP_FUSE_DIR, QVMEDIAOP_MEDIA_ROOT};
  const std::string body = qvMediaOpRun(info != nullptr ? info->query_string : nullptr, roots);
  UTILS_SendReply(conn, "200 OK\r\n", "application/json", body.data(), body.size());
  QV_KLOG(4, "qvMediaOp Done");
  // A nonzero return tells civetweb that the request has been handled.
  return 1;
}
