// SPDX-License-Identifier: GPL-3.0-or-later
// The field reader and the record scans against the reading rules stated
// plainly, a byte at a time: on random files over the bytes the rules turn
// on, and on tables with unusual records among common ones, read through
// buffers of every size, each gives the same values and the same raises at
// the same places as the rules, reads the file as far, and leaves nothing on
// the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/display_driver.h"
#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/file_stream.h"
#include "runtime/heap.h"
#include "runtime/record_scan.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

// ---- the rules, a byte at a time ----------------------------------------

namespace rules {

// End of file or 1Ah raises "EF" through the file's slot, a 1Ah put back.
std::uint8_t nextByte() {
  const InputFile input = currentInputFile();
  const int byte = input.stream->readByte();
  if (byte < 0 || byte == 0x1A) {
    input.stream->putBack(0x1A);
    raiseFileError(input.fileNumber, "EF");
  }
  return static_cast<std::uint8_t>(byte);
}

// A CR ends a field and the byte after it is dropped.
bool endsField(std::uint8_t byte) {
  if (byte == '\r') nextByte();
  return byte == ',' || byte == '\r';
}

// Blanks and LFs dropped, at most 100 characters kept.
std::string numberField() {
  std::string kept;
  for (std::uint8_t byte = nextByte(); !endsField(byte); byte = nextByte()) {
    if (byte != ' ' && byte != '\n' && kept.size() < 100) kept += static_cast<char>(byte);
  }
  return kept;
}

std::size_t skipWhiteSpace(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  return at;
}

std::size_t digitsFrom(const std::string& text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// The decimal form only (sign, digits with one point, exponent), converted
// by strtod; no digits give 0.
double realOf(const std::string& kept) {
  std::size_t at = skipWhiteSpace(kept);
  const std::size_t start = at;
  if (at < kept.size() && (kept[at] == '+' || kept[at] == '-')) ++at;
  std::size_t end = digitsFrom(kept, at);
  bool digits = end > at;
  if (end < kept.size() && kept[end] == '.') {
    const std::size_t fraction = digitsFrom(kept, end + 1);
    digits = digits || fraction > end + 1;
    end = fraction;
  }
  if (!digits) return 0;
  if (end < kept.size() && (kept[end] == 'e' || kept[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < kept.size() && (kept[exponent] == '+' || kept[exponent] == '-')) ++exponent;
    if (digitsFrom(kept, exponent) > exponent) end = digitsFrom(kept, exponent);
  }
  return std::strtod(kept.substr(start, end - start).c_str(), nullptr);
}

// Sign and decimal digits, wrapping modulo 2^32.
std::int32_t longOf(const std::string& kept) {
  std::size_t at = skipWhiteSpace(kept);
  const bool negative = at < kept.size() && kept[at] == '-';
  if (at < kept.size() && (kept[at] == '+' || kept[at] == '-')) ++at;
  std::uint32_t value = 0;
  for (; at < digitsFrom(kept, at); ++at)
    value = value * 10 + static_cast<unsigned>(kept[at] - '0');
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

void append(std::string& value, std::uint8_t byte) {
  if (value.size() == kTextMaxLength) raiseError("SL");
  value += static_cast<char>(byte);
}

// LFs before the first character skipped; a quote opens a quoted value that
// runs to the next quote or CR, after which everything up to and including
// a comma or CR is dropped; else everything up to a comma or CR.
std::string textField() {
  std::uint8_t byte = nextByte();
  while (byte == '\n') byte = nextByte();
  std::string value;
  if (byte != '"') {
    for (; !endsField(byte); byte = nextByte()) append(value, byte);
    return value;
  }
  for (byte = nextByte(); byte != '"'; byte = nextByte()) {
    if (byte == '\r') {
      nextByte();
      return value;
    }
    append(value, byte);
  }
  while (!endsField(nextByte())) {
  }
  return value;
}

// One field as the comparison shows it: [text], or the number (a real's bits).
std::string field(char code) {
  if (code == 's') return "[" + textField() + "]";
  const std::string kept = numberField();
  if (code == 'l') return std::to_string(longOf(kept));
  if (code == 'i') return std::to_string(static_cast<std::int16_t>(longOf(kept) & 0xFFFF));
  const double real = realOf(kept);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &real, sizeof bits);
  return std::to_string(bits);
}

}  // namespace rules

// ---- what a read gave -------------------------------------------------------

std::string shown(const TextVar& text) { return "[" + std::string(text.view()) + "]"; }
std::string shown(std::string_view text) { return "[" + std::string(text) + "]"; }
std::string shown(double real) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &real, sizeof bits);
  return std::to_string(bits);
}
std::string shown(std::int32_t value) { return std::to_string(value); }
std::string shown(std::int16_t value) { return std::to_string(value); }

