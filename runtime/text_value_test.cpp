// SPDX-License-Identifier: GPL-3.0-or-later
// Text values: block kinds and release rules, the errors that leave arguments
// alone, comparison, search, upper-casing, assignment and list joins.
#include "runtime/text_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

// Three characters a drive, 18 in all: "A:~" is at position 1, "C:~" at 7, "F:~" at 16. The search
// cases and the byte counts below depend on this layout.
constexpr TextConstant kDrives("A:~B:~C:~D:~E:~F:~");
constexpr TextConstant kCommand("\\COMMAND.COM");

// Starts each test with a fresh runtime and an armed handler in slot 0, so that an error raised by
// an operation reaches raised() as a HandlerTransfer.
class TextValues : public kelmora::testing::RuntimeTest {
 protected:
  TextValues() {
    initRuntime(0);
    armHandler(0, 1);
  }

  // Counts the blocks of the fixture's own heap. A test that opens a HeapScope must ask that
  // scope's heap instead.
  std::size_t live() { return heap.heap().blocksInUse(); }
};

using kelmora::testing::take;
using kelmora::testing::temporary;

// The two letters an operation raised through slot 0, or "none".
std::string raised(const std::function<void()>& call) {
  // A raise leaves the call as an exception, so whatever the call would have done after it is
  // skipped. An exception of another type passes through and fails the test.
  try {
    call();
  } catch (const HandlerTransfer& transfer) {
    return std::string{transfer.code.first(), transfer.code.second()};
  }
  return "none";
}

TEST_F(TextValues, NewBlockHasHeaderMarksAndTerminator) {
  // A length of 300 needs both header bytes, so swapped or lost high bits would show.
  TextValue v = textNew(300);
  EXPECT_EQ(v.block()[0], kTextTemporary | 0x01);  // 300 = 0x12C, high part first
  EXPECT_EQ(v.block()[1], 0x2C);
  EXPECT_EQ(v.block()[kTextHeaderBytes + 300], 0);
  EXPECT_TRUE(v.isTemporary());
  EXPECT_FALSE(v.isOwned());
  textRelease(v);
  EXPECT_EQ(live(), 0u);
  // The length 18 fits the second byte, so the first holds nothing but the marks and zero high
  // bits.
  EXPECT_EQ(kDrives.value().block()[0], 0);  // a constant has both marks clear
  EXPECT_EQ(kDrives.value().length(), 18);
}

// Which kinds of argument each consuming operation releases.
enum class Kind { Temporary, Variable, Constant, Null };

