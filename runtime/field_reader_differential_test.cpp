// SPDX-License-Identifier: GPL-3.0-or-later
// The field reader against a copy of it as it was before its scans were made
// faster, kept here as the reference: on random files over an alphabet of
// the bytes its rules turn on, read through buffers of every size the program
// uses and with lists of every kind of field, both give the same fields, the
// same raises at the same places, and leave nothing on the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/display_driver.h"
#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/file_stream.h"
#include "runtime/heap.h"
#include "runtime/number_field.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace reference {
namespace {

// ---- the reader as it was (a verbatim copy, kept as the reference) ----------

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kEndOfFileMark = 0x1A;
constexpr std::size_t kNumberFieldChars = 100;
// A text field is built in chunks of this size (see TextBuilder).
constexpr std::size_t kTextChunkBytes = 512;

// Sixteen bytes compared at once (a vector register where the machine has one).
using ByteLanes = std::uint8_t __attribute__((vector_size(16)));

// The three bytes a scan stops at. Every set holds 1Ah, so that no scan
// passes the end-of-file mark: the byte reader meets it and raises "EF".
class ByteSet {
 public:
  consteval ByteSet(std::uint8_t first, std::uint8_t second, std::uint8_t third)
      : bytes_{first, second, third} {
    has_[first] = has_[second] = has_[third] = true;
  }
  bool contains(std::uint8_t byte) const { return has_[byte]; }
  // For 16 bytes, a byte of ones for each of them that is in the set, in two
  // words: the first eight bytes, then the other eight.
  std::array<std::uint64_t, 2> find16(const std::uint8_t* bytes) const {
    ByteLanes lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    const auto found = (lanes == bytes_[0]) | (lanes == bytes_[1]) | (lanes == bytes_[2]);
    std::array<std::uint64_t, 2> words{};
    std::memcpy(words.data(), &found, sizeof words);
    return words;
  }

 private:
  std::array<std::uint8_t, 3> bytes_{};
  std::array<bool, 256> has_{};
};

// The ends of a plain text field and of a quoted value.
constexpr ByteSet kPlainTextEnds{',', kCarriageReturn, kEndOfFileMark};
constexpr ByteSet kQuotedTextEnds{'"', kCarriageReturn, kEndOfFileMark};

// How many of the bytes come before the first stop byte. A byte loop would
// mispredict its exit at nearly every field's end, so the first 16 bytes are
// tested at once when there are 16 (and the machine keeps the first byte
// lowest in a word). Loops of such steps, or of words of eight, measured slower.
std::size_t runLength(const std::uint8_t* bytes, std::size_t size, const ByteSet& stops) {
  std::size_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (size >= 16) {
      const auto [low, high] = stops.find16(bytes);
      if (low != 0) return static_cast<std::size_t>(std::countr_zero(low) / 8);
      if (high != 0) return 8 + static_cast<std::size_t>(std::countr_zero(high) / 8);
      length = 16;
    }
  }
  while (length < size && !stops.contains(bytes[length])) ++length;
  return length;
}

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

// What a byte is to a number field: kept, dropped (blanks and LFs), or the
// end of the scan (a comma or CR ends the field, 1Ah is for the byte reader).
enum class NumberByte : std::uint8_t { Keep, Drop, End };

constexpr std::array<NumberByte, 256> kNumberBytes = [] {
  std::array<NumberByte, 256> kinds{};
  kinds[' '] = kinds[kLineFeed] = NumberByte::Drop;
  kinds[','] = kinds[kCarriageReturn] = kinds[kEndOfFileMark] = NumberByte::End;
  return kinds;
}();

// The kept characters of a number field: blanks and LFs dropped, ended by a
// comma or CR, at most 100 stored and the rest read and dropped.
class NumberField {
 public:
  std::string_view view() const { return {chars_.data(), length_}; }
  // Takes bytes of the run up to the first end byte; returns how many.
  std::size_t takeRun(const std::uint8_t* run, std::size_t size) {
    std::size_t length = length_;  // a local, which the stored chars cannot alias
    std::size_t at = 0;
    for (; at < size; ++at) {
      const NumberByte kind = kNumberBytes[run[at]];
      if (kind == NumberByte::End) break;
      if (kind == NumberByte::Keep && length < chars_.size()) {
        chars_[length++] = static_cast<char>(run[at]);
      }
    }
    length_ = length;
    return at;
  }

