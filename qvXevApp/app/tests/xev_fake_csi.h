// An in-memory CSI store for tests of the upload program's code: csi_get and
// csi_set of the test binary. A key that was never set (or was removed)
// fails to read, as a key the store does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xevtest {

void CsiClear();
void CsiPut(uint32_t key, const std::vector<uint8_t>& value);
void CsiPutText(uint32_t key, const std::string& text);
void CsiRemove(uint32_t key);
std::vector<uint8_t> CsiValue(uint32_t key);
// The error records ['w', category, code] written to key 87 since the last
// CsiClear, as "category:code".
std::vector<std::string> CsiErrorRecords();

}  // namespace xevtest
