// Rewrites a fixture movie's moov (the last atom of the file) with extra maker
// user-data atoms.
#pragma once

#include <string>
#include <vector>

#include "../../quicktime64/tests/movie_fixture.h"

namespace makermovie {

struct MakerAtoms {
  // Bytes of the SETT payload; empty for no atom.
  std::vector<uint8_t> settings;
  std::string fieldOfView;
  std::vector<uint8_t> zuri;
  std::vector<uint8_t> lens;
  std::vector<uint8_t> lensUpper;
};

bool WriteMakerMovie(const std::string& path, const qtmovie::MovieRecipe& recipe, const MakerAtoms& atoms);

}  // namespace makermovie
