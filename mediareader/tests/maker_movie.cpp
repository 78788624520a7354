#include "maker_movie.h"

#include <fstream>

#include "quicktime64/QuickTimeFileBuffer.h"

using namespace LumagridQuickTime64Atom;

namespace makermovie {

bool WriteMakerMovie(const std::string& path, const qtmovie::MovieRecipe& recipe, const MakerAtoms& atoms) {
  if (!qtmovie::WriteMovie(path, recipe))
    return false;
  std::vector<uint8_t> bytes = qtmovie::FileBytes(path);
  MovieAtom movie;
  uint64_t moovAt = 0;
  if (!qtmovie::ParseMovie(bytes, &movie, &moovAt))
    return false;
  if (!movie.userData)
    movie.userData.reset(new UserDataAtom());
  UserDataAtom& user = *movie.userData;
  if (!atoms.settings.empty()) {
    user.cameraSettingsAtom.reset(new ZelkoCameraSettingsAtom());
    std::vector<uint8_t> padded = atoms.settings;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < padded.size(); i += 4) {
      user.cameraSettingsAtom->data.push_back(static_cast<uint32_t>(padded[i]) << 24 | padded[i + 1] << 16 |
                                              padded[i + 2] << 8 | padded[i + 3]);
    }
    user.cameraSettingsAtom->dataSize = static_cast<uint32_t>(atoms.settings.size());
  }
  if (!atoms.fieldOfView.empty()) {
    user.cameraFOVAtom.reset(new ZelkoCameraFOVAtom());
    user.cameraFOVAtom->data.assign(atoms.fieldOfView.begin(), atoms.fieldOfView.end());
  }
  if (!atoms.zuri.empty()) {
    user.cameraZURIAtom.reset(new ZelkoCameraZURIAtom());
    user.cameraZURIAtom->data = atoms.zuri;
  }
  if (!atoms.lens.empty()) {
    user.cameraLensAtom.reset(new ZelkoCameraLensAtom());
    user.cameraLensAtom->data = atoms.lens;
  }
  if (!atoms.lensUpper.empty()) {
    user.cameraLENSAtom.reset(new ZelkoCameraLENSAtom());
    user.cameraLENSAtom->data = atoms.lensUpper;
  }
  std::vector<uint8_t> moov(static_cast<size_t>(movie.Size()));
  FileBuffer buffer;
  buffer.Attach(moov.data(), moov.size());
  if (movie.Write(buffer) != 0)
    return false;
  bytes.resize(static_cast<size_t>(moovAt));
  bytes.insert(bytes.end(), moov.begin(), moov.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace makermovie
