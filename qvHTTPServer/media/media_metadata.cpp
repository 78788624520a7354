/*
 * Answers a request about one photo or video on the card: thumbnail, screennail, EXIF as JSON,
 * QVMF payload, extracted tracks, or whatever the media database returns. The handler first checks
 * the query fields and turns them into a kind, a path and track flags. Under one mutex it then
 * picks the source by kind and file extension and fills an `Answer`. That holds either a finished
 * reply or a closure that sends as it reads, and both go out only after the mutex is released.
 * Files opened here must resolve to a place inside the configured media folder, and most helpers
 * report "nothing found" as false, which ends as a 404.
 */
#include "media_metadata.h"

#include <fcntl.h>
#include <iniparser/iniparser.h>
#include <libexif/exif-data.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conn_file_io.h"
#include "exif_loader.h"
#include "http_utils.h"
#include "jpeg_reader.h"
#include "media_json.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvLog.h"
#include "qvMediaDBJson.h"
#include "qvUtil.h"

namespace {

// Bounds both the decoded "p" field and the joined folder plus "p"; the configured folder is cut
// to two less, which leaves room for a slash and the terminating NUL.
constexpr size_t kPathSize = 4096;
constexpr size_t kVarSize = 2048;
constexpr size_t kThmPiece = 8192;
constexpr size_t kValueSize = 1024;
// Longer maker notes are cut, so their JSON value has at most 128 hex digits.
constexpr unsigned kMakerNoteHexBytes = 64;

// Held while an answer is made, never while one is written to a connection.
std::mutex s_metadataMutex;

// Thumbnail is what a request without "t" gets; Database stands for every "t" value that `kindOf`
// does not list.
enum class Kind { Thumbnail, Dur, Exif, Tracks, Qvmf, Scr, VideoInfo, Database };

// Matches exactly and with case, so "EXIF" is not "exif" and goes to the database like any other
// unlisted value.
Kind kindOf(const char* t) {
  struct Row {
    const char* name;
    Kind kind;
  };
  static constexpr Row kRows[] = {{"dur", Kind::Dur},   {"exif", Kind::Exif}, {"tracks", Kind::Tracks},
                                  {"qvmf", Kind::Qvmf}, {"scr", Kind::Scr},   {"videoinfo", Kind::VideoInfo}};
  for (const Row& row : kRows) {
    if (strcmp(t, row.name) == 0) {
      return row.kind;
    }
  }
  return Kind::Database;
}

// Negative, so that one int can carry either a length (0 for an empty value) or a failure. The
// first two equal the -1 and -2 of `mg_get_var2`.
enum FieldResult { kAbsent = -1, kTooLong = -2, kMultiple = -3, kFailed = -4 };

// The decoded value's length, or a FieldResult. A value ends at its first
// decoded NUL ("%00"): "a.JPG%00.txt" names "a.JPG".
int readField(const char* query, const char* name, std::vector<char>& value) {
  const size_t length = strlen(query);
  int rc = mg_get_var2(query, length, name, value.data(), value.size(), 0);
  if (rc >= 0) {
    // Cuts the length at the first NUL: "a.JPG%00.txt" decodes to 10 bytes and gives 5, and a
    // value that starts with "%00" gives 0 and counts as empty.
    rc = static_cast<int>(strnlen(value.data(), static_cast<size_t>(rc)));
    std::vector<char> second(value.size());
    // Asks for the second occurrence. Anything but "not found" means the field was repeated, even
    // when that second value is itself empty or too long to decode.
    if (mg_get_var2(query, length, name, second.data(), second.size(), 1) != -1) {
      return kMultiple;
    }
    return rc;
  }
  if (rc == -1) {
    return kAbsent;
  }
  return rc == -2 ? kTooLong : kFailed;
}

// Logs a parameter failure; the status text to answer with.
const char* fieldError(int rc, const char* name, const char* value) {
  // Case 0 is a field that is present but empty. Only a code outside the named ones is answered
  // 500; `value` is used just for the too-long log line.
  switch (rc) {
    case kMultiple:
      QV_KLOG(2, "Field '%s' found multiple times\n", name);
      return "400 Bad Request\r\n";
    case 0:
      QV_KLOG(2, "Field '%s' has empty value\n", name);
      return "400 Bad Request\r\n";
    case kAbsent:
      QV_KLOG(2, "Required field '%s' missing\n", name);
      return "400 Bad Request\r\n";
    case kTooLong:
      QV_KLOG(2, "Insufficient storage for %s=%s\n", name, qvLogEscape(value).c_str());
      return "400 Bad Request\r\n";
    default:
      QV_KLOG(2, "Internal failure (%d) while processing %s\n", rc, name);
      return "500 Internal Server Error\r\n";
  }
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  // The size test comes first because the pointer would otherwise start before the text.
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The path resolved, when it stays inside the media folder.
bool insideFolder(const std::string& folder, const std::string& path) {
  char realFolder[PATH_MAX];
  char realPath[PATH_MAX];
  // `realpath` follows links and fails for a path that does not exist, so a missing file is
  // refused here as well.
  if (realpath(folder.c_str(), realFolder) == nullptr || realpath(path.c_str(), realPath) == nullptr) {
    return false;
  }
  const size_t n = strlen(realFolder);
  // The prefix alone is not enough: with folder "/a/DCIM" the path "/a/DCIM2/x" matches 7
  // characters, but the next one is '2', not '/'. The second test covers a folder that resolves to
  // "/", the one case where the resolved folder ends in a slash.
  return strncmp(realPath, realFolder, n) == 0 && (realPath[n] == '/' || realFolder[n - 1] == '/');
}

// A regular file only: a FIFO or device named like a photo would hold the
// worker or read what is not on the card.
FILE* openInside(const std::string& folder, const std::string& path) {
  if (!insideFolder(folder, path)) {
    return nullptr;
  }
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before `fstat` could
  // reject it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) {
      close(fd);
    }
    return nullptr;
  }
  // The flag served only the open; later reads should block as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the FILE owns the descriptor and `fclose` closes both; on failure the descriptor is
  // still ours to close.
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

// One answer: made under the metadata mutex, sent after it is let go, so
// that a phone that stops reading holds its own worker and nothing the
// other phones wait for. `bytes` go first; `stream`, when set, sends what
// is read or made as it goes out (a THM file, a screennail behind a
// Multi-Picture index, the re-packed tracks of a movie), which nothing
// else shares.
struct Answer {
  std::string bytes;
  // Runs after `answerFile` has returned, so the closure must own what it uses: it captures shared
  // handles or copies, no references to locals.
  std::function<void()> stream;
};

// `text` goes into the JSON unescaped, so it must need no escaping; the callers pass fixed
// sentences and numbers.
std::string message(const char* status, const std::string& text) {
  const std::string body = "{ \"message\": \"" + text + "\" }";
  return UTILS_FormatReply(status, "application/json", body.data(), body.size());
}

std::string emptyJson(const char* status) {
  static const char kBody[] = "{ }\r\n";
  return UTILS_FormatReply(status, "application/json", kBody, sizeof kBody - 1);
}

std::string notFound() {
  return emptyJson("404 Not Found\r\n");
}

std::string bytesReply(const char* type, const void* data, size_t length) {
  return UTILS_FormatReply("200 OK\r\n", type, data, length);
}

// For the sending phase, when the mutex is released and a reply can no longer be put into
// `Answer::bytes`.
void sendMessage(mg_connection* conn, const char* status, const std::string& text) {
  const std::string reply = message(status, text);
  mg_write(conn, reply.data(), reply.size());
}

using FileHandle = std::shared_ptr<FILE>;

// Shared, because a `std::function` must be copyable: the file closes when the last copy of the
// closure is gone, whether or not it ever ran.
FileHandle holdFile(FILE* file) {
  return FileHandle(file, [](FILE* f) {
    if (f != nullptr) {
      fclose(f);
    }
  });
}

// The THM file is opened here and sent by the answer's stream.
bool answerThm(mg_connection* conn, const std::string& folder, const std::string& video, Answer& answer) {
  // Drops the four characters of the extension, whatever their case: "A.MP4" becomes "A.THM". The
  // caller has already checked that the name ends in ".MP4".
  const std::string thm = video.substr(0, video.size() - 4) + ".THM";
  FILE* opened = openInside(folder, thm);
  if (opened == nullptr) {
    return false;
  }
  const FileHandle file = holdFile(opened);
  struct stat st {};
  // The length is sent as an int, so a larger file counts as not found.
  if (fstat(fileno(opened), &st) != 0 || st.st_size > INT_MAX) {
    return false;
  }
  const int length = static_cast<int>(st.st_size);
  answer.stream = [conn, file, length] {
    UTILS_SendStatusAndContentType(conn, "200 OK\r\n", "image/jpeg");
    UTILS_SendContentLength(conn, length);
    UTILS_EndHeaders(conn);
    char piece[kThmPiece];
    size_t got;
    do {
      got = fread(piece, 1, sizeof piece, file.get());
      if (got > 0 && mg_write(conn, piece, got) <= 0) {
        break;
      }
    } while (got == sizeof piece);
  };
  return true;
}

// May return null. Otherwise the caller holds a reference and must drop it with `exif_data_unref`;
// the loader is no longer needed by then.
ExifData* loadExif(const std::string& path) {
  QvExifLoader* loader = qvexif_loader_new();
  qvexif_load_file(loader, path.c_str());
  ExifData* data = qvexif_loader_get_data(loader);
  qvexif_loader_unref(loader);
  return data;
}

bool answerExifThumbnail(const std::string& path, Answer& answer) {
  ExifData* data = loadExif(path);
  if (data == nullptr) {
    return false;
  }
  const bool any = data->data != nullptr && data->size != 0;
  if (any) {
    // The thumbnail belongs to `data`, so it is copied into the reply before the unref below.
    answer.bytes = bytesReply("image/jpeg", data->data, data->size);
  }
  exif_data_unref(data);
  return any;
}

// The screennail is found here (the loader's work) and sent by the
// answer's stream.
bool answerScreennail(mg_connection* conn, const std::string& path, Answer& answer) {
  // A screennail that is never sent (an exception before the stream ran)
  // still closes its file.
  const std::shared_ptr<QvScreennail> found(new QvScreennail, [](QvScreennail* held) {
    qvexif_release_screennail(held);
    delete held;
  });
  QvExifLoader* loader = qvexif_loader_new();
  const bool any = qvexif_find_screennail(loader, path.c_str(), found.get());
  qvexif_loader_unref(loader);
  if (!any) {
    return false;
  }
  // Only status and content type are sent here; the rest comes from `qvexif_send_screennail`
  // through the callback, which returns false once a write fails.
  answer.stream = [conn, found] {
    UTILS_SendStatusAndContentType(conn, "200 OK\r\n", "image/jpeg");
    qvexif_send_screennail(
        found.get(), [conn](const void* data, size_t length) { return mg_write(conn, data, length) > 0; });
  };
  return true;
}

std::string exifValue(ExifEntry* entry) {
  // The maker note is binary, so it is written as hex, two digits a byte: 0x0a 0xff becomes
  // "0aff". An entry without data gives an empty string.
  if (entry->tag == 0x927C) {
    std::string hex = "\"";
    const unsigned n = entry->size < kMakerNoteHexBytes ? entry->size : kMakerNoteHexBytes;
    char digits[3];
    for (unsigned i = 0; i < n && entry->data != nullptr; ++i) {
      snprintf(digits, sizeof digits, "%02x", entry->data[i]);
      hex += digits;
    }
    return hex + "\"";
  }
  char buffer[kValueSize] = {};
  exif_entry_get_value(entry, buffer, sizeof buffer);
  std::string text(buffer, strnlen(buffer, sizeof buffer));
  // For this tag tabs and line breaks are removed altogether; in other values they are left to the
  // JSON escaping.
  if (entry->tag == 0x0131) {
    std::string kept;
    for (char c : text) {
      if (c != '\t' && c != '\n' && c != '\r') {
        kept += c;
      }
    }
    text = kept;
  }
  return "\"" + qvmedia_json_escape(text) + "\"";
}

// Null `data` is allowed and gives an empty "exif" object. Entries follow directory order and are
// not merged, so a tag held by two directories can appear twice under one key.
std::string exifJson(ExifData* data) {
  std::string json = "{\"exif\":{";
  bool first = true;
  for (int i = 0; data != nullptr && i < EXIF_IFD_COUNT; ++i) {
    ExifContent* content = data->ifd[i];
    if (content == nullptr) {
      continue;
    }
    const ExifIfd ifd = exif_content_get_ifd(content);
    for (unsigned e = 0; e < content->count; ++e) {
      ExifEntry* entry = content->entries[e];
      // The directory matters for the name: tag 1 is a latitude reference among the GPS tags and
      // something else in the interoperability directory. A tag without a name gets its number as
      // key, such as "0xabcd".
      const char* name = exif_tag_get_name_in_ifd(entry->tag, ifd);
      char fallback[16];
      if (name == nullptr) {
        snprintf(fallback, sizeof fallback, "0x%04x", entry->tag);
        name = fallback;
      }
      json += first ? "" : ",";
      json += "\"" + qvmedia_json_escape(name) + "\":" + exifValue(entry);
      first = false;
    }
  }
  return json + "}}\n";
}

// Runs as an answer's stream, outside the mutex, and therefore sends its own error replies.
void sendMediaTracks(mg_connection* conn, const std::string& path, uint32_t flags) {
  FileIO input;
  const uint32_t rc = input.openRead(path.c_str());
  if (rc != 0) {
    QV_KLOG(2, "FileIO::openRead(%s) returned %u", qvLogEscape(path).c_str(), rc);
    sendMessage(conn, "500 Internal Server Error\r\n",
                "Proprietary QT file reader open failed with " + std::to_string(rc));
    return;
  }
  // Reached when "trackNames" was given but held no known track name.
  if (flags == 0) {
    QV_KLOG(2, "QuickTime64FileUtilities::ExtractTracks() does not support type flags %u", flags);
    UTILS_SendEmptyJson(conn, "400 Bad Request\r\n");
    return;
  }
  // The status line goes out with the first bytes of the movie, so an input
  // the extraction refuses before writing anything is answered 500 rather
  // than an empty 200. The length is known only at the end: the body goes
  // in chunks, and one the extraction breaks off stays without its last
  // chunk, so the client sees it cut.
  std::unique_ptr<UtilsBodyStream> body;
  QVMGConnFileIO output([conn, &body](const void* data, uint64_t length) -> int64_t {
    if (!body) {
      body = std::make_unique<UtilsBodyStream>(conn, "200 OK\r\n", "application/octet-stream");
    }
    return body->write(data, static_cast<size_t>(length)) ? static_cast<int64_t>(length) : -1;
  });
  const uint32_t result = QuickTime64FileUtilities::ExtractTracks(&input, &output, flags, nullptr);
  const bool started = body != nullptr;
  if (result == 0 && started) {
    body->end();
  }
  if (result == 0 && !started) {
    // Nothing to write: an empty movie is still an answer.
    UtilsBodyStream(conn, "200 OK\r\n", "application/octet-stream").end();
  }
  if (result != 0) {
    QV_KLOG(2,
            "QuickTime64FileUtilities::ExtractTracks(&FileIO(%s), &QVMGConnFileIO(conn), qt64_tracks=%u) "
            "returned %u",
            qvLogEscape(path).c_str(), flags, result);
    // Once movie bytes are out, a new status line would land inside the body, so a late failure is
    // only logged.
    if (!started) {
      UTILS_SendEmptyJson(conn, "500 Internal Server Error\r\n");
    }
  }
}

std::string movieQvmf(const std::string& path) {
  QuickTimeFileReader reader;
  const uint32_t rc = reader.Open(path.c_str());
  if (rc != 0) {
    QV_KLOG(2, "QuickTimeFileReader::Open(%s) returned %u", qvLogEscape(path).c_str(), rc);
    return message("500 Internal Server Error\r\n",
                   "Proprietary QT file reader open failed with " + std::to_string(rc));
  }
  const LumagridQuickTime64Atom::UserDataAtom* userData = reader.movie.userData.get();
  const LumagridQuickTime64Atom::ZelkoQVMFAtom* qvmf =
      userData != nullptr ? userData->qvmfAtom.get() : nullptr;
  // No user data or no QVMF atom: an empty payload.
  const std::vector<uint8_t> none;
  // Refers to memory owned by `reader`, which must live until `bytesReply` has copied it.
  const std::vector<uint8_t>& payload = qvmf != nullptr ? qvmf->data : none;
  if (payload.size() > INT_MAX) {
    return emptyJson("500 Internal Server Error\r\n");
  }
  return bytesReply("application/octet-stream", payload.data(), payload.size());
}

std::string photoQvmf(const std::string& path) {
  qvhttp::QVMediaFileReaderJPEG reader;
  const int rc = reader.open(path.c_str());
  if (rc != 0) {
    return message("500 Internal Server Error\r\n",
                   "Proprietary QT file reader open failed with " + std::to_string(rc));
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  const int got = reader.getQVMFData(&data, &length);
  if (got != 0) {
    return message("500 Internal Server Error\r\n",
                   "Proprietary get QVMF failed with error " + std::to_string(got));
  }
  // Copied into the reply while `reader` is still alive.
  return bytesReply("application/octet-stream", data, length);
}

// The answer for a file, made under the metadata mutex.
void answerFile(mg_connection* conn, const char* query, Kind kind, const std::string& folder,
                const std::string& p, uint32_t trackFlags, Answer& answer) {
  // Needs at least one character before the extension, so a bare ".MP4" is no video.
  const bool video = p.size() >= 5 && endsWithNoCase(p, ".MP4");
  // Comes before any file work: the database client gets the whole query and no file is opened
  // here.
  if (kind == Kind::Database || (video && (kind == Kind::Dur || kind == Kind::VideoInfo))) {
    generateMetadataAnswer(&answer.bytes, query);
    return;
  }
  if (folder.size() + p.size() >= kPathSize) {
    answer.bytes = notFound();
    return;
  }
  const std::string path = folder + p;
  const bool photo = !video && (endsWithNoCase(path, ".JPG") || endsWithNoCase(path, ".JPEG"));
  if (kind == Kind::Tracks || kind == Kind::Qvmf) {
    // "tracks" for anything but a video leaves this branch and is handled below, where a photo is
    // answered with its EXIF thumbnail.
    if ((video && kind == Kind::Tracks) || kind == Kind::Qvmf) {
      FILE* file = openInside(folder, path);
      if (file == nullptr) {
        answer.bytes = message("404 Not Found\r\n", "Unknown Error.");
        return;
      }
      fclose(file);
      if (kind == Kind::Tracks) {
        // The extraction writes the movie as it makes it, gigabytes for a
        // long video: it runs as the answer is sent. Each extraction has its
        // own reader, writer and files; the movie library shares nothing
        // between them.
        answer.stream = [conn, path, trackFlags] { sendMediaTracks(conn, path, trackFlags); };
      } else if (video) {
        answer.bytes = movieQvmf(path);
      } else if (photo) {
        answer.bytes = photoQvmf(path);
      } else {
        answer.bytes = notFound();
      }
      return;
    }
  }
  FILE* file = openInside(folder, path);
  // An existing file of another type is answered like a missing one.
  if (file == nullptr || (!video && !photo)) {
    if (file != nullptr) {
      fclose(file);
    }
    answer.bytes = notFound();
    return;
  }
  fclose(file);
  bool answered = false;
  // A video gets its THM file for every kind that reaches this point, "exif" and "scr" included.
  if (video) {
    answered = answerThm(conn, folder, path, answer);
  } else if (kind == Kind::Exif) {
    ExifData* data = loadExif(path);
    const std::string json = exifJson(data);
    answer.bytes = bytesReply("application/json", json.data(), json.size());
    if (data != nullptr) {
      exif_data_unref(data);
    }
    // Set even when the photo has no EXIF data: the answer is then 200 with an empty object, not
    // 404.
    answered = true;
  } else if (kind == Kind::Scr) {
    answered = answerScreennail(conn, path, answer);
  } else {
    // Also serves a photo asked for with "dur" or "videoinfo", since those reach the database only
    // for videos.
    answered = answerExifThumbnail(path, answer);
  }
  if (!answered) {
    answer.bytes = notFound();
  }
}

}  // namespace

std::string qvmeta_media_folder() {
  // A readable zelko.conf in the working directory wins over the installed one. The handler calls
  // this for each request, so an edited path applies from the next one.
  const char* file = access("zelko.conf", R_OK) == 0 ? "zelko.conf" : "/usr/local/zelko/etc/zelko.conf";
  std::string folder = QVMETA_DEFAULT_MEDIA_PATH;
  if (access(file, R_OK) == 0) {
    if (dictionary* ini = iniparser_load(file)) {
      const char* value = iniparser_getstring(ini, "global:media_path", nullptr);
      if (value != nullptr && *value != '\0') {
        // Copied before the dictionary that owns `value` is freed.
        folder.assign(value, strnlen(value, kPathSize - 2));
      }
      iniparser_freedict(ini);
    }
  }
  // `answerFile` joins folder and "p" with nothing between them, so the slash must be there.
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

// Combines the names into bits: "video,telemetry" gives 1 | 4 = 5. One pair of surrounding quotes
// is dropped, repeats change nothing, and unknown names are logged and skipped. Names must match
// exactly, so " audio" with a space is unknown.
uint32_t qvmeta_track_flags(const std::string& value) {
  std::string list = value;
  if (list.size() >= 2 && list.front() == '"' && list.back() == '"') {
    list = list.substr(1, list.size() - 2);
  }
  uint32_t flags = 0;
  size_t start = 0;
  // With `<=` the text after a trailing comma still counts: "video," yields "video" and then an
  // empty token, which is logged. The last token sets `start` to size + 1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) {
      comma = list.size();
    }
    const std::string token = list.substr(start, comma - start);
    if (token == "video") {
      flags |= 1;
    } else if (token == "audio") {
      flags |= 2;
    } else if (token == "telemetry") {
      flags |= 4;
    } else {
      QV_KLOG(3, "Track '%s' not recognized\n", qvLogEscape(token).c_str());
    }
    start = comma + 1;
  }
  return flags;
}

