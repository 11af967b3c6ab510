// SPDX-License-Identifier: GPL-3.0-or-later
// Console output and the screen operations: the one output entry writeChars,
// lines and texts, the print list driven by its code string, and the direct
// cell operations (clearing, cursor moves, reverse and blinking prints).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/text_value.h"

namespace kelmora::runtime {

void writeChars(const char* text, int count);
void newLine();
void printLine(const char* text);
void printText(TextValue value);
std::uint16_t getCursor();  // row high, column low
void setCursor(std::uint8_t row, std::uint8_t column);
void clearScreen();
void cursorUp();
void clearToLineEnd();
void clearBelowCursor();
void printReverse(TextValue value);
void printBlinking(TextValue value);

// PrintCodes: c plain text, s TextValue, i 16-bit integer, l 32-bit integer,
// r real, and "." right after an item ends the line in its place.
template <std::size_t N>
struct PrintCodes {
  char codes[N] = {};
  consteval PrintCodes(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      const char c = text[i];
      const bool item = c == 'c' || c == 's' || c == 'i' || c == 'l' || c == 'r';
      if (i + 1 < N && !item && !(c == '.' && i > 0 && codes[i - 1] != '.')) {
        throw "print codes: only c, s, i, l, r, and . after an item";
      }
      codes[i] = c;
    }
  }
  static constexpr std::size_t size() { return N - 1; }
  consteval std::size_t itemCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) count += codes[i] != '.';
    return count;
  }
  // The code of item `index` and whether "." follows it.
  consteval char itemCode(std::size_t index) const {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (codes[i] != '.' && index-- == 0) return codes[i];
    }
    return 0;
  }
  consteval bool endsLineAfter(std::size_t index) const {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (codes[i] != '.' && index-- == 0) return codes[i + 1] == '.';
    }
    return false;
  }
};

namespace print_detail {

void printPlain(const char* text);
void printNumber(std::int32_t value);
void printReal(double value);
void printBlank();

template <typename T>
inline constexpr bool isPlain =
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*> ||
    std::is_same_v<T, std::nullptr_t>;
template <typename T>
inline constexpr bool isTextConstant = false;
template <std::size_t N>
inline constexpr bool isTextConstant<TextConstant<N>> = true;
template <typename T>
inline constexpr bool isText =
    std::is_same_v<T, TextValue> || std::is_same_v<T, TextVar> || isTextConstant<T>;

template <char Code, typename T>
consteval bool fits() {
  if constexpr (Code == 'c') return isPlain<T>;
  if constexpr (Code == 's') return isText<T>;
  if constexpr (Code == 'i') return std::is_same_v<T, std::int16_t>;
  if constexpr (Code == 'l') return std::is_same_v<T, std::int32_t>;
  if constexpr (Code == 'r') return std::is_same_v<T, double>;
  return false;
}

template <char Code, bool EndsLine, typename T>
void printItem(const T& value) {
  if constexpr (Code == 'c') {
    printPlain(value);
  } else if constexpr (Code == 's') {
    printText(TextValue(value));
  } else if constexpr (Code == 'i' || Code == 'l') {
    printNumber(value);
  } else {
    printReal(value);
  }
  if constexpr (EndsLine) {
    newLine();
  } else if constexpr (Code == 'i' || Code == 'l' || Code == 'r') {
    printBlank();
  }
}

template <auto Codes, typename... Values, std::size_t... Index>
void printAll(std::index_sequence<Index...>, const Values&... values) {
  (printItem<Codes.itemCode(Index), Codes.endsLineAfter(Index)>(values), ...);
}

}  // namespace print_detail

// printList<"clc.">("DOS files are", total, "bytes long."): the code string
// drives the layout, and a value whose type does not fit its code does not
// compile.
template <PrintCodes Codes, typename... Values>
void printList(const Values&... values) {
  static_assert(Codes.itemCount() == sizeof...(Values), "one value per print code");
  constexpr auto matches = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return (print_detail::fits<Codes.itemCode(Index), std::decay_t<Values>>() && ...);
  }
  (std::index_sequence_for<Values...>{});
  static_assert(matches, "a value's type does not fit its print code");
  print_detail::printAll<Codes>(std::index_sequence_for<Values...>{}, values...);
}

}  // namespace kelmora::runtime
