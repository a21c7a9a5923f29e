// Portable: no Windows headers. The median the timing drivers report.
#pragma once

#include <algorithm>
#include <vector>

// The middle value of `values`, or the mean of the two middle ones when their number is even:
// one slow round, as a loaded machine gives, moves it no more than one fast one.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
