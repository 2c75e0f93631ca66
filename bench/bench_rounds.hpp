#pragma once

// The figures of a benchmark that measures both sides in alternated rounds: the median of the
// rounds and their spread (lowest and highest round), never the best round alone.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace talvik::bench {

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spread_of(std::vector<double> rounds) {
    if (rounds.empty()) return {};
    std::sort(rounds.begin(), rounds.end());
    const std::size_t middle = rounds.size() / 2;
    const double median =
        rounds.size() % 2 != 0 ? rounds[middle] : (rounds[middle - 1] + rounds[middle]) / 2;
    return Spread{median, rounds.front(), rounds.back()};
}

// "median 0.137 ms (0.131 to 0.152 ms, 21 rounds)"
inline std::string describe(const Spread& spread, std::size_t rounds, const char* unit,
                            int decimals = 3) {
    const std::string suffix = *unit != '\0' ? std::string(" ") + unit : std::string();
    char text[160];
    std::snprintf(text, sizeof text, "median %.*f%s (%.*f to %.*f%s, %zu rounds)", decimals,
                  spread.median, suffix.c_str(), decimals, spread.low, decimals, spread.high,
                  suffix.c_str(), rounds);
    return text;
}

}  // namespace talvik::bench
