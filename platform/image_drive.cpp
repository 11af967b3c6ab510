// FAT disk images as drives.
#include "platform/image_drive.h"

namespace kelmora::platform {

DriveOpening openImageDrive(const std::string& path) {
  return DriveOpening{nullptr, path + " is not a FAT disk image"};
}

}  // namespace kelmora::platform
