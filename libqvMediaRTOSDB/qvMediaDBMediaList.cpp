// The media list of the card as a whole HTTP answer, paged from the
// database ten entries at a time, and its ZUMI form.
#include <civetweb.h>
#include <sys/time.h>

#include <cstring>
#include <string>

#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMediaDBJson.h"
#include "qvMediaDBOutput.h"
#include "qvMediaDBPage.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"
#include "qvUtil.h"

namespace {

// Turns a media list query into one HTTP answer. The query text is first parsed into a
// qvMediaDBQuerySettings, where each parser returns an HTTP status and anything but 200 stops the
// parsing. Then either the paged list or the ZUMI lookups fill the texts of a qvMediaDBOutput: a
// file is built in the entry text, then joined to its directory, and ends up in the local text. A
// body is assembled from that and sent with the final status. The two public functions at the end
// differ only in the sink they pass.
constexpr size_t kParamSize = 64;
// Used both for the page requests and for the request limit below, so a change here moves the two
// together.
constexpr uint32_t kPageEntries = 10;
// Has a zero low byte, like the options parseMediaListQuery leaves for other queries. Above it
// every bit is set but 0x400.
constexpr uint32_t kEmptyQueryOptions = 0xFFFFFB00;
// Requests of one answer: enough for the longest list the client walks,
// with room for every failure.
constexpr uint32_t kMaxRequests = mdb::kMaxListEntries / kPageEntries + mdb::kMaxPageFailures + 1;

// One accepted value of the f key. Several names may share a filter and differ only in their
// options: "clips" and "videoclips" both give eDBFILTER_CLIPS, with 0x302 and 0x102.
struct ListFilter {
  const char* name;
  uint32_t filter;
  uint32_t options;
};
constexpr ListFilter kFilters[] = {
    {"photos", eDBFILTER_PHOTOS, 0x200},
    {"video", eDBFILTER_VIDEO, 0x100},
    {"clips", eDBFILTER_CLIPS, 0x302},
    {"videoclips", eDBFILTER_CLIPS, 0x102},
    {"photoclips", eDBFILTER_PHOTOCLIPS, 0x202},
    {"highlights", eDBFILTER_HIGHLIGHTS, 0x301},
    {"videohighlights", eDBFILTER_VIDEOHIGHLIGHTS, 0x101},
    {"photohighlights", eDBFILTER_PHOTOHIGHLIGHTS, 0x201},
    {"groups", eDBFILTER_GROUPS, 0x304},
    {"videogroups", eDBFILTER_GROUPS, 0x104},
    {"photogroups", eDBFILTER_PHOTOGROUPS, 0x204},
    {"raw", eDBFILTER_RAW, 0x800},
    {"zumi", eDBFILTER_ZUMI, 0},
    {"none", eDBFILTER_NONE, 0xF07},
    {"upload", eDBFILTER_UPLOAD, 0},
};

// Reads the optional f key. queryValue gives -1 for a missing key, which is no error here and
// leaves the settings as they were; other negative results carry their HTTP status in status. A
// key with an empty value is refused with 400, an unknown name with 501.
int parseFilter(const char* q, size_t len, qvMediaDBQuerySettings* s) {
  char value[kParamSize];
  int status = 200;
  int n = mdb::queryValue(q, len, "f", value, sizeof value, &status);
  if (n == -1) {
    return 200;
  }
  if (n < 0) {
    return status;
  }
  if (n == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Field '%s' has no value\n", "f");
    return 400;
  }
  const ListFilter* found = nullptr;
  for (const ListFilter& f : kFilters) {
    // The whole name must match, in the same case. The names in the table are distinct, so running
    // on after a hit cannot change the result.
    if (std::strcmp(f.name, value) == 0) {
      found = &f;
    }
  }
  if (found == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "%s=%s not implemented\n", "f", qvLogEscape(value).c_str());
    return 501;
  }
  s->filter = found->filter;
  s->rtosDBQueryOptions |= found->options;
  // Narrows the fields to the upload status before parseQueryFields sees the settings, so this
  // step has to come first.
  if (found->filter == eDBFILTER_UPLOAD) {
    s->whitelistMask = QVMDB_FIELD_US;
  }
  return mdb::querySingle(q, len, "f", false);
}

