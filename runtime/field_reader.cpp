// SPDX-License-Identifier: GPL-3.0-or-later
// The field reader of file input lists, whose rules are the data file's
// lexical format: the byte rules (CR, LF, end of file and 1Ah), number fields
// and text fields.
#include "runtime/field_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "runtime/error_trap.h"
#include "runtime/field_ends.h"
#include "runtime/file_stream.h"
#include "runtime/number_field.h"

namespace kelmora::runtime {

namespace {

// A text field is built in chunks of this size (see TextBuilder).
constexpr std::size_t kTextChunkBytes = 512;

// The current input for the length of one field: the stream and its number
// are looked up once, not for every byte.
class FieldReader {
 public:
  FieldReader() : FieldReader(currentInputFile()) {}
  explicit FieldReader(InputFile input) : fileNumber_(input.fileNumber), stream_(*input.stream) {}
  FileStream& stream() { return stream_; }

  // The byte reader: end of file or 1Ah raises "EF" through the file's slot,
  // with a 1Ah put back so that every later read meets it again.
  std::uint8_t next() {
    const int byte = stream_.readByte();
    if (byte < 0 || byte == kEndOfFileMark) {
      stream_.putBack(kEndOfFileMark);
      raiseFileError(fileNumber_, "EF");
    }
    return static_cast<std::uint8_t>(byte);
  }

  // A CR ends the field; the byte after it is read and dropped.
  void dropByteAfterCarriageReturn() { static_cast<void>(next()); }

  // Reads and drops bytes up to the first of the stops, which is consumed and
  // returned: buffered runs are passed over at once, the rest byte by byte.
  std::uint8_t skipUntil(const ByteSet& stops) {
    for (;;) {
      stream_.skip(runLength(stream_.run(), stream_.runSize(), stops));
      const std::uint8_t byte = next();
      if (stops.contains(byte)) return byte;
    }
  }

 private:
  int fileNumber_;
  FileStream& stream_;
};

// Takes the buffered run of field bytes in place, then the byte after it
// through the byte reader (a comma, a CR, or the first byte of a refill).
NumberFieldChars readNumberField(FieldReader& reader) {
  FileStream& stream = reader.stream();
  NumberFieldChars field;
  for (;;) {
    stream.skip(field.takeRun(stream.run(), stream.runSize()));
    const std::uint8_t byte = reader.next();
    if (byte == ',') break;
    if (byte == kCarriageReturn) {
      reader.dropByteAfterCarriageReturn();
      break;
    }
    field.takeRun(&byte, 1);
  }
  return field;
}

// Builds a text field's value in chunks, so that no more is held than the
// value itself; "SL" as soon as it would pass the text length limit.
class TextBuilder {
 public:
  void add(std::uint8_t byte) {
    if (held_ + count_ >= kTextMaxLength) tooLong();
    chunk_[count_++] = static_cast<char>(byte);
    if (count_ == chunk_.size()) flush();
  }
  // Adds the next count bytes of the stream's run, consuming them as it goes,
  // so that each chunk is taken and "SL" raised at the same byte as by add.
  void addRun(FileStream& stream, std::size_t count) {
    while (count > 0) {
      const std::size_t room = kTextMaxLength - held_ - count_;
      if (room == 0) {
        stream.skip(1);  // the byte that would pass the limit has been read
        tooLong();
      }
      const std::size_t take = std::min({count, chunk_.size() - count_, room});
      std::memcpy(chunk_.data() + count_, stream.run(), take);
      stream.skip(take);
      count_ += take;
      count -= take;
      if (count_ == chunk_.size()) flush();
    }
  }
  TextValue finish() {
    flush();
    return text_.keep();
  }

 private:
  [[noreturn]] void tooLong() {
    text_.reset(TextValue());
    raiseError("SL");
  }
  void flush() {
    if (count_ == 0) return;
    const TextValue grown = textNew(held_ + count_);
    std::memcpy(grown.mutableChars(), text_.get().chars(), held_);
    std::memcpy(grown.mutableChars() + held_, chunk_.data(), count_);
    text_.reset(grown);
    held_ += count_;
    count_ = 0;
  }

