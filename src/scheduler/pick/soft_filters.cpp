/*
 * Tests attribute texts against the value a soft filter aims at, and counts how often in a row
 * each value was aimed at; MustSkip reads the count that Update keeps.
 */
#include "scheduler/pick/soft_filters.h"

#include <QtCore/QRegularExpression>

namespace {

QString KeyOf(const TSoftAttributeFilterValue& iValue) { return iValue.Modifier + iValue.Value; }

}  // namespace

void TSoftAttributeFilterInfo::Prepare()
{
    const QString& modifier = Value.Modifier;
    fExpressionMode = modifier.contains(u'~');
    fIgnoreCase = modifier.contains(u'i');
    fPrefix = modifier.contains(u'^');
    fInvert = modifier.contains(u'!');
    fExpected = fIgnoreCase ? Value.Value.toLower() : Value.Value;
    if (fExpressionMode)
        fExpression = QRegularExpression(Value.Value);
    fPrepared = true;
}

bool TSoftAttributeFilterInfo::Matches(const QString& iValue) const
{
    // This method is const, so an unprepared filter is prepared as a copy, and that work is
    // repeated on each call.
    if (!fPrepared) {
        TSoftAttributeFilterInfo prepared = *this;
        prepared.Prepare();
        return prepared.Matches(iValue);
    }
    bool match = false;
    if (fExpressionMode)
        match = fExpression.isValid() && fExpression.match(iValue).hasMatch();
    else if (fIgnoreCase)
        match = fPrefix ? iValue.toLower().startsWith(fExpected) : iValue.toLower() == fExpected;
    else
        match = fPrefix ? iValue.startsWith(fExpected) : iValue == fExpected;
    return match != fInvert;
}

bool TSoftAttributeFilterHistoryInfo::MustSkip(const TSoftAttributeFilterValue& iValue) const
{
    // With MaxCount 2, two Updates in a row with this key make it rest until an Update brings
    // another key; a MaxCount below 1 sets no limit.
    return KeyOf(iValue) == fLastValue && iValue.MaxCount >= 1 && fLastValueCount >= iValue.MaxCount;
}

void TSoftAttributeFilterHistoryInfo::Update(const TSoftAttributeFilterValue& iValue)
{
    const QString key = KeyOf(iValue);
    if (key != fLastValue) {
        fLastValue = key;
        fLastValueCount = 1;
    } else {
        ++fLastValueCount;
    }
}
