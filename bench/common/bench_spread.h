// The median and spread of a benchmark's samples (the ratios of paired
// rounds, times) and the ratio itself, header-only so that every benchmark
// can print them.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kelbench {

// The median of a set of samples, the quartiles around it (the middle half
// of the samples lies between them) and the lowest and highest value.
struct Spread {
  double median = 0, lowerQuartile = 0, upperQuartile = 0, low = 0, high = 0;
};

namespace spread {
// The value at fraction q of the sorted samples, between neighbours.
inline double Quantile(const std::vector<double>& sorted, double q) {
  const double at = q * double(sorted.size() - 1);
  const size_t below = size_t(at);
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + (at - double(below)) * (sorted[below + 1] - sorted[below]);
}
}  // namespace spread

inline Spread Summarise(std::vector<double> samples) {
  Spread s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.median = spread::Quantile(samples, 0.5);
  s.lowerQuartile = spread::Quantile(samples, 0.25);
  s.upperQuartile = spread::Quantile(samples, 0.75);
  s.low = samples.front();
  s.high = samples.back();
  return s;
}

// a / b, 0 when b is not above 0.
inline double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// "1.023 (middle half 0.990..1.051, all 0.981..1.102)"
inline std::string SpreadText(const Spread& s) {
  char b[96];
  std::snprintf(b, sizeof b, "%.3f (middle half %.3f..%.3f, all %.3f..%.3f)", s.median, s.lowerQuartile,
                s.upperQuartile, s.low, s.high);
  return b;
}

}  // namespace kelbench