  TemporaryGuard text_{TextValue()};
  std::size_t held_ = 0;  // the length of text_
  // Only the first count_ bytes are ever read; left unfilled, since clearing it
  // for every field cost more than reading the field.
  std::array<char, kTextChunkBytes> chunk_;
  std::size_t count_ = 0;
};

// Adds bytes to the value up to the first of the stops, which is consumed and
// returned: buffered runs are copied at once, then the byte after a run comes
// through the byte reader (a stop, or the first byte of a refill).
std::uint8_t collectUntil(FieldReader& reader, TextBuilder& value, const ByteSet& stops) {
  FileStream& stream = reader.stream();
  for (;;) {
    value.addRun(stream, runLength(stream.run(), stream.runSize(), stops));
    const std::uint8_t byte = reader.next();
    if (stops.contains(byte)) return byte;
    value.add(byte);
  }
}

// The value of a quoted field: up to the closing quote or a CR; after the
// quote everything up to and including the next comma or CR is dropped.
TextValue readQuotedText(FieldReader& reader) {
  TextBuilder value;
  if (collectUntil(reader, value, kQuotedTextEnds) == kCarriageReturn) {
    reader.dropByteAfterCarriageReturn();
    return value.finish();
  }
  if (reader.skipUntil(kPlainTextEnds) == kCarriageReturn) reader.dropByteAfterCarriageReturn();
  return value.finish();
}

// An unquoted field from its first byte on: everything up to a comma or CR,
// blanks and quotes kept.
TextValue readPlainText(FieldReader& reader, std::uint8_t first) {
  TextBuilder value;
  std::uint8_t end = first;
  if (!kPlainTextEnds.contains(first)) {
    value.add(first);
    end = collectUntil(reader, value, kPlainTextEnds);
  }
  if (end == kCarriageReturn) reader.dropByteAfterCarriageReturn();
  return value.finish();
}

// A text field by the byte rules. The first byte decides the kind of field;
// a plain field starts with it (taken here rather than put back and read again).
TextValue readTextByBytes(FieldReader& reader) {
  std::uint8_t first = reader.next();
  while (first == kLineFeed) first = reader.next();
  return first == '"' ? readQuotedText(reader) : readPlainText(reader, first);
}

// How many bytes a field of the length takes with its end, when the buffer
// holds them: a comma, or a CR and the byte after it (which the byte rules
// drop) when that is no 1Ah. 0 when the byte rules must read the end.
std::size_t bufferedFieldBytes(const std::uint8_t* run, std::size_t size, std::size_t length) {
  if (length >= size) return 0;
  if (run[length] == ',') return length + 1;
  if (run[length] != kCarriageReturn || length + 1 == size) return 0;
  return run[length + 1] == kEndOfFileMark ? 0 : length + 2;
}

// The stream's buffered bytes, followed in locals while a list of fields is
// read: where the next field starts is then at hand without reading the
// stream's place back. Taken anew after the byte rules have read.
struct BufferedRun {
  explicit BufferedRun(const FileStream& stream) : at(stream.run()), size(stream.runSize()) {}
  void skip(FileStream& stream, std::size_t count) {
    stream.skip(count);
    at += count;
    size -= count;
  }
  const std::uint8_t* at;
  std::size_t size;
};

// The common case, a plain field that lies whole in the buffer with its end.
// It is taken straight from the buffer with the one textNew that the byte
// rules make for it once they have read the same bytes, and assigned.
// False: nothing read.
bool takeBufferedPlainText(FileStream& stream, BufferedRun& buffered, TextVar& target) {
  const std::uint8_t* run = buffered.at;
  const std::size_t size = buffered.size;
  if (size == 0 || run[0] == kLineFeed || run[0] == '"') return false;
  const std::size_t length = runLength(run, size, kPlainTextEnds);
  // A field of a chunk or more is taken in several allocations by the byte rules.
  if (length >= kTextChunkBytes) return false;
  const std::size_t consumed = bufferedFieldBytes(run, size, length);
  if (consumed == 0) return false;
  buffered.skip(stream, consumed);
  textAssignCopy(target, reinterpret_cast<const char*>(run), length);
  return true;
}

// The common case of a number field: a plain decimal that lies whole in the
// buffer with its end, converted in the same pass. False: nothing read.
bool takeBufferedDecimal(FileStream& stream, BufferedRun& buffered, PlainDecimal& number) {
  const std::uint8_t* run = buffered.at;
  const std::size_t size = buffered.size;
  const std::size_t length = number.scan({reinterpret_cast<const char*>(run), size});
  if (!number.usable()) return false;
  const std::size_t consumed = bufferedFieldBytes(run, size, length);
  if (consumed == 0) return false;
  buffered.skip(stream, consumed);
  return true;
}

// One field of each kind, from the buffer when it lies there whole, else by
// the byte rules (after which the buffered run is taken anew).
void readText(FieldReader& reader, BufferedRun& buffered, TextVar& target) {
  if (takeBufferedPlainText(reader.stream(), buffered, target)) return;
  textAssign(target, readTextByBytes(reader));
  buffered = BufferedRun(reader.stream());
}

double readReal(FieldReader& reader, BufferedRun& buffered) {
  PlainDecimal number;
  if (takeBufferedDecimal(reader.stream(), buffered, number)) return number.real();
  const double value = decimalToReal(readNumberField(reader).view());
  buffered = BufferedRun(reader.stream());
  return value;
}

std::int32_t readLong(FieldReader& reader, BufferedRun& buffered) {
  PlainDecimal number;
  if (takeBufferedDecimal(reader.stream(), buffered, number)) return number.integer();
  const std::int32_t value = decimalToLong(readNumberField(reader).view());
  buffered = BufferedRun(reader.stream());
  return value;
}

std::int16_t lowHalf(std::int32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

// The value of a number field of one to eight digits and nothing else, read
// as one word when eight bytes can be read from its start. A byte is a digit
// when its high half is 3 and adding 6 keeps it so (a carry out of a byte
// that is no digit spoils only the bytes after it); the digits, moved to the
// top of the word, are then paired up three times. False: another form.
bool takeShortDigits(const std::uint8_t* run, std::size_t size, std::size_t length,
                     std::uint32_t& value) {
  if (length == 0 || length > 8 || size < 8) return false;
  std::uint64_t word = 0;
  std::memcpy(&word, run, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t kThrees = 0x3030303030303030;
  const std::uint64_t odd =
      ((word & kHighHalves) ^ kThrees) | (((word + 0x0606060606060606) & kHighHalves) ^ kThrees);
  const std::size_t dropped = 8 * (8 - length);  // the bits of the bytes after the field
  if ((odd << dropped) != 0) return false;
  std::uint64_t digits = (word & 0x0F0F0F0F0F0F0F0F) << dropped;
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
  value = static_cast<std::uint32_t>(digits * 10000 + (digits >> 32));
  return true;
}

// Stores a number field's value by its code.
void storeNumber(char code, void* target, double real, std::int32_t integer) {
  switch (code) {
    case 'r':
      *static_cast<double*>(target) = real;
      break;
    case 'l':
      *static_cast<std::int32_t*>(target) = integer;
      break;
    default:  // 'i'
      *static_cast<std::int16_t*>(target) = lowHalf(integer);
      break;
  }
}

// One field of a list whose end the window knows: a plain text field, or a
// number field that is a plain decimal whole. The stream's run is followed in
// the caller's locals. False: nothing read.
bool takeKnownField(FileStream& stream, const std::uint8_t*& run, std::size_t& size,
                    FieldEnds& ends, char code, void* target) {
  std::size_t length = 0;
  std::size_t consumed = 0;
  if (size == 0 || !ends.find(run, size, length, consumed)) return false;
  const std::uint8_t* const field = run;
  if (code == 's') {
    if (field[0] == kLineFeed || field[0] == '"') return false;
  } else {
    std::uint32_t digits = 0;
    if (takeShortDigits(field, size, length, digits)) {
      storeNumber(code, target, static_cast<double>(digits), static_cast<std::int32_t>(digits));
    } else {
      PlainDecimal number;
      if (number.scan({reinterpret_cast<const char*>(field), length}) != length ||
          !number.usable()) {
        return false;
      }
      storeNumber(code, target, number.real(), number.integer());
    }
  }
  stream.skip(consumed);
  run += consumed;
  size -= consumed;
  if (code == 's') {
    textAssignCopy(*static_cast<TextVar*>(target), reinterpret_cast<const char*>(field), length);
  }
  return true;
}

}  // namespace

void readTextField(TextVar& target) {
  FieldReader reader;
  BufferedRun buffered(reader.stream());
  readText(reader, buffered, target);
}

double readRealField() {
  FieldReader reader;
  BufferedRun buffered(reader.stream());
  return readReal(reader, buffered);
}

std::int32_t readLongField() {
  FieldReader reader;
  BufferedRun buffered(reader.stream());
  return readLong(reader, buffered);
}

std::int16_t readIntegerField() { return lowHalf(readLongField()); }

namespace read_detail {

// Fields whose ends the window knows are taken from it; any other field is
// read as a single one would be, after which the window is taken anew.
void readFields(const char* codes, void* const* targets) {
  FieldReader reader;
  FileStream& stream = reader.stream();
  FieldEnds ends;
  const std::uint8_t* run = stream.run();
  std::size_t size = stream.runSize();
  for (; *codes != 0; ++codes, ++targets) {
    if (takeKnownField(stream, run, size, ends, *codes, *targets)) continue;
    BufferedRun buffered(stream);
    switch (*codes) {
      case 's':
        readText(reader, buffered, *static_cast<TextVar*>(*targets));
        break;
      case 'r':
        *static_cast<double*>(*targets) = readReal(reader, buffered);
        break;
      case 'l':
        *static_cast<std::int32_t*>(*targets) = readLong(reader, buffered);
        break;
      default:  // 'i'
        *static_cast<std::int16_t*>(*targets) = lowHalf(readLong(reader, buffered));
        break;
    }
    ends.forget();
    run = stream.run();
    size = stream.runSize();
  }
}

}  // namespace read_detail

}  // namespace kelmora::runtime
