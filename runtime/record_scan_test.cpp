// SPDX-License-Identifier: GPL-3.0-or-later
// The record scans over the fake platform: a scan for keys stores only the
// key of the records it passes over and the whole record it stops on, and a
// record view gives every value of a record with nothing on the text heap
// while the record is plain.
#include "runtime/record_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/display_driver.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

constexpr TextConstant kDataName("T.DAT");

class RecordScanTest : public kelmora::testing::RuntimeTest {
 protected:
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
  }
  void TearDown() override { resetFileTable(); }

  void open(const std::string& bytes, std::int16_t bufferBlocks = 10) {
    fake.addFile("T.DAT", bytes);
    openFile(kDataName, 0, 1, bufferBlocks, 0);
    armHandler(0, 100);
    armHandler(1, 1);
  }
  // The code raised by the read, or "" when it raised nothing.
  template <typename Read>
  static std::string raisedBy(Read read) {
    try {
      read();
    } catch (const HandlerTransfer& transfer) {
      return std::string{transfer.code.first(), transfer.code.second()} + " way " +
             std::to_string(transfer.slot);
    }
    return "";
  }
};

struct Record {
  TextVar name;
  double version = -1;
  std::int32_t size = -1;
  TextVar file;

  void scanFor(double wanted) {
    fileInputListWhereKey<"srls", 1>(1, {wanted, 99}, name, version, size, file);
  }
  std::string shown() const {
    return std::string(name.view()) + "|" + std::to_string(version) + "|" + std::to_string(size) +
           "|" + std::string(file.view());
  }
};

TEST_F(RecordScanTest, RecordsPassedOverStoreTheirKeyAloneAndTheWantedOneWhole) {
  open("A,1,10,x\r\nB,2,20,y\r\nC,3,30,z\r\nD,3,40,w\r\nEND,99,0,\r\n");
  Record record;
  const std::size_t heapBlocks = heap.heap().blocksInUse();
  std::vector<std::string> seen;
  for (int read = 0; read < 3; ++read) {
    record.scanFor(3);
    seen.push_back(record.shown());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"|1.000000|-1|", "|2.000000|-1|", "C|3.000000|30|z"}));
  // The end marker is a wanted key too; the record before it is passed over.
  record.scanFor(7);
  EXPECT_EQ(record.shown(), "C|3.000000|30|z");
  record.scanFor(7);
  EXPECT_EQ(record.shown(), "END|99.000000|0|");
  textAssign(record.name, TextValue());
  textAssign(record.file, TextValue());
  EXPECT_EQ(heap.heap().blocksInUse(), heapBlocks);
}

TEST_F(RecordScanTest, RecordsOfEveryKindAreReadAsTheFieldReaderReadsThem) {
  struct Case {
    const char* name;
    std::string bytes;
    double wanted;
    std::string shown;
    std::string raised;
  };
  const std::string huge(kTextMaxLength + 1, 'X');
  const Case cases[] = {
      {"a quoted name with a comma", "\"PC, DOS\",3,25,x\r\n", 3, "PC, DOS|3.000000|25|x", ""},
      {"blanks in the numbers", "A, 3 . 5 ,1 2,x\r\n", 3.5, "A|3.500000|12|x", ""},
      {"a record over two lines", "A,3\r\n25,x\r\n", 3, "A|3.000000|25|x", ""},
      {"a key in quotes reads as 0", "A,\"3\",25,x\r\n", 3, "|0.000000|-1|", ""},
      {"LF alone runs a number into the next line", "A,3,25\nB,x\r\n", 3, "A|3.000000|25|x", ""},
      {"a quoted name with a comma, the key's end the 64th byte",
       "\"" + std::string(30, 'A') + "," + std::string(30, 'B') + "\",3,25,x\r\nB,4,9,y\r\n", 7,
       "|3.000000|-1|", ""},
      {"an overlong text passed over", "A,1,25," + huge + "\r\n", 3, "", "SL way 0"},
      {"the end of the file in a record passed over", "A,1,25,x", 3, "", "EF way 1"},
      {"1Ah after the CR of a record passed over", "A,1,25,x\r\x1a\n", 3, "", "EF way 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bytes);
    Record record;
    const std::string raised = raisedBy([&] { record.scanFor(c.wanted); });
    EXPECT_EQ(raised, c.raised);
    if (raised.empty()) {
      EXPECT_EQ(record.shown(), c.shown);
    }
    closeFile(1);
  }
}

TEST_F(RecordScanTest, ViewOfAPlainRecordPutsNothingOnTheHeap) {
  open("MS-DOS,3.30,25307,03/17/87,12:00:00\r\nPC-DOS,4,-1,,x\r\n");
  RecordView<"srlss"> view;
  const std::size_t heapBlocks = heap.heap().blocksInUse();
  view.read(1);
  EXPECT_EQ(heap.heap().blocksInUse(), heapBlocks);
  EXPECT_EQ(view.value<0>(), "MS-DOS");
  EXPECT_EQ(view.value<1>(), 3.3);
  EXPECT_EQ(view.value<2>(), 25307);
  EXPECT_EQ(view.value<3>(), "03/17/87");
  EXPECT_EQ(view.value<4>(), "12:00:00");
  view.read(1);
  EXPECT_EQ(view.value<0>(), "PC-DOS");
  EXPECT_EQ(view.value<1>(), 4.0);
  EXPECT_EQ(view.value<2>(), -1);
  EXPECT_EQ(view.value<3>(), "");
  EXPECT_EQ(view.value<4>(), "x");
  EXPECT_EQ(raisedBy([&] { view.read(1); }), "EF way 1");
}

// Through a buffer of 128 bytes the records lie across refills; the quoted
// names and the texts across a refill go through the field reader, and what
// it held for a record is let go at the next read.
TEST_F(RecordScanTest, ViewOfRecordsAcrossRefillsAndUnusualFields) {
  std::string bytes;
  for (int record = 0; record < 20; ++record) {
    bytes += (record % 3 == 0 ? "\"IBM PC-DOS\"" : "MS-DOS") + std::string(",3.30,") +
             std::to_string(25000 + record) + ",03/17/87,IBMBIO.COM\r\n";
  }
  open(bytes, 1);
  const std::size_t heapBlocks = heap.heap().blocksInUse();
  {
    RecordView<"srlss"> view;
    for (int record = 0; record < 20; ++record) {
      SCOPED_TRACE(record);
      view.read(1);
      EXPECT_EQ(view.value<0>(), record % 3 == 0 ? "IBM PC-DOS" : "MS-DOS");
      EXPECT_EQ(view.value<1>(), 3.3);
      EXPECT_EQ(view.value<2>(), 25000 + record);
      EXPECT_EQ(view.value<3>(), "03/17/87");
      EXPECT_EQ(view.value<4>(), "IBMBIO.COM");
      EXPECT_LE(heap.heap().blocksInUse(), heapBlocks + 3) << "texts of this record alone";
    }
  }
  EXPECT_EQ(heap.heap().blocksInUse(), heapBlocks);
}

}  // namespace
}  // namespace kelmora::runtime
