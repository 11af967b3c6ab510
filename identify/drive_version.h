// The DOS version taken from the drive the check is about to look at: the
// version whose record, as the check would choose it there, fits the drive's
// files best.
#pragma once

#include <cstdint>
#include <optional>

namespace kelmora::identify {

// Function 30h's answer (AL major, AH minor) for the drive the command tail
// names, from KELMORA.DAT opened exactly as the check opens it; none when
// that open fails or no record qualifies. Runs on the bound platform.
std::optional<std::uint16_t> versionFromDrive();

}  // namespace kelmora::identify
