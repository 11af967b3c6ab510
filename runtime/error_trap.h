// SPDX-License-Identifier: GPL-3.0-or-later
// Runtime errors and the program's end: the line marker, the handler slots a
// checker arms, the "Error " report of an untrapped error, and endProgram.
#pragma once

#include <cstdint>

namespace kelmora::runtime {

// Two letters travelling as one 16-bit value, the first letter high.
class ErrorCode {
 public:
  consteval ErrorCode(const char (&letters)[3])
      : value_(static_cast<std::uint16_t>((static_cast<unsigned char>(letters[0]) << 8) |
                                          static_cast<unsigned char>(letters[1]))) {}
  constexpr std::uint16_t value() const { return value_; }
  constexpr char first() const { return static_cast<char>(value_ >> 8); }
  constexpr char second() const { return static_cast<char>(value_ & 0xFF); }
  constexpr bool operator==(const ErrorCode&) const = default;

 private:
  std::uint16_t value_;
};

inline constexpr int kHandlerSlots = 21;  // 0 general, 1 to 20 one per file number

// Where control resumes in the checker's routine; the checker gives its own
// numbers to its handlers.
using Continuation = int;

// Thrown by a raise that an armed slot catches: the raising operation and the
// runtime calls around it unwind, and the checker's routine, which catches it,
// runs the handler of the continuation.
struct HandlerTransfer {
  int slot = 0;
  Continuation continuation = 0;
  ErrorCode code = "  ";
};

void initRuntime(std::int16_t argument);
void markLine(std::uint16_t line);
std::uint16_t lineMarker();
void armHandler(int slot, Continuation continuation);
void disarmHandler(int slot);
bool handlerArmed(int slot);
[[noreturn]] void raiseError(ErrorCode code);
[[noreturn]] void raiseFileError(int fileNumber, ErrorCode code);
[[noreturn]] void endProgram();

}  // namespace kelmora::runtime