std::string raised(const HandlerTransfer& transfer) {
  return std::string{transfer.code.first(), transfer.code.second()} + " way " +
         std::to_string(transfer.slot);
}

// A target of every kind for each field of a list, kept from list to list
// (records passed over by a scan keep them), with values no read gives first.
struct Targets {
  TextVar texts[16];
  double reals[16] = {-1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5,
                      -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5};
  std::int32_t longs[16] = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
  std::int16_t shorts[16] = {-3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3};

  template <char Code>
  auto& of(std::size_t index) {
    if constexpr (Code == 's') return texts[index];
    if constexpr (Code == 'r') return reals[index];
    if constexpr (Code == 'l') return longs[index];
    if constexpr (Code == 'i') return shorts[index];
  }
  void* pointer(char code, std::size_t index) {
    if (code == 's') return &texts[index];
    if (code == 'r') return &reals[index];
    if (code == 'l') return &longs[index];
    return &shorts[index];
  }
  std::vector<std::string> shownAll(std::string_view codes) const {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == 's') values.push_back(shown(texts[i]));
      if (codes[i] == 'r') values.push_back(shown(reals[i]));
      if (codes[i] == 'l') values.push_back(shown(longs[i]));
      if (codes[i] == 'i') values.push_back(shown(shorts[i]));
    }
    return values;
  }
};

// The values of fresh targets, for the fields no read has stored.
std::vector<std::string> freshValues(std::string_view codes) { return Targets{}.shownAll(codes); }

// One list read from the current input: its values, led by the raise if any.
using ListReader = std::function<std::vector<std::string>()>;

bool isRaise(const std::vector<std::string>& got) {
  return !got.empty() && got.front().find(" way ") != std::string::npos;
}

// A list read by the rules, every field in order into fresh targets, as
// fileInputList reads it.
std::vector<std::string> rulesList(const std::string& codes) {
  std::vector<std::string> values = freshValues(codes);
  try {
    for (std::size_t i = 0; i < codes.size(); ++i) values[i] = rules::field(codes[i]);
  } catch (const HandlerTransfer& transfer) {
    values.insert(values.begin(), raised(transfer));
  }
  return values;
}

// The same list read by the field reader.
std::vector<std::string> readerList(const std::string& codes) {
  Targets targets;
  std::vector<void*> pointers;
  for (std::size_t i = 0; i < codes.size(); ++i) pointers.push_back(targets.pointer(codes[i], i));
  std::vector<std::string> prefix;
  try {
    read_detail::readFields(codes.c_str(), pointers.data());
  } catch (const HandlerTransfer& transfer) {
    prefix.push_back(raised(transfer));
  }
  std::vector<std::string> values = targets.shownAll(codes);
  values.insert(values.begin(), prefix.begin(), prefix.end());
  return values;
}

