// The network manager's configuration: /tmp/fuse_b/conf.json with its backup
// /tmp/fuse_b/conf.json.bak and its safety copy /tmp/fuse_a/conf.json.bak
// (conf_file of jsonFile.h), and the dynamic state /tmp/qv_dynamic.json.
//
// The configuration holds three sections: "Persistent Camera State
// Integration" (the persistent and critical CSI values), "User
// Configuration" and "Dynamic Wireless State"; its items are texts. At start
// the main copy is read, else the backup, else the safety copy; when all
// three fail their checksum or lack a section the defaults are built and
// written to all three paths. A factory reset rebuilds the defaults and
// keeps only the critical CSI values. Main thread only.
#pragma once

#include <string>

constexpr const char* CONF_PERSISTENT = "Persistent Camera State Integration";
constexpr const char* CONF_USER = "User Configuration";
constexpr const char* CONF_WIRELESS = "Dynamic Wireless State";

// The remote-control defaults of a fresh configuration.
constexpr const char* DEFAULT_RCSSID = "KNYI-XL-278114";
// Power sequences of a fresh configuration (CSI keys 91, 85 and 93).
constexpr const char* DEFAULT_RESUME_SEQUENCE = "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;";
// The default SUSPEND sequence, 53 entries in one text of 1144 characters.
const std::string& default_suspend_sequence();

// Loads the configuration (or builds the defaults), then gives the dynamic
// state a fresh root. Reads the daemon's settings file first.
void read_configuration();
// _json_open of path into conf_file and the three section handles; -1 (no
// root left) when the file is unusable or lacks a section.
int load_conf_sections(const char* path);
// The default items and the default CSI values into freshly made sections.
void build_default_configuration();
// Factory reset: new defaults, the critical CSI values of the old
// configuration kept, counted, and written at once to all three paths.
void reset_configuration();

// Items of the configuration's sections by section name (CONF_USER ...).
// The text of an item, or null; the pointer lives until the item changes.
const char* conf_get(const char* section, const char* name);
// json_set_string on the section: 0 unchanged, 1 changed (marked for saving),
// -1 for an unknown section.
int conf_set(const char* section, const char* name, const char* value);

// What the configuration needs of the rest of the daemon; a null member is
// skipped.
struct ConfHooks {
  void (*qvauto)(int force);  // the automation hook of the memory card
  void (*send_fb)();          // the factory-reset notice "FB" to the platform daemon
  void (*reset_started)();    // event 8 of the suspend sequencing ("WIFI_RST")
};
void conf_set_hooks(const ConfHooks& hooks);