// A missing or empty folder is accepted and leaves dirName empty. parseQueryFiles takes that as
// "no folder given", so it must run after this one.
int parseQueryFolder(const char* q, size_t len, qvMediaDBQuerySettings* s) {
  char value[kParamSize];
  int status = 200;
  int n = mdb::queryValue(q, len, "folder", value, sizeof value, &status);
  if (n == -1 || n == 0) {
    return 200;
  }
  if (n < 0) {
    return status;
  }
  // Bounds the copy below, which takes n characters plus the terminator. value is larger than a
  // directory name, so a longer name does arrive here whole and has to be refused.
  if (n > DB_DIR_NAME_LEN) {
    MDB_LOG(UTIL_LOG_ERROR, "%s=%s is an invalid value\n", "folder", qvLogEscape(value).c_str());
    return 400;
  }
  std::memcpy(s->dirName, value, static_cast<size_t>(n) + 1);
  return mdb::querySingle(q, len, "folder", false);
}

// Checks that folder and files come together, but stores no names; collectZumis reads them again
// from the query text. A folder without the files key gives 400, and so do file names without a
// folder. An empty "files=" passes either way.
int parseQueryFiles(const char* q, size_t len, qvMediaDBQuerySettings* s) {
  char value[kParamSize];
  int status = 200;
  int n = mdb::queryValue(q, len, "files", value, sizeof value, &status);
  if (n == -1) {
    if (s->dirName[0] != '\0') {
      MDB_LOG(UTIL_LOG_ERROR, "Required field '%s' missing\n", "files");
      return 400;
    }
    return 200;
  }
  if (n < 0) {
    return status;
  }
  if (n > 0 && s->dirName[0] == '\0') {
    MDB_LOG(UTIL_LOG_ERROR, "Required field 'folder' missing\n");
    return 400;
  }
  return 200;
}

// Runs the parsers until one fails and returns its status. The steps after them run even then, so
// the logged settings may be half filled.
int parseMediaListQuery(const char* q, qvMediaDBQuerySettings* s) {
  const size_t len = std::strlen(q);
  int ret = parseFilter(q, len, s);
  if (ret == 200) {
    ret = parseQueryFields(q, len, s);
  }
  if (ret == 200) {
    ret = parseQueryFolder(q, len, s);
  }
  if (ret == 200) {
    ret = parseQueryFiles(q, len, s);
  }
  if (ret == 200) {
    ret = parseQueryStatus(q, len, s);
  }
  // The low byte of the table's options does not reach the database request: 0x302 for "clips"
  // becomes 0x300, and 0x102 for "videoclips" becomes 0x100.
  s->rtosDBQueryOptions &= ~0xFFu;
  // A query with no text at all gets its own fixed options and field set, replacing whatever the
  // steps above left.
  if (len == 0) {
    s->rtosDBQueryOptions = kEmptyQueryOptions;
    s->whitelistMask = QVMDB_FIELD_LEGACY;
  }
  logQuerySettings(*s);
  return ret;
}

