// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered files: the table of file numbers 1 to 20, open, close, and the
// choice of the current input file that the field reader reads.
#include "runtime/numbered_files.h"

#include <array>
#include <utility>

#include "runtime/error_trap.h"
#include "runtime/file_stream.h"
#include "runtime/heap.h"

namespace kelmora::runtime {

namespace {

constexpr std::size_t kBlockBytes = 128;

// One file number. The name copy and the buffer are runtime heap blocks held
// here until closeFile; resetFileTable forgets them without releasing.
struct FileSlot {
  FileStream stream;
  TextValue name;  // a private copy; never handed to another operation
  std::int16_t recordLength = 0;
  std::uint8_t* buffer = nullptr;
};

std::array<FileSlot, kFileNumbers + 1> fileTable{};  // index 0 unused
int currentInput = 0;

void checkNumber(std::int16_t fileNumber) {
  if (fileNumber < 1 || fileNumber > kFileNumbers) raiseError("NF");
}

// Releases a heap block on every way out unless it was kept.
class HeapBlockGuard {
 public:
  explicit HeapBlockGuard(std::uint8_t* block) : block_(block) {}
  ~HeapBlockGuard() {
    if (block_ != nullptr) runtimeHeap().release(block_);
  }
  HeapBlockGuard(const HeapBlockGuard&) = delete;
  HeapBlockGuard& operator=(const HeapBlockGuard&) = delete;
  std::uint8_t* keep() { return std::exchange(block_, nullptr); }

 private:
  std::uint8_t* block_;
};

// The DOS open-mode byte of a runtime open mode: mode 0 is read and write
// access with compatibility sharing.
std::uint8_t dosOpenMode(std::int16_t mode) {
  return mode == 0 ? 0x02 : static_cast<std::uint8_t>(mode & 0xFF);
}

}  // namespace

void resetFileTable() {
  fileTable.fill(FileSlot{});
  currentInput = 0;
}

void openFile(TextValue name, std::int16_t recordLength, std::int16_t fileNumber,
              std::int16_t bufferBlocks, std::int16_t mode) {
  TemporaryGuard nameArgument(name);
  checkNumber(fileNumber);
  FileSlot& slot = fileTable[fileNumber];
  if (slot.stream.isOpen()) raiseError("DF");
  if (bufferBlocks < 0 || bufferBlocks > 256) raiseError("BN");

  const std::size_t bufferBytes = static_cast<std::size_t>(bufferBlocks) * kBlockBytes;
  std::uint8_t* block = nullptr;
  if (bufferBytes != 0) {
    block = runtimeHeap().allocate(bufferBytes);
    if (block == nullptr) raiseError("OM");
  }
  HeapBlockGuard buffer(block);
  // A temporary name becomes the copy; any other is copied (which may raise "OM").
  TemporaryGuard nameCopy(textMakeTemporary(nameArgument.keep()));

  // A failed open leaves the number free: the guards release the copy and the buffer.
  if (!slot.stream.open(nameCopy.get().chars(), dosOpenMode(mode), block, bufferBytes)) {
    raiseFileError(fileNumber, "OE");
  }
  slot.recordLength = recordLength;
  slot.name = nameCopy.keep();
  slot.buffer = buffer.keep();
}

void closeFile(std::int16_t fileNumber) {
  checkNumber(fileNumber);
  FileSlot& slot = fileTable[fileNumber];
  if (!slot.stream.isOpen()) raiseError("CU");
  disarmHandler(fileNumber);
  textRelease(std::exchange(slot.name, TextValue()));
  slot.recordLength = 0;
  slot.stream.flush();
  const bool closed = slot.stream.close();
  if (slot.buffer != nullptr) runtimeHeap().release(std::exchange(slot.buffer, nullptr));
  if (currentInput == fileNumber) currentInput = 0;
  if (!closed) raiseError("CE");
}

void closeAllFiles() {
  for (std::int16_t number = 1; number <= kFileNumbers; ++number) {
    if (fileTable[number].stream.isOpen()) closeFile(number);
  }
}

void selectInputFile(std::int16_t fileNumber) {
  checkNumber(fileNumber);
  if (!fileTable[fileNumber].stream.isOpen()) raiseError("FU");
  currentInput = fileNumber;
}

InputFile currentInputFile() {
  FileStream& stream = fileTable[currentInput].stream;
  if (currentInput == 0 || !stream.isOpen()) raiseError("FU");
  return {currentInput, &stream};
}

}  // namespace kelmora::runtime
