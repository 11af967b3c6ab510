// SPDX-License-Identifier: GPL-3.0-or-later
// Record scans: plain fields located in the buffered run, then passed over
// or viewed in place; any other field read by the field reader.
#include "runtime/record_scan.h"

#include <algorithm>
#include <bit>

#include "runtime/field_ends.h"
#include "runtime/file_stream.h"
#include "runtime/number_field.h"

namespace kelmora::runtime {
namespace scan_detail {

// Plain fields located one after another from the stream's place while they
// lie whole in its buffered run. They are consumed only when asked, so that
// until then the field reader can still read them.
class FieldLocator {
 public:
  explicit FieldLocator(FileStream& stream) : stream_(stream) { restart(); }

  // Locates the next field, of the code, from the place reached: its bytes up
  // to its end. False when the field is not plain: a text field that opens
  // with a quote or a line feed, or any field whose end (a comma, or a CR and
  // the byte after it, no 1Ah) is not within 64 bytes in the run.
  bool locate(char code, std::string_view& bytes) {
    if (size_ == 0 && !refill()) return false;
    if (code == 's' && (run_[0] == kLineFeed || run_[0] == '"')) return false;
    std::size_t length = 0;
    std::size_t consumed = 0;
    if (!ends_.find(run_, size_, length, consumed)) return false;
    bytes = {reinterpret_cast<const char*>(run_), length};
    run_ += consumed;
    size_ -= consumed;
    located_ += consumed;
    return true;
  }
  // Consumes the fields located so far.
  void consume() {
    stream_.skip(located_);
    located_ = 0;
  }
  // With nothing located in it, a used-up buffer is refilled as the field
  // reader would refill it for the next field.
  bool refill() {
    if (located_ != 0 || !stream_.fill()) return false;
    restart();
    return size_ != 0;
  }
  // Takes the run anew, after the field reader has read.
  void restart() {
    run_ = stream_.run();
    size_ = stream_.runSize();
    located_ = 0;
    ends_.forget();
  }

