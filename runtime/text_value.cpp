// SPDX-License-Identifier: GPL-3.0-or-later
// Text blocks and their operations. Every result is a temporary taken in one
// allocation; arguments are released only after their last read, and never
// when the operation raises.
#include "runtime/text_value.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/error_trap.h"
#include "runtime/heap.h"

namespace kelmora::runtime {

namespace {

// Fourteen bits hold the length: the low six of the first byte take its high part, the second byte
// the rest. A temporary of 300 (0x12C) gets 0x81, 0x2C. Higher bits would be dropped silently, so
// callers check kTextMaxLength first.
void setHeader(std::uint8_t* block, std::size_t length, std::uint8_t marks) {
  block[0] = static_cast<std::uint8_t>(marks | ((length >> 8) & 0x3F));
  block[1] = static_cast<std::uint8_t>(length & 0xFF);
}

// Replaces both marks together and keeps the length bits. The block must not be null.
void setMarks(TextValue v, std::uint8_t marks) {
  v.block()[0] = static_cast<std::uint8_t>((v.block()[0] & 0x3F) | marks);
}

// A copy of the whole block (header, characters, terminator) with new marks.
TextValue copyBlock(TextValue v, std::uint8_t marks) {
  // The caller rules out null first: the header bytes are read through the pointer even for a
  // length of zero.
  const std::size_t bytes = kTextHeaderBytes + v.length() + 1;
  std::uint8_t* block = runtimeHeap().allocate(bytes);
  if (block == nullptr) raiseError("OM");
  std::memcpy(block, v.block(), bytes);
  TextValue copy(block);
  setMarks(copy, marks);
  return copy;
}

// For errors in the calling code, which no handler can take, unlike the codes given to raiseError.
[[noreturn]] void misuse(const char* what) {
  // Either program may run the runtime: the line names the one running.
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::abort();
}

}  // namespace

// A variable's block is marked owned, which textRelease would pass over; a null value has no marks
// and releases nothing.
TextVar::~TextVar() { textReleaseAny(value_); }

// Gives a temporary with its header and terminator set; the characters between are left for the
// caller to fill. The limit is checked before allocating, so "SL" takes no memory.
TextValue textNew(std::size_t length) {
  if (length > kTextMaxLength) raiseError("SL");
  std::uint8_t* block = runtimeHeap().allocate(kTextHeaderBytes + length + 1);
  if (block == nullptr) raiseError("OM");
  setHeader(block, length, kTextTemporary);
  block[kTextHeaderBytes + length] = 0;
  return TextValue(block);
}

// A temporary comes back as the same block, not a second one, so argument and result must be
// released once between them.
TextValue textMakeTemporary(TextValue v) {
  if (v.isNull() || v.isTemporary()) return v;
  return copyBlock(v, kTextTemporary);
}

void textAssign(TextVar& var, TextValue v) {
  // Without this, assigning a variable to itself would copy its own block first, which needs heap
  // room and could raise "OM".
  if (var.value_ == v) return;
  TextValue replacement;
  if (v.isTemporary()) {
    // Changing the mark is the whole move: a later textRelease through the old reference leaves
    // the block to the variable.
    setMarks(v, kTextOwned);
    replacement = v;
  } else if (!v.isNull()) {
    replacement = copyBlock(v, kTextOwned);  // may raise "OM": the variable keeps its text
  }
  textReleaseAny(var.value_);
  var.value_ = replacement;
}

// The new block is taken before the variable changes: "SL" or "OM" leave it
// as it was, as textNew would before the assignment.
void textAssignCopySlowly(TextVar& var, const char* chars, std::size_t length) {
  TextValue copy;
  // A zero length leaves the copy null, so the variable ends null and no block is taken.
  if (length != 0) {
    copy = textNew(length);
    text_detail::copyChars(copy.mutableChars(), chars, length);
    setMarks(copy, kTextOwned);
  }
  // By now the characters are copied, so on this path they may have come from the block released
  // here.
  textReleaseAny(var.value_);
  var.value_ = copy;
}

// The release for consumed arguments: owned blocks still belong to their variables, and constants
// and null carry no mark.
void textRelease(TextValue v) {
  if (v.isTemporary()) runtimeHeap().release(v.block());
}

void textReleaseAny(TextValue v) {
  if (v.isTemporary() || v.isOwned()) runtimeHeap().release(v.block());
}

std::uint16_t textLength(TextValue v) {
  // Read before the release, since the header goes with the block.
  const std::uint16_t length = v.length();
  textRelease(v);
  return length;
}

std::uint16_t textPeekLength(TextValue v) { return v.length(); }

int textCompare(TextValue a, TextValue b) {
  const std::uint16_t lengthA = a.length();
  const std::uint16_t lengthB = b.length();
  int result = 0;
  // Length decides first, so "ZZ" is below "AAA"; bytes count only between equal lengths. The
  // memcmp result is cut to -1, 0 or 1 because textLess and textGreater test for exactly -1 and 1.
  if (lengthA < lengthB) {
    result = -1;
  } else if (lengthA > lengthB) {
    result = 1;
  } else if (lengthA > 0) {
    const int order = std::memcmp(a.chars(), b.chars(), lengthA);
    result = order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  textRelease(a);
  textRelease(b);
  return result;
}

namespace {
// True is -1, all sixteen bits set, so truth values can be combined with bitwise operators.
std::int16_t truth(bool value) { return value ? -1 : 0; }
}  // namespace

std::int16_t textLess(TextValue a, TextValue b) { return truth(textCompare(a, b) == -1); }
std::int16_t textLessOrEqual(TextValue a, TextValue b) { return truth(textCompare(a, b) <= 0); }
std::int16_t textGreater(TextValue a, TextValue b) { return truth(textCompare(a, b) == 1); }
std::int16_t textGreaterOrEqual(TextValue a, TextValue b) { return truth(textCompare(a, b) >= 0); }
std::int16_t textEqual(TextValue a, TextValue b) { return truth(textCompare(a, b) == 0); }
std::int16_t textNotEqual(TextValue a, TextValue b) { return truth(textCompare(a, b) != 0); }

std::int16_t textSearch(TextValue pattern, TextValue text, std::int16_t start) {
  if (start < 1) raiseError("MP");
  const int patternLength = pattern.length();
  const int textLength = text.length();
  std::int16_t found = 0;
  // The last condition says the pattern still fits at the start. With 18 characters and a pattern
  // of 3, start 16 gives 1 and passes, start 17 gives 0 and fails. Working in int keeps start
  // 32767 from overflowing.
  if (patternLength > 0 && textLength > 0 && textLength - start + 2 - patternLength > 0) {
    for (int position = start; position <= textLength - patternLength + 1; ++position) {
      if (std::memcmp(text.chars() + position - 1, pattern.chars(), patternLength) == 0) {
        found = static_cast<std::int16_t>(position);
        break;
      }
    }
  }
  textRelease(pattern);
  textRelease(text);
  return found;
}

TextValue textUpper(TextValue v) {
  TextValue result = textMakeTemporary(v);
  // The pointer is null only together with a length of zero, so the loop never uses it then.
  char* chars = result.isNull() ? nullptr : result.mutableChars();
  for (std::uint16_t i = 0; i < result.length(); ++i) {
    if (chars[i] >= 'a' && chars[i] <= 'z') chars[i] = static_cast<char>(chars[i] - 0x20);
  }
  return result;
}

TextValue textConcat(TextValue a, TextValue b) {
  const std::size_t lengthA = a.length();
  const std::size_t lengthB = b.length();
  // The sum is checked in textNew before either argument is released. Two null arguments give an
  // empty temporary, not null.
  TextValue result = textNew(lengthA + lengthB);
  std::memcpy(result.mutableChars(), a.chars(), lengthA);
  std::memcpy(result.mutableChars() + lengthA, b.chars(), lengthB);
  textRelease(a);
  textRelease(b);
  return result;
}

namespace {

// The codes of a run of mask words, up to the first End. Checks that exactly
// the given words are read: the last has End as its top code, the others not.
std::vector<ConcatCode> decodeMask(std::initializer_list<std::uint16_t> maskWords) {
  std::vector<ConcatCode> codes;
  bool ended = false;
  std::size_t index = 0;
  for (const std::uint16_t word : maskWords) {
    const bool last = index + 1 == maskWords.size();
    // A nonzero top code promises another word: 0xAAAA must be followed by one, 0x2AAA must be the
    // last.
    if (((word >> 14) == 0) != last) misuse("textConcatList: mask words do not chain as given");
    // Codes are taken from the low bits up: 59 is binary 00 11 10 11, read as Text, Char, Text,
    // End.
    for (int shift = 0; shift < 16 && !ended; shift += 2) {
      const auto code = static_cast<ConcatCode>((word >> shift) & 3);
      if (code == ConcatCode::End) {
        ended = true;
      } else {
        codes.push_back(code);
      }
    }
    ++index;
  }
  return codes;
}

}  // namespace

TextValue textConcatList(std::initializer_list<std::uint16_t> maskWords,
                         std::initializer_list<ConcatOperand> operands) {
  const std::vector<ConcatCode> codes = decodeMask(maskWords);
  // Equal counts let both passes below step through the operands beside the codes without running
  // past their end.
  if (codes.size() != operands.size()) misuse("textConcatList: operand count differs from mask");

  // The first pass checks and measures every operand; nothing is allocated or released until it is
  // through, so a raise leaves the operands whole.
  std::size_t total = 0;
  const ConcatOperand* operand = operands.begin();
  for (const ConcatCode code : codes) {
    if (operand->kind() != code) misuse("textConcatList: operand kind differs from its code");
    switch (code) {
      case ConcatCode::Plain:
        total += operand->plain() ? std::strlen(operand->plain()) : 0;
        break;
      case ConcatCode::Char:
        total += 1;
        break;
      case ConcatCode::Text:
        total += operand->text().length();
        break;
      case ConcatCode::End:
        break;
    }
    if (total > kTextMaxLength) raiseError("SL");
    ++operand;
  }

  // The last step that can raise, so the second pass may release each text as soon as it is
  // copied.
  TextValue result = textNew(total);
  char* out = result.mutableChars();
  operand = operands.begin();
  for (const ConcatCode code : codes) {
    if (code == ConcatCode::Plain && operand->plain()) {
      const std::size_t length = std::strlen(operand->plain());
      std::memcpy(out, operand->plain(), length);
      out += length;
    } else if (code == ConcatCode::Char) {
      *out++ = operand->character();
    } else if (code == ConcatCode::Text) {
      std::memcpy(out, operand->text().chars(), operand->text().length());
      out += operand->text().length();
      textRelease(operand->text());
    }
    ++operand;
  }
  return result;
}

}  // namespace kelmora::runtime
