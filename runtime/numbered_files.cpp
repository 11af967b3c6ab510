// Numbered files and the field reader.
#include "runtime/numbered_files.h"

namespace kelmora::runtime {

void resetFileTable() {}
void closeAllFiles() {}

}  // namespace kelmora::runtime
