// Chooses the kind of drive a setting names.
#include "platform/drive.h"

namespace kelmora::platform {

DriveOpening openDrive(const std::string& setting) {
  return DriveOpening{nullptr, "drive kinds are not built yet: " + setting};
}

}  // namespace kelmora::platform
