// A part of the media list as one HTTP answer, paged with the caller's
// options, every key of every file written.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvByteOrder.h"
#include "qvMediaDBJson.h"
#include "qvMediaDBOutput.h"
#include "qvMediaDBPage.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"
#include "qvUtil.h"

namespace {

// Compares all DB_ZUMI_LEN bytes, so p must point at a full identifier. pagedObject uses it to
// spot one that is all zero or all 0xFF.
bool allBytes(const uint8_t* p, uint8_t value) {
  for (int i = 0; i < DB_ZUMI_LEN; ++i) {
    if (p[i] != value) {
      return false;
    }
  }
  return true;
}

// One file object with every key that its type has, straight into the
// local text.
int pagedObject(qvMediaDBOutput* out, const mdb::ListEntry& e) {
  mdb::KeyWriter k(out, "", mdb::Text::kLocal);
  const db_content_info& ci = e.ci;
  const int32_t t = ci.content_type;
  const uint32_t p = ci.mediaProperties;
  const bool video = e.hasVideo;
  const bool photo = t == DB_CONTENT_TYPE_SINGLE_PHOTO || t == DB_CONTENT_TYPE_NIGHT_PHOTO;
  char name[6 * DB_FILE_NAME_LEN + 1];
  mdb::jsonEscape(name, sizeof name, ci.file_name, DB_FILE_NAME_LEN);
  // The opening brace goes out with this first key and the closing one with "s" at the end, so
  // these two must stay first and last.
  k.key("{\"n\":\"%s\",\"mod\":\"%u\",\"cre\":\"%u\"", name, ci.modification_time, ci.creation_time);
  k.key("\"us\":\"%u\"", ci.uploadStatus);
  k.key("\"tr\":\"%u\"", (p >> 10) & 1);
  if (e.zumi != nullptr) {
    // An identifier of nothing but 0x00 or 0xFF bytes is not printed; "DNE" stands in its place,
    // and the parent's is then left out as well.
    if (allBytes(e.zumi, 0) || allBytes(e.zumi, 0xFF)) {
      k.key("\"DNE\":\"%u\"", 1u);
    } else {
      char text[2 * DB_ZUMI_LEN + 1];
      mdb::zumiText(text, e.zumi, false);
      k.key("\"zumi\":\"%s\"", text);
      if (e.parentZumi != nullptr) {
        mdb::zumiText(text, e.parentZumi, false);
        k.key("\"pzumi\":\"%s\"", text);
      }
    }
  }
  if (video) {
    // A size of zero is written as -1, so a reader can tell it from a real size.
    if (e.vsi.lrv_size == 0) {
      k.key("\"ls\":\"-1\"");
    } else {
      k.key("\"ls\":\"%u\"", e.vsi.lrv_size);
    }
    k.key("\"pta\":\"%u\"", (p & DB_PROP_ARVOLT_AUDIO) != 0 ? 1u : 0u);
    k.key("\"ao\":\"%s\"", qvMediaDBAudioOption(p));
    k.key("\"mp\":\"%u\"", (p >> 11) & 1);
    // Rounds to the nearest thousand: 1499 gives 1 and 1500 gives 2. The sum is made in 64 bits
    // because adding 500 to a value close to the 32-bit limit would wrap.
    k.key("\"dur\":\"%u\"", static_cast<uint32_t>((static_cast<uint64_t>(e.vsi.duration) + 500) / 1000));
  }
  if (video || photo || t == DB_CONTENT_TYPE_METADATA_SESSION) {
    k.key("\"hc\":\"%u\"", ci.highlight_count);
  }
  if (video) {
    k.key("\"hi\":[");
    for (uint32_t i = 0; i < e.vsi.highlight_count; ++i) {
      // The times are still raw reply bytes, four per value in little-endian order, so they are
      // loaded one by one instead of through a cast pointer.
      k.more("%s%d", i == 0 ? "" : ",", static_cast<int>(qv_load_le32(e.times + 4 * i)));
    }
    k.more("]");
  }
  if (photo) {
    k.key("\"wdr\":\"%u\"", (p >> 8) & 1);
    k.key("\"raw\":\"%u\"", (p >> 9) & 1);
  }
  uint64_t size = ci.size;
  if (e.hasGroup) {
    // Photo groups, and looped or chaptered videos grouped by the database.
    const db_group_content_info& g = e.gci;
    const bool photoGroup = dbIsPhotoGroupType(t);
    // For a group, "s" reports the size of the whole group instead of that of the one file.
    size = g.group_size;
    k.key("\"g\":\"%d\",\"b\":\"%d\",\"l\":\"%d\"", static_cast<int>(g.group_number),
          static_cast<int>(g.first_number), static_cast<int>(g.last_number));
    if (photoGroup) {
      k.key("\"t\":\"%c\",\"m\":[", mdb::groupLetter(t));
    } else {
      k.key("\"m\":[");
    }
    // Lists the members whose presence bit is clear, and num_missing caps how many are written.
    mdb::moreClearMembers(k, e.presence, g, g.num_missing, false);
    k.more("]");
    if (photoGroup) {
      k.key("\"ghc\":\"%d\"", static_cast<int>(ci.highlight_count));
      k.key("\"ghi\":[");
      // In the keymarks bitmap too a clear bit selects the member; the highlight count is the cap.
      mdb::moreClearMembers(k, e.keymarks, g, ci.highlight_count, false);
      k.more("]");
    }
  }
  k.key("\"s\":\"%llu\"}", static_cast<unsigned long long>(size));
  // The results of the single writes are not looked at above, so this status is where the caller
  // learns of a failure.
  return k.status();
}

// The pages into the local text: 200 or 500.
int collectPages(qvMediaDBOutput* out, qvIpcHandle* conn, int pages, int pageSize, uint32_t startIndex,
                 uint32_t listOptions, uint32_t queryOptions) {
  // Lives across all pages: a directory that continues on the next page stays in one object. With
  // false, the directory text goes straight into the local text, where pagedObject writes too.
  mdb::DirectoryObjects dirs(out, false);
  uint32_t next = startIndex;
  int failures = 0;
  mdb::Page page;
  // A retry also uses up a turn of this loop, so `pages` limits the requests made, not the pages
  // delivered.
  for (int request = 0; request < pages && pageSize > 0; ++request) {
    int result = 0;
    mdb::PageFailure failure =
        mdb::requestPage(conn, "dbGetPagedList", static_cast<uint32_t>(pageSize), next, listOptions,
                         queryOptions, mdb::EchoRule::kLayout, &page, &result);
    bool cutShort = false;
    uint32_t walked = 0;
    if (failure == mdb::PageFailure::kNone) {
      size_t offset = DB_LIST_RESPONSE_HEADER_SIZE;
      for (; walked < page.entries; ++walked) {
        mdb::ListEntry e;
        // The echoed options decide the layout here, as EchoRule::kLayout lets them differ from
        // the requested ones.
        mdb::EntryResult r = mdb::readListEntry(page.reply, static_cast<size_t>(page.bytesRead), offset,
                                                page.header.list_options, &e);
        if (r != mdb::EntryResult::kOk) {
          failure = mdb::PageFailure::kReceive;
          cutShort = r == mdb::EntryResult::kIncomplete;
          break;
        }
        offset = e.next;
        char dir[DB_DIR_NAME_LEN + 1];
        mdb::nameText(dir, e.ci.dir_name, DB_DIR_NAME_LEN);
        // Called before the type filter, so a change of directory closes the open object even when
        // the entry itself is skipped.
        int ret = dirs.entry(dir);
        if (ret == 200 && qvMediaDBTypeSelected(e.ci.content_type, queryOptions)) {
          ret = dirs.beginObject();
          if (ret == 200) {
            ret = pagedObject(out, e);
          }
        }
        if (ret != 200) {
          return 500;
        }
      }
    }
    if (failure != mdb::PageFailure::kNone) {
      if (!mdb::retryPage(failure, result, &failures)) {
        return 500;
      }
      // Objects already written are kept only in this case. If the page began at 20 and 3 entries
      // were whole, the next request starts at 23.
      if (cutShort) {
        // Go on at the first entry that did not come whole.
        next += walked;
      } else {
        // Text and directory state must be dropped together; otherwise the new text would begin
        // with a comma or lack its opening bracket.
        mdb::clearText(out, mdb::Text::kLocal);
        dirs.reset();
        next = failure == mdb::PageFailure::kStatus ? 0 : startIndex;
      }
      continue;
    }
    next += page.entries;
    // An empty page ends the loop as well, since asking again from the same index would bring no
    // progress.
    if (page.entries < 1 || next >= page.header.total_entries) {
      break;
    }
  }
  return dirs.close();
}

}  // namespace

