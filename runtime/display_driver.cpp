// The display driver.
#include "runtime/display_driver.h"

namespace kelmora::runtime {

std::int16_t setDisplayMode(std::int16_t mode) { return mode; }
void biosOutput(const char*, int) {}
std::uint8_t textAttribute() { return kAttributeNormal; }
std::uint8_t activePage() { return 0; }

}  // namespace kelmora::runtime
