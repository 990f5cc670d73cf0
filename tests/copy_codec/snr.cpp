// The signal-to-noise search of the codec tests. It sums over every lag up
// to a codec's delay, millions of products for one file, so this file is
// built with the optimiser and without the sanitizer (see CMakeLists.txt):
// it is the tests' own arithmetic on audio that the threads under test have
// finished with. It includes no header with inline code, so that no copy of
// a shared inline function comes from here. Every product and partial sum is
// an integer well below 2^53: the sums are exact in any build.
#include "tests/copy_codec/snr.h"

#include <cmath>

namespace codec_test {

namespace {

double Channel(uint32_t frame, int ch) { return ch ? double(int16_t(frame >> 16)) : double(int16_t(frame & 0xFFFF)); }

}  // namespace

double SnrOf(const uint32_t* want, size_t wantSize, const uint32_t* got, size_t gotSize, size_t maxLag) {
  double best = -100.0;
  const size_t skip = 4096;  // the start of a stream may still settle
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    if (wantSize < skip * 2 || gotSize < lag + skip * 2) break;
    const size_t n = (wantSize < gotSize - lag ? wantSize : gotSize - lag) - skip;
    if (n <= skip) break;
    // The best gain first: a mono mix may come out at another level.
    double ab = 0, bb = 0, aa = 0;
    for (size_t i = skip; i < n; i += 7) {
      for (int ch = 0; ch < 2; ++ch) {
        double a = Channel(want[i], ch);
        double b = Channel(got[i + lag], ch);
        ab += a * b;
        bb += b * b;
        aa += a * a;
      }
    }
    const double g = bb > 0 ? ab / bb : 0.0;
    const double noise = aa - 2 * g * ab + g * g * bb;
    double snr = noise <= 0 ? 200.0 : 10.0 * std::log10(aa / noise);
    if (snr > best) best = snr;
  }
  return best;
}

}  // namespace codec_test
