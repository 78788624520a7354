// Items of the daemon's configuration by section and name, as its handlers
// use them: conf_get and conf_set of config/configuration.h over the
// configuration file's sections, and the save mark for the tests.
#pragma once

#include "configuration.h"

// True when a change waits to be saved to the main or backup copy;
// conf_saved() clears the marks.
bool conf_save_wanted();
void conf_saved();
// A configuration with its three sections and no items (start of a test).
void conf_clear();
