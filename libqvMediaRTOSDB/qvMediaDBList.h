// The walk over one list page, with what the public processQueryResponse
// leaves out: how many entries the page announced and how many were handed
// to the callbacks.
#pragma once

#include <stdint.h>

#include "qvMediaRTOSDB.h"

namespace mdb {

// processQueryResponse's result; *wanted receives the number of entries
// the page announced (after the cut to total_entries), *delivered the
// number handed out.
int walkPage(const uint8_t* reply, int bytesRead, uint32_t startIndex, dbItemCallback itemCb, void* itemCtx,
             dbFileCallback fileCb, void* fileCtx, int* delivered, int* wanted);

// The DEBUG lines of a list request and of a list reply's header.
void logListRequest(const uint8_t* request);
void logListReply(const db_list_response_header& header);

}  // namespace mdb