int qvMediaMetadataHandler(mg_connection* conn, void*) {
  const mg_request_info* info = mg_get_request_info(conn);
  const char* query = info != nullptr ? info->query_string : nullptr;
  if (query == nullptr) {
    UTILS_SendNotFoundJson(conn);
    return 1;
  }
  const std::string folder = qvmeta_media_folder();

  std::vector<char> t(kVarSize);
  Kind kind = Kind::Thumbnail;
  int rc = readField(query, "t", t);
  // A missing "t" keeps the thumbnail default, while an empty "t=" is an error.
  if (rc > 0) {
    kind = kindOf(t.data());
  } else if (rc != kAbsent) {
    UTILS_SendEmptyJson(conn, fieldError(rc, "t", t.data()));
    return 1;
  }

  std::vector<char> p(kPathSize);
  rc = readField(query, "p", p);
  // Refuses two dots anywhere, even in a name such as "a..JPG", before the path is used.
  if (rc > 0 && strstr(p.data(), "..") != nullptr) {
    QV_KLOG(2, "Field '%s' has .. in pathname\n", "p");
    UTILS_SendEmptyJson(conn, "400 Bad Request\r\n");
    return 1;
  }
  // Only a database request may leave out "p"; an empty "p=" is an error for every kind.
  if (rc <= 0 && !(rc == kAbsent && kind == Kind::Database)) {
    UTILS_SendEmptyJson(conn, fieldError(rc, "p", p.data()));
    return 1;
  }
  const std::string path = rc > 0 ? std::string(p.data()) : std::string();

  std::vector<char> names(kVarSize);
  uint32_t trackFlags = 0;
  rc = readField(query, "trackNames", names);
  // Lengths 1 and 2 are answered 500 below. A missing or empty list is an error only for "tracks";
  // a repeated or too long one is an error for every kind.
  if (rc >= 3) {
    trackFlags = qvmeta_track_flags(names.data());
  } else if (rc == kMultiple || rc == kTooLong || ((rc == 0 || rc == kAbsent) && kind == Kind::Tracks)) {
    UTILS_SendEmptyJson(conn, fieldError(rc, "trackNames", names.data()));
    return 1;
  } else if (rc == 1 || rc == 2 || rc == kFailed) {
    UTILS_SendEmptyJson(conn, fieldError(kFailed, "trackNames", names.data()));
    return 1;
  }

  Answer answer;
  {
    std::lock_guard<std::mutex> lock(s_metadataMutex);
    try {
      answerFile(conn, query, kind, folder, path, trackFlags, answer);
    } catch (const std::exception&) {
      // Drops whatever was filled in before the exception, which also closes a file held by a
      // stream.
      answer = Answer();
      answer.bytes = message("500 Internal Server Error\r\n", "Unknown Error (exception thrown).");
    }
  }
  if (!answer.bytes.empty()) {
    mg_write(conn, answer.bytes.data(), answer.bytes.size());
  }
  if (answer.stream) {
    try {
      answer.stream();
    } catch (const std::exception&) {
      sendMessage(conn, "500 Internal Server Error\r\n", "Unknown Error (exception thrown).");
    }
  }
  return 1;
}