// One file object of the list form under the field mask; the entry text
// stays empty when no key is asked for.
int listObject(qvMediaDBOutput* out, const mdb::ListEntry& e, uint32_t mask) {
  // The entry text is shared by successive files, so the previous one has to go first. It also
  // makes an empty text mean "no key written", which collectList tests through entryLen.
  mdb::clearText(out, mdb::Text::kEntry);
  // The object's braces are not written here; collectList adds them once it knows that there is at
  // least one key. Use key to start a new key and more to continue the value of the last one.
  mdb::KeyWriter k(out, "");
  const db_content_info& ci = e.ci;
  const int32_t t = ci.content_type;
  const bool video = e.hasVideo;
  const bool photo = t == DB_CONTENT_TYPE_SINGLE_PHOTO || t == DB_CONTENT_TYPE_NIGHT_PHOTO;
  const bool photoGroup = e.hasGroup && dbIsPhotoGroupType(t);
  const uint32_t p = ci.mediaProperties;
  if (mask & QVMDB_FIELD_N) {
    char name[6 * DB_FILE_NAME_LEN + 1];
    mdb::jsonEscape(name, sizeof name, ci.file_name, DB_FILE_NAME_LEN);
    k.key("\"n\":\"%s\"", name);
  }
  if (mask & QVMDB_FIELD_MOD) {
    k.key("\"mod\":\"%u\"", ci.modification_time);
  }
  if (mask & QVMDB_FIELD_CRE) {
    k.key("\"cre\":\"%u\"", ci.creation_time);
  }
  if (mask & QVMDB_FIELD_US) {
    k.key("\"us\":\"%u\"", ci.uploadStatus);
  }
  if (mask & QVMDB_FIELD_TR) {
    k.key("\"tr\":\"%u\"", (p >> 10) & 1);
  }
  if (video) {
    if (mask & QVMDB_FIELD_LS) {
      // A size of zero is shown as "-1" instead of "0".
      if (e.vsi.lrv_size == 0) {
        k.key("\"ls\":\"-1\"");
      } else {
        k.key("\"ls\":\"%u\"", e.vsi.lrv_size);
      }
    }
    if (mask & QVMDB_FIELD_CL) {
      k.key("\"cl\":\"%u\"", e.vsi.is_clipped_file);
    }
    if (mask & QVMDB_FIELD_PTA) {
      k.key("\"pta\":\"%u\"", (p & DB_PROP_ARVOLT_AUDIO) != 0 ? 1u : 0u);
    }
    if (mask & QVMDB_FIELD_AO) {
      k.key("\"ao\":\"%s\"", qvMediaDBAudioOption(p));
    }
    if (mask & QVMDB_FIELD_MP) {
      k.key("\"mp\":\"%u\"", (p >> 11) & 1);
    }
    if (mask & QVMDB_FIELD_DUR) {
      // Divides by 1000 and rounds to the nearest: 1499 gives 1, 1500 gives 2. The sum is made in
      // 64 bits, so adding 500 cannot wrap for a duration near the 32-bit limit.
      k.key("\"dur\":\"%u\"", static_cast<uint32_t>((static_cast<uint64_t>(e.vsi.duration) + 500) / 1000));
    }
  }
  if ((mask & QVMDB_FIELD_HC) && (video || photo || t == DB_CONTENT_TYPE_METADATA_SESSION)) {
    k.key("\"hc\":\"%u\"", ci.highlight_count);
  }
  if (video && (mask & QVMDB_FIELD_HI)) {
    k.key("\"hi\":[");
    // The count comes from the database record, so it is cut to kMaxKeymarkTimes before it drives
    // the reads from e.times.
    const uint32_t n =
        e.vsi.highlight_count < mdb::kMaxKeymarkTimes ? e.vsi.highlight_count : mdb::kMaxKeymarkTimes;
    for (uint32_t i = 0; i < n; ++i) {
      // The times are packed little-endian 32-bit values, read byte-wise: number 2 starts at byte
      // 8.
      k.more("%s%u", i == 0 ? "" : ",", qv_load_le32(e.times + 4 * i));
    }
    k.more("]");
  }
  if (photo) {
    if (mask & QVMDB_FIELD_WDR) {
      k.key("\"wdr\":\"%u\"", (p >> 8) & 1);
    }
    if (mask & QVMDB_FIELD_RAW) {
      k.key("\"raw\":\"%u\"", (p >> 9) & 1);
    }
  }
  if (photoGroup && (mask & QVMDB_FIELD_GROUP)) {
    const db_group_content_info& g = e.gci;
    k.key("\"g\":\"%d\",\"b\":\"%d\",\"l\":\"%d\"", static_cast<int>(g.group_number),
          static_cast<int>(g.first_number), static_cast<int>(g.last_number));
    k.key("\"t\":\"%c\",\"m\":[", mdb::groupLetter(t));
    // The last argument is false inside the [ ] list and true inside the { } object below; it must
    // fit the brackets written around the call.
    mdb::moreClearMembers(k, e.presence, g, g.num_missing, false);
    k.more("]");
    // Skipped without highlights or without keymarks, so no empty "ghc" object is written.
    if (ci.highlight_count != 0 && e.keymarks != nullptr) {
      k.key("\"ghc\":{");
      mdb::moreClearMembers(k, e.keymarks, g, ci.highlight_count, true);
      k.more("}");
    }
  }
  if (mask & QVMDB_FIELD_S) {
    // For a photo group the size is that of the whole group, not of the one file the entry names.
    k.key("\"s\":\"%llu\"", static_cast<unsigned long long>(photoGroup ? e.gci.group_size : ci.size));
  }
  return k.status();
}

