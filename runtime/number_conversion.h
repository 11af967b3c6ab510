// SPDX-License-Identifier: GPL-3.0-or-later
// Integers and reals as text and back: the version text, the real number
// layout of print lists and messages, and the decimal reading of texts.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::runtime {

// Receives a finished layout: a NUL-terminated text and a count, -1 meaning
// up to the NUL.
using RealSink = void (*)(const char* text, int count, void* context);

// The digits of n, "-" first when negative; no blank, no fill. A temporary.
TextValue intToText(std::int16_t n);
// Lays x out (sign position "-" or a blank, at most 12 significant digits,
// fixed or exponent notation, "E", exponent sign "-" or a blank, two exponent
// digits) and hands it to the sink in one call with count -1. Exponents of 100
// and more are written with all three digits; infinities lay out as the sign
// position and INF, NaNs as a blank and NAN.
void formatReal(double x, RealSink sink, void* context);
// formatReal's layout without its blanks, as a temporary.
TextValue realToText(double x);
// The leading decimal number of v (after white space; no hexadecimal, no
// spelled-out infinity or NaN), 0 when there is none. Beyond the double range
// gives the largest finite double with the sign; an underflow gives 0. Raises
// nothing; releases v when it is a temporary.
double textToReal(TextValue v);

}  // namespace kelmora::runtime