 private:
  // Only the first length_ chars are ever read; left unfilled, as clearing
  // them for every field cost more than reading it.
  std::array<char, kNumberFieldChars> chars_;
  std::size_t length_ = 0;
};

// Takes the buffered run of field bytes in place, then the byte after it
// through the byte reader (a comma, a CR, or the first byte of a refill).
NumberField readNumberField(FieldReader& reader) {
  FileStream& stream = reader.stream();
  NumberField field;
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

// read_detail::readFields as it was.
void readFields(const char* codes, void* const* targets) {
  FieldReader reader;
  BufferedRun buffered(reader.stream());
  for (; *codes != 0; ++codes, ++targets) {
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
  }
}

}  // namespace
}  // namespace reference

namespace {

constexpr TextConstant kDataName("T.DAT");
constexpr Continuation kGeneralHandler = 100;
constexpr Continuation kFileHandler = 1;

using Reader = void (*)(const char* codes, void* const* targets);

// What a list of fields gave: each target as text, then the code raised, if any.
std::vector<std::string> readList(Reader reader, const std::string& codes) {
  std::vector<TextVar> texts(codes.size());
  std::vector<double> reals(codes.size(), -1.5);
  std::vector<std::int32_t> longs(codes.size(), -7);
  std::vector<std::int16_t> shorts(codes.size(), -3);
  std::vector<void*> targets;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    switch (codes[i]) {
      case 's':
        targets.push_back(&texts[i]);
        break;
      case 'r':
        targets.push_back(&reals[i]);
        break;
      case 'l':
        targets.push_back(&longs[i]);
        break;
      default:
        targets.push_back(&shorts[i]);
        break;
    }
  }
  std::vector<std::string> got;
  try {
    reader(codes.c_str(), targets.data());
  } catch (const HandlerTransfer& transfer) {
    got.push_back(std::string{transfer.code.first(), transfer.code.second()} + " way " +
                  std::to_string(transfer.slot));
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    switch (codes[i]) {
      case 's':
        got.push_back("[" + std::string(texts[i].view()) + "]");
        break;
      case 'r': {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &reals[i], sizeof bits);
        got.push_back(std::to_string(bits));
        break;
      }
      case 'l':
        got.push_back(std::to_string(longs[i]));
        break;
      default:
        got.push_back(std::to_string(shorts[i]));
        break;
    }
  }
  return got;
}

constexpr std::string_view kRuleBytes = ",,,,\r\r\n\n\"\" \x1a.-+eE";

// A random file over the bytes the rules turn on (or others given), with runs
// of ordinary characters and digits between them, now and then a long field.
std::string randomFile(std::mt19937& random, std::string_view special = kRuleBytes) {
  static constexpr std::string_view kOrdinary = "0123456789012345678901234ABCxyz/:";
  std::string bytes;
  const std::size_t length = random() % 3000;
  while (bytes.size() < length) {
    const auto pick = random() % 100;
    if (pick < 30) {
      bytes += special[random() % special.size()];
    } else if (pick < 31) {
      bytes += std::string(500 + random() % 700, static_cast<char>('a' + random() % 26));
    } else if (pick < 33) {
      bytes += "\r\n";
    } else {
      const std::size_t run = 1 + random() % 20;
      for (std::size_t i = 0; i < run; ++i) bytes += kOrdinary[random() % kOrdinary.size()];
    }
  }
  // Most files keep their 1Ah to the end, as a table does.
  if (random() % 4 != 0) bytes.erase(std::remove(bytes.begin(), bytes.end(), '\x1a'), bytes.end());
  return bytes;
}

// Thirty lists of one to fourteen fields of any kind.
std::vector<std::string> randomLists(std::mt19937& random) {
  std::vector<std::string> lists;
  for (int list = 0; list < 30; ++list) {
    std::string codes;
    const std::size_t count = 1 + random() % 14;
    for (std::size_t i = 0; i < count; ++i) codes += "srlsi"[random() % 5];
    lists.push_back(codes);
  }
  return lists;
}