// The list form's pages, into the local text: 200, or 500 when the
// database failed more than ten times or a text overflowed.
int collectList(qvMediaDBOutput* out, qvIpcHandle* conn, const qvMediaDBQuerySettings& s) {
  mdb::DirectoryObjects dirs(out, true);
  // next is the index of the first entry not yet taken over into the texts; it moves on only by
  // entries that were walked whole.
  uint32_t next = 0;
  int failures = 0;
  mdb::Page page;
  // Counts every request, failed and repeated ones too, so the loop ends even if the database
  // keeps announcing more entries.
  for (uint32_t requests = 0;; ++requests) {
    if (requests == kMaxRequests) {
      MDB_LOG(UTIL_LOG_ERROR, "list longer than %u entries, giving up\n", mdb::kMaxListEntries);
      return 500;
    }
    int result = 0;
    mdb::PageFailure failure = mdb::requestPage(conn, "generateMediaList", kPageEntries, next, 0,
                                                s.rtosDBQueryOptions, mdb::EchoRule::kRefuse, &page, &result);
    uint32_t walked = 0;
    // A request that fails outright starts the list over, while a page that merely breaks off goes
    // on from where it stopped.
    bool restart = failure != mdb::PageFailure::kNone;
    if (!restart) {
      size_t offset = DB_LIST_RESPONSE_HEADER_SIZE;
      for (; walked < page.entries; ++walked) {
        mdb::ListEntry e;
        mdb::EntryResult r =
            mdb::readListEntry(page.reply, static_cast<size_t>(page.bytesRead), offset, 0, &e);
        // The entries before this one are already in the texts and are kept. If next is 20 and
        // seven entries came whole, walked is 7 and the next request starts at 27.
        if (r == mdb::EntryResult::kIncomplete) {
          failure = mdb::PageFailure::kReceive;
          break;
        }
        if (r != mdb::EntryResult::kOk) {
          // An entry that cannot be laid out spoils the whole list.
          failure = mdb::PageFailure::kReceive;
          restart = true;
          break;
        }
        // Entries vary in length, so the place of the following one is known only after this one
        // was read.
        offset = e.next;
        char dir[DB_DIR_NAME_LEN + 1];
        mdb::nameText(dir, e.ci.dir_name, DB_DIR_NAME_LEN);
        // Called for each entry, before the type selection, so dirs also learns of directories
        // whose files are then left out.
        int ret = dirs.entry(dir);
        if (ret == 200 && qvMediaDBTypeSelected(e.ci.content_type, s.rtosDBQueryOptions)) {
          // These types are only logged; they then go through listObject like the others.
          if (e.ci.content_type == DB_CONTENT_TYPE_LOOPED_VIDEO ||
              e.ci.content_type == DB_CONTENT_TYPE_CHAPTERED_VIDEO) {
            MDB_LOG(UTIL_LOG_DEBUG, "videogrouping=0, Grouped video content type %d, for file %.08s/%.12s\n",
                    static_cast<int>(e.ci.content_type),
                    qvLogEscape(e.ci.dir_name, strnlen(e.ci.dir_name, sizeof e.ci.dir_name)).c_str(),
                    qvLogEscape(e.ci.file_name, strnlen(e.ci.file_name, sizeof e.ci.file_name)).c_str());
            MDB_LOG(UTIL_LOG_DEBUG, "Treating file type %d as DB_CONTENT_TYPE_SINGLE_VIDEO\n",
                    static_cast<int>(e.ci.content_type));
          }
          ret = listObject(out, e, s.whitelistMask);
          // With no key written the file gets no object at all, rather than an empty "{}".
          if (ret == 200 && out->entryLen > 0) {
            ret = mdb::append(out, mdb::Text::kEntry, "}");
            if (ret == 200) {
              std::string object = "{" + std::string(out->entry, out->entryLen);
              ret = dirs.object(object.c_str());
            }
          }
        }
        // An error here comes from building the text, not from the database. Asking again would
        // not help, so it ends the list without a retry.
        if (ret != 200) {
          return 500;
        }
      }
    }
    if (failure != mdb::PageFailure::kNone) {
      // Gets the running failure count by address and decides whether another try is allowed.
      if (!mdb::retryPage(failure, result, &failures)) {
        return 500;
      }
      // The three texts, dirs and next belong together and must be reset together, or files would
      // appear twice. failures and requests keep their values, so restarts use up the same limits.
      if (restart) {
        mdb::clearText(out, mdb::Text::kLocal);
        mdb::clearText(out, mdb::Text::kDirectory);
        mdb::clearText(out, mdb::Text::kEntry);
        dirs.reset();
        next = 0;
      } else {
        // A page cut short: the next request starts at its first entry
        // that did not come whole.
        next += walked;
      }
      continue;
    }
    // An empty page ends the list whatever total the header gives, since next could not move on.
    if (page.entries < 1) {
      break;
    }
    next += page.entries;
    // Spares a last empty request. With 25 entries next goes 10, 20, 25 and the loop ends after
    // the third page.
    if (next >= page.header.total_entries) {
      break;
    }
  }
  return dirs.close();
}

