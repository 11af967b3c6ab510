// SPDX-License-Identifier: GPL-3.0-or-later
// Records of a numbered file read for a scan over a table: each record is
// read by the field reader's rules, but a plain record's fields are only
// located in the file's buffer, so that a scan stores nothing of the records
// it passes over and puts nothing on the text heap for them. A field that is
// not plain (quoted, opened by a line feed, of 64 bytes or more, or not whole
// in the buffer with its end, 1Ah included) is read by the field reader itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>

#include "runtime/field_reader.h"
#include "runtime/numbered_files.h"
#include "runtime/text_value.h"

namespace kelmora::runtime {

namespace scan_detail {

inline constexpr std::size_t kMaxFields = 32;

class FieldLocator;

// A field's value as the field reader reads it, whatever its code.
struct ReadValue {
  void* target(char code);
  // Stores the value into a target of the code.
  void storeInto(char code, void* into) const;

  TextVar text;
  double real = 0;
  std::int32_t longInteger = 0;
  std::int16_t shortInteger = 0;
};

// A field's bytes up to its end.
struct FieldBytes {
  const char* bytes = nullptr;
  std::size_t length = 0;
};

// Passes over the next record of the current input, with its key field
// (a real) at keyIndex of count fields, when it is a common record (whole in
// the buffer, plain and on one line) whose key is none of the keys: stores
// the key and consumes the record. False: nothing read.
bool passOverCommonRecord(std::size_t count, std::size_t keyIndex,
                          std::initializer_list<double> keys, double& key);
// Reads the next record of the current input with the codes (s, r, l or i
// each). When the real field at keyIndex equals one of the keys, the whole
// record is read into the targets by the field reader; otherwise only that
// field's target is stored and the other fields are passed over.
void readFieldsWhereKey(const char* codes, std::size_t keyIndex, std::initializer_list<double> keys,
                        void* const* targets);

// The fields of the last record read, for RecordView.
class RecordFields {
 public:
  explicit RecordFields(const char* codes);
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;

  // Reads the next record of the current input.
  void read();
  std::string_view text(std::size_t index) const;
  double real(std::size_t index) const;
  std::int32_t longInteger(std::size_t index) const;
  std::int16_t shortInteger(std::size_t index) const;

 private:
  // What the field reader read of a record it had to help with: the fields
  // it read, and where the others were copied to in the arena.
  struct Helped {
    bool held = false;
    bool inArena = false;
    std::size_t arenaOffset = 0;
    ReadValue value;
  };
  void readPartly(FieldLocator& locator, std::size_t located);
  void readHeld(std::size_t index);
  void keepInArena(std::size_t index);
  bool held(std::size_t index) const { return helpedRecord_ && helped_[index].held; }
  // A field's bytes where they lie: in a plain record, found from its marks
  // when asked.
  FieldBytes bytesOf(std::size_t index) const;
  std::size_t plainEnd(std::size_t index) const;

  const char* codes_ = nullptr;
  std::size_t count_ = 0;
  // A plain record: where it starts in the buffer, and the field ends (and
  // other bytes) marked in each 64 bytes of it.
  const char* plainStart_ = nullptr;
  std::array<std::uint64_t, kMaxFields> plainEnds_{};
  // The fields of a record the field reader helped with.
  std::array<FieldBytes, kMaxFields> fields_{};
  bool helpedRecord_ = false;
  std::array<Helped, kMaxFields> helped_;
  bool anyHeld_ = false;
  // The located fields of a record that the field reader had to finish,
  // copied before it refilled the buffer; kept from record to record.
  std::string arena_;
};

}  // namespace scan_detail

// fileInputListWhereKey<"srl", 1>(1, {3.3, 99}, name, version, size): reads
// the next record as fileInputList<"srl">(1, name, version, size) reads it,
// with the same raises at the same places, when the real field at KeyIndex
// reads as one of the keys. For any other record only that field's target
// is stored; the others keep their values.
template <ReadCodes Codes, std::size_t KeyIndex, typename... Targets>
void fileInputListWhereKey(std::int16_t fileNumber, std::initializer_list<double> keys,
                           Targets&... targets) {
  static_assert(Codes.targetCount() == sizeof...(Targets), "one target per read code");
  static_assert(sizeof...(Targets) <= scan_detail::kMaxFields, "at most 32 fields a record");
  static_assert(read_detail::allFit<Codes, Targets...>(),
                "a target's type does not fit its read code");
  static_assert(Codes.targetCode(KeyIndex) == 'r', "the key is a real field");
  selectInputFile(fileNumber);
  double& key = std::get<KeyIndex>(std::forward_as_tuple(targets...));
  if (scan_detail::passOverCommonRecord(sizeof...(Targets), KeyIndex, keys, key)) return;
  static constexpr auto codes = read_detail::targetCodes<Codes, sizeof...(Targets)>();
  void* const pointers[] = {static_cast<void*>(&targets)...};
  scan_detail::readFieldsWhereKey(codes.data(), KeyIndex, keys, pointers);
}

// One record at a time of a numbered file, read as fileInputList<Codes> reads
// it, with the same raises at the same places: value<N>() is the Nth field's
// value (a text as a view, a number by its code), valid until the next read
// from the file or its close. A plain record's texts are views into the
// file's buffer and its numbers are converted when asked for; nothing of it
// goes on the text heap. After a raise the fields are not to be used.
template <ReadCodes Codes>
class RecordView {
 public:
  static_assert(Codes.targetCount() <= scan_detail::kMaxFields, "at most 32 fields a record");

  void read(std::int16_t fileNumber) {
    selectInputFile(fileNumber);
    fields_.read();
  }

  template <std::size_t Index>
  auto value() const {
    static_assert(Index < Codes.targetCount(), "no such field");
    constexpr char code = Codes.targetCode(Index);
    if constexpr (code == 's') return fields_.text(Index);
    if constexpr (code == 'r') return fields_.real(Index);
    if constexpr (code == 'l') return fields_.longInteger(Index);
    if constexpr (code == 'i') return fields_.shortInteger(Index);
  }

 private:
  static constexpr auto kCodes = read_detail::targetCodes<Codes, Codes.targetCount()>();
  scan_detail::RecordFields fields_{kCodes.data()};
};

}  // namespace kelmora::runtime
