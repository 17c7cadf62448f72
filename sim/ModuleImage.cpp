/*
 * Refuses every image: Load fills in the error and returns null.
 */
#include "sim/ModuleImage.h"

namespace sim {

std::unique_ptr<ModuleImage> ModuleImage::Load(const std::string &path, std::string *error) {
  *error = path + ": loading firmware images is not available in this build";
  return nullptr;
}

}  // namespace sim
