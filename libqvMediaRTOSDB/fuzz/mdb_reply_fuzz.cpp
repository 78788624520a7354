// Replies of the real-time side's media database are outside bytes. The
// first input byte chooses what receives the rest: the walk over a list page
// (its item and file callbacks check what they are handed), or one of the
// per-file queries, whose reply is the rest with the request's token put in.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvLog.h"
#include "qvMediaRTOSDB.h"
#include "qvtest/fake_qvipc.h"

namespace {

using fakeipc::Bytes;

void trap(bool bad) {
  if (bad) {
    __builtin_trap();
  }
}

// Every text handed out ends within its field's width.
void checkItem(void*, xev_item_s* item) {
  trap(item->dir_name == nullptr || item->file_name == nullptr);
  trap(strnlen(item->dir_name, 9) > 8 || strnlen(item->file_name, 13) > 12);
  trap(item->zumi != nullptr && std::strlen(item->zumi) != 32);
  trap(item->parent_zumi != nullptr && std::strlen(item->parent_zumi) != 32);
  trap(item->confidence > 127 || item->is_clipped > 1);
}

void checkFile(void*, const char* dir, const char* file) {
  trap(strnlen(dir, 9) > 8 || strnlen(file, 13) > 12);
}

// The duration queries of a video group: a chapter of 1500 ms.
std::vector<Bytes> durationServer(const Bytes& request) {
  Bytes reply(20 + 60 + 24, 0);
  reply[0] = 4;
  reply[8] = 1;
  reply[84] = 0xDC;  // 1500 ms
  reply[85] = 0x05;
  return {fakeipc::withToken(reply, request)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_logLevel = 0;
  g_debug_level = 0;
  if (size < 1 || size > RTOS_DB_REPLY_MAX + 1) {
    return 0;  // the IPC never delivers more than a reply buffer
  }
  const uint8_t mode = data[0];
  const Bytes reply(data + 1, data + size);
  if (mode % 2 == 0) {
    fakeipc::reset(durationServer);
    uint8_t page[RTOS_DB_REPLY_MAX] = {};
    if (!reply.empty()) {
      std::memcpy(page, reply.data(), reply.size());
    }
    const int r = processQueryResponse(page, static_cast<int>(reply.size()), (mode >> 1) % 4, checkItem,
                                       nullptr, checkFile, nullptr);
    trap(r < -1);
    fakeipc::reset();
    return 0;
  }
  fakeipc::reset([&reply](const Bytes& request) {
    return std::vector<Bytes>{reply.size() >= 20 ? fakeipc::withToken(reply, request) : reply};
  });
  const db_file_spec fs = {{'1', '0', '0', 'Z', 'E', 'L', 'K', 'O'},
                           {'Z', 'E', 'L', 'K', '0', '0', '0', '1', '.', 'M', 'P', '4'}};
  switch ((mode >> 1) % 10) {
    case 0: {
      db_content_info ci;
      dbGetContentInfo(0, &fs, &ci);
      break;
    }
    case 1: {
      db_group_content_info gci;
      db_content_info ci;
      uint8_t missing[1250];
      uint8_t keymarks[1250];
      dbGetGroupContentInfo(0, &fs, &gci, &ci, missing, keymarks);
      break;
    }
    case 2: {
      db_video_specific_info vsi;
      db_content_info ci;
      uint32_t times[100];
      dbGetVideoSpecificInfo(0, &fs, &vsi, &ci, times, 100);
      break;
    }
    case 3: {
      uint8_t zumi[16] = {};
      db_file_spec out;
      dbGetFileNameByZUMI(0, zumi, &out);
      uint8_t parent[16];
      dbGetZUMIByFileName(0, &fs, zumi, parent);
      break;
    }
    case 4: {
      db_more_info mi;
      dbGetMoreInfo(0, &fs, &mi);
      uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE];
      dbGetUploadStatusHistogram(1, nullptr, histogram);
      break;
    }
    default: {
      // The answer family on one connection, as the metadata answers use it.
      qvIpcHandle conn;
      if (rtosConnectionCtor(&conn) != 0) {
        break;
      }
      uint8_t buffer[RTOS_DB_REPLY_MAX];
      const uint8_t* info = nullptr;
      const uint8_t* video = nullptr;
      const uint8_t* zumi = nullptr;
      const uint8_t* parent = nullptr;
      const uint8_t* more = nullptr;
      if (getVideoSpecificInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", buffer, &info, &video) == 200 &&
          video != nullptr) {
        // The Keymark times it vouches for lie within the reply.
        db_content_info ci;
        db_video_specific_info vsi;
        dbDecodeContentInfo(info, &ci);
        dbDecodeVideoSpecificInfo(video, &vsi);
        trap(dbIsVideoType(ci.content_type) && 104 + 4ull * vsi.highlight_count > reply.size());
      }
      getContentInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", buffer, &info);
      getFileZUMIResponse(&conn, "100ZELKO", "ZELK0001.MP4", buffer, &info, &zumi, &parent);
      getMoreInfoResponse(&conn, "100ZELKO", "ZELK0001.MP4", buffer, &more);
      rtosConnectionDtor(&conn);
      uint32_t ms = 0;
      getVideoDurationResponse("100ZELKO", "ZELK0001.MP4", &ms);
      break;
    }
  }
  fakeipc::reset();
  return 0;
}