// The ZUMI form: "f=zumi&folder=<dir>&files=<a>,<b>,..." in this order.
int collectZumis(qvMediaDBOutput* out, qvIpcHandle* conn, const char* q) {
  static const char kFolder[] = "&folder=";
  static const char kFiles[] = "&files=";
  // The caller has checked that q starts with "f=zumi", which makes the offset 6 valid. In
  // "f=zumi&folder=100ABCDE&files=A,B" the directory starts at 14 and dirEnd is 22.
  if (std::strncmp(q + 6, kFolder, sizeof kFolder - 1) != 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Required '&folder=' key missing, aborting\n");
    return 400;
  }
  const char* dir = q + 6 + sizeof kFolder - 1;
  const char* dirEnd = std::strchr(dir, '&');
  // Without a further '&' dirEnd is the end of the text, and the test for "&files=" below then
  // answers 400.
  if (dirEnd == nullptr) {
    dirEnd = dir + std::strlen(dir);
  }
  if (dirEnd - dir > DB_DIR_NAME_LEN) {
    MDB_LOG(UTIL_LOG_ERROR, "&folder= value too long (8 char max), aborting\n");
    return 400;
  }
  if (std::strncmp(dirEnd, kFiles, sizeof kFiles - 1) != 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Required '&files=' key missing, aborting\n");
    return 400;
  }
  char dirName[DB_DIR_NAME_LEN + 1];
  std::memcpy(dirName, dir, static_cast<size_t>(dirEnd - dir));
  dirName[dirEnd - dir] = '\0';
  char escapedDir[6 * DB_DIR_NAME_LEN + 1];
  mdb::jsonEscape(escapedDir, sizeof escapedDir, dirName, DB_DIR_NAME_LEN);
  if (mdb::append(out, mdb::Text::kDirectory, "{\"d\":\"%s\",\"fs\":[", escapedDir) != 200) {
    return 500;
  }
  const char* name = dirEnd + sizeof kFiles - 1;
  int status = 200;
  bool first = true;
  // A comma at the very end adds no empty name, as the loop then meets the end of the text: "A,"
  // asks for A alone, while "A,,B" asks for three names.
  while (status == 200 && *name != '\0' && *name != '&') {
    size_t len = std::strcspn(name, ",&");
    char file[DB_FILE_NAME_LEN + 1];
    const size_t used = len < DB_FILE_NAME_LEN ? len : DB_FILE_NAME_LEN;
    std::memcpy(file, name, used);
    file[used] = '\0';
    // Moves past the whole name, not just the part copied, so the next round starts at a
    // separator.
    name += len;
    if (*name == ',') {
      ++name;
    }
    // An empty name is asked for like any other (the database knows none).
    uint8_t reply[RTOS_DB_REPLY_MAX];
    std::memset(reply, 0, sizeof reply);
    const uint8_t* info = nullptr;
    const uint8_t* zumi = nullptr;
    const uint8_t* parent = nullptr;
    int ret = getFileZUMIResponse(conn, dirName, file, reply, &info, &zumi, &parent);
    mdb::clearText(out, mdb::Text::kEntry);
    // The name written is the one in the database record; for a file not found it is the one from
    // the query.
    if (ret == 200) {
      db_content_info ci;
      dbDecodeContentInfo(info, &ci);
      char escaped[6 * DB_FILE_NAME_LEN + 1];
      mdb::jsonEscape(escaped, sizeof escaped, ci.file_name, DB_FILE_NAME_LEN);
      ret = mdb::append(out, mdb::Text::kEntry, "{\"n\":\"%s\"", escaped);
      if (ret == 200) {
        ret = formatZUMI(out, 0xFFFFFFFF, ",", zumi, parent);
      }
      if (ret == 200) {
        ret = mdb::append(out, mdb::Text::kEntry, "}");
      }
    } else if (ret == 404) {
      char escaped[6 * DB_FILE_NAME_LEN + 1];
      mdb::jsonEscape(escaped, sizeof escaped, file, DB_FILE_NAME_LEN);
      ret = mdb::append(out, mdb::Text::kEntry, "{\"n\":\"%s\",\"DNE\":\"1\"}", escaped);
    }
    if (ret == 200) {
      ret = mdb::append(out, mdb::Text::kDirectory, "%s%s", first ? "" : ",", out->entry);
    }
    first = false;
    status = ret;
  }
  if (status == 200) {
    status = mdb::append(out, mdb::Text::kDirectory, "]}");
  }
  // The directory text is moved even after a failure. A failure here replaces only a 200, so an
  // earlier status is kept.
  if (mdb::moveDirectoryToLocal(out) != 200 && status == 200) {
    status = 500;
  }
  return status;
}

}  // namespace