// Runs ten operations over all sixteen pairs of argument kinds. Two variables are alive
// throughout, so a count of two afterwards means each temporary was given back, and no variable's
// block went with them.
TEST_F(TextValues, ConsumingOperationsReleaseOnlyTemporaryArguments) {
  const struct {
    const char* name;
    std::function<void(TextValue, TextValue)> call;
  } operations[] = {
      {"textCompare", [](TextValue a, TextValue b) { textCompare(a, b); }},
      {"textLess", [](TextValue a, TextValue b) { textLess(a, b); }},
      {"textLessOrEqual", [](TextValue a, TextValue b) { textLessOrEqual(a, b); }},
      {"textGreater", [](TextValue a, TextValue b) { textGreater(a, b); }},
      {"textGreaterOrEqual", [](TextValue a, TextValue b) { textGreaterOrEqual(a, b); }},
      {"textEqual", [](TextValue a, TextValue b) { textEqual(a, b); }},
      {"textNotEqual", [](TextValue a, TextValue b) { textNotEqual(a, b); }},
      {"textSearch", [](TextValue a, TextValue b) { textSearch(a, b, 1); }},
      {"textConcat", [](TextValue a, TextValue b) { textRelease(textConcat(a, b)); }},
      {"textConcatList 15",
       [](TextValue a, TextValue b) {
         // Mask 15 is binary 1111: two Text codes, then End. The result is a temporary of its own
         // and is released here to keep it out of the count.
         textRelease(textConcatList({15}, {a, b}));
       }},
  };
  const Kind kinds[] = {Kind::Temporary, Kind::Variable, Kind::Constant, Kind::Null};
  for (const auto& operation : operations) {
    for (const Kind kindA : kinds) {
      for (const Kind kindB : kinds) {
        SCOPED_TRACE(::testing::Message()
                     << operation.name << " kinds " << int(kindA) << "," << int(kindB));
        // Made anew for each pair, so that damage done by one call cannot carry over; they release
        // their blocks at the end of the round.
        TextVar varA;
        TextVar varB;
        textAssign(varA, temporary("ab"));
        textAssign(varB, temporary("abc"));
        // A temporary is a new block the operation must consume. The variable and constant cases
        // hand over a bare reference to a block that belongs to someone else.
        const auto make = [](Kind kind, TextVar& var) -> TextValue {
          switch (kind) {
            case Kind::Temporary:
              return temporary("xy");
            case Kind::Variable:
              return var.value();
            case Kind::Constant:
              return kCommand.value();
            case Kind::Null:
              return TextValue();
          }
          // Satisfies the compiler for a value outside the enumerators; the switch returns for all
          // four kinds.
          return TextValue();
        };
        const TextValue a = make(kindA, varA);
        const TextValue b = make(kindB, varB);
        operation.call(a, b);
        EXPECT_EQ(live(), 2u) << "only the two variables' blocks remain";
        EXPECT_EQ(varA.view(), "ab");
        EXPECT_EQ(varB.view(), "abc");
      }
    }
  }
  // The constant's marks are in this byte, and its length of 12 leaves the high part zero, so a
  // mark set by mistake would make it nonzero.
  EXPECT_EQ(kCommand.value().block()[0], 0);
}

