// Names of files on the card, as the directory listing and the media list
// show them. Byte 0 picks the way: even, the HTML index of a directory;
// odd, the media list's JSON answer. Byte 1 sorts the index ("n", "d", "s",
// with "d" for descending). Then records {flags, name length, name}: the
// flag bits give a directory, the folder kind and number, size and time.
// Checked: the media list is JSON whatever the names, and no '<' of a name
// reaches the index unescaped.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dir_listing.h"
#include "media/media_list.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

const char* const kQueries[] = {nullptr, "n", "nd", "d", "dd", "s", "sd", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  if (size < 2)
    return 0;
  const bool index = (data[0] & 1) == 0;
  const char* query = kQueries[data[1] % 8];
  std::vector<DirEntry> dirEntries;
  qvml_List mediaList;
  std::vector<qvml_Entry>& mediaEntries = mediaList.entries;
  size_t pos = 2;
  while (pos + 2 <= size && dirEntries.size() + mediaEntries.size() < 512) {
    const uint8_t flags = data[pos];
    size_t length = data[pos + 1];
    pos += 2;
    if (length > size - pos)
      length = size - pos;
    const std::string name(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    if (index) {
      DirEntry e;
      e.name = name;
      e.directory = (flags & 1) != 0;
      e.size = uint64_t(flags) << (flags & 31);
      e.mtime = static_cast<time_t>(flags) * 86400;
      dirEntries.push_back(e);
    } else {
      qvml_Entry e{};
      e.folderNumber = static_cast<uint16_t>(100 + (flags >> 4));
      static constexpr uint8_t kKinds[] = {QVML_FOLDER_MAKER, QVML_FOLDER_RIGHT, QVML_FOLDER_LEFT};
      e.folderKind = kKinds[flags % 3];
      std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
      e.size = uint32_t(flags) * 4099u;
      e.mtime = uint32_t(flags) * 86400u;
      mediaEntries.push_back(e);
    }
  }
  if (index) {
    // Every '<' is markup: the page's own, and ten per row.
    const std::string uri = "/videos/DCIM/100QVPRO/";
    const std::string empty = dir_listing_html(uri, {}, query);
    const std::string html = dir_listing_html(uri, dirEntries, query);
    check(std::count(html.begin(), html.end(), '<') ==
          std::count(empty.begin(), empty.end(), '<') + 10 * static_cast<ptrdiff_t>(dirEntries.size()));
  } else {
    std::string answer;
    mediaList.version = QVML_LIST_VERSION;
    mediaList.count = static_cast<uint32_t>(mediaEntries.size());
    check(qvml_WriteAnswer("QV-CARD-0001", mediaList,
                           [&answer](const std::string& piece) { answer += piece; }));
    cJSON* doc = cJSON_ParseWithLength(answer.data(), answer.size());
    check(doc != nullptr);
    cJSON_Delete(doc);
  }
  return 0;
}
