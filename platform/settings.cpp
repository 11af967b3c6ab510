// Reading and checking the KELMORA_* settings.
#include "platform/settings.h"

namespace kelmora::platform {

SettingsReading readSettings(const EnvironmentLookup&, bool standardOutputIsTerminal) {
  SettingsReading reading;
  reading.settings.screen = standardOutputIsTerminal ? ScreenMode::Terminal : ScreenMode::Text;
  return reading;
}

}  // namespace kelmora::platform