class FieldReaderDifferential : public kelmora::testing::RuntimeTest {
 protected:
  FieldReaderDifferential() : RuntimeTest(256 * 1024) {}
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
  }
  void TearDown() override { resetFileTable(); }

  // Every list of the file, in order, as the reader gives it.
  std::vector<std::vector<std::string>> readAll(Reader reader, const std::string& bytes,
                                                const std::vector<std::string>& lists,
                                                std::int16_t blocks) {
    fake.addFile("T.DAT", bytes);
    openFile(kDataName, 0, 1, blocks, 0);
    armHandler(0, kGeneralHandler);
    armHandler(1, kFileHandler);
    selectInputFile(1);
    std::vector<std::vector<std::string>> got;
    for (const std::string& codes : lists) got.push_back(readList(reader, codes));
    closeFile(1);
    return got;
  }
};

TEST_F(FieldReaderDifferential, RandomFilesReadAsTheReferenceReadsThem) {
  std::mt19937 random(20240615);
  for (int file = 0; file < 400; ++file) {
    const std::string bytes = randomFile(random);
    const std::vector<std::string> lists = randomLists(random);
    for (const std::int16_t blocks : {std::int16_t{0}, std::int16_t{1}, std::int16_t{10}}) {
      SCOPED_TRACE("file " + std::to_string(file) + ", " + std::to_string(blocks) + " blocks");
      const auto expected = readAll(reference::readFields, bytes, lists, blocks);
      const auto got = readAll(read_detail::readFields, bytes, lists, blocks);
      ASSERT_EQ(got, expected);
      ASSERT_EQ(heap.heap().blocksInUse(), 0u);
    }
  }
}

// Digits next to the bytes just below and above them and to the highest
// bytes, which a reader that tests several bytes at once must not take for
// digits, in fields of every kind.
TEST_F(FieldReaderDifferential, DigitsNextToOtherBytesReadAsTheReferenceReadsThem) {
  using namespace std::string_view_literals;
  std::mt19937 random(4004);
  for (int file = 0; file < 200; ++file) {
    const std::string bytes = randomFile(random, ",,,,\r\r\n\x1a./:\xfa\xfb\xff\x00\x7f\xb9 -"sv);
    const std::vector<std::string> lists = randomLists(random);
    for (const std::int16_t blocks : {std::int16_t{1}, std::int16_t{10}}) {
      SCOPED_TRACE("file " + std::to_string(file) + ", " + std::to_string(blocks) + " blocks");
      ASSERT_EQ(readAll(read_detail::readFields, bytes, lists, blocks),
                readAll(reference::readFields, bytes, lists, blocks));
      ASSERT_EQ(heap.heap().blocksInUse(), 0u);
    }
  }
}

// The table's own shape: records of fourteen fields, read a record a list.
TEST_F(FieldReaderDifferential, TableRecordsReadAsTheReferenceReadsThem) {
  std::mt19937 random(1988);
  std::string bytes;
  for (int record = 0; record < 2000; ++record) {
    bytes += (random() % 7 == 0 ? "\"PC-DOS\"" : "MS-DOS") + std::string(",") +
             std::to_string(random() % 10) + "." + std::to_string(random() % 100) + "," +
             std::to_string(random() % 100000) + ",03/17/87,12:00:00," +
             std::to_string(random() % 100000) + ",03/18/87,12:00:00," +
             std::to_string(random() % 100000) + ",03/17/87,12:00:00," +
             std::to_string(random() % 1000000) + ",IBMBIO.COM,IBMDOS.COM\r\n";
  }
  bytes += "END,99,0,,,0,,,0,,,0,,\r\n";
  const std::vector<std::string> lists(2002, "srlsslsslsslss");
  for (const std::int16_t blocks : {std::int16_t{0}, std::int16_t{1}, std::int16_t{10}}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    EXPECT_EQ(readAll(read_detail::readFields, bytes, lists, blocks),
              readAll(reference::readFields, bytes, lists, blocks));
  }
}

}  // namespace
}  // namespace kelmora::runtime