// What a scan for keys must give by the rules: a record whose key is wanted
// whole, of any other its key alone, into values kept from record to record;
// a raise alone, whatever was stored before it.
std::vector<std::string> rulesScan(const std::string& codes, std::size_t keyIndex,
                                   const std::vector<double>& keys,
                                   std::vector<std::string>& kept) {
  const std::vector<std::string> record = rulesList(codes);
  if (isRaise(record)) return {record.front()};
  const bool wanted = std::any_of(keys.begin(), keys.end(),
                                  [&](double key) { return shown(key) == record[keyIndex]; });
  if (wanted) {
    kept = record;
  } else {
    kept[keyIndex] = record[keyIndex];
  }
  return kept;
}

// What a record view must give by the rules: every value, or the raise alone.
std::vector<std::string> rulesView(const std::string& codes) {
  std::vector<std::string> record = rulesList(codes);
  if (isRaise(record)) record.resize(1);
  return record;
}

// A scan of the list kind for two keys (or one, given twice) into targets
// kept from record to record.
template <ReadCodes Codes, std::size_t KeyIndex>
ListReader scanReader(std::vector<double> keys) {
  auto targets = std::make_shared<Targets>();
  return [targets, keys] {
    const auto read = [&]<std::size_t... I>(std::index_sequence<I...>) {
      fileInputListWhereKey<Codes, KeyIndex>(1, {keys.front(), keys.back()},
                                             targets->of<Codes.targetCode(I)>(I)...);
    };
    try {
      read(std::make_index_sequence<Codes.targetCount()>{});
    } catch (const HandlerTransfer& transfer) {
      return std::vector<std::string>{raised(transfer)};
    }
    return targets->shownAll(std::string_view(Codes.codes, Codes.targetCount()));
  };
}

template <ReadCodes Codes>
ListReader viewReader() {
  auto view = std::make_shared<RecordView<Codes>>();
  return [view] {
    try {
      view->read(1);
    } catch (const HandlerTransfer& transfer) {
      return std::vector<std::string>{raised(transfer)};
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::vector<std::string>{shown(view->template value<I>())...};
    }
    (std::make_index_sequence<Codes.targetCount()>{});
  };
}

// ---- the files --------------------------------------------------------------

constexpr std::string_view kRuleBytes = ",,,,\r\r\n\n\"\" \x1a.-+eE\t";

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
      bytes += std::string(60 + random() % 700, static_cast<char>('a' + random() % 26));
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

constexpr const char* kTableVersions[] = {"3.30", "3.3", "4.0", "4", "5.00", "9.99", "2.11"};

// A table of common records, now and then an unusual one: a quoted or long
// name, a blank in the version, a trailing comma, a line end or a byte of
// the rules anywhere in it, LF alone, CR alone or a comma as its end; with
// long texts also a text at (or one past) the length limit, or CR and 1Ah
// as its end, which end most reads there.
std::string randomTable(std::mt19937& random, std::size_t records, bool longTexts) {
  std::string bytes;
  for (std::size_t record = 0; record < records; ++record) {
    std::string name = random() % 9 == 0 ? "\"PC-DOS\"" : "MS-DOS";
    if (random() % 40 == 0) name = std::string(40 + random() % 40, 'N');
    std::string version = kTableVersions[random() % std::size(kTableVersions)];
    if (random() % 30 == 0) version.insert(random() % version.size(), " ");
    std::string line = name + "," + version + "," + std::to_string(random() % 100000) +
                       ",03/17/87,12:00:00," + std::to_string(random() % 100000) +
                       ",03/18/87,12:00:00," + std::to_string(random() % 100000) +
                       ",03/17/87,12:00:00," + std::to_string(random() % 1000000) +
                       ",IBMBIO.COM,IBMDOS.COM";
    const auto odd = random() % 50;
    const std::size_t place = random() % line.size();
    if (odd == 0) line += ",";
    if (odd == 1) line.insert(place, 1, kRuleBytes[random() % kRuleBytes.size()]);
    if (odd == 2) line.insert(place, "\r\n");
    if (odd == 3 && longTexts) line.insert(place, std::string(kTextMaxLength + random() % 2, 'L'));
    static constexpr const char* kEnds[] = {"\n", "\r", ",", "\r\x1a\n"};
    const bool ends = odd >= 4 && odd < (longTexts ? 8 : 7);
    bytes += line + (ends ? kEnds[odd - 4] : "\r\n");
  }
  bytes += "END,99,0,,,0,,,0,,,0,,";
  if (random() % 5 != 0) bytes += "\r\n";
  return bytes;
}

