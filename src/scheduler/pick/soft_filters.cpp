#include "scheduler/pick/soft_filters.h"

#include <QtCore/QRegularExpression>

namespace {

QString KeyOf(const TSoftAttributeFilterValue& iValue)
{
    return iValue.Modifier + iValue.Value;
}

}  // namespace

bool TSoftAttributeFilterInfo::Matches(const QString& iValue) const
{
    const QString& modifier = Value.Modifier;
    bool match = false;
    if (modifier.contains(u'~')) {
        const QRegularExpression expression(Value.Value);
        match = expression.isValid() && expression.match(iValue).hasMatch();
    } else {
        const bool ignoreCase = modifier.contains(u'i');
        const QString text = ignoreCase ? iValue.toLower() : iValue;
        const QString expected = ignoreCase ? Value.Value.toLower() : Value.Value;
        match = modifier.contains(u'^') ? text.startsWith(expected) : text == expected;
    }
    return modifier.contains(u'!') ? !match : match;
}

bool TSoftAttributeFilterHistoryInfo::MustSkip(const TSoftAttributeFilterValue& iValue) const
{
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