namespace mdb {

// Collects the media first and sends afterwards, so the status is known before the first byte of
// the answer leaves. Without a connection the answer is still sent, with 500 and an empty media
// array. With pages at 0 or below, a good connection gives 200 and an empty array.
int pagedListTo(const Sink& sink, int pages, int pageSize, uint32_t startIndex, uint32_t listOptions,
                uint32_t queryOptions) {
  qvMediaDBOutput out;
  if (qvMediaDBOutputCtor(&out, sink) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "malloc failed medialist\n");
    sendAnswer(sink, 500);
    return -1;
  }
  struct timeval start;
  gettimeofday(&start, nullptr);
  int status = 200;
  qvIpcHandle conn;
  const bool connected = rtosConnectionCtor(&conn) >= 0;
  if (!connected) {
    status = 500;
  }
  char cardId[QV_CARD_ID_LEN];
  // Without a card id the answer carries "0", and the request goes on.
  if (getCardIDStr(cardId) < 0) {
    std::strcpy(cardId, "0");
  }
  if (connected && pages > 0) {
    status = collectPages(&out, &conn, pages, pageSize, startIndex, listOptions, queryOptions);
  }
  std::string body;
  sendListBody(stringSink(&body), &out, cardId, "", 0, status);
  sendAnswer(sink, status, body);
  // Only a handle that was opened may be released.
  if (connected) {
    rtosConnectionDtor(&conn);
  }
  const mdb::Elapsed took = mdb::elapsedSince(start);
  MDB_LOG(UTIL_LOG_DEBUG, "dbGetPagedList time %lu sec, %lu usec\n", took.sec, took.usec);
  qvMediaDBOutputDtor(&out);
  return status == 200 ? 0 : -1;
}

}  // namespace mdb

int dbGetPagedList(struct mg_connection* conn, int pages, int pageSize, uint32_t startIndex,
                   uint32_t listOptions, uint32_t queryOptions) {
  return mdb::pagedListTo(mdb::connectionSink(conn), pages, pageSize, startIndex, listOptions, queryOptions);
}
