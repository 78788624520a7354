// The EXIF block and the screennail of a photo's JPEG file. A segment
// scanner fed piece by piece collects either the APP1 EXIF block (for
// libexif: thumbnail, entries) or the APP2 payload that holds the
// screennail: the image itself in one or more full APP2 segments, or a
// Multi-Picture index naming where a second image starts in the file.
// Every length comes from the file and is bounded before use.
#pragma once

#include <libexif/exif-data.h>

#include <cstddef>
#include <cstdint>
#include <functional>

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
