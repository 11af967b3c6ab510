// SPDX-License-Identifier: GPL-3.0-or-later
// The line marker, the handler slots, and the two ends of the program: the
// regular end and the report of an untrapped error.
#include "runtime/error_trap.h"

#include <array>

#include "runtime/console.h"
#include "runtime/dos_services.h"
#include "runtime/numbered_files.h"
#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

namespace {

// A raise ends in one of two ways: a HandlerTransfer exception when a slot is armed, or a printed
// report and exit status 3. A file error tries the slot of its own number first and then goes
// through raiseError, which knows only slot 0.
struct HandlerSlot {
  bool armed = false;
  Continuation continuation = 0;
};

std::uint16_t currentLine = 0;
std::array<HandlerSlot, kHandlerSlots> slots{};

[[noreturn]] void transfer(int slot, ErrorCode code) {
  // The slot is read but not cleared, so it stays armed for the next raise.
  throw HandlerTransfer{slot, slots[slot].continuation, code};
}

}  // namespace

void initRuntime(std::int16_t) {
  currentLine = 0;
  slots.fill(HandlerSlot{});
  resetFileTable();
  resetDosServices();
}

void markLine(std::uint16_t line) { currentLine = line; }
std::uint16_t lineMarker() { return currentLine; }

void armHandler(int slot, Continuation continuation) {
  slots.at(slot) = HandlerSlot{true, continuation};
}

void disarmHandler(int slot) { slots.at(slot).armed = false; }
bool handlerArmed(int slot) { return slots.at(slot).armed; }

void raiseError(ErrorCode code) {
  const std::uint16_t line = currentLine;
  if (slots[0].armed) transfer(0, code);
  const char letters[3] = {code.first(), code.second(), 0};
  printList<"cc.">("Error ", letters);
  if (line != 0) printList<"ci.">("Line number =", static_cast<std::int16_t>(line));
  terminateProcess(3);
}

void raiseFileError(int fileNumber, ErrorCode code) {
  if (fileNumber >= 1 && fileNumber < kHandlerSlots && slots[fileNumber].armed) {
    transfer(fileNumber, code);
  }
  raiseError(code);
}

void endProgram() {
  // Closing comes before the exit, so a close that raises an error ends in its handler or report
  // instead of status 0.
  closeAllFiles();
  terminateProcess(0);
}

}  // namespace kelmora::runtime
