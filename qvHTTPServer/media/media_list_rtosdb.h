// The media list answered from the real-time side's media database instead
// of a card scan: the query goes whole to the database client, which writes
// the answer. Not registered by the server; kept for builds that list from
// the database.
#pragma once

#include <civetweb.h>

// Always 1.
int qvMediaListRTOSDBHandler(mg_connection* conn, void* cbdata);
