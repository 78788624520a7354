// What the upload controller does with an item's upload error.
#pragma once

#include <cstdint>

enum XevErrorAction : uint8_t {
  kXevAction_Ignore = 0,      // the share service goes on with the job
  kXevAction_StopRun = 1,     // close the batch, cancel the job, error state
  kXevAction_Skip = 2,        // cancel the job, note the failure, next item
  kXevAction_TryLater = 3,    // database status "try later", next item
  kXevAction_ServerBusy = 4,  // wait a while, then retry the same job
  kXevAction_MarkFailed = 5,  // database status "failed", next item
};

// Highest upload error code the table knows.
constexpr int kXevLastUploadError = 33;

// True for the codes 0 to 33 of the table.
bool XevUploadErrorValid(int code);

// The action for an upload error code. Code 26 is assigned to no error: an
// item reporting it is marked failed rather than ignored, so a job that
// failed for an unknown reason never holds the run. Codes outside the table
// stop the run.
XevErrorAction XevActionForError(int code);
