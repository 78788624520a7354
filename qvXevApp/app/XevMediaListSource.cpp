/*
 * Adapts the media database's list to the interface the upload controller walks. Most calls pass
 * straight through to the one list held here, whose position rewind and fetchItems share; the
 * status count asks the database directly and leaves that position alone.
 */
#include <stdint.h>

#include "XEVMediaList.h"
#include "XevMediaSource.h"
#include "qvMediaRTOSDB.h"

namespace {

class MediaListSource : public XevMediaSource {
 public:
  void rewind() override { list_.rewind(); }
  int getMediaCount(const std::vector<UploadRule>& rules) override { return list_.getMediaCount(rules); }
  int sort(const char* sortRulesJson) override { return list_.sort(sortRulesJson); }
  int fetchItems(XevMedium* medium, const std::vector<UploadRule>& rules) override {
    XEVMediaItem item;
    const int r = list_.fetchItems(&item, rules);
    if (r == 0) {
      // File names are appended to those the medium already holds, while the other fields are
      // overwritten. On any other result the medium stays untouched.
      medium->fileName.insert(medium->fileName.end(), item.files.begin(), item.files.end());
      medium->mediaType = static_cast<uint32_t>(item.mediaType);
      medium->zumi = item.zumi;
      medium->parentZumi = item.parentZumi;
    }
    return r;
  }
  int SetUploadStatus(const std::string& path, uint32_t status) override {
    return list_.SetUploadStatus(path, status);
  }
  int CountInStatus(uint32_t status) override {
    uint32_t histogram[UPLOAD_STATUS_HISTOGRAM_SIZE] = {};
    if (dbGetUploadStatusHistogram(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), nullptr,
                                   histogram) != 0) {
      return -1;
    }
    // Masking the top bit keeps the count from turning negative, which would read as a failure:
    // 0x80000005 gives 5.
    return status < UPLOAD_STATUS_HISTOGRAM_SIZE ? static_cast<int>(histogram[status] & 0x7fffffff) : 0;
  }

 private:
  XEVMediaList list_;
};

}  // namespace

std::unique_ptr<XevMediaSource> MakeXevMediaListSource() {
  return std::make_unique<MediaListSource>();
}
