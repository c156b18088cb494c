#pragma once
// Keys, captions and set texts of enumeration and set types.
//
// TEnum<T> (T an enumeration) and TEnumSet<S> (S a set type, TSet<E>) hold no data; their
// operations are class-level and read the type information of T, or of the set's element type,
// afresh on every call. They keep no state and take no lock: any thread. Keys and set texts are
// stored in files and sent to peers; captions are shown and pass through the user-interface
// translation (gettext, text domain "sendalon").
//
// Caption lists come back as QStringList; the thread-safe string list takes them with
// AddStringArray.
#include "classes/enums/enum_rtti.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

// One custom caption per ordinal; an empty entry, or an ordinal at or beyond the end, means
// none. Custom captions are shown as they stand, untranslated.
using TCustomEnumCaptions = QStringList;

// The user-interface translation. Set the folder and language at start-up, before other
// threads run; translating is safe from any thread afterwards.
//
// Catalogues are looked up as <folder>/<language>/LC_MESSAGES/sendalon.mo.
void SetTranslationFolder(const QString& iFolder);
// A gettext language list such as "de" or "de_CH:de"; empty: the process locale decides.
void SetTranslationLanguage(const QString& iLanguage);
// The translation of a UTF-8 English text in the program's catalogue; the text itself when the
// catalogue has none. The empty text stays empty.
QString TranslateText(std::string_view iText);
// Fills the "%s" places of a (translated) message format with iValues in order. The values are
// not scanned again, so a "%s" inside a file name or message stays as it is; places without a
// value stay "%s", values without a place are dropped.
QString FormatPercentS(const QString& iFormat, const QStringList& iValues);

template <class T>
class TEnum {
    static_assert(std::is_enum_v<T>, "Is not an enumeration");
    static_assert(EnumValueCount<T> > 0, "no type information: declare the type in enum_types.decl");

public:
    TEnum() = delete;

    static const TEnumTypeInfo& Info() noexcept { return EnumTypeInfo<T>(); }
    static QString GetPrefix() { return RttiEnumGetPrefix(&Info()); }

    // lcError of TLogCategory (prefix "lc") gives "Error".
    static QString ToKey(T iValue) { return RttiEnumToKey(&Info(), ToOrd(iValue)); }
    static QString ToCaption(T iValue, const TCustomEnumCaptions& iCustomCaptions = {})
    {
        return RttiEnumToCaption(&Info(), ToOrd(iValue), iCustomCaptions);
    }
    // False for an empty or unknown key, and then oValue is left alone. Look-up puts the
    // prefix in front of iKey, so a whole value name given as key is not found.
    static bool TryFromKey(const QString& iKey, T& oValue, bool iCaseSensitive)
    {
        int ordinal = 0;
        if (!RttiEnumTryFromKey(&Info(), iKey, iCaseSensitive, ordinal))
            return false;
        oValue = FromOrd(ordinal);
        return true;
    }
    static T FromKey(const QString& iKey, T iDefault, bool iCaseSensitive)
    {
        T value = iDefault;
        TryFromKey(iKey, value, iCaseSensitive);
        return value;
    }

    static constexpr int ToOrd(T iValue) noexcept { return int(iValue); }
    // No range check: callers pass declared ordinals only.
    static constexpr T FromOrd(int iOrdinal) noexcept { return static_cast<T>(iOrdinal); }
    static constexpr T Min(T iValue1, T iValue2) noexcept
    {
        return FromOrd(ToOrd(iValue1) < ToOrd(iValue2) ? ToOrd(iValue1) : ToOrd(iValue2));
    }
    static constexpr T Max(T iValue1, T iValue2) noexcept
    {
        return FromOrd(ToOrd(iValue1) > ToOrd(iValue2) ? ToOrd(iValue1) : ToOrd(iValue2));
    }

    // The keys of all values; item k is the key of ordinal k.
    static QStringList KeysToStringList() { return RttiEnumKeys(&Info()); }
};

