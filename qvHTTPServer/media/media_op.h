// "/qv/qvMediaOp": deletes one media file ("del") or chosen chapters of a
// chaptered video ("delcv", with renumbering of the chapters that remain and
// rollback when moving them to temporary names fails). Every answer is
// "200 OK" with a JSON body that carries the outcome.
//
// Paths from the request stay inside the media root: no absolute path, no
// ".." component, no symbolic link on the way, and only regular files with a
// media extension are removed. All operations run one at a time under one
// process-wide mutex.
#pragma once

#include <civetweb.h>

#include <string>

constexpr const char* QVMEDIAOP_FUSE_DIR = "/tmp/fuse_d";
constexpr const char* QVMEDIAOP_MEDIA_ROOT = "/tmp/fuse_d/DCIM";
constexpr int QVMEDIAOP_MAX_CHAPTERS = 100;

// Where the card is mounted and where its media folders are.
struct MediaOpRoots {
  const char* fuseDir;
  const char* mediaRoot;
};

// The web server's request handler; always 1.
int qvMediaOpHandler(mg_connection* conn, void* cbdata);

// One request over the given roots: the JSON body of the answer (the header
// lines are the handler's). Takes the media-operation mutex.
std::string qvMediaOpRun(const char* query, const MediaOpRoots& roots);

// The value of `key` (with its "="), found only where a parameter starts (at
// the beginning of the query or after "&"), up to the next "&". False (out
// untouched) when absent or when params is null.
bool qvMediaOpParseParam(const char* params, const char* key, std::string& out);
