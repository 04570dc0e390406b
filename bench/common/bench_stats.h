// Figures of the benchmarks: percentiles of samples and durations in microseconds.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <chrono>
#include <vector>

// The p-quantile (0..1) of the samples, nearest rank; 0 for no samples.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double Us(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}
