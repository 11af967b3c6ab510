// SPDX-License-Identifier: GPL-3.0-or-later
// screen_demo: a small program of the runtime for trying the screen on a real
// terminal: a box of line-drawing characters, reverse and blinking text, a
// bell, then a pause for a line of input.
#include <string>
#include <vector>

#include "platform/host/linux_host.h"
#include "runtime/console.h"
#include "runtime/display_driver.h"
#include "runtime/keyboard.h"
#include "runtime/runtime_platform.h"
#include "runtime/text_value.h"

namespace {

using namespace kelmora::runtime;

constexpr TextConstant kReverse(" reverse video ");
constexpr TextConstant kBlinking(" blinking text ");
constexpr TextConstant kPrompt("Press \x11\xC4\xC4\xD9 to continue.");

void runDemo() {
  setDisplayMode(1);
  clearScreen();
  printLine("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  printLine("\xBA  screen demo   \xBA");
  printLine("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
  printLine(
      "\xDA\xC4\xC2\xC4\xBF \x01 \x02 \x03 \x04 \x05 \x06 \x1B \x1A \x18 \x19 \xB0\xB1\xB2\xDB");
  printLine("\xC0\xC4\xC1\xC4\xD9 \xE0\xE1\xE2\xE3 \xF1 \xF8 \xFB \x7F \xAE\xAF");
  newLine();
  writeChars("Normal, then", -1);
  printReverse(kReverse);
  writeChars("and", -1);
  printBlinking(kBlinking);
  newLine();
  printList<"cicr.">("Numbers:", std::int16_t{-32768}, "and a real", 3.3);
  writeChars("A bell rings here.\a", -1);
  newLine();
  newLine();
  TextVar reply;
  inputText(kPrompt, reply);
  printList<"csc.">("You typed \"", reply, "\".");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmora;
  return platform::runOnLinuxHost(std::vector<std::string>(argv + 1, argv + argc),
                                  [](platform::LinuxHost& host) {
                                    bindPlatform({&host.screen(), &host.dos()});
                                    runDemo();
                                  },
                                  {});
}