 private:
  FileStream& stream_;
  const std::uint8_t* run_ = nullptr;
  std::size_t size_ = 0;
  std::size_t located_ = 0;
  FieldEnds ends_;
};

void* ReadValue::target(char code) {
  switch (code) {
    case 's':
      return &text;
    case 'r':
      return &real;
    case 'l':
      return &longInteger;
    default:  // 'i'
      return &shortInteger;
  }
}

void ReadValue::storeInto(char code, void* into) const {
  switch (code) {
    case 's':
      textAssign(*static_cast<TextVar*>(into), text);
      break;
    case 'r':
      *static_cast<double*>(into) = real;
      break;
    case 'l':
      *static_cast<std::int32_t*>(into) = longInteger;
      break;
    default:  // 'i'
      *static_cast<std::int16_t*>(into) = shortInteger;
      break;
  }
}

namespace {

void readByFieldReader(char code, void* target) {
  const char codes[2] = {code, 0};
  read_detail::readFields(codes, &target);
}

// The position of the set bit that has count set bits below it.
unsigned nthBit(std::uint64_t bits, std::size_t count) {
  for (; count > 0; --count) bits &= bits - 1;
  return static_cast<unsigned>(std::countr_zero(bits));
}

// The number of set bits, counted in the word (the machines built for need
// not have an instruction for it).
std::size_t bitCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<std::size_t>((bits * 0x0101010101010101) >> 56);
}

// The bits below a position from 0 to 64.
std::uint64_t bitsBelow(unsigned position) {
  return position == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << position) - 1;
}

// Whether the byte at end ends a record there: a comma, or a CR with a byte
// other than 1Ah after it in the run; if so, how many bytes the record takes.
bool takesRecordEnd(const std::uint8_t* run, std::size_t size, std::size_t end,
                    std::size_t& consumed) {
  if (run[end] == ',') {
    consumed = end + 1;
    return true;
  }
  if (run[end] != kCarriageReturn || end + 1 == size || run[end + 1] == kEndOfFileMark) {
    return false;
  }
  consumed = end + 2;
  return true;
}

// The common record: whole in the buffered run, its fields ended by commas
// but the last, which a comma or a CR and a byte other than 1Ah end, and no
// control byte (CR, LF and 1Ah among them) or quote before that end; each 64
// bytes of it holds an end, so that no field is long. Found 64 bytes at a time, with the key field
// in the first 64: gives the key's bytes and how many bytes the record takes with its end. False
// for any other record, which is read field by field.
bool findCommonRecord(const std::uint8_t* run, std::size_t size, std::size_t keyIndex,
                      std::size_t count, std::string_view& key, std::size_t& consumed) {
  if (size < 64) return false;
  WindowBits bits = windowBits(run);
  std::size_t found = bitCount(bits.ends);
  if (found <= keyIndex) return false;
  const unsigned keyEnd = nthBit(bits.ends, keyIndex);
  const unsigned keyStart = keyIndex == 0 ? 0 : nthBit(bits.ends, keyIndex - 1) + 1;
  if ((bits.unusual & bitsBelow(keyEnd + 1)) != 0) return false;
  key = {reinterpret_cast<const char*>(run) + keyStart, keyEnd - keyStart};
  std::size_t base = 0;
  std::size_t left = count;  // fields whose ends are still to be found
  while (found < left) {
    if (found == 0 || bits.unusual != 0) return false;
    left -= found;
    base += 64;
    if (size - base < 64) return false;
    bits = windowBits(run + base);
    found = bitCount(bits.ends);
  }
  const unsigned last = nthBit(bits.ends, left - 1);
  if ((bits.unusual & bitsBelow(last)) != 0) return false;
  return takesRecordEnd(run, size, base + last, consumed);
}

// A common record found 64 bytes at a time, each window's marks of possible
// field ends kept in ends (at most one window a field, as each holds an end),
// and how many bytes the record takes with its end. Its fields are found from
// the marks only when asked for.
bool findCommonRecordEnds(const std::uint8_t* run, std::size_t size, std::size_t count,
                          std::uint64_t* ends, std::size_t& consumed) {
  std::size_t left = count;  // fields whose ends are still to be found
  if (left == 0) return false;
  for (std::size_t base = 0; size - base >= 64; base += 64) {
    const WindowBits bits = windowBits(run + base);
    *ends++ = bits.ends;
    const std::size_t found = bitCount(bits.ends);
    if (found >= left) {
      const unsigned last = nthBit(bits.ends, left - 1);
      return (bits.unusual & bitsBelow(last)) == 0 &&
             takesRecordEnd(run, size, base + last, consumed);
    }
    if (found == 0 || bits.unusual != 0) return false;
    left -= found;
  }
  return false;
}

bool isKey(double value, std::initializer_list<double> keys) {
  return std::find(keys.begin(), keys.end(), value) != keys.end();
}

// The rest of a record passed over: plain fields skipped in the buffer, any
// other read by the field reader and dropped.
void passOver(FieldLocator& locator, const char* codes) {
  for (; *codes != 0; ++codes) {
    std::string_view bytes;
    if (locator.locate(*codes, bytes)) {
      locator.consume();
      continue;
    }
    ReadValue dropped;
    readByFieldReader(*codes, dropped.target(*codes));
    locator.restart();
  }
}

// The fields up to the key of a record that is not plain there, read by the
// field reader and held aside; with a wanted key they are stored and the rest
// of the record is read into the targets. False: the key is not wanted.
bool readUpToKeyAside(const char* codes, std::size_t keyIndex, std::initializer_list<double> keys,
                      void* const* targets, double& key) {
  std::array<ReadValue, kMaxFields> aside;
  std::array<void*, kMaxFields> pointers{};
  std::array<char, kMaxFields + 1> firstCodes{};
  for (std::size_t i = 0; i <= keyIndex; ++i) {
    firstCodes[i] = codes[i];
    pointers[i] = aside[i].target(codes[i]);
  }
  read_detail::readFields(firstCodes.data(), pointers.data());
  key = aside[keyIndex].real;
  if (!isKey(key, keys)) return false;
  for (std::size_t i = 0; i <= keyIndex; ++i) aside[i].storeInto(codes[i], targets[i]);
  read_detail::readFields(codes + keyIndex + 1, targets + keyIndex + 1);
  return true;
}

}  // namespace

// A common record whose key is wanted is left whole for readFieldsWhereKey.
bool passOverCommonRecord(std::size_t count, std::size_t keyIndex,
                          std::initializer_list<double> keys, double& key) {
  FileStream& stream = *currentInputFile().stream;
  if (stream.runSize() == 0) stream.fill();
  const std::uint8_t* const run = stream.run();
  const std::size_t size = stream.runSize();
  std::string_view bytes;
  std::size_t recordBytes = 0;
  if (!findCommonRecord(run, size, keyIndex, count, bytes, recordBytes)) return false;
  const double value = numberFieldReal(bytes);
  if (isKey(value, keys)) return false;
  stream.skip(recordBytes);
  key = value;
  return true;
}

