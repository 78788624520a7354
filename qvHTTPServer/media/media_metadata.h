// "/qv/qvMediaMetadata": one media file of the card, named by "p" relative to
// the configured media folder: its thumbnail (THM of a video, EXIF thumbnail
// of a photo), EXIF as JSON, the photo's screennail, the QVMF telemetry
// block, a video's tracks re-packed as MP4, or what the media database
// knows of it (other "t" values go to the database client whole). One answer
// at a time; "p" may not hold "..", and a path that resolves outside the
// media folder is not opened.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <string>

constexpr const char* QVMETA_DEFAULT_MEDIA_PATH = "/tmp/fuse_d/DCIM/";

// The request handler; always 1.
int qvMediaMetadataHandler(mg_connection* conn, void* cbdata);

// The media folder from "global:media_path" of "zelko.conf" (current
// directory) or "/usr/local/zelko/etc/zelko.conf", ending in "/".
std::string qvmeta_media_folder();

// Track flags of "trackNames" (video 1, audio 2, telemetry 4) from a value of
// three or more characters, optionally in double quotes.
uint32_t qvmeta_track_flags(const std::string& value);
