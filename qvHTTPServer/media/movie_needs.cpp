/*
 * Reports movie reading as unavailable and returns fixed codes without touching its arguments.
 */
#include "movie_needs.h"

bool movieNeeds_available() {
  return false;
}

uint32_t movieNeeds_extractTracks(FileIO*, FileIO*, uint32_t) {
  return 4;
}

uint32_t movieNeeds_readQvmf(const char*, std::vector<uint8_t>*) {
  return 1;
}