// ---- the comparisons ------------------------------------------------------

// Every buffer the program can have, from none (a byte a read) to 10 blocks,
// and one larger than any file here.
constexpr std::int16_t kBufferBlocks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 256};

// A reader that stops at the first raise, as the check and identification
// do, or one that goes on after it.
enum class AfterRaise { Stop, GoOn };

class FieldReaderDifferential : public kelmora::testing::RuntimeTest {
 protected:
  FieldReaderDifferential() : RuntimeTest(Heap::kProgramCapacity) {}
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
  }
  void TearDown() override { resetFileTable(); }

  // The lists read from the file, then how many times DOS was asked to read.
  std::vector<std::vector<std::string>> readAll(const std::string& bytes, std::int16_t blocks,
                                                std::size_t lists, const ListReader& reader,
                                                AfterRaise afterRaise) {
    fake.addFile("T.DAT", bytes);
    openFile(TextConstant("T.DAT"), 0, 1, blocks, 0);
    armHandler(0, 100);
    armHandler(1, 1);
    const std::size_t readsBefore = fake.readCounts().size();
    selectInputFile(1);
    std::vector<std::vector<std::string>> got;
    for (std::size_t list = 0; list < lists; ++list) {
      got.push_back(reader());
      if (afterRaise == AfterRaise::Stop && isRaise(got.back())) break;
    }
    got.push_back({std::to_string(fake.readCounts().size() - readsBefore) + " reads"});
    closeFile(1);
    return got;
  }

  // Through every buffer, the reader gives what the rules give, and reads no
  // further in the file; what it held is released with it.
  void expectAsRules(const std::string& bytes, std::size_t lists,
                     const std::function<ListReader()>& byRules,
                     const std::function<ListReader()>& makeReader, AfterRaise afterRaise) {
    for (const std::int16_t blocks : kBufferBlocks) {
      SCOPED_TRACE(std::to_string(blocks) + " blocks");
      const auto expected = readAll(bytes, blocks, lists, byRules(), afterRaise);
      const std::size_t heapBlocks = heap.heap().blocksInUse();
      ASSERT_EQ(readAll(bytes, blocks, lists, makeReader(), afterRaise), expected);
      ASSERT_EQ(heap.heap().blocksInUse(), heapBlocks);
    }
  }

  void expectListsAsRules(const std::string& bytes, const std::vector<std::string>& lists) {
    const auto inTurn = [&lists](auto read) {
      return [&lists, read]() -> ListReader {
        auto next = std::make_shared<std::size_t>(0);
        return [&lists, read, next] { return read(lists[(*next)++ % lists.size()]); };
      };
    };
    expectAsRules(bytes, lists.size(), inTurn(rulesList), inTurn(readerList), AfterRaise::GoOn);
  }

  template <ReadCodes Codes, std::size_t KeyIndex>
  void expectScanAsRules(const std::string& bytes, std::size_t records,
                         const std::vector<double>& keys) {
    const std::string codes(Codes.codes, Codes.targetCount());
    SCOPED_TRACE("scan " + codes + " for " + shown(keys.front()) + " and " + shown(keys.back()));
    const auto byRules = [&]() -> ListReader {
      auto kept = std::make_shared<std::vector<std::string>>(freshValues(codes));
      return [codes, keys, kept] { return rulesScan(codes, KeyIndex, keys, *kept); };
    };
    expectAsRules(
        bytes, records, byRules, [&] { return scanReader<Codes, KeyIndex>(keys); },
        AfterRaise::Stop);
  }

  template <ReadCodes Codes>
  void expectViewAsRules(const std::string& bytes, std::size_t records) {
    const std::string codes(Codes.codes, Codes.targetCount());
    SCOPED_TRACE("view " + codes);
    const auto byRules = [&]() -> ListReader { return [codes] { return rulesView(codes); }; };
    expectAsRules(bytes, records, byRules, viewReader<Codes>, AfterRaise::Stop);
  }

  // The values the rules give the field at keyIndex of each list of codes.
  std::vector<double> keysOf(const std::string& bytes, const std::string& codes,
                             std::size_t keyIndex, std::size_t records) {
    std::vector<double> keys;
    const ListReader byRules = [&] { return rulesList(codes); };
    for (const auto& record : readAll(bytes, 10, records, byRules, AfterRaise::Stop)) {
      if (record.size() != codes.size() || isRaise(record)) continue;
      double key = 0;
      const std::uint64_t bits = std::stoull(record[keyIndex]);
      std::memcpy(&key, &bits, sizeof key);
      keys.push_back(key);
    }
    if (keys.empty()) keys.push_back(0);
    return keys;
  }
};

