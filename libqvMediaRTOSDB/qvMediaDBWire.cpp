/*
 * Turns requests into little-endian bytes and reply bytes into records, field by field at fixed
 * offsets. The encoders build on encodeRequestHeader and add their own fields from byte 12 on.
 * readListEntry walks one list entry with an offset that only take moves, so each part is checked
 * against the received length before it is decoded. The plain decoders check no length; their
 * caller must have done so. Nothing here keeps state between calls.
 */
#include "qvMediaDBWire.h"

#include <cstring>

#include "qvByteOrder.h"

namespace mdb {

Elapsed elapsedSince(const struct timeval& start) {
  struct timeval end;
  gettimeofday(&end, nullptr);
  long sec = end.tv_sec - start.tv_sec;
  long usec = end.tv_usec - start.tv_usec;
  // Borrows a second when the microseconds run backwards: from 10.900000 to 12.100000 gives 2 s
  // and -800000 us, which becomes 1 s and 200000 us.
  if (usec < 0) {
    --sec;
    usec += 1000000;
  }
  return Elapsed{static_cast<unsigned long>(sec), static_cast<unsigned long>(usec)};
}

namespace {

// strncpy semantics: at most `width` characters, the rest NUL.
void putName(uint8_t* out, const char* name, size_t width) {
  std::memset(out, 0, width);
  if (name == nullptr) {
    return;
  }
  for (size_t i = 0; i < width && name[i] != '\0'; ++i) {
    out[i] = static_cast<uint8_t>(name[i]);
  }
}

// Adds `size` bytes at *offset when they lie within the page.
bool take(size_t* offset, uint64_t size, size_t bytesRead, const uint8_t** where, const uint8_t* reply) {
  // The offset is compared first, so that the subtraction cannot wrap. Written as offset + size, a
  // huge size could overflow and pass. On failure neither *offset nor *where changes.
  if (*offset > bytesRead || size > bytesRead - *offset) {
    return false;
  }
  *where = reply + *offset;
  *offset += static_cast<size_t>(size);
  return true;
}

}  // namespace

void encodeRequestHeader(uint8_t* out, uint32_t command, uint32_t count, uint32_t token) {
  qv_store_le32(out + kReqCommand, command);
  qv_store_le32(out + kReqCount, count);
  qv_store_le32(out + kReqToken, token);
}

// The directory fills bytes 12 to 19 and the file name bytes 20 to 31, which is why the upload
// status can follow at byte 32.
void encodeFileRequest(uint8_t* out, uint32_t command, uint32_t token, const char* dirName,
                       const char* fileName) {
  encodeRequestHeader(out, command, 1, token);
  putName(out + 12, dirName, DB_DIR_NAME_LEN);
  putName(out + 20, fileName, DB_FILE_NAME_LEN);
}

void encodeZumiRequest(uint8_t* out, uint32_t token, const uint8_t* zumi) {
  encodeRequestHeader(out, DB_CMD_FILE_NAME_BY_ZUMI, 1, token);
  std::memcpy(out + 12, zumi, DB_ZUMI_LEN);
}

void encodeUploadStatusRequest(uint8_t* out, uint32_t token, const char* dirName, const char* fileName,
                               uint32_t status) {
  encodeFileRequest(out, DB_CMD_SET_UPLOAD_STATUS, token, dirName, fileName);
  qv_store_le32(out + 32, status);
}

void encodeListRequest(uint8_t* out, uint32_t count, uint32_t token, uint32_t startIndex,
                       uint32_t listOptions, uint32_t queryOptions) {
  encodeRequestHeader(out, DB_CMD_LIST, count, token);
  qv_store_le32(out + 12, startIndex);
  qv_store_le32(out + 16, listOptions);
  qv_store_le32(out + 20, queryOptions);
}

void decodeResponseHeader(const uint8_t* b, db_response_header* out) {
  out->command_type = qv_load_le32(b + kRspCommand);
  out->status = qv_load_le32(b + kRspStatus);
  out->count_returned = qv_load_le32(b + kRspCount);
  out->rtos_db_version = qv_load_le32(b + kRspVersion);
  out->token = qv_load_le32(b + kRspToken);
}

void decodeListResponseHeader(const uint8_t* b, db_list_response_header* out) {
  decodeResponseHeader(b, &out->header);
  out->start_index = qv_load_le32(b + kListStart);
  out->list_options = qv_load_le32(b + kListOptions);
  out->query_options = qv_load_le32(b + kListQuery);
  out->total_entries = qv_load_le32(b + kListTotal);
  out->session_id = qv_load_le32(b + kListSession);
}

// Stops at the first NUL or at the width, whichever comes first, so a name without a terminator is
// never read past its field.
void nameText(char* out, const char* name, size_t width) {
  size_t n = 0;
  while (n < width && name[n] != '\0') {
    out[n] = name[n];
    ++n;
  }
  out[n] = '\0';
}

void zumiText(char* out, const uint8_t* zumi, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = 0; i < DB_ZUMI_LEN; ++i) {
    // The high half of each byte comes first: 0x1f gives '1', then 'f'.
    out[2 * i] = digits[zumi[i] >> 4];
    out[2 * i + 1] = digits[zumi[i] & 15];
  }
  out[2 * DB_ZUMI_LEN] = '\0';
}

