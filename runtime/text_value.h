// SPDX-License-Identifier: GPL-3.0-or-later
// Counted texts: blocks of a two-byte header (temporary mark, owned mark, 14-bit
// length high part first), the characters and a NUL, with the operations the
// checker builds, compares and joins its texts with, and their release rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "runtime/heap.h"

namespace kelmora::runtime {

inline constexpr std::size_t kTextMaxLength = 16380;
inline constexpr std::uint8_t kTextTemporary = 0x80;
inline constexpr std::uint8_t kTextOwned = 0x40;
inline constexpr std::size_t kTextHeaderBytes = 2;

// A reference to a text block; null is the empty text.
class TextValue {
 public:
  constexpr TextValue() = default;
  constexpr TextValue(std::nullptr_t) {}
  explicit constexpr TextValue(std::uint8_t* block) : block_(block) {}

  std::uint8_t* block() const { return block_; }
  bool isNull() const { return block_ == nullptr; }
  std::uint8_t marks() const { return block_ ? (block_[0] & 0xC0) : 0; }
  bool isTemporary() const { return (marks() & kTextTemporary) != 0; }
  bool isOwned() const { return (marks() & kTextOwned) != 0; }
  // The header's length; reading it releases nothing.
  std::uint16_t length() const {
    return block_ ? static_cast<std::uint16_t>(((block_[0] & 0x3F) << 8) | block_[1]) : 0;
  }
  const char* chars() const {
    return block_ ? reinterpret_cast<const char*>(block_ + kTextHeaderBytes) : "";
  }
  char* mutableChars() const { return reinterpret_cast<char*>(block_ + kTextHeaderBytes); }
  std::string_view view() const { return {chars(), length()}; }

  friend bool operator==(TextValue, TextValue) = default;  // the same block

 private:
  std::uint8_t* block_ = nullptr;
};

// A text constant of the program, built at compile time in block form: both
// marks clear, so no operation ever releases or changes it.
template <std::size_t N>
class TextConstant {
  static_assert(N - 1 <= kTextMaxLength);

 public:
  consteval TextConstant(const char (&text)[N]) {
    bytes_[0] = static_cast<std::uint8_t>(((N - 1) >> 8) & 0x3F);
    bytes_[1] = static_cast<std::uint8_t>((N - 1) & 0xFF);
    for (std::size_t i = 0; i < N; ++i)
      bytes_[kTextHeaderBytes + i] = static_cast<std::uint8_t>(text[i]);
  }
  // Constants are never written: every operation that would change a text
  // copies a constant first.
  TextValue value() const { return TextValue(const_cast<std::uint8_t*>(bytes_)); }
  operator TextValue() const { return value(); }

 private:
  std::uint8_t bytes_[kTextHeaderBytes + N] = {};
};

// A text variable: null, or a constant or owned block. It releases what it
// owns when it goes.
class TextVar {
 public:
  TextVar() = default;
  ~TextVar();
  TextVar(const TextVar&) = delete;
  TextVar& operator=(const TextVar&) = delete;

  TextValue value() const { return value_; }
  operator TextValue() const { return value_; }
  std::string_view view() const { return value_.view(); }

 private:
  friend void textAssign(TextVar& var, TextValue v);
  friend void textAssignCopy(TextVar& var, const char* chars, std::size_t length);
  friend void textAssignCopySlowly(TextVar& var, const char* chars, std::size_t length);
  TextValue value_;
};

// ConcatCodes: two bits per operand, least significant first.
enum class ConcatCode : std::uint8_t { End = 0, Plain = 1, Char = 2, Text = 3 };

// One place of a join's operand list: a character in the low byte of a 16-bit
// place, a NUL-terminated plain string, or a text. The mask decides how each
// place is read; a place of another kind than its code is a programming error.
class ConcatOperand {
 public:
  ConcatOperand(TextValue text) : kind_(ConcatCode::Text), text_(text) {}
  ConcatOperand(const TextVar& var) : kind_(ConcatCode::Text), text_(var.value()) {}
  template <std::size_t N>
  ConcatOperand(const TextConstant<N>& constant)
      : kind_(ConcatCode::Text), text_(constant.value()) {}
  ConcatOperand(const char* plain) : kind_(ConcatCode::Plain), plain_(plain) {}
  ConcatOperand(char character)
      : kind_(ConcatCode::Char), place_(static_cast<unsigned char>(character)) {}
  static ConcatOperand place(std::uint16_t value) { return ConcatOperand(value); }

  ConcatCode kind() const { return kind_; }
  TextValue text() const { return text_; }
  const char* plain() const { return plain_; }
  char character() const { return static_cast<char>(place_ & 0xFF); }

