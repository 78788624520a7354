// The upload media list as the new-media checker and the upload program
// build it: list pages of the media database (outside bytes from the
// real-time side) paged in through the IPC double, counted under upload
// rules, ordered by sort rules from the cloud (JSON) and handed out one
// medium at a time with its files.
//
// Input: byte 0 picks the rules (bit 0: a status rule, bits 1-4 the media
// rule's kind), byte 1 the length of the sort-rules text that follows (0:
// no sort), then pages: {entry count, u16 little-endian body length, body}.
// Each list request is answered with the next page under a list header of
// the request's start, query and options; when the pages run out the
// database stops answering. Upload-state and histogram requests get an
// empty success.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "XEVMediaList.h"
#include "qvtest/fake_qvipc.h"
#include "qvtest/mdb_records.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  if (size < 2 || size > 64 * 1024)
    return 0;
  const uint8_t ruleBits = data[0];
  size_t pos = 2;
  const size_t sortLength = data[1] <= size - pos ? data[1] : size - pos;
  const std::string sortRules(reinterpret_cast<const char*>(data + pos), sortLength);
  pos += sortLength;

  std::vector<rec::Bytes> pages;
  while (pos + 3 <= size) {
    rec::Bytes page;
    page.push_back(data[pos]);
    size_t length = data[pos + 1] | (size_t(data[pos + 2]) << 8);
    pos += 3;
    if (length > size - pos)
      length = size - pos;
    page.insert(page.end(), data + pos, data + pos + length);
    pos += length;
    pages.push_back(page);
  }
  size_t next = 0;
  fakeipc::reset([&pages, &next](const rec::Bytes& req) -> std::vector<rec::Bytes> {
    if (req.size() < 24)
      return {};
    const uint32_t command = rec::word(req, 0);
    if (command == 9 || command == 10)
      return {fakeipc::withToken(rec::header(command, 0, 0), req)};
    if (next >= pages.size())
      return {};
    const rec::Bytes& page = pages[next++];
    const uint32_t count = page[0] % 16;
    const uint32_t total = static_cast<uint32_t>(pages.size()) * 4;
    rec::Bytes reply =
        rec::listHeader(count, rec::word(req, 12), rec::word(req, 16), rec::word(req, 20), total);
    reply.insert(reply.end(), page.begin() + 1, page.end());
    return {fakeipc::withToken(reply, req)};
  });

  std::vector<UploadRule> rules;
  UploadRule status;
  status.isStatusRule = 1;
  status.kind = 11;
  if (ruleBits & 1)
    rules.push_back(status);
  UploadRule media;
  media.kind = (ruleBits >> 1) % 11;
  rules.push_back(media);

  XEVMediaList list;
  if (list.getMediaCount(rules) >= 0 && sortLength != 0)
    list.sort(sortRules.c_str());
  XEVMediaItem item;
  for (int i = 0; i < 64; ++i) {
    item.files.clear();
    const int r = list.fetchItems(&item, rules);
    if (r != 0)
      break;
    // Every file handed out lies in the media folders.
    for (const std::string& file : item.files)
      check(file.compare(0, XEVMediaList::pathPrefix.size(), XEVMediaList::pathPrefix) == 0);
  }
  list.matchHistogram(ruleBits >> 3);
  fakeipc::reset();
  return 0;
}
