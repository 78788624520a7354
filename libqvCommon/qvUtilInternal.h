// What the unit tests of the utilities reach beside their public API.
#pragma once

// getCardIDStr on another directory (a path ending in '/').
int qvCardIdAt(const char* dir, char* out);
