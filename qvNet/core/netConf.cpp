/*
 * Reports and clears the save marks in conf_file.flags, and rebuilds an empty configuration.
 */
#include "netConf.h"

#include "jsonFile.h"

bool conf_save_wanted() {
  return (conf_file.flags & (JSON_SAVE_MAIN | JSON_SAVE_BACKUP)) != 0;
}

void conf_saved() {
  conf_file.flags = 0;
}

void conf_clear() {
  json_new_root(&conf_file);
  json_add_section(SEC_PERSISTENT_CSI);
  json_add_section(SEC_USER);
  json_add_section(SEC_CONF_WIRELESS);
  // Cleared last, so that building the sections leaves no save pending.
  conf_file.flags = 0;
}
