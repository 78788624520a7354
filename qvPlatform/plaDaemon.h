// Start-up and receive loop of the platform daemon.
#pragma once

// Once before the loop: the card id, the HTTP digest password and its
// credentials file, and the subscription to CSI_WLAN_INRANGE_ASSOC ("CR"
// {1, 13} to "/to_qvnet").
void pla_initialize();

// Opens "/to_pla" and serves it for ever; returns -1 only when the inbox
// cannot be opened.
int pla_run();
