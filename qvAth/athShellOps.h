// DHCP on the station interface, the AR6134 chip's mDNS offload and the
// camera's Wi-Fi LED.
#pragma once

int start_dhcpc();
int start_6134_mdns(int phy);
int set_6134_led_control();
// The four words "%08x"-style texts of an LED mode, as written.
const char* led_mode_words(int mode);
