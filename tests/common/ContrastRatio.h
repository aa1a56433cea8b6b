#pragma once
// WCAG's contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white): what the
// colour tables and the screens the tests grab are held to.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace quorvin::testing {

inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

}  // namespace quorvin::testing
