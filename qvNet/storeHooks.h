// Connects the CSI store and the files (csi/, config/) to the rest of the
// daemon: the router's send function, the suspended bit, the automation
// hook, the factory-reset notice and the analytics logger. Called once by
// main before the start-up steps.
#pragma once

void store_hooks_init();
