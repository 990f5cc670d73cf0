// The signal-to-noise search of the codec tests (snr.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

namespace codec_test {

// Signal-to-noise ratio in dB of `got` against `want` (16-bit stereo frames,
// the first channel in the low half) at the best lag in 0..maxLag frames.
double SnrOf(const uint32_t* want, size_t wantSize, const uint32_t* got, size_t gotSize, size_t maxLag);

}  // namespace codec_test
