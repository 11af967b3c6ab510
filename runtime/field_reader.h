// SPDX-License-Identifier: GPL-3.0-or-later
// The field reader of file input lists, whose rules are the data file's
// lexical format: one field of the current input file per read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/numbered_files.h"
#include "runtime/text_value.h"

namespace kelmora::runtime {

// Field readers of the current input file; each reads one field.
void readTextField(TextVar& target);
double readRealField();
std::int32_t readLongField();
std::int16_t readIntegerField();

// ReadCodes: s text, r real, l 32-bit, i 16-bit; any other code takes no target.
template <std::size_t N>
struct ReadCodes {
  char codes[N] = {};
  consteval ReadCodes(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) codes[i] = text[i];
  }
  consteval std::size_t targetCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) count += isTargetCode(codes[i]);
    return count;
  }
  consteval char targetCode(std::size_t index) const {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (isTargetCode(codes[i]) && index-- == 0) return codes[i];
    }
    return 0;
  }
  static constexpr bool isTargetCode(char c) {
    return c == 's' || c == 'r' || c == 'l' || c == 'i';
  }
};

namespace read_detail {
template <char Code, typename T>
consteval bool fits() {
  if constexpr (Code == 's') return std::is_same_v<T, TextVar>;
  if constexpr (Code == 'r') return std::is_same_v<T, double>;
  if constexpr (Code == 'l') return std::is_same_v<T, std::int32_t>;
  if constexpr (Code == 'i') return std::is_same_v<T, std::int16_t>;
  return false;
}
// The target codes of a list, NUL-terminated.
template <ReadCodes Codes, std::size_t Count>
consteval std::array<char, Count + 1> targetCodes() {
  std::array<char, Count + 1> codes{};
  for (std::size_t i = 0; i < Count; ++i) codes[i] = Codes.targetCode(i);
  return codes;
}
// Whether each target's type fits its code.
template <ReadCodes Codes, typename... Targets>
consteval bool allFit() {
  return []<std::size_t... Index>(std::index_sequence<Index...>) {
    return (fits<Codes.targetCode(Index), Targets>() && ...);
  }
  (std::index_sequence_for<Targets...>{});
}
// Reads one field per code (s, r, l or i) of the current input into the
// targets in order: a TextVar, a double, a 32-bit or a 16-bit integer each,
// as fileInputList has checked. One call for the list keeps the reader's
// place in the buffer in hand from field to field.
void readFields(const char* codes, void* const* targets);
}  // namespace read_detail

// fileInputList<"srl">(1, name, version, size): selects the file, then reads
// one field per code into the targets in order. A target whose type does not
// fit its code does not compile.
template <ReadCodes Codes, typename... Targets>
void fileInputList(std::int16_t fileNumber, Targets&... targets) {
  static_assert(Codes.targetCount() == sizeof...(Targets), "one target per read code");
  static_assert(read_detail::allFit<Codes, Targets...>(),
                "a target's type does not fit its read code");
  selectInputFile(fileNumber);
  if constexpr (sizeof...(Targets) > 0) {
    static constexpr auto codes = read_detail::targetCodes<Codes, sizeof...(Targets)>();
    void* const pointers[] = {static_cast<void*>(&targets)...};
    read_detail::readFields(codes.data(), pointers);
  }
}

}  // namespace kelmora::runtime