namespace enum_conv_detail {
// What the set operations do without regard to the set type.
QString SetToString(const TEnumTypeInfo& iElement, const TSetBits& iValue);
TSetBits SetFromString(const TEnumTypeInfo& iElement, const QString& iString, const TSetBits& iDefault,
                       bool iCaseSensitive);
void CaptionsToStringsFiltered(const TEnumTypeInfo& iElement, QStringList& ioStrings, const TSetBits& iFilter,
                               const TCustomEnumCaptions& iCustomCaptions);
TCustomEnumCaptions ReadCustomCaptions(const TEnumTypeInfo& iElement,
                                       const std::function<QString(const QString& iKey)>& iReadValue);
}  // namespace enum_conv_detail

template <class S>
class TEnumSet {
    static_assert(IsEnumSet<S>, "Is not a set");
};

template <class E>
class TEnumSet<TSet<E>> {
public:
    using SetType = TSet<E>;

    TEnumSet() = delete;

    static const TEnumTypeInfo& ElementInfo() noexcept { return EnumTypeInfo<E>(); }
    static TSetTypeInfo Info() noexcept { return {ElementInfo().SetName, &ElementInfo()}; }
    // The prefix of the element type.
    static QString GetPrefix() { return RttiEnumGetPrefix(&ElementInfo()); }

    static constexpr SetType AllValues() noexcept { return SetType::All(); }

    // The 32-bit integer-set form, bit n for ordinal n. Only set types of at most 32 elements
    // have one.
    static constexpr std::uint32_t ToIntegerSet(const SetType& iValue) noexcept
    {
        static_assert(SetType::Count <= 32, "the integer-set form holds 32 elements");
        return iValue.Bits().ToInteger();
    }
    // Bits of ordinals the element type does not declare are dropped.
    static constexpr SetType FromIntegerSet(std::uint32_t iValue) noexcept
    {
        static_assert(SetType::Count <= 32, "the integer-set form holds 32 elements");
        return SetType::FromBits(TSetBits::FromInteger(iValue));
    }

    // "-" for the empty set, "All" for the full set, else the member keys in ordinal order
    // joined by "," (never a blank; "All," when the only member's key is "All").
    static QString ToString(const SetType& iValue)
    {
        return enum_conv_detail::SetToString(ElementInfo(), iValue.Bits());
    }
    // iDefault for the empty text; the full set for "All" (also in any letter case unless
    // iCaseSensitive); the empty set for "-"; otherwise the elements whose keys the text lists
    // between commas. Pieces are not trimmed; a piece that names no element is skipped.
    static SetType FromString(const QString& iString, const SetType& iDefault, bool iCaseSensitive)
    {
        return SetType::FromBits(
            enum_conv_detail::SetFromString(ElementInfo(), iString, iDefault.Bits(), iCaseSensitive));
    }

    // Clears ioStrings, then appends the caption of each element of iFilter in ordinal order:
    // item k belongs to the k-th member of the filter.
    static void CaptionsToStringsFiltered(QStringList& ioStrings, const SetType& iFilter,
                                          const TCustomEnumCaptions& iCustomCaptions = {})
    {
        enum_conv_detail::CaptionsToStringsFiltered(ElementInfo(), ioStrings, iFilter.Bits(), iCustomCaptions);
    }
    // All elements: item k is the caption of ordinal k.
    static void CaptionsToStrings(QStringList& ioStrings, const TCustomEnumCaptions& iCustomCaptions = {})
    {
        CaptionsToStringsFiltered(ioStrings, AllValues(), iCustomCaptions);
    }
    static QStringList CaptionsToStringList(const TCustomEnumCaptions& iCustomCaptions = {})
    {
        QStringList result;
        CaptionsToStrings(result, iCustomCaptions);
        return result;
    }
    static QStringList KeysToStringList() { return RttiEnumKeys(&ElementInfo()); }

    // One entry per element: what iReadValue gives for the element's bare key (the configuration
    // value of that name, empty when absent).
    static TCustomEnumCaptions ReadCustomCaptions(const std::function<QString(const QString& iKey)>& iReadValue)
    {
        return enum_conv_detail::ReadCustomCaptions(ElementInfo(), iReadValue);
    }
};
