/*
 * Quantiles come from a sorted by-value copy, so the caller's samples keep their order.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>

double Quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    // Four samples at q = 0.9 give position 2.7, 70% of the way from the third to the fourth.
    const double position = q * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return samples[below] + (samples[above] - samples[below]) * fraction;
}
