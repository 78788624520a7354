// The platform daemon's two command tables: commands (even categories) and
// the network manager's answers to the daemon's own requests (odd).
#pragma once

#include "qvTLcmds.h"

// "DBBCPSPRCNFBODGCet??"
extern const qvTLcmdTable pla_cmd_table;
// "CRET??"
extern const qvTLcmdTable pla_rsp_table;

// The table of a message's category byte.
inline const qvTLcmdTable& pla_table_of(int category) {
  return (category & 1) == 0 ? pla_cmd_table : pla_rsp_table;
}
