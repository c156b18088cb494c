#pragma once
// The countdown to an item's ramp points as players and the playlist grid show it, on plain
// values so that the GUI can compute it from a snapshot without touching the item.
#include "classes/texts/time_text.h"

#include <QtCore/QString>

#include <algorithm>
#include <array>

struct TCueCountdownPoints {
    double CueIn = 0;
    double DisplayEnd = 0;
    // The ramp points 1 to 3 in seconds from the start; 0 or less: not set.
    std::array<double, 3> Ramps {0, 0, 0};
};

// The time from iPosition to the ramp points ahead of it, each held within cue-in and display
// end, through FormatSeconds: the nearest one only, or all joined by iSeparator. With iShowZero a
// passed or unset point shows 0 (all three, or the nearest when none is ahead); without it such a
// point is left out and the text may be empty.
inline QString CueCountdownText(const TCueCountdownPoints& iPoints, double iPosition, const QString& iPattern,
                                const QString& iSeparator, bool iShowZero, bool iSuppressZeros, bool iOnlyNearest)
{
    const auto format = [&](double iSeconds) { return FormatSeconds(iPattern, iSuppressZeros, iSeconds); };
    const auto target = [&](double iPoint) { return std::max(std::min(iPoint, iPoints.DisplayEnd), iPoints.CueIn); };
    if (iOnlyNearest) {
        double nearest = 0;
        for (double point : iPoints.Ramps)
            if (point > 0 && point > iPosition && (nearest == 0 || point < nearest))
                nearest = point;
        if (nearest > 0)
            return format(target(nearest) - iPosition);
        return iShowZero ? format(0) : QString();
    }
    QString text;
    for (double point : iPoints.Ramps) {
        QString part;
        if (point > 0 && point > iPosition)
            part = format(target(point) - iPosition);
        else if (iShowZero)
            part = format(0);
        else
            continue;
        if (!text.isEmpty())
            text += iSeparator;
        text += part;
    }
    return text;
}
