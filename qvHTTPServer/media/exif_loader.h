// The EXIF block and the screennail of a photo's JPEG file. A segment
// scanner fed piece by piece collects either the APP1 EXIF block (for
// libexif: thumbnail, entries) or the APP2 payload that holds the
// screennail: the image itself in one or more full APP2 segments, or a
// Multi-Picture index naming where a second image starts in the file. A
// raw file that begins with "FUJIFILM" is scanned from the JPEG it embeds.
// Every length comes from the file and is bounded before use.
#pragma once

#include <libexif/exif-data.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

struct QvExifLoader;

// Largest screennail collected from APP2 segments.
constexpr size_t QVEXIF_MAX_SCREENNAIL = 16u << 20;

// Reference counted: new gives one reference, unref drops one and frees the
// loader with the last.
QvExifLoader* qvexif_loader_new();
void qvexif_loader_ref(QvExifLoader* loader);
void qvexif_loader_unref(QvExifLoader* loader);
void qvexif_loader_reset(QvExifLoader* loader);

// Feeds bytes: 1 while the scanner wants more, 0 when it is done or has
// failed. With streaming set an EXIF block is passed over and the APP2
// screennail is collected; without it the scan stops at the EXIF block.
int qvexif_loader_write(QvExifLoader* loader, const uint8_t* data, size_t length, bool streaming);
// libexif's data of the collected EXIF block (the caller unrefs it), or null.
ExifData* qvexif_loader_get_data(QvExifLoader* loader);
// The collected block (EXIF or APP2 payload); null and 0 when none.
void qvexif_loader_get_buf(QvExifLoader* loader, const uint8_t** data, size_t* size);

// Writes answer bytes; false when the connection takes nothing.
using QvExifSink = std::function<bool(const void* data, size_t length)>;

// Loads the file's EXIF block into the loader (no streaming).
void qvexif_load_file(QvExifLoader* loader, const char* path);
// Scans the file for its screennail. When there is one, `begin` runs first
// (the caller's status line and content type), then "Content-Length: N\r\n",
// the empty line "\r\n" and the image go to the sink; true. False, and nothing written, when
// the file does not open or holds no screennail.
bool qvexif_stream_screennail(QvExifLoader* loader, const char* path, const std::function<void()>& begin,
                              const QvExifSink& sink);

// The same in two steps, so that the scan (which uses the loader) and the
// sending (which may wait on a slow phone) can run apart: the screennail
// found is either the image collected from APP2 segments, moved out of the
// loader, or the open file placed at the second image that a Multi-Picture
// index names, with the image's length.
struct QvScreennail {
  std::vector<uint8_t> image;
  FILE* file = nullptr;
  size_t length = 0;
};
// True when the file holds a screennail (then *out holds it until it is
// sent or released); false, with nothing held, otherwise.
bool qvexif_find_screennail(QvExifLoader* loader, const char* path, QvScreennail* out);
// "Content-Length: N\r\n", "\r\n" and the image to the sink; releases it.
void qvexif_send_screennail(QvScreennail* found, const QvExifSink& sink);
// Closes the file of a screennail that is not sent.
void qvexif_release_screennail(QvScreennail* found);
