// The media database's answers as whole HTTP answers with a JSON body:
// "HTTP/1.1 <status> \r\n", "Content-Type: application/json\r\n", "\r\n",
// then (on success) the body and "\r\n". The HTTP server passes the
// request's connection; other programs pass null and the answer goes to
// standard output. Statuses: 200, 400, 404, 500, 501, 503.
//
// Every text taken from the card, the database or the query (names, the
// card identifier, unknown field names) is escaped before it enters the
// JSON. The entry points keep no state between calls; run one at a time.
#pragma once

#include <stdint.h>

#include <string>

struct mg_connection;

// The metadata of one file: query "p=<dir>/<file>&t=<videoinfo|dur|v4info|
// upload>[&status=N]". 0 when the answer's status is 200, else -1.
int generateMetadata(struct mg_connection* conn, const char* pQueryString);
// The media list of the card: query "f", "fields", "folder", "files",
// "status"; or the ZUMI form "f=zumi&folder=<dir>&files=<a>,<b>...".
// 0 when the answer's status is 200, else -1.
int generateMediaList(struct mg_connection* conn, const char* pQueryString);
// The same two answers, each byte as it would go to a connection, appended
// to *answer: for a caller that sends it later, after letting go of the lock
// that keeps two answers from being made at once.
int generateMetadataAnswer(std::string* answer, const char* pQueryString);
int generateMediaListAnswer(std::string* answer, const char* pQueryString);
// Up to `pages` requests of `pageSize` entries from startIndex with the
// caller's list and query options, every key of every file written. 0 when
// the answer's status is 200, else -1.
int dbGetPagedList(struct mg_connection* conn, int pages, int pageSize, uint32_t startIndex,
                   uint32_t listOptions, uint32_t queryOptions);
// The library's log threshold (0 off to 6 trace).
void qvMediaDBSetLogLevel(uint32_t level);
