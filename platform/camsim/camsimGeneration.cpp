/*
 * Chooses the generation object for a camera model; null means no generation serves it, and only
 * the Brennfield case writes a reason to `why`.
 */
#include "camsimGeneration.h"

namespace camsim {

std::unique_ptr<CameraGeneration> makeGeneration(const Model& model, std::string* why) {
  switch (model.generation) {
    case Generation::kTalvik:
      return makeTalvik();
    case Generation::kBrennfield:
      if (why) {
        *why = "model " + std::to_string(model.number) +
               " speaks the Brennfield two-letter commands, which camsim does not serve yet";
      }
      return nullptr;
  }
  return nullptr;
}

}  // namespace camsim