namespace mdb {

// Returns 0 when the answer was 200 and -1 otherwise; an answer is sent on each path. Up to the
// output's construction a failure returns at once with no body. After it, failures only set
// status, so that the single end below sends the body and releases what was opened.
int generateMediaListTo(const Sink& sink, const char* pQueryString) {
  QV_ASSERT(pQueryString);
  qvMediaDBQuerySettings s;
  std::memset(&s, 0, sizeof s);
  s.whitelistMask = 0xFFFFFFFF;
  int status = parseMediaListQuery(pQueryString, &s);
  if (status != 200) {
    MDB_LOG(UTIL_LOG_ERROR, "parseMediaListQuery ret: %d, query:'%s'", status,
            qvLogEscape(pQueryString).c_str());
    sendAnswer(sink, status);
    return -1;
  }
  const bool zumiForm = s.filter == eDBFILTER_ZUMI;
  qvMediaDBOutput out;
  if (qvMediaDBOutputCtor(&out, sink) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "qvMediaDBOutputCtor ret < 0");
    sendAnswer(sink, 500);
    return -1;
  }
  struct timeval start;
  gettimeofday(&start, nullptr);
  qvIpcHandle conn;
  // Remembered because status may change later, and the connection may be closed only if it was
  // opened.
  const bool connected = rtosConnectionCtor(&conn) >= 0;
  if (!connected) {
    status = 500;
  }
  char cardId[QV_CARD_ID_LEN];
  if (getCardIDStr(cardId) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "getCardIDStr ret < 0");
    // The body names a card even when its ID cannot be read, so "0" stands in. The 404 set here
    // also replaces the 500 of a failed connection.
    std::strcpy(cardId, "0");
    status = 404;
  }
  if (status == 200) {
    if (zumiForm) {
      // parseFilter does not ask for f to come first, but collectZumis counts on it.
      // "folder=A&files=B&f=zumi" therefore ends here with 400.
      if (std::strncmp(pQueryString, "f=zumi", 6) != 0) {
        MDB_LOG(UTIL_LOG_ERROR, "Required 'zumi=' key missing, aborting\n");
        status = 400;
      } else {
        status = collectZumis(&out, &conn, pQueryString);
      }
    } else {
      status = collectList(&out, &conn, s);
    }
  }
  const mdb::Elapsed took = mdb::elapsedSince(start);
  MDB_LOG(UTIL_LOG_DEBUG, "generateMediaList time %lu sec, %lu usec\n", took.sec, took.usec);
  if (zumiForm) {
    // The ZUMI form names no unsupported fields.
    s.unsupported[0] = '\0';
  }
  std::string body;
  // The body is built whatever the status is, so an error answer carries one too. It is collected
  // in a string first and then sent in one call.
  sendListBody(stringSink(&body), &out, cardId, s.unsupported, sizeof s.unsupported, status);
  sendAnswer(sink, status, body);
  if (connected) {
    rtosConnectionDtor(&conn);
  }
  qvMediaDBOutputDtor(&out);
  return status == 200 ? 0 : -1;
}

}  // namespace mdb

int generateMediaList(struct mg_connection* conn, const char* pQueryString) {
  return mdb::generateMediaListTo(mdb::connectionSink(conn), pQueryString);
}

int generateMediaListAnswer(std::string* answer, const char* pQueryString) {
  return mdb::generateMediaListTo(mdb::stringSink(answer), pQueryString);
}
