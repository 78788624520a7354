// Loading the QCA9377 driver module (the AR6134's driver is the platform's).
#pragma once

// reload 0: first load; otherwise both wpa_supplicant instances let go of
// the interfaces first and take them up again after. 1 when "wlan0"
// exists afterwards, 0 when it did not appear.
int load_drv_qca9377(int reload);