// Pointers for parts the entry lacks stay null, and next stays 0 unless the result is kOk. A
// failed read can leave earlier parts filled in, so callers must look at the result before using
// *out.
EntryResult readListEntry(const uint8_t* reply, size_t bytesRead, size_t offset, uint32_t listOptions,
                          ListEntry* out, uint64_t* maskBytes) {
  *out = ListEntry();
  if (bytesRead > static_cast<size_t>(RTOS_DB_REPLY_MAX)) {
    bytesRead = RTOS_DB_REPLY_MAX;
  }
  const uint8_t* p = nullptr;
  if (!take(&offset, DB_CONTENT_INFO_SIZE, bytesRead, &p, reply)) {
    return EntryResult::kIncomplete;
  }
  dbDecodeContentInfo(p, &out->ci);
  const int32_t type = out->ci.content_type;

  if (listOptions & DB_LIST_INCLUDE_ZUMI) {
    if (!take(&offset, DB_ZUMI_LEN, bytesRead, &out->zumi, reply)) {
      return EntryResult::kIncomplete;
    }
    // One rule for every reader: a clipped medium carries its parent's ZUMI.
    if ((out->ci.mediaProperties & DB_PROP_CLIPPED) &&
        !take(&offset, DB_ZUMI_LEN, bytesRead, &out->parentZumi, reply)) {
      return EntryResult::kIncomplete;
    }
  }

  const bool grouped = (listOptions & DB_LIST_VIDEO_GROUPING) != 0;
  // Types 1 and 2 take the video layout or the group layout depending on the grouping option,
  // never both. A type in neither set goes straight on to the more-information record.
  const bool videoPart = type == 0 || type == 3 || ((type == 1 || type == 2) && !grouped);
  const bool groupPart = dbIsPhotoGroupType(type) || ((type == 1 || type == 2) && grouped);
  if (videoPart) {
    if (!take(&offset, DB_VIDEO_SPECIFIC_INFO_SIZE, bytesRead, &p, reply)) {
      return EntryResult::kIncomplete;
    }
    out->hasVideo = true;
    dbDecodeVideoSpecificInfo(p, &out->vsi);
    // Widened to 64 bits before the multiplication: a count of 0x40000000 times 4 would be 0 in 32
    // bits and pass the check.
    if (!take(&offset, static_cast<uint64_t>(out->vsi.highlight_count) * 4, bytesRead, &out->times, reply)) {
      return EntryResult::kIncomplete;
    }
  } else if (groupPart) {
    if (!take(&offset, DB_GROUP_CONTENT_INFO_SIZE, bytesRead, &p, reply)) {
      return EntryResult::kIncomplete;
    }
    out->hasGroup = true;
    dbDecodeGroupContentInfo(p, &out->gci);
    // Keeps later walks over the group's numbers short. A group with first above last has span 0
    // and passes here, but its bitmap size wraps to a huge value (5 to 4 gives 536870912 bytes),
    // so the entry fails below as kBadMask if it has a bitmap.
    if (groupSpan(out->gci) > kMaxGroupSpan) {
      return EntryResult::kBadRange;
    }
    // A size in bytes, despite the name: numbers 1 to 32 need 4 bytes and 1 to 33 need 8. The
    // widest span, 10000, needs 1252.
    const uint64_t words = bitmapWireBytes(out->gci);
    const bool hasPresence = out->gci.num_missing != 0;
    const bool hasKeymarks = dbIsPhotoGroupType(type) && out->ci.highlight_count != 0;
    // The order is fixed: the presence bitmap comes first and the Keymark bitmap behind it. An
    // absent one takes no bytes, so a lone Keymark bitmap starts right after the group record.
    for (int i = 0; i < 2; ++i) {
      const bool present = i == 0 ? hasPresence : hasKeymarks;
      if (!present) {
        continue;
      }
      // Tested before take, to tell a bitmap that no reply could hold from one that was merely cut
      // off by a short receive.
      if (offset + words > static_cast<uint64_t>(RTOS_DB_REPLY_MAX)) {
        if (maskBytes != nullptr) {
          *maskBytes = words;
        }
        return EntryResult::kBadMask;
      }
      if (!take(&offset, words, bytesRead, i == 0 ? &out->presence : &out->keymarks, reply)) {
        return EntryResult::kIncomplete;
      }
    }
  }

  if ((listOptions & DB_LIST_INCLUDE_MORE_INFO) &&
      !take(&offset, DB_MORE_INFO_SIZE, bytesRead, &out->moreInfo, reply)) {
    return EntryResult::kIncomplete;
  }
  out->next = offset;
  return EntryResult::kOk;
}

}  // namespace mdb

