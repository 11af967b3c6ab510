// SPDX-License-Identifier: GPL-3.0-or-later
// DOS services over the fake platform and over a host directory: the
// function call and its registers, the command tail, findFile with FoundFile
// kept across failed searches, and the date and time texts.
#include "runtime/dos_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_dos.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::runtime {
namespace {

using kelmora::testing::temporary;

using kelmora::testing::take;

class DosServicesTest : public kelmora::testing::RuntimeTest {
 protected:
  void SetUp() override { initRuntime(0); }
};

TEST_F(DosServicesTest, DateAndTimeTexts) {
  struct Case {
    std::uint16_t packed;
    const char* text;
  };
  const Case dates[] = {
      {0, "00/00/80"},
      {((1999 - 1980) << 9) | (12 << 5) | 31, "12/31/99"},
      {((2000 - 1980) << 9) | (1 << 5) | 1, "01/01/00"},
      {((2107 - 1980) << 9) | (7 << 5) | 4, "07/04/07"},
      // Intended: fields are shown as the bits hold them, without range checks.
      {(0 << 9) | (13 << 5) | 0, "13/00/80"},
      {0xFFFF, "15/31/07"},
  };
  const Case times[] = {
      {0, "00:00:00"},
      {(23 << 11) | (59 << 5) | 29, "23:59:58"},
      {(7 << 11) | (5 << 5) | 1, "07:05:02"},
      // Intended: an hour of 31, minutes of 63 and seconds of 62 show as such.
      {0xFFFF, "31:63:62"},
      {(24 << 11) | (60 << 5) | 30, "24:60:60"},
  };
  for (const Case& c : dates) EXPECT_EQ(take(dateText(c.packed)), c.text) << c.packed;
  for (const Case& c : times) EXPECT_EQ(take(timeText(c.packed)), c.text) << c.packed;
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

TEST_F(DosServicesTest, CommandTail) {
  struct Case {
    std::string tail;
    int zeroBehind;  // offset of a 0 byte put behind the counted tail, or -1
    const char* text;
  } cases[] = {
      {" A:", -1, "A:"},
      {"", -1, ""},
      {"   ", -1, ""},
      {"  c: ", -1, "c: "},
      {std::string(" A\0B", 4), -1, "A B"},
      // A 0 just behind the counted tail shortens it by one.
      {" AB", 3, "A"},
      {std::string(127, 'x'), -1, nullptr},
  };
  for (const Case& c : cases) {
    fake.setCommandTailBytes(c.tail);
    if (c.zeroBehind >= 0) {
      fake.setPspByte(0x81 + c.tail.size() - 1, 'B');
      fake.setPspByte(0x81 + c.tail.size(), 0);
    }
    const std::string expected = c.text ? c.text : c.tail;
    EXPECT_EQ(take(commandTail()), expected) << c.tail;
  }
  // A length byte beyond 127 reads no further than the tail's area.
  fake.setCommandTailBytes(std::string(127, 'y'));
  fake.setPspByte(0x80, 0xFF);
  EXPECT_EQ(take(commandTail()), std::string(127, 'y'));
}

TEST_F(DosServicesTest, DosCallKeepsTheRegisters) {
  fake.setVersion(0x1E03);
  EXPECT_EQ(dosCall(0x30, 0), 0x1E03);
  EXPECT_EQ(dosResultAX(), 0x1E03);
  EXPECT_EQ(dosResult().carry, 0);
  EXPECT_EQ(lowByte(dosResultAX()), 3);
  EXPECT_EQ(highByte(dosResultAX()), 30);
  EXPECT_EQ(dosCall(0x7730, 0), 0x1E03);  // only the low byte names the function
  EXPECT_EQ(dosCall(0x62, 0x55), 1);      // an unknown function: carry and error 1
  EXPECT_EQ(dosResult().carry, 1);
  EXPECT_EQ(dosResult().dx, 0x55);
  EXPECT_EQ(dosResultAX(), 1);
}

TEST_F(DosServicesTest, FindFileKeepsFoundFileAcrossFailedSearches) {
  fake.addEntry("C:", kelmora::testing::FakeEntry{"IBMBIO.COM", 0x27, 0x6000, 0x1063, 22100});
  fake.addEntry("", kelmora::testing::FakeEntry{"BIG.DAT", 0x20, 1, 2, 0x80000001u});
  EXPECT_EQ(foundDate(), 0);
  EXPECT_EQ(foundTime(), 0);

  EXPECT_EQ(take(findFile(temporary("c:\\ibmbio.com"), 0xFFFF)), "IBMBIO.COM");
  EXPECT_EQ(foundSize(), 22100);
  EXPECT_EQ(foundDate(), 0x1063);
  EXPECT_EQ(foundTime(), 0x6000);
  EXPECT_EQ(foundFile().attribute(), 0x27);
  const std::vector<std::string> found(fake.dosCalls().begin(), fake.dosCalls().end());
  EXPECT_EQ(found, (std::vector<std::string>{"2F", "1A", "4E c:\\ibmbio.com"}));
  EXPECT_EQ(fake.getTransferAddress(), foundFile().bytes.data());

  std::uint8_t other[128];
  fake.setTransferAddress(other);
  EXPECT_EQ(take(findFile(temporary("C:\\IBMDOS.COM"), 0xFFFF)), "");
  EXPECT_EQ(foundSize(), 22100);
  EXPECT_EQ(foundDate(), 0x1063);
  EXPECT_EQ(foundTime(), 0x6000);
  EXPECT_EQ(fake.getTransferAddress(), other);  // put back after a failed search

  // The hidden and system entry needs their bits in the mask.
  EXPECT_EQ(take(findFile(temporary("C:\\IBMBIO.COM"), 0)), "");
  EXPECT_EQ(take(findFile(temporary("\\BIG.DAT"), 0)), "BIG.DAT");
  EXPECT_EQ(foundSize(), -2147483647);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);  // every temporary path was released
}

TEST_F(DosServicesTest, EmptyPathMakesNoDosCall) {
  const std::size_t calls = fake.dosCalls().size();
  EXPECT_EQ(take(findFile(TextValue(), 0xFFFF)), "");
  EXPECT_EQ(take(findFile(temporary(""), 0xFFFF)), "");
  EXPECT_EQ(fake.dosCalls().size(), calls);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

TEST_F(DosServicesTest, FindFileOnAHostDirectory) {
  const kelmora::testing::TimeZone zone("UTC0");
  kelmora::testing::TempTree tree;
  tree.directory("root");
  tree.directory("outside");
  tree.file("outside/IBMDOS.COM", "outside");
  tree.file("root/ibmbio.com", std::string(22100, 'b'), 0444, 567086400);
  tree.file("root/COMMAND.COM", std::string(25307, 'c'), 0644, 567086401);
  tree.file("root/LONGNAMES.COM", "x");
  tree.symlink("../outside/IBMDOS.COM", "root/IBMDOS.COM");
  tree.symlink("../outside", "root/UP");
  platform::Settings settings;
  settings.drives[2] = tree.path("root");
  std::string error;
  const auto dos = platform::HostDos::create(settings, {}, error);
  ASSERT_NE(dos, nullptr) << error;
  const kelmora::testing::BoundPlatform bound(fake, *dos);

  struct Case {
    const char* path;
    const char* name;
    std::int32_t size;  // FoundFile's size after the search
  } cases[] = {
      {"C:\\IBMBIO.COM", "IBMBIO.COM", 22100},
      {"C:\\IBMDOS.COM", "", 22100},  // a link out of the drive is not followed
      {"C:\\command.com", "COMMAND.COM", 25307},
      {"C:\\UP\\IBMDOS.COM", "", 25307},
      {"C:\\..\\OUTSIDE\\IBMDOS.COM", "", 25307},
      {"C:\\LONGNAMES.COM", "", 25307},
      {"C:\\IBM*.*", "IBMBIO.COM", 22100},
      {"C:\\*.COM", "COMMAND.COM", 25307},
      {"C:\\?????.COM", "", 25307},
      {"X:\\COMMAND.COM", "", 25307},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(findFile(temporary(c.path), 0xFFFF)), c.name) << c.path;
    EXPECT_EQ(foundSize(), c.size) << c.path;
  }
  // 567086400 is 1987-12-21 12:00:00 UTC.
  EXPECT_EQ(take(findFile(temporary("C:\\IBMBIO.COM"), 0xFFFF)), "IBMBIO.COM");
  EXPECT_EQ(take(dateText(foundDate())), "12/21/87");
  EXPECT_EQ(take(timeText(foundTime())), "12:00:00");
  EXPECT_EQ(foundFile().attribute(), 0x21);
}

}  // namespace
}  // namespace kelmora::runtime
