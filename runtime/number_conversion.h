// Integers and reals as text and back: the version text, the real number
// layout of print lists and messages, and the decimal reading of texts.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::runtime {

// Receives a finished layout: a NUL-terminated text and a count, -1 meaning
// up to the NUL.
using RealSink = void (*)(const char* text, int count, void* context);

TextValue intToText(std::int16_t n);
// Lays x out (sign position, at most 12 significant digits, fixed or exponent
// notation) and hands it to the sink in one call with count -1.
void formatReal(double x, RealSink sink, void* context);
TextValue realToText(double x);
double textToReal(TextValue v);

}  // namespace kelmora::runtime
