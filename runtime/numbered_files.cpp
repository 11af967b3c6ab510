// Numbered files and the field reader of file input lists: the byte rules
// (CR, LF, end of file and 1Ah), number fields and text fields.
#include "runtime/numbered_files.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/error_trap.h"
#include "runtime/file_stream.h"
#include "runtime/heap.h"

namespace kelmora::runtime {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kEndOfFileMark = 0x1A;
constexpr std::size_t kBlockBytes = 128;
constexpr std::size_t kNumberFieldChars = 100;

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

// The DOS open-mode byte of a runtime open mode: mode 0 is read and write
// access with compatibility sharing.
std::uint8_t dosOpenMode(std::int16_t mode) {
  return mode == 0 ? 0x02 : static_cast<std::uint8_t>(mode & 0xFF);
}

// The byte reader: end of file or 1Ah raises "EF" through the file's slot,
// with a 1Ah put back so that every later read meets it again.
std::uint8_t readByte() {
  if (currentInput == 0 || !fileTable[currentInput].stream.isOpen()) raiseError("FU");
  FileStream& stream = fileTable[currentInput].stream;
  const int byte = stream.readByte();
  if (byte < 0 || byte == kEndOfFileMark) {
    stream.putBack(kEndOfFileMark);
    raiseFileError(currentInput, "EF");
  }
  return static_cast<std::uint8_t>(byte);
}

void putBackByte(std::uint8_t byte) { fileTable[currentInput].stream.putBack(byte); }

// A CR ends the field; the byte after it is read and dropped.
void dropByteAfterCarriageReturn() { static_cast<void>(readByte()); }

// The kept characters of a number field: blanks and LFs dropped, ended by a
// comma or CR, at most 100 stored and the rest read and dropped.
struct NumberField {
  std::array<char, kNumberFieldChars> chars{};
  std::size_t length = 0;
  std::string_view view() const { return {chars.data(), length}; }
};

NumberField readNumberField() {
  NumberField field;
  for (;;) {
    const std::uint8_t byte = readByte();
    if (byte == ' ' || byte == kLineFeed) continue;
    if (byte == ',') break;
    if (byte == kCarriageReturn) {
      dropByteAfterCarriageReturn();
      break;
    }
    if (field.length < field.chars.size()) field.chars[field.length++] = static_cast<char>(byte);
  }
  return field;
}

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// Standard decimal conversion of the longest numeric prefix (white space,
// sign, digits, point, exponent); no digits give 0. Only decimal forms count.
double decimalToReal(std::string_view text) {
  std::size_t at = skipWhiteSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t start = at;
  std::size_t end = skipDigits(text, start);
  std::size_t digits = end - start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fractionEnd = skipDigits(text, end + 1);
    digits += fractionEnd - end - 1;
    end = fractionEnd;
  }
  if (digits == 0) return 0.0;
  bool largeExponent = false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    const bool exponentNegative = exponent < text.size() && text[exponent] == '-';
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponentEnd = skipDigits(text, exponent);
    if (exponentEnd > exponent) {
      end = exponentEnd;
      largeExponent = !exponentNegative;
    }
  }
  double value = 0;
  const auto result =
      std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  // Out of range: at most 100 characters overflow only through a positive exponent.
  if (result.ec == std::errc::result_out_of_range) value = largeExponent ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

// White space, sign and decimal digits, wrapping modulo 2^32.
std::int32_t decimalToLong(std::string_view text) {
  std::size_t at = skipWhiteSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint32_t value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// Builds a text field's value in chunks, so that no more is held than the
// value itself; "SL" as soon as it would pass the text length limit.
class TextBuilder {
 public:
  void add(std::uint8_t byte) {
    if (text_.get().length() + count_ >= kTextMaxLength) {
      text_.reset(TextValue());
      raiseError("SL");
    }
    chunk_[count_++] = static_cast<char>(byte);
    if (count_ == chunk_.size()) flush();
  }
  TextValue finish() {
    flush();
    return text_.keep();
  }

 private:
  void flush() {
    if (count_ == 0) return;
    const std::size_t held = text_.get().length();
    const TextValue grown = textNew(held + count_);
    std::memcpy(grown.mutableChars(), text_.get().chars(), held);
    std::memcpy(grown.mutableChars() + held, chunk_.data(), count_);
    text_.reset(grown);
    count_ = 0;
  }

  TemporaryGuard text_{TextValue()};
  // Only the first count_ bytes are ever read; left unfilled, since clearing it
  // for every field cost more than reading the field.
  std::array<char, 512> chunk_;
  std::size_t count_ = 0;
};

// The value of a quoted field: up to the closing quote or a CR; after the
// quote everything up to and including the next comma or CR is dropped.
TextValue readQuotedText() {
  TextBuilder value;
  for (;;) {
    const std::uint8_t byte = readByte();
    if (byte == '"') break;
    if (byte == kCarriageReturn) {
      dropByteAfterCarriageReturn();
      return value.finish();
    }
    value.add(byte);
  }
  for (;;) {
    const std::uint8_t byte = readByte();
    if (byte == ',') break;
    if (byte == kCarriageReturn) {
      dropByteAfterCarriageReturn();
      break;
    }
  }
  return value.finish();
}

// An unquoted field: everything up to a comma or CR, blanks and quotes kept.
TextValue readPlainText() {
  TextBuilder value;
  for (;;) {
    const std::uint8_t byte = readByte();
    if (byte == ',') break;
    if (byte == kCarriageReturn) {
      dropByteAfterCarriageReturn();
      break;
    }
    value.add(byte);
  }
  return value.finish();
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

void readTextField(TextVar& target) {
  std::uint8_t first = readByte();
  while (first == kLineFeed) first = readByte();
  if (first == '"') {
    textAssign(target, readQuotedText());
    return;
  }
  putBackByte(first);
  textAssign(target, readPlainText());
}

double readRealField() { return decimalToReal(readNumberField().view()); }

std::int32_t readLongField() { return decimalToLong(readNumberField().view()); }

std::int16_t readIntegerField() {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(readLongField() & 0xFFFF));
}

}  // namespace kelmora::runtime
