// What the metadata handler needs of the movie-file layer of the QuickTime
// library (movie reading and track extraction), which is not part of the
// build yet. Until it is, these stand-ins report it unavailable and the
// handler answers "501 Not Implemented" for tracks and a movie's QVMF block.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime64/FileIO.h"

// False while the movie layer is missing.
bool movieNeeds_available();
// QuickTime64FileUtilities::ExtractTracks: the chosen tracks of the input
// movie as a new MP4 written front to back to the output. Stand-in: 4.
uint32_t movieNeeds_extractTracks(FileIO* input, FileIO* output, uint32_t trackFlags);
// The raw payload of the movie's QVMF user-data atom (empty when it has
// none) read with QuickTimeFileReader::ReadMovie. Stand-in: 1.
uint32_t movieNeeds_readQvmf(const char* path, std::vector<uint8_t>* payload);