// A record plain up to its key is read whole by the field reader when the key
// is wanted, and nothing of it is consumed before; else the key is stored and
// the rest passed over.
void readFieldsWhereKey(const char* codes, std::size_t keyIndex, std::initializer_list<double> keys,
                        void* const* targets) {
  FieldLocator locator(*currentInputFile().stream);
  std::string_view bytes;
  std::size_t located = 0;
  while (located <= keyIndex && locator.locate(codes[located], bytes)) ++located;
  double key = 0;
  if (located > keyIndex) {
    key = numberFieldReal(bytes);
    if (isKey(key, keys)) return read_detail::readFields(codes, targets);
    locator.consume();
  } else {
    if (readUpToKeyAside(codes, keyIndex, keys, targets, key)) return;
    locator.restart();
  }
  *static_cast<double*>(targets[keyIndex]) = key;
  passOver(locator, codes + keyIndex + 1);
}

RecordFields::RecordFields(const char* codes)
    : codes_(codes), count_(std::char_traits<char>::length(codes)) {}

void RecordFields::read() {
  FileStream& stream = *currentInputFile().stream;
  if (anyHeld_) {
    for (Helped& field : helped_) textAssign(field.value.text, TextValue());
    anyHeld_ = false;
  }
  if (stream.runSize() == 0) stream.fill();
  std::size_t consumed = 0;
  if (findCommonRecordEnds(stream.run(), stream.runSize(), count_, plainEnds_.data(), consumed)) {
    helpedRecord_ = false;
    plainStart_ = reinterpret_cast<const char*>(stream.run());
    stream.skip(consumed);
    return;
  }
  helpedRecord_ = true;
  for (Helped& field : helped_) field.held = field.inArena = false;
  FieldLocator locator(stream);
  std::size_t located = 0;
  for (; located < count_; ++located) {
    std::string_view bytes;
    if (!locator.locate(codes_[located], bytes)) break;
    fields_[located] = {bytes.data(), bytes.size()};
  }
  if (located < count_) return readPartly(locator, located);
  locator.consume();
}

// A field located in the buffer, copied before the field reader may refill it.
void RecordFields::keepInArena(std::size_t index) {
  helped_[index].arenaOffset = arena_.size();
  helped_[index].inArena = true;
  arena_.append(fields_[index].bytes, fields_[index].length);
}

// A record the field reader must help with: the fields located before each
// of its reads are copied to the arena first, as its refill may overwrite
// the buffer under them.
void RecordFields::readPartly(FieldLocator& locator, std::size_t located) {
  arena_.clear();
  for (std::size_t index = 0; index < located; ++index) keepInArena(index);
  locator.consume();
  for (std::size_t index = located; index < count_; ++index) {
    std::string_view bytes;
    if (locator.locate(codes_[index], bytes)) {
      fields_[index] = {bytes.data(), bytes.size()};
      keepInArena(index);
      locator.consume();
      continue;
    }
    readHeld(index);
    locator.restart();
  }
  for (std::size_t index = 0; index < count_; ++index) {
    if (helped_[index].inArena) fields_[index].bytes = arena_.data() + helped_[index].arenaOffset;
  }
}

void RecordFields::readHeld(std::size_t index) {
  Helped& field = helped_[index];
  field.held = true;
  if (codes_[index] == 's') anyHeld_ = true;
  readByFieldReader(codes_[index], field.value.target(codes_[index]));
}

// Where a plain record's field ends, from the record's start: its end is
// the record's index-th mark, in the window where the marks before it run out.
std::size_t RecordFields::plainEnd(std::size_t index) const {
  for (std::size_t window = 0;; ++window) {
    const unsigned at = nthBit(plainEnds_[window], index);
    if (at < 64) return window * 64 + at;
    index -= bitCount(plainEnds_[window]);
  }
}

FieldBytes RecordFields::bytesOf(std::size_t index) const {
  if (helpedRecord_) return fields_[index];
  const std::size_t start = index == 0 ? 0 : plainEnd(index - 1) + 1;
  return {plainStart_ + start, plainEnd(index) - start};
}

std::string_view RecordFields::text(std::size_t index) const {
  if (held(index)) return helped_[index].value.text.view();
  const FieldBytes field = bytesOf(index);
  return {field.bytes, field.length};
}

double RecordFields::real(std::size_t index) const {
  if (held(index)) return helped_[index].value.real;
  const FieldBytes field = bytesOf(index);
  return numberFieldReal({field.bytes, field.length});
}

std::int32_t RecordFields::longInteger(std::size_t index) const {
  if (held(index)) return helped_[index].value.longInteger;
  const FieldBytes field = bytesOf(index);
  return numberFieldLong({field.bytes, field.length});
}

std::int16_t RecordFields::shortInteger(std::size_t index) const {
  if (held(index)) return helped_[index].value.shortInteger;
  const FieldBytes field = bytesOf(index);
  const auto low = static_cast<std::uint32_t>(numberFieldLong({field.bytes, field.length}));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low & 0xFFFF));
}

}  // namespace scan_detail
}  // namespace kelmora::runtime
