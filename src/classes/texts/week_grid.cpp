/*
 * Writes a week grid as a digit string and reads it back, both using position day * 24 + hour.
 */
#include "classes/texts/week_grid.h"

#include <algorithm>

QString WeekHourGridToStr(const TWeekHourGrid& iGrid, bool iValue)
{
    QString text;
    text.reserve(168);
    bool allEqual = true;
    for (const auto& day : iGrid) {
        for (const bool hour : day) {
            text += hour ? u'1' : u'0';
            allEqual = allEqual && hour == iValue;
        }
    }
    return allEqual ? QString() : text;
}

void StrToWeekHourGrid(const QString& iText, bool iDefault, TWeekHourGrid& oGrid)
{
    for (auto& day : oGrid)
        day.fill(iDefault);
    // The cap keeps i / 24 at 6 or less, inside the seven days; further characters are ignored.
    const qsizetype count = std::min<qsizetype>(iText.size(), 168);
    for (qsizetype i = 0; i < count; ++i)
        oGrid[size_t(i / 24)][size_t(i % 24)] = iText[i] == u'1';
}
