// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard line input over the fake platform: prompts, the typed line, its
// limits, the end of input, and where the cursor stands afterwards.
#include "runtime/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/console.h"
#include "runtime/display_driver.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

using kelmora::testing::temporary;

// Runs inputLine and inputText against a fake platform: a test queues the typed line, makes the
// call, then compares the returned text, the screen rows and the cursor. Tests that look at heap
// blocks also check that prompts and replaced values are given back. SetUp sets the display mode
// on the fixture's platform, so a test that replaces the platform has to set it again.
class KeyboardTest : public kelmora::testing::RuntimeTest {
 protected:
  void SetUp() override { setDisplayMode(1); }
  std::string row(int r) const { return fake.shownRow(r); }
  void expectCursor(int r, int column) {
    EXPECT_EQ(fake.grid().cursor().row, r);
    EXPECT_EQ(fake.grid().cursor().column, column);
  }
};

TEST_F(KeyboardTest, InputLineCases) {
  constexpr TextConstant kPrompt("Name");
  const std::string long300(300, 'k');
  struct Case {
    const char* name;
    bool queue;  // false: the input has ended
    std::string typed;
    TextValue prompt;
    std::int16_t blank;
    int length;
    std::string row0, row1, row2, row3;
    int endRow;
  };
  // In the last case the prompt's 4 characters leave 76 columns on row 0; the other 175 of the 251
  // kept characters fill rows 1 and 2 and 15 columns of row 3, and the line feed ends on row 4.
  const Case cases[] = {
      {"Enter alone", true, "", kPrompt, 0, 0, "Name", "", "", "", 1},
      {"null prompt and blank", true, "", TextValue(), 1, 0, "?", "", "", "", 1},
      {"typed line", true, "hello", kPrompt, 0, 5, "Namehello", "", "", "", 1},
      {"blank after the prompt", true, "hi there", kPrompt, 1, 8, "Name hi there", "", "", "", 1},
      {"end of input is an empty line", false, "", kPrompt, 1, 0, "Name", "", "", "", 1},
      {"300 characters keep 251", true, long300, kPrompt, 0, 251, "Name" + std::string(76, 'k'),
       std::string(80, 'k'), std::string(80, 'k'), std::string(15, 'k'), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform gives each case an empty screen and no input left over from the case before.
    fake = kelmora::testing::FakePlatform();
    setDisplayMode(1);
    if (c.queue) fake.queueInput(c.typed);
    char buffer[kInputCapacity];
    // Filled with a non-zero byte so that a missing NUL would show up as trailing z's in the
    // comparison below.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(inputLine(c.prompt, buffer, c.blank), c.length);
    EXPECT_EQ(std::string(buffer), c.typed.substr(0, 251));
    EXPECT_EQ(row(0), c.row0);
    EXPECT_EQ(row(1), c.row1);
    EXPECT_EQ(row(2), c.row2);
    EXPECT_EQ(row(3), c.row3);
    expectCursor(c.endRow, 0);
  }
}

TEST_F(KeyboardTest, InputOnTheBottomRowScrollsOnce) {
  // "? yes" overwrites "top" on the last row, then the line feed moves it up to row 23; a second
  // scroll would leave it on row 22.
  setCursor(24, 0);
  writeChars("top", -1);
  setCursor(24, 0);
  fake.queueInput("yes");
  char buffer[kInputCapacity];
  EXPECT_EQ(inputLine(TextValue(), buffer, 1), 3);
  EXPECT_EQ(row(23), "? yes");
  EXPECT_EQ(row(24), "");
  expectCursor(24, 0);
}

TEST_F(KeyboardTest, InputTextStoresTheLineAndReleasesATemporaryPrompt) {
  const struct {
    bool queue;
    std::string typed;
  } cases[] = {{true, "typed words"}, {true, ""}, {false, ""}, {true, std::string(300, 'q')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue ? "typed \"" + c.typed.substr(0, 20) + "\"" : "end of input");
    fake = kelmora::testing::FakePlatform();
    setDisplayMode(1);
    if (c.queue) fake.queueInput(c.typed);
    {
      // The inner scope ends the variable's life before the final count, which must then be zero.
      TextVar variable;
      inputText(temporary("Go"), variable);
      EXPECT_EQ(variable.view(), c.typed.substr(0, 251));
      EXPECT_FALSE(variable.value().isTemporary());
      // The temporary prompt must be gone already, so the only block left is the variable's own,
      // or none when its value is null.
      EXPECT_EQ(heap.heap().blocksInUse(), variable.value().isNull() ? 0u : 1u);
      EXPECT_EQ(fake.rowText(0), ("Go " + c.typed + std::string(80, ' ')).substr(0, 80));
    }
    EXPECT_EQ(heap.heap().blocksInUse(), 0u);
  }
}

TEST_F(KeyboardTest, InputTextReplacesTheOldValue) {
  TextVar variable;
  // Both lines are queued up front; each inputText call takes one, in order.
  fake.queueInput("first");
  fake.queueInput("second");
  inputText(TextValue(), variable);
  inputText(TextValue(), variable);
  EXPECT_EQ(variable.view(), "second");
  EXPECT_EQ(heap.heap().blocksInUse(), 1u);
  EXPECT_EQ(row(0), "? first");
  EXPECT_EQ(row(1), "? second");
}

TEST_F(KeyboardTest, ThePauseShowsItsPromptABlankAndTheTypedCharactersOnOneRow) {
  constexpr TextConstant kPause("Press \x11\xC4\xC4\xD9 to continue.");
  // A hex escape runs on through every hex digit after it, so the length proves that each stayed
  // one character: 6 + 4 + 13 = 23.
  static_assert(sizeof("Press \x11\xC4\xC4\xD9 to continue.") - 1 == 23);
  setCursor(9, 0);
  fake.queueInput("ok");
  TextVar ignored;
  inputText(kPause, ignored);
  EXPECT_EQ(row(9), "Press \x11\xC4\xC4\xD9 to continue. ok");
  expectCursor(10, 0);
}

}  // namespace
}  // namespace kelmora::runtime
