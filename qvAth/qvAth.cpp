// The Wi-Fi manager daemon.
#include "athLoop.h"

int main(int argc, char** argv) {
  return ath_main(argc, argv);
}
