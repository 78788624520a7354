// Rewrites a fixture movie's moov (the last atom of the file) with extra maker
// user-data atoms and text tracks.
#pragma once

#include <string>
#include <vector>

#include "qvtest/movie_fixture.h"

namespace makermovie {

// A text track put into the movie's track list at `position` (0 first; past
// the end appends), numbered with the movie's next track ID. Its samples
// point into the mdat; each lasts `duration` at `timeScale`.
struct TextTrack {
  uint32_t position = 0;
  uint32_t samples = 1;
  uint32_t duration = 1001;
  uint32_t timeScale = 30000;
};

struct MakerAtoms {
  // Bytes of the SETT payload; empty for no atom.
  std::vector<uint8_t> settings;
  std::string fieldOfView;
  std::vector<uint8_t> zuri;
  std::vector<uint8_t> lens;
  std::vector<uint8_t> lensUpper;
  std::vector<TextTrack> textTracks;
  // Marks the timecode track's description drop-frame.
  bool dropFrameTimeCode = false;
};

bool WriteMakerMovie(const std::string& path, const qtmovie::MovieRecipe& recipe, const MakerAtoms& atoms);

}  // namespace makermovie