 private:
  explicit ConcatOperand(std::uint16_t value) : kind_(ConcatCode::Char), place_(value) {}
  ConcatCode kind_ = ConcatCode::End;
  std::uint16_t place_ = 0;
  const char* plain_ = nullptr;
  TextValue text_;
};

TextValue textNew(std::size_t length);
TextValue textMakeTemporary(TextValue v);
void textAssign(TextVar& var, TextValue v);
// textAssign(var, a new temporary of the length holding the chars), in one
// step: what the field reader does for nearly every text it reads. Inline
// for the common case (below), the rest here.
void textAssignCopySlowly(TextVar& var, const char* chars, std::size_t length);
void textRelease(TextValue v);
void textReleaseAny(TextValue v);
std::uint16_t textLength(TextValue v);
std::uint16_t textPeekLength(TextValue v);
int textCompare(TextValue a, TextValue b);
std::int16_t textLess(TextValue a, TextValue b);
std::int16_t textLessOrEqual(TextValue a, TextValue b);
std::int16_t textGreater(TextValue a, TextValue b);
std::int16_t textGreaterOrEqual(TextValue a, TextValue b);
std::int16_t textEqual(TextValue a, TextValue b);
std::int16_t textNotEqual(TextValue a, TextValue b);
std::int16_t textSearch(TextValue pattern, TextValue text, std::int16_t start);
TextValue textUpper(TextValue v);
TextValue textConcat(TextValue a, TextValue b);
// The mask words come first; a word whose top code is not End is followed by
// another. The operands follow in code order.
TextValue textConcatList(std::initializer_list<std::uint16_t> maskWords,
                         std::initializer_list<ConcatOperand> operands);

// The mask word of a join whose operands have these codes, in order: two bits
// an operand, the first in the lowest bits, End after the last. One word
// holds at most seven operands, so that its top code is End.
consteval std::uint16_t concatMask(std::initializer_list<ConcatCode> codes) {
  if (codes.size() > 7) throw "a mask word holds at most seven operands";
  unsigned mask = 0;
  unsigned shift = 0;
  for (const ConcatCode code : codes) {
    mask |= static_cast<unsigned>(code) << shift;
    shift += 2;
  }
  return static_cast<std::uint16_t>(mask);
}

// The mask words of the program's joins, named for the codes of their
// operands; each is checked against its codes when compiled.
inline constexpr std::uint16_t kJoinTextChar = 11;
inline constexpr std::uint16_t kJoinPlainTextPlain = 29;
inline constexpr std::uint16_t kJoinTextCharText = 59;
inline constexpr std::uint16_t kJoinPlainTextCharTextPlain = 493;
inline constexpr std::uint16_t kJoinCharTextPlainTextCharTextPlain = 7902;
static_assert(kJoinTextChar == concatMask({ConcatCode::Text, ConcatCode::Char}));
static_assert(kJoinPlainTextPlain ==
              concatMask({ConcatCode::Plain, ConcatCode::Text, ConcatCode::Plain}));
static_assert(kJoinTextCharText ==
              concatMask({ConcatCode::Text, ConcatCode::Char, ConcatCode::Text}));
static_assert(kJoinPlainTextCharTextPlain ==
              concatMask({ConcatCode::Plain, ConcatCode::Text, ConcatCode::Char, ConcatCode::Text,
                          ConcatCode::Plain}));
static_assert(kJoinCharTextPlainTextCharTextPlain ==
              concatMask({ConcatCode::Char, ConcatCode::Text, ConcatCode::Plain, ConcatCode::Text,
                          ConcatCode::Char, ConcatCode::Text, ConcatCode::Plain}));

// Releases a temporary text on every way out unless it was kept.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(TextValue text) : text_(text) {}
  ~TemporaryGuard() { textRelease(text_); }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  TextValue get() const { return text_; }
  void reset(TextValue text) {
    textRelease(text_);
    text_ = text;
  }
  TextValue keep() { return std::exchange(text_, TextValue()); }

 private:
  TextValue text_;
};

namespace text_detail {
// Copies a short text with two overlapping moves of a fixed size (fields are
// mostly short, and a library call costs more than the copy).
inline void copyChars(char* to, const char* from, std::size_t length) {
  if (length >= 8 && length <= 16) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4 && length < 8) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else {
    std::memcpy(to, from, length);
  }
}
}  // namespace text_detail

// The variable's own block, when it can stand for the new one, takes the
// text in place: a field read again and again is not allocated each time.
inline void textAssignCopy(TextVar& var, const char* chars, std::size_t length) {
  std::uint8_t* const block = var.value_.block();
  if (length != 0 && length <= kTextMaxLength && var.value_.isOwned() &&
      runtimeHeap().canStandFor(block, kTextHeaderBytes + length + 1)) {
    block[0] = static_cast<std::uint8_t>(kTextOwned | ((length >> 8) & 0x3F));
    block[1] = static_cast<std::uint8_t>(length & 0xFF);
    text_detail::copyChars(reinterpret_cast<char*>(block + kTextHeaderBytes), chars, length);
    block[kTextHeaderBytes + length] = 0;
    return;
  }
  textAssignCopySlowly(var, chars, length);
}

}  // namespace kelmora::runtime