TEST_F(FieldReaderDifferential, RandomFilesReadByListsAsTheRulesReadThem) {
  std::mt19937 random(20240615);
  for (int file = 0; file < 300; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    const std::string bytes = randomFile(random);
    expectListsAsRules(bytes, randomLists(random));
  }
}

// Digits next to the bytes just below and above them and to the highest
// bytes, which a reader that tests several bytes at once must not take for
// digits, and control bytes that are no field ends.
TEST_F(FieldReaderDifferential, DigitsNextToOtherBytesReadAsTheRulesReadThem) {
  using namespace std::string_view_literals;
  std::mt19937 random(4004);
  for (int file = 0; file < 150; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    const std::string bytes =
        randomFile(random, ",,,,\r\r\n\x1a./:\xfa\xfb\xff\x00\x7f\xb9 -\x1f\x0b"sv);
    expectListsAsRules(bytes, randomLists(random));
  }
}

// Random files scanned and viewed as records of three list kinds, the keys
// taken from the records so that some are wanted (and 0, which letters give).
TEST_F(FieldReaderDifferential, RandomFilesScannedAndViewedAsTheRulesReadThem) {
  std::mt19937 random(1234);
  for (int file = 0; file < 150; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    const std::string bytes = randomFile(random);
    const auto pick = [&random](const std::vector<double>& keys) {
      return std::vector<double>{keys[random() % keys.size()], random() % 2 ? 0.0 : 99.0};
    };
    expectScanAsRules<"srlsslsslsslss", 1>(bytes, 200,
                                           pick(keysOf(bytes, "srlsslsslsslss", 1, 200)));
    expectScanAsRules<"rs", 0>(bytes, 400, pick(keysOf(bytes, "rs", 0, 400)));
    expectScanAsRules<"slir", 3>(bytes, 300, pick(keysOf(bytes, "slir", 3, 300)));
    expectViewAsRules<"srlsslsslsslss">(bytes, 200);
    expectViewAsRules<"sirl">(bytes, 300);
  }
}

// The table's shape: common records of fourteen fields with unusual ones
// among them, scanned for each version the table holds (and one it does
// not), viewed, and read a record a list.
TEST_F(FieldReaderDifferential, TablesReadAsTheRulesReadThem) {
  std::mt19937 random(1988);
  for (int table = 0; table < 12; ++table) {
    SCOPED_TRACE("table " + std::to_string(table));
    const std::string bytes = randomTable(random, 150, table % 4 == 3);
    for (const double version : {3.3, 4.0, 5.0, 9.99, 2.11, 6.0}) {
      expectScanAsRules<"srlsslsslsslss", 1>(bytes, 160, {version, 99});
    }
    expectViewAsRules<"srlsslsslsslss">(bytes, 160);
    expectListsAsRules(bytes, std::vector<std::string>(160, "srlsslsslsslss"));
  }
}

}  // namespace
}  // namespace kelmora::runtime
