/*
 * Turns the model's generation into a new object owned by the caller; other values give null, with
 * a reason if wanted.
 */
#include "camsimGeneration.h"

namespace camsim {

std::unique_ptr<CameraGeneration> makeGeneration(const Model& model, std::string* why) {
  switch (model.generation) {
    case Generation::kTalvik:
      return makeTalvik();
    case Generation::kBrennfield:
      return makeBrennfield();
  }
  if (why) {
    *why = "model " + std::to_string(model.number) + " has no generation camsim serves";
  }
  return nullptr;
}

}  // namespace camsim
