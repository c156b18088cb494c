#pragma once
// A 7 × 24 grid of week hours ([day][hour], the day numbering is the caller's) and its text
// form: 168 digits, "1" for a marked hour, day after day.
#include <QtCore/QString>

#include <array>

using TWeekHourGrid = std::array<std::array<bool, 24>, 7>;

// The 168 digits; the empty text when every entry equals iValue.
QString WeekHourGridToStr(const TWeekHourGrid& iGrid, bool iValue);
// Every entry starts at iDefault; then character i (below 168) sets entry [i / 24][i % 24]:
// "1" marks it, any other character clears it. A short text fills only the first hours.
void StrToWeekHourGrid(const QString& iText, bool iDefault, TWeekHourGrid& oGrid);
