#pragma once
// Sets of enumeration values in configuration: one on/off entry per element rather than one
// set text, so an element without a stored entry takes its default and a new element added to
// a type later reads its default from old files.
//
// The entry of an element is named prefix + key + postfix (the key is the element's value name
// without the type's prefix), its value "on" for a member and "off" otherwise. A filter names
// the elements an operation touches; elements outside it are neither written nor read, and
// never part of a result.
//
// TEnumSetConfig<S> works on a configuration values section (IConfigValues) or on a
// configuration store. The store is any object offering
//   void WriteOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iValue)
//   Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection)
// (a missing section gives an empty section or null). Writing to a store is one store call per
// element and so not atomic; reading takes one copy of the section and sees it as it was at
// one moment.
//
// Nothing here keeps state or takes a lock of its own: any thread.
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace config_sets_detail {
// Entry names of the filtered elements in ascending ordinal order, split by membership.
void ToValueLists(const TEnumTypeInfo& iElement, const TSetBits& iValue, const TSetBits& iFilter,
                  QStringList& oValuesOn, QStringList& oValuesOff, const QString& iPrefix,
                  const QString& iPostfix);
void ToConfigValues(const TEnumTypeInfo& iElement, IConfigValues* iConfig, const TSetBits& iValue,
                    const TSetBits& iFilter, const QString& iPrefix, const QString& iPostfix);
// An absent iConfig reads as an empty section.
TSetBits FromConfigValues(const TEnumTypeInfo& iElement, IConfigValues* iConfig, const TSetBits& iDefault,
                          const TSetBits& iFilter, const QString& iPrefix, const QString& iPostfix);
}  // namespace config_sets_detail

template <class S>
class TEnumSetConfig {
    static_assert(IsEnumSet<S>, "Is not a set");
};

template <class E>
class TEnumSetConfig<TSet<E>> {
public:
    using SetType = TSet<E>;

    TEnumSetConfig() = delete;

    // Empties both lists first, then appends each filtered element's entry name to oValuesOn
    // when it is a member of iValue, else to oValuesOff.
    static void ToValueListsFiltered(const SetType& iValue, const SetType& iFilter, QStringList& oValuesOn,
                                     QStringList& oValuesOff, const QString& iPrefix, const QString& iPostfix)
    {
        config_sets_detail::ToValueLists(Element(), iValue.Bits(), iFilter.Bits(), oValuesOn, oValuesOff, iPrefix,
                                         iPostfix);
    }

    // All "on" entries first, then all "off" entries, each in ascending ordinal order.
    template <class TStore>
    static void ToConfigFiltered(TStore* iConfig, const QString& iCategory, const QString& iSection,
                                 const SetType& iValue, const SetType& iFilter, const QString& iPrefix,
                                 const QString& iPostfix)
    {
        QStringList valuesOn;
        QStringList valuesOff;
        ToValueListsFiltered(iValue, iFilter, valuesOn, valuesOff, iPrefix, iPostfix);
        for (const QString& name : valuesOn)
            iConfig->WriteOnOff(iCategory, iSection, name, true);
        for (const QString& name : valuesOff)
            iConfig->WriteOnOff(iCategory, iSection, name, false);
    }
    template <class TStore>
    static void ToConfig(TStore* iConfig, const QString& iCategory, const QString& iSection, const SetType& iValue,
                         const QString& iPrefix, const QString& iPostfix)
    {
        ToConfigFiltered(iConfig, iCategory, iSection, iValue, SetType::All(), iPrefix, iPostfix);
    }

    template <class TStore>
    static SetType FromConfigFiltered(TStore* iConfig, const QString& iCategory, const QString& iSection,
                                      const SetType& iDefault, const SetType& iFilter, const QString& iPrefix,
                                      const QString& iPostfix)
    {
        const Ref<IConfigValues> section = iConfig->ReadSectionValues(iCategory, iSection);
        return FromConfigValuesFiltered(section.get(), iDefault, iFilter, iPrefix, iPostfix);
    }
    template <class TStore>
    static SetType FromConfig(TStore* iConfig, const QString& iCategory, const QString& iSection,
                              const SetType& iDefault, const QString& iPrefix, const QString& iPostfix)
    {
        return FromConfigFiltered(iConfig, iCategory, iSection, iDefault, SetType::All(), iPrefix, iPostfix);
    }

    // One entry per filtered element in ascending ordinal order, "on" and "off" interleaved.
    static void ToConfigValuesFiltered(IConfigValues* iConfig, const SetType& iValue, const SetType& iFilter,
                                       const QString& iPrefix, const QString& iPostfix)
    {
        config_sets_detail::ToConfigValues(Element(), iConfig, iValue.Bits(), iFilter.Bits(), iPrefix, iPostfix);
    }
    static void ToConfigValues(IConfigValues* iConfig, const SetType& iValue, const QString& iPrefix,
                               const QString& iPostfix)
    {
        ToConfigValuesFiltered(iConfig, iValue, SetType::All(), iPrefix, iPostfix);
    }

    // Each filtered element is a member when its entry reads "on" (or "true"), its membership
    // in iDefault when the entry is absent.
    static SetType FromConfigValuesFiltered(IConfigValues* iConfig, const SetType& iDefault, const SetType& iFilter,
                                            const QString& iPrefix, const QString& iPostfix)
    {
        return SetType::FromBits(config_sets_detail::FromConfigValues(Element(), iConfig, iDefault.Bits(),
                                                                      iFilter.Bits(), iPrefix, iPostfix));
    }
    static SetType FromConfigValues(IConfigValues* iConfig, const SetType& iDefault, const QString& iPrefix,
                                    const QString& iPostfix)
    {
        return FromConfigValuesFiltered(iConfig, iDefault, SetType::All(), iPrefix, iPostfix);
    }

private:
    static const TEnumTypeInfo& Element() noexcept { return EnumTypeInfo<E>(); }
};

// The same for a set type known only from its description, as persistent set fields are: the
// entry name is the bare key (no prefix, postfix or filter). EEnumTypeError "Is not a set" for
// a null set description and "Is not an enumeration" for one without element type, before any
// entry is touched.
void RttiSetToConfigValues(const TSetTypeInfo* iType, const TSetBits& iValue, IConfigValues* iConfig);
TSetBits RttiSetFromConfigValues(const TSetTypeInfo* iType, IConfigValues* iConfig, const TSetBits& iDefault);