const char* dbContentTypeName(int32_t type) {
  static const char* const kNames[] = {"SINGLE_VIDEO",     "LOOPED_VIDEO",     "CHAPTERED_VIDEO",
                                       "TIME_LAPSE_VIDEO", "SINGLE_PHOTO",     "BURST_PHOTO",
                                       "TIME_LAPSE_PHOTO", "METADATA_SESSION", "NIGHT_LAPSE_PHOTO",
                                       "NIGHT_PHOTO",      "CONTINUOUS_PHOTO", "RAW_PHOTO"};
  static_assert(sizeof kNames / sizeof kNames[0] == 12, "one name per content type");
  // The limit 12 is held in step with the table by the assertion above; negative types also give
  // "UNKNOWN".
  return type >= 0 && type < 12 ? kNames[type] : "UNKNOWN";
}

// Reads 60 bytes. The names are copied at full width with no terminator added, so they go through
// nameText before use as text. The 64-bit size starts at byte 44, which is not a multiple of 8, so
// a naturally aligned struct could not simply be laid over these bytes.
void dbDecodeContentInfo(const uint8_t* b, db_content_info* out) {
  out->content_type = static_cast<int32_t>(qv_load_le32(b));
  std::memcpy(out->dir_name, b + 4, DB_DIR_NAME_LEN);
  std::memcpy(out->file_name, b + 12, DB_FILE_NAME_LEN);
  out->creation_time = qv_load_le32(b + 24);
  out->modification_time = qv_load_le32(b + 28);
  out->highlight_count = qv_load_le32(b + 32);
  out->mediaProperties = qv_load_le32(b + 36);
  out->uploadStatus = qv_load_le32(b + 40);
  out->size = qv_load_le64(b + 44);
  out->confidence = qv_load_le32(b + 52);
  out->reserved = qv_load_le32(b + 56);
}

void dbDecodeVideoSpecificInfo(const uint8_t* b, db_video_specific_info* out) {
  out->lrv_size = qv_load_le32(b);
  out->duration = qv_load_le32(b + 4);
  out->avc_level = qv_load_le32(b + 8);
  out->avc_profile = qv_load_le32(b + 12);
  out->highlight_count = qv_load_le32(b + 16);
  out->is_clipped_file = qv_load_le32(b + 20);
}

void dbDecodeGroupContentInfo(const uint8_t* b, db_group_content_info* out) {
  out->group_number = qv_load_le32(b);
  out->first_number = qv_load_le32(b + 4);
  out->last_number = qv_load_le32(b + 8);
  out->num_missing = qv_load_le32(b + 12);
  out->group_size = qv_load_le64(b + 16);
}

void dbDecodeMoreInfo(const uint8_t* b, db_more_info* out) {
  out->width = qv_load_le32(b);
  out->height = qv_load_le32(b + 4);
  out->frame_rate_numerator = qv_load_le32(b + 8);
  out->frame_rate_denominator = qv_load_le32(b + 12);
  out->is_progressive = qv_load_le32(b + 16);
  out->is_subsampled = qv_load_le32(b + 20);
  out->reserved = qv_load_le32(b + 24);
}