// Pins the order of release, which callers can observe through the addresses of later blocks.
TEST_F(TextValues, TwoTemporariesAreReleasedFirstThenSecond) {
  // The heap hands out the block released last first, so the next block of the
  // same size lands where the second argument was when it went last.
  const struct {
    const char* name;
    std::function<TextValue(TextValue, TextValue)> call;
  } operations[] = {
      {"textCompare",
       [](TextValue a, TextValue b) {
         textCompare(a, b);
         return TextValue();
       }},
      {"textSearch",
       [](TextValue a, TextValue b) {
         textSearch(a, b, 1);
         return TextValue();
       }},
      {"textConcat", [](TextValue a, TextValue b) { return textConcat(a, b); }},
      {"textConcatList",
       [](TextValue a, TextValue b) {
         return textConcatList({15}, {a, b});
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    // A heap of its own for each operation, so no block released earlier can be handed out in
    // place of the second argument's.
    HeapScope scope(4096);
    TextValue a = temporary("0123456789");
    // Taken between the two arguments and still in use when the next block is requested, so it
    // cannot be the one handed out.
    TextValue guard = temporary("0123456789");
    TextValue b = temporary("0123456789");
    std::uint8_t* const secondBlock = b.block();
    // The joins take their result before they release the arguments, so the result cannot be in
    // the second argument's block.
    TextValue result = operation.call(a, b);
    // Ten characters, as in the arguments, so that the request has the same block size.
    TextValue next = textNew(10);
    EXPECT_EQ(next.block(), secondBlock);
    textRelease(next);
    textRelease(result);
    textRelease(guard);
    EXPECT_EQ(scope.heap().blocksInUse(), 0u);
  }
}

// The lengths stand on both sides of the 16380 limit. Success must consume both arguments; a raise
// must leave both with their text and their temporary mark, still for the caller to release.
TEST_F(TextValues, ARaisingOperationReleasesNothing) {
  const struct {
    const char* pins;
    std::size_t lengthA;
    std::size_t lengthB;
    std::function<void(TextValue, TextValue)> call;
    const char* code;
  } cases[] = {
      {"textConcat of 16380 succeeds", 16000, 380,
       [](TextValue a, TextValue b) { textRelease(textConcat(a, b)); }, "none"},
      {"textConcat of 16381 raises SL", 16000, 381,
       [](TextValue a, TextValue b) { textConcat(a, b); }, "SL"},
      {"join of 16380 succeeds", 16000, 379,
       [](TextValue a, TextValue b) {
         // The mask is 11 + 48 = 59: Text, Char, Text. The total is 16000 + 1 + 379 = 16380,
         // exactly the limit.
         textRelease(textConcatList({11 | (3 << 4)}, {a, '.', b}));
       },
       "none"},
      {"join of 16381 raises SL", 16000, 380,
       [](TextValue a, TextValue b) {
         // One character more: 16000 + 1 + 380 = 16381.
         textConcatList({11 | (3 << 4)}, {a, '.', b});
       },
       "SL"},
      {"join raises SL in the measuring pass before a later temporary", 16380, 5,
       [](TextValue a, TextValue b) {
         // The first text alone fills the limit, so the total passes it at the character, before
         // the second text is measured.
         textConcatList({11 | (3 << 4)}, {a, '~', b});
       },
       "SL"},
      {"search start 0 raises MP", 1, 5, [](TextValue a, TextValue b) { textSearch(a, b, 0); },
       "MP"},
      {"search start -1 raises MP", 1, 5, [](TextValue a, TextValue b) { textSearch(a, b, -1); },
       "MP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pins);
    // Set up again for each case, so that a raise in one does not decide how the next one's error
    // is handled.
    initRuntime(0);
    armHandler(0, 1);
    TextValue a = temporary(std::string(c.lengthA, 'a'));
    TextValue b = temporary(std::string(c.lengthB, 'b'));
    EXPECT_EQ(raised([&] { c.call(a, b); }), c.code);
    // After a success the call has released the arguments and its result, so nothing is left.
    // After a raise the two arguments remain and the test must release them itself.
    if (std::string(c.code) == "none") {
      EXPECT_EQ(live(), 0u);
    } else {
      EXPECT_EQ(live(), 2u);
      EXPECT_EQ(a.view(), std::string(c.lengthA, 'a'));
      EXPECT_EQ(b.view(), std::string(c.lengthB, 'b'));
      EXPECT_TRUE(a.isTemporary());
      textRelease(a);
      textRelease(b);
    }
  }
  // The same limit on textNew alone: 16380 is allowed, 16381 is not.
  EXPECT_EQ(raised([] { textRelease(textNew(kTextMaxLength)); }), "none");
  EXPECT_EQ(raised([] { textNew(kTextMaxLength + 1); }), "SL");
  EXPECT_EQ(live(), 0u);
}

// Every operation that needs a new block must raise "OM" before it changes a variable or releases
// an argument.
TEST_F(TextValues, OutOfMemoryLeavesArgumentsAndVariablesAlone) {
  HeapScope tiny(200);
  // Both variables are declared after the heap scope, so they are destroyed before it and give
  // their blocks back to the small heap.
  TextVar var;
  textAssign(var, temporary(std::string(40, 'v')));
  TextValue a = temporary(std::string(40, 'a'));
  std::uint8_t* filler = tiny.heap().allocate(40);  // what remains cannot hold a copy
  ASSERT_NE(filler, nullptr);
  // Shows that the heap is not simply full: the errors below come from the size of the request.
  ASSERT_EQ(raised([] { textRelease(textNew(8)); }), "none") << "a small block still fits";
  // Joining two texts of 40 characters asks for 83 bytes with header and terminator.
  EXPECT_EQ(raised([&] { textConcat(a, var); }), "OM");
  EXPECT_EQ(raised([&] { textConcatList({15}, {var, a}); }), "OM");
  // The variable's block is owned, so upper-casing must copy it first, asking for 43 bytes. A
  // temporary would have been changed in place without an allocation.
  EXPECT_EQ(raised([&] { textUpper(var); }), "OM");
  EXPECT_EQ(raised([&] { textMakeTemporary(var); }), "OM");
  TextVar other;
  // The copy is tried before the target changes, so the target stays null.
  EXPECT_EQ(raised([&] { textAssign(other, var); }), "OM");
  EXPECT_TRUE(other.value().isNull());
  EXPECT_EQ(var.view(), std::string(40, 'v'));
  EXPECT_EQ(a.view(), std::string(40, 'a'));
  EXPECT_TRUE(a.isTemporary());
  textRelease(a);
  tiny.heap().release(filler);
}

// Each case gives the expected order once, and the results of all seven comparison functions are
// derived from it.
TEST_F(TextValues, ComparisonIsByLengthFirstThenUnsignedBytes) {
  const struct {
    std::string a;
    std::string b;
    int order;
    const char* pins;
  } cases[] = {
      {"ZZ", "AAA", -1, "shorter is less even with a higher first letter"},
      {"AAA", "ZZ", 1, "longer is greater"},
      {"abc", "abC", 1, "lower case is greater than its capital"},
      {"abC", "abc", -1, "capital is less"},
      {"12:00:00", "12:00:00", 0, "equal stamps"},
      {"\x80", "a", 1, "bytes compare unsigned"},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1, "NUL inside is an ordinary byte"},
      {"", "", 0, "both empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pins);
    // Each call gets new temporaries, because the call before has released its own.
    EXPECT_EQ(textCompare(temporary(c.a), temporary(c.b)), c.order);
    // Truth values as the operations return them, -1 or 0, so that OR of two gives the expected
    // value of the combined relation: for equal texts lt | eq is 0 | -1 = -1.
    const std::int16_t lt = c.order < 0 ? -1 : 0;
    const std::int16_t eq = c.order == 0 ? -1 : 0;
    const std::int16_t gt = c.order > 0 ? -1 : 0;
    EXPECT_EQ(textLess(temporary(c.a), temporary(c.b)), lt);
    EXPECT_EQ(textLessOrEqual(temporary(c.a), temporary(c.b)), lt | eq);
    EXPECT_EQ(textGreater(temporary(c.a), temporary(c.b)), gt);
    EXPECT_EQ(textGreaterOrEqual(temporary(c.a), temporary(c.b)), gt | eq);
    EXPECT_EQ(textEqual(temporary(c.a), temporary(c.b)), eq);
    EXPECT_EQ(textNotEqual(temporary(c.a), temporary(c.b)), lt | gt);
  }
  EXPECT_EQ(live(), 0u);
  // A null text and an empty block both have length zero, and no bytes are compared. The call also
  // releases the empty temporary.
  EXPECT_EQ(textNotEqual(TextValue(), textNew(0)), 0) << "null equals an empty temporary";
  EXPECT_EQ(textCompare(TextValue(), TextValue()), 0);
  EXPECT_EQ(textLength(TextValue()), 0);
  EXPECT_EQ(live(), 0u);
}

// Positions count from 1, and 0 means not found. The cases press on the room check: "F:~" from 17
// gives 18 - 17 + 2 - 3 = 0 and is not tried, while "~" from 18 gives 1 and is found there.
TEST_F(TextValues, SearchFindsTheFirstPositionAtOrAfterTheStart) {
  const struct {
    std::string pattern;
    std::int16_t start;
    std::int16_t found;
    const char* pins;
  } cases[] = {
      {"C:~", 1, 7, "the drive check accepts C:"},
      {"G:~", 1, 0, "an unknown drive is not found"},
      {"A:~", 1, 1, "found at the first position"},
      {"F:~", 16, 16, "found exactly at the start"},
      {"F:~", 17, 0, "pattern no longer fits after the start"},
      {"~", 1, 3, "one character at its first occurrence"},
      {"~", 4, 6, "one character at or after the start"},
      {"~", 18, 18, "last position"},
      {"~", 19, 0, "start beyond the text"},
      {"~", 32767, 0, "largest start"},
      {"", 1, 0, "an empty pattern is never found"},
      {"c:~", 1, 0, "case matters"},
      {"A:~B:~C:~D:~E:~F:~~", 1, 0, "pattern longer than the text"},
      {"A:~B:~C:~D:~E:~F:~", 1, 1, "pattern equal to the text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pins);
    // Only the pattern is a temporary here; the searched constant passes through every call
    // unreleased.
    EXPECT_EQ(textSearch(temporary(c.pattern), kDrives, c.start), c.found);
  }
  EXPECT_EQ(textSearch(temporary("A"), TextValue(), 1), 0) << "null text";
  EXPECT_EQ(textSearch(TextValue(), kDrives, 1), 0) << "null pattern";
  EXPECT_EQ(live(), 0u);
  // Held in a name so that it can still be released after the raise; the count of one shows the
  // search left it alone.
  TextValue pattern = temporary("A");
  EXPECT_EQ(raised([&] { textSearch(pattern, kDrives, 0); }), "MP");
  EXPECT_EQ(live(), 1u);
  textRelease(pattern);
}

TEST_F(TextValues, UpperChangesATemporaryInPlaceAndCopiesAnythingElse) {
  // The characters around the letters test the edges of the range: the backquote stands just
  // before 'a', the brace just after 'z', and the byte 0x84 is above ASCII. None of them may
  // change.
  TextValue v = temporary("a: \x84`az{@");
  std::uint8_t* const block = v.block();
  TextValue upper = textUpper(v);
  EXPECT_EQ(upper.block(), block) << "a temporary is changed in place";
  EXPECT_EQ(live(), 1u);
  // The text is read out and its block given back, as the count at the end of the test requires.
  EXPECT_EQ(take(upper), "A: \x84`AZ{@");

  TextVar var;
  textAssign(var, temporary("c:\\dos"));
  // The variable owns its block, so the upper-cased text must be in a new temporary.
  TextValue copied = textUpper(var);
  EXPECT_NE(copied.block(), var.value().block());
  EXPECT_TRUE(copied.isTemporary());
  EXPECT_EQ(var.view(), "c:\\dos") << "the variable's text is not changed";
  EXPECT_TRUE(var.value().isOwned());
  EXPECT_EQ(take(copied), "C:\\DOS");

  // There is no small letter to change, yet the constant is still copied: the choice depends on
  // the marks, not on the characters.
  EXPECT_EQ(take(textUpper(kCommand)), "\\COMMAND.COM");
  EXPECT_EQ(kCommand.value().block()[0], 0);
  EXPECT_TRUE(textUpper(TextValue()).isNull());
  EXPECT_EQ(live(), 1u);
}

TEST_F(TextValues, MakeTemporaryCopiesOnlyWhatIsNotAlreadyTemporary) {
  TextValue t = temporary("x");
  // Equality of text values means the same block, so this shows that no copy was made. One
  // release, below, is therefore enough for both.
  EXPECT_EQ(textMakeTemporary(t), t);
  EXPECT_TRUE(textMakeTemporary(TextValue()).isNull());
  TextValue fromConstant = textMakeTemporary(kCommand);
  EXPECT_NE(fromConstant.block(), kCommand.value().block());
  EXPECT_TRUE(fromConstant.isTemporary());
  EXPECT_FALSE(fromConstant.isOwned());
  EXPECT_EQ(take(fromConstant), "\\COMMAND.COM");
  textRelease(t);
  EXPECT_EQ(live(), 0u);
}

// Follows two variables through each kind of source. The block count after each step tells a move
// from a copy and shows a leak or an early release.
TEST_F(TextValues, AssignmentMovesTemporariesAndCopiesEverythingElse) {
  TextVar first;
  TextVar second;

  // A temporary is taken over without a copy.
  TextValue t = temporary("3.30");
  // The local reference still names the block after this, but the block now belongs to the
  // variable and must not be released through it.
  textAssign(first, t);
  EXPECT_EQ(first.value(), t);
  EXPECT_TRUE(first.value().isOwned());
  EXPECT_FALSE(first.value().isTemporary());
  EXPECT_EQ(live(), 1u);

  // The value the variable already holds changes nothing.
  textAssign(first, first.value());
  // The block is unchanged, not merely its text, so the assignment stopped before making a copy.
  EXPECT_EQ(first.value(), t);
  EXPECT_EQ(first.view(), "3.30");
  EXPECT_EQ(live(), 1u);

  // Another variable's block is copied; reassigning the first keeps the copy.
  textAssign(second, first);
  EXPECT_NE(second.value(), first.value());
  EXPECT_TRUE(second.value().isOwned());
  EXPECT_EQ(live(), 2u);
  // Releases the first variable's old block. If the two variables shared one block, the second
  // would now refer to released memory.
  textAssign(first, temporary("4"));
  EXPECT_EQ(second.view(), "3.30");
  EXPECT_EQ(first.view(), "4");
  EXPECT_EQ(live(), 2u) << "the first variable's old block went";

  // A constant is copied into an owned block and itself left alone.
  textAssign(first, kCommand);
  // If the constant's own block were kept here, a later in-place change of the variable would
  // write into the constant.
  EXPECT_NE(first.value(), kCommand.value());
  EXPECT_TRUE(first.value().isOwned());
  EXPECT_EQ(first.view(), "\\COMMAND.COM");
  EXPECT_EQ(kCommand.value().block()[0], 0);
  EXPECT_EQ(live(), 2u);

  // Null releases the old block; null onto null does nothing.
  textAssign(first, TextValue());
  EXPECT_TRUE(first.value().isNull());
  textAssign(first, TextValue());
  EXPECT_EQ(live(), 1u);

  // textRelease leaves an owned block, textReleaseAny gives it back.
  textRelease(second.value());
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(textPeekLength(second.value()), 4);
  // textLength consumes its argument, but an owned block is passed over, so the variable still has
  // its text afterwards.
  EXPECT_EQ(textLength(second.value()), 4);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(textLength(temporary("abc")), 3);
  EXPECT_EQ(live(), 1u) << "textLength releases a temporary";
  {
    // Destroyed at the closing brace, which must bring the count from two back to one.
    TextVar scoped;
    textAssign(scoped, temporary("gone"));
    EXPECT_EQ(live(), 2u);
  }
  EXPECT_EQ(live(), 1u) << "a variable releases its block when it goes";
}

// The masks are written as numbers to pin their decoding: 11 is 3 + 2 * 4, Text then Char; 29 is 1
// + 3 * 4 + 1 * 16, Plain, Text, Plain. In the last case 3 | (3 << 4) is Text, End, Text, and
// reading stops at the End, so a single operand matches.
TEST_F(TextValues, TheCheckersMasksJoinTheirOperandsInOrder) {
  TextVar os;
  textAssign(os, temporary("MS-DOS"));
  const struct {
    const char* pins;
    // Each join is a function so that its temporaries are made when its case runs. Made with the
    // table, they would all be in the block count of the first case.
    std::function<TextValue()> join;
    std::string text;
  } cases[] = {
      {"11: drive argument and a tilde",
       [] {
         return textConcatList({11}, {temporary("C:"), '~'});
       },
       "C:~"},
      {"11 over null and a tilde",
       [] {
         // A null text has length zero and no block to release, so the character stands alone in
         // the result.
         return textConcatList({11}, {TextValue(), '~'});
       },
       "~"},
      {"59: major, point, minor",
       [] {
         return textConcatList({59}, {temporary("3"), '.', temporary("30")});
       },
       "3.30"},
      {"59: drive, backslash, system file",
       [&] {
         // The variable is joined as a Text like the temporary beside it, but it is not released
         // and serves the later cases too.
         return textConcatList({59}, {temporary("A:"), '\\', os});
       },
       "A:\\MS-DOS"},
      {"29: plain, version, plain",
       [] {
         return textConcatList({29}, {"Version ", temporary("3.3"), " found"});
       },
       "Version 3.3 found"},
      {"493: plain, name, blank, version, plain",
       [&] {
         return textConcatList({493}, {"(", os, ' ', temporary("3.3"), ")"});
       },
       "(MS-DOS 3.3)"},
      {"7902: blank, file, plain, name, blank, version, plain",
       [&] {
         return textConcatList({7902},
                               {' ', temporary("IO.SYS"), " of ", os, ' ', temporary("3.3"), "!"});
       },
       " IO.SYS of MS-DOS 3.3!"},
      {"a null plain string adds nothing",
       [] {
         // The cast makes the null a plain string, the kind that the first code of 29 asks for.
         return textConcatList({29}, {static_cast<const char*>(nullptr), temporary("x"), "y"});
       },
       "xy"},
      {"all operands empty gives an empty temporary",
       [] {
         // The total is zero, yet textNew still takes a block, so the result is an empty temporary
         // and not null.
         return textConcatList({15}, {TextValue(), textNew(0)});
       },
       ""},
      {"a character place contributes its low byte",
       [] {
         // Mask 10 is two Char codes. The place 0x1241 gives its low byte 0x41, 'A'; the NUL
         // counts as a character, so the expected text needs its length of 2 spelled out.
         return textConcatList({10}, {ConcatOperand::place(0x1241), '\0'});
       },
       std::string("A\0", 2)},
      {"codes after the first End are not read",
       [] { return textConcatList({3 | (3 << 4)}, {temporary("only")}); }, "only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pins);
    TextValue result = c.join();
    ASSERT_FALSE(result.isNull());
    EXPECT_TRUE(result.isTemporary());
    EXPECT_EQ(live(), 2u) << "the result and the variable only";
    EXPECT_EQ(take(result), c.text);
    EXPECT_EQ(os.view(), "MS-DOS");
  }
}

TEST_F(TextValues, EightOrMoreOperandsNeedASecondMaskWord) {
  // Seven codes fit one word whose top code is End.
  EXPECT_EQ(take(textConcatList({0x2AAA}, {'1', '2', '3', '4', '5', '6', '7'})), "1234567");
  // Eight codes fill the first word, so its top code is not End and a second
  // word (here all End) follows.
  EXPECT_EQ(take(textConcatList({0xAAAA, 0}, {'1', '2', '3', '4', '5', '6', '7', '8'})),
            "12345678");
  // 0xEAAA holds seven Char codes and Text on top, which calls for a second word; that word, 1, is
  // Plain and then End. Nine operands are read across the two words.
  EXPECT_EQ(take(textConcatList({0xEAAA, 0x0001},
                                {'1', '2', '3', '4', '5', '6', '7', temporary("8"), "9"})),
            "123456789");
  EXPECT_EQ(live(), 0u);
}

TEST_F(TextValues, AConstantIsNeverReleasedOrChanged) {
  // Takes all 21 bytes, header, 18 characters and terminator, so that a change to the marks,
  // length or text would show in the comparison at the end.
  const std::string before(reinterpret_cast<const char*>(kDrives.value().block()), 2 + 18 + 1);
  textRelease(kDrives);
  textReleaseAny(kDrives);
  textLength(kDrives);
  // The same constant may stand in both places, because neither use releases it.
  textCompare(kDrives, kDrives);
  textSearch(kDrives, kDrives, 1);
  textRelease(textConcat(kDrives, kDrives));
  textRelease(textConcatList({15}, {kDrives, kDrives}));
  textRelease(textUpper(kDrives));
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kDrives.value().block()), 21), before);
}

// textAssignCopy is textAssign of a new temporary holding the chars; the
// variable's own block takes the text in place only where an allocation of
// its size could not fail, so that no "OM" is lost.
TEST_F(TextValues, AssignCopyIsAssignmentOfANewTemporary) {
  // A case with sameBlock set must find its text written into the block the variable already had;
  // the others must end with another block, with null, or with an error that changes nothing.
  struct Case {
    const char* name;
    std::string before;  // "" for a null variable
    std::string chars;
    bool fillHeap;  // no room for another block
    bool sameBlock;
    const char* raised;
  } cases[] = {
      {"into a null variable", "", "03/17/87", false, false, "none"},
      {"the same block size, one waiting", "12:00:00", "12:00:01", false, true, "none"},
      {"a larger block size", "short", std::string(30, 'l'), false, false, "none"},
      {"a smaller block size", std::string(30, 'l'), "short", false, false, "none"},
      {"the empty text", "IBMBIO.COM", "", false, false, "none"},
      {"no room and none waiting", "12:00:00", "12:00:01", true, false, "OM"},
      {"too long", "x", std::string(16381, 'y'), false, false, "SL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapScope scope(8 * 1024);
    {
      // Declared in an inner scope so that the variable gives its block back before the heap is
      // counted at the end.
      TextVar var;
      if (!c.before.empty()) textAssign(var, temporary(c.before));
      // At most 20 characters, taken and released at once, so that the in-place path can find a
      // waiting block where the sizes agree.
      textRelease(temporary(c.chars.substr(0, 20)));  // leaves a block of a short text waiting
      std::vector<std::uint8_t*> filler;
      // One-byte requests until the heap refuses also use up the waiting block. The variable's own
      // block would still fit the text, but an allocation would now fail, so the assignment must
      // raise "OM" and not succeed in place.
      while (c.fillHeap) {
        std::uint8_t* block = scope.heap().allocate(1);
        if (block == nullptr) break;
        filler.push_back(block);
      }
      const TextValue held = var.value();
      const std::size_t blocks = scope.heap().blocksInUse();
      EXPECT_EQ(raised([&] { textAssignCopy(var, c.chars.data(), c.chars.size()); }), c.raised)
          << c.name;
      const bool assigned = std::string(c.raised) == "none";
      EXPECT_EQ(var.view(), assigned ? c.chars : c.before) << c.name;
      // The block must stay the same in two cases: when the text was written in place, and when
      // the call raised and left the variable as it was.
      EXPECT_EQ(var.value() == held, c.sameBlock || !assigned) << c.name;
      EXPECT_TRUE(var.value().isNull() || var.value().isOwned()) << c.name;
      if (assigned) {
        // The number of blocks given up by the assignment. A null variable that takes a text gives
        // 0 - 1, which wraps around in size_t; the subtraction below wraps back and expects one
        // block more.
        const std::size_t change = (c.before.empty() ? 0 : 1) - (c.chars.empty() ? 0 : 1);
        EXPECT_EQ(scope.heap().blocksInUse(), blocks - change) << c.name;
      }
      for (std::uint8_t* block : filler) scope.heap().release(block);
    }
    EXPECT_EQ(scope.heap().blocksInUse(), 0u) << c.name;
  }
}

// Scopes nest like a stack: the newest heap is the current one, and leaving a scope makes the one
// before it current again. Addresses are compared, so an equal but different heap would not pass.
TEST(HeapScopeTest, RestoresThePreviousHeap) {
  Heap& outer = runtimeHeap();
  {
    HeapScope first(1024);
    EXPECT_EQ(&runtimeHeap(), &first.heap());
    {
      HeapScope second(1024);
      EXPECT_EQ(&runtimeHeap(), &second.heap());
    }
    EXPECT_EQ(&runtimeHeap(), &first.heap());
  }
  EXPECT_EQ(&runtimeHeap(), &outer);
}

}  // namespace
}  // namespace kelmora::runtime
