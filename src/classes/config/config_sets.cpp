/*
 * Turns a set into one on/off entry per element and back again, working on plain bits plus the
 * element type's description, so one compiled body serves every TSet<E>. The ordinal ties
 * everything together: it is the position in the name list, the bit in the value and the bit in
 * the filter. The two Rtti functions first resolve the element type, then run the same routines
 * with a filter of all declared elements and no prefix or postfix.
 */
#include "classes/config/config_sets.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const TEnumTypeInfo& CheckedElement(const TSetTypeInfo* iType)
{
    if (!iType)
        throw EEnumTypeError(u"Is not a set"_s);
    if (!iType->Element)
        throw EEnumTypeError(u"Is not an enumeration"_s);
    return *iType->Element;
}

// The entry name of each element, lowest ordinal first. Every ordinal the type declares takes
// part: sets wider than 32 elements keep their upper members too.
QStringList EntryNames(const TEnumTypeInfo& iElement, const QString& iPrefix, const QString& iPostfix)
{
    QStringList names;
    const int count = iElement.Count();
    names.reserve(count);
    for (int ordinal = 0; ordinal < count; ++ordinal)
        names.append(iPrefix + RttiEnumToKey(&iElement, ordinal) + iPostfix);
    return names;
}

}  // namespace

namespace config_sets_detail {

void ToValueLists(const TEnumTypeInfo& iElement, const TSetBits& iValue, const TSetBits& iFilter,
                  QStringList& oValuesOn, QStringList& oValuesOff, const QString& iPrefix, const QString& iPostfix)
{
    // Names are built for all elements, filtered or not, so that a list position is also the
    // ordinal.
    const QStringList names = EntryNames(iElement, iPrefix, iPostfix);
    oValuesOn.clear();
    oValuesOff.clear();
    for (int ordinal = 0; ordinal < int(names.size()); ++ordinal) {
        if (!iFilter.Contains(ordinal))
            continue;
        (iValue.Contains(ordinal) ? oValuesOn : oValuesOff).append(names[ordinal]);
    }
}

void ToConfigValues(const TEnumTypeInfo& iElement, IConfigValues* iConfig, const TSetBits& iValue,
                    const TSetBits& iFilter, const QString& iPrefix, const QString& iPostfix)
{
    const QStringList names = EntryNames(iElement, iPrefix, iPostfix);
    for (int ordinal = 0; ordinal < int(names.size()); ++ordinal)
        if (iFilter.Contains(ordinal))
            iConfig->WriteOnOff(names[ordinal], iValue.Contains(ordinal));
}

TSetBits FromConfigValues(const TEnumTypeInfo& iElement, IConfigValues* iConfig, const TSetBits& iDefault,
                          const TSetBits& iFilter, const QString& iPrefix, const QString& iPostfix)
{
    const QStringList names = EntryNames(iElement, iPrefix, iPostfix);
    // Starts empty and gains only filtered elements, so a default outside the filter is lost. With
    // filter {0, 2}, default {1, 2} and no stored entries the result is {2}.
    TSetBits result;
    for (int ordinal = 0; ordinal < int(names.size()); ++ordinal) {
        if (!iFilter.Contains(ordinal))
            continue;
        const bool fallback = iDefault.Contains(ordinal);
        // Without a section the default decides directly; the null test must stay ahead of the
        // call.
        if (iConfig ? iConfig->ReadOnOff(names[ordinal], fallback) : fallback)
            result.Include(ordinal);
    }
    return result;
}

}  // namespace config_sets_detail

void RttiSetToConfigValues(const TSetTypeInfo* iType, const TSetBits& iValue, IConfigValues* iConfig)
{
    const TEnumTypeInfo& element = CheckedElement(iType);
    config_sets_detail::ToConfigValues(element, iConfig, iValue, TSetBits::FirstN(element.Count()), QString(),
                                       QString());
}

TSetBits RttiSetFromConfigValues(const TSetTypeInfo* iType, IConfigValues* iConfig, const TSetBits& iDefault)
{
    // Throws for an unusable description before iConfig is looked at.
    const TEnumTypeInfo& element = CheckedElement(iType);
    return config_sets_detail::FromConfigValues(element, iConfig, iDefault, TSetBits::FirstN(element.Count()),
                                                QString(), QString());
}
