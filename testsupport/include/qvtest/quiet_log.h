#pragma once
// Fuzz targets feed broken input by design: the refusals the code logs
// would otherwise each open the system log (and, without a log daemon,
// write to the console), which costs more than the parse itself.

namespace qvtest {

// Drops every debug and system-log line of the common log from now on.
void QuietLogs();

}  // namespace qvtest
