// Number and text conversion.
#include "runtime/number_conversion.h"

namespace kelmora::runtime {

TextValue intToText(std::int16_t) { return textNew(0); }
void formatReal(double, RealSink sink, void* context) { sink(" 0", -1, context); }
TextValue realToText(double) { return textNew(0); }
double textToReal(TextValue v) {
  textRelease(v);
  return 0;
}

}  // namespace kelmora::runtime
