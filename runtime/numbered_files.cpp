// Numbered files and the field reader.
#include "runtime/numbered_files.h"

namespace kelmora::runtime {

void resetFileTable() {}
void openFile(TextValue name, std::int16_t, std::int16_t, std::int16_t, std::int16_t) {
  textRelease(name);
}
void closeFile(std::int16_t) {}
void closeAllFiles() {}
void selectInputFile(std::int16_t) {}
void readTextField(TextVar&) {}
double readRealField() { return 0; }
std::int32_t readLongField() { return 0; }
std::int16_t readIntegerField() { return 0; }

}  // namespace kelmora::runtime
