#pragma once
// Type information of enumeration types, the set value type over them, and the key and set
// rules applied to a type known only from its description.
//
// Every enumeration type the system stores, reads back or shows is declared once in
// src/classes/enums/enum_types.decl; the build turns that file into the C++ enumerations
// (classes/enum_types.h), their constant traits (classes/enum_traits.h) and the list of all
// types. A type declared by hand elsewhere joins by specialising EnumValueCount and
// EnumTypeInfo (and, if it wants them, TEnumTraits) for itself.
//
// The description is the type's attributes in declaration order, as the conversions read them:
// the first EnumPrefixAttribute gives the prefix, the k-th EnumCaptionAttribute the caption of
// ordinal k; other attributes (the toolbar settings of button types) may stand between the
// captions and are skipped by the caption count. Ordinals run from 0 to Count - 1 without gaps.
//
// Everything here keeps no state and takes no lock; any thread.
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

enum class TEnumAttributeKind : std::uint8_t { Prefix, Caption, Other };

struct TEnumAttribute {
    TEnumAttributeKind Kind;
    std::string_view Name;  // the attribute class: "EnumPrefixAttribute", "EnumCaptionAttribute", ...
    std::string_view Value;  // UTF-8; whole numbers and Booleans as written ("22", "true")
    int Ordinal;  // the value whose caption it follows; -1 for the type's own
};

struct TEnumTypeInfo {
    std::string_view Name;  // "TLogCategory"; a type declared in a class as "TOuter.TInner"
    std::string_view Unit;  // the declaring unit, also the C++ namespace of the type
    std::span<const std::string_view> ValueNames;  // index = ordinal
    std::span<const TEnumAttribute> Attributes;  // declaration order
    std::string_view SetName;  // the set type over it, empty when none is declared

    constexpr int Count() const noexcept { return int(ValueNames.size()); }
};

// A set type: its name and its element type.
struct TSetTypeInfo {
    std::string_view Name;
    const TEnumTypeInfo* Element;  // null when the element type is no enumeration
};

// The type information of an enumeration type. The generated classes/enum_types.cpp defines it
// for every type declared in enum_types.decl.
template <class E>
const TEnumTypeInfo& EnumTypeInfo() noexcept;

// The number of values of an enumeration type; the generated header specialises it.
template <class E>
inline constexpr int EnumValueCount = -1;

// Constant type information (Count, HasPrefix, Prefix, Names, Captions, Attributes, Info); the
// generated classes/enum_traits.h specialises it for the declared types.
template <class E>
struct TEnumTraits;

// The members of a set as bits, bit n for ordinal n: the form in which set values of any type
// are passed to the description-driven conversions.
class TSetBits {
public:
    static constexpr int MaxElements = 256;

    constexpr TSetBits() noexcept = default;

    // The first iCount ordinals.
    static constexpr TSetBits FirstN(int iCount) noexcept
    {
        TSetBits result;
        for (int i = 0; i < kWords; ++i) {
            const int bits = iCount - 64 * i;
            result.fWords[i] = bits >= 64 ? ~std::uint64_t(0) : bits > 0 ? (std::uint64_t(1) << bits) - 1 : 0;
        }
        return result;
    }
    // The 32-bit integer-set form: bit n for ordinal n, ordinals above 31 absent.
    static constexpr TSetBits FromInteger(std::uint32_t iValue) noexcept
    {
        TSetBits result;
        result.fWords[0] = iValue;
        return result;
    }
    constexpr std::uint32_t ToInteger() const noexcept { return std::uint32_t(fWords[0]); }

    // Ordinals outside 0..MaxElements-1 are never members.
    constexpr bool Contains(int iOrdinal) const noexcept
    {
        return iOrdinal >= 0 && iOrdinal < MaxElements && (fWords[iOrdinal >> 6] >> (iOrdinal & 63)) & 1;
    }
    constexpr void Include(int iOrdinal) noexcept
    {
        if (iOrdinal >= 0 && iOrdinal < MaxElements)
            fWords[iOrdinal >> 6] |= std::uint64_t(1) << (iOrdinal & 63);
    }
    constexpr void Exclude(int iOrdinal) noexcept
    {
        if (iOrdinal >= 0 && iOrdinal < MaxElements)
            fWords[iOrdinal >> 6] &= ~(std::uint64_t(1) << (iOrdinal & 63));
    }
    constexpr bool IsEmpty() const noexcept
    {
        for (auto w : fWords)
            if (w)
                return false;
        return true;
    }
    constexpr TSetBits operator&(const TSetBits& iOther) const noexcept
    {
        TSetBits result;
        for (int i = 0; i < kWords; ++i)
            result.fWords[i] = fWords[i] & iOther.fWords[i];
        return result;
    }
    constexpr TSetBits operator|(const TSetBits& iOther) const noexcept
    {
        TSetBits result;
        for (int i = 0; i < kWords; ++i)
            result.fWords[i] = fWords[i] | iOther.fWords[i];
        return result;
    }
    constexpr bool operator==(const TSetBits&) const noexcept = default;

private:
    static constexpr int kWords = MaxElements / 64;
    std::array<std::uint64_t, kWords> fWords{};
};

// A set over the enumeration E (at most 256 values): the value type of the system's set types,
// e.g. TLogCategories = TSet<TLogCategory>. One bit per value, in as few 64-bit words as the
// type needs; only ordinals of declared values are ever members.
template <class E>
class TSet {
    static_assert(std::is_enum_v<E>, "Is not an enumeration");
    static_assert(EnumValueCount<E> > 0, "the enumeration has no declared values");
    static_assert(EnumValueCount<E> <= TSetBits::MaxElements, "a set holds at most 256 elements");

    // The smallest word that holds the whole set, 64-bit words beyond 64 elements: a set of a
    // few flags stays as small as the flags are.
    using Word = std::conditional_t<
        (EnumValueCount<E> <= 8), std::uint8_t,
        std::conditional_t<(EnumValueCount<E> <= 16), std::uint16_t,
                           std::conditional_t<(EnumValueCount<E> <= 32), std::uint32_t, std::uint64_t>>>;
    static constexpr int kWordBits = int(sizeof(Word) * 8);

public:
    using Element = E;
    static constexpr int Count = EnumValueCount<E>;

    constexpr TSet() noexcept = default;
    constexpr TSet(std::initializer_list<E> iElements) noexcept
    {
        for (E e : iElements)
            Include(e);
    }

    static constexpr TSet All() noexcept { return FromBits(TSetBits::FirstN(Count)); }
    // Bits of ordinals the type does not declare are dropped.
    static constexpr TSet FromBits(const TSetBits& iBits) noexcept
    {
        TSet result;
        for (int i = 0; i < Count; ++i)
            if (iBits.Contains(i))
                result.Set(i);
        return result;
    }
    constexpr TSetBits Bits() const noexcept
    {
        TSetBits result;
        for (int i = 0; i < Count; ++i)
            if (Has(i))
                result.Include(i);
        return result;
    }
    // The whole set as one number, bit k for ordinal k; sets of up to 64 elements.
    constexpr Word ToInteger() const noexcept
        requires(Count <= 64)
    {
        return fWords[0];
    }

    constexpr bool Contains(E iElement) const noexcept
    {
        return int(iElement) >= 0 && int(iElement) < Count && Has(int(iElement));
    }
    // Values outside the declared range are ignored.
    constexpr TSet& Include(E iElement) noexcept
    {
        if (int(iElement) >= 0 && int(iElement) < Count)
            Set(int(iElement));
        return *this;
    }
    constexpr TSet& Exclude(E iElement) noexcept
    {
        if (int(iElement) >= 0 && int(iElement) < Count)
            fWords[std::size_t(int(iElement) / kWordBits)] &= Word(~(Word(1) << (int(iElement) % kWordBits)));
        return *this;
    }
    // Include when iOn, else Exclude.
    constexpr TSet& Set(E iElement, bool iOn) noexcept { return iOn ? Include(iElement) : Exclude(iElement); }
    constexpr bool IsEmpty() const noexcept
    {
        for (auto w : fWords)
            if (w)
                return false;
        return true;
    }
    constexpr int Size() const noexcept
    {
        int n = 0;
        for (auto w : fWords)
            for (; w; w &= Word(w - 1))
                ++n;
        return n;
    }

    constexpr TSet operator|(const TSet& iOther) const noexcept
    {
        return Combine(iOther, [](Word a, Word b) { return Word(a | b); });
    }
    constexpr TSet operator&(const TSet& iOther) const noexcept
    {
        return Combine(iOther, [](Word a, Word b) { return Word(a & b); });
    }
    constexpr TSet operator-(const TSet& iOther) const noexcept
    {
        return Combine(iOther, [](Word a, Word b) { return Word(a & ~b); });
    }
    constexpr TSet& operator|=(const TSet& iOther) noexcept { return *this = *this | iOther; }
    constexpr TSet& operator&=(const TSet& iOther) noexcept { return *this = *this & iOther; }
    constexpr TSet& operator-=(const TSet& iOther) noexcept { return *this = *this - iOther; }
    constexpr bool operator==(const TSet&) const noexcept = default;

private:
    static constexpr int kWords = (Count + kWordBits - 1) / kWordBits;

    constexpr bool Has(int iOrdinal) const noexcept
    {
        return (fWords[std::size_t(iOrdinal / kWordBits)] >> (iOrdinal % kWordBits)) & 1;
    }
    constexpr void Set(int iOrdinal) noexcept
    {
        fWords[std::size_t(iOrdinal / kWordBits)] |= Word(Word(1) << (iOrdinal % kWordBits));
    }
    template <class F>
    constexpr TSet Combine(const TSet& iOther, F iOp) const noexcept
    {
        TSet result;
        for (std::size_t i = 0; i < std::size_t(kWords); ++i)
            result.fWords[i] = iOp(fWords[i], iOther.fWords[i]);
        return result;
    }

    std::array<Word, kWords> fWords{};
};

template <class T>
inline constexpr bool IsEnumSet = false;
template <class E>
inline constexpr bool IsEnumSet<TSet<E>> = true;

// Every type declared in enum_types.decl, in declaration order.
std::span<const TEnumTypeInfo* const> AllEnumTypes() noexcept;
// The declared type of that name in that unit; null when there is none.
const TEnumTypeInfo* FindEnumType(std::string_view iUnit, std::string_view iName) noexcept;

// "Is not an enumeration" for a missing enumeration description, "Is not a set" for a missing
// set description.
SENDALON_EXCEPTION(EEnumTypeError, Exception);

// The prefix: the text of the first EnumPrefixAttribute, empty without one. Throws
// EEnumTypeError "Is not an enumeration" for a null description, as every function below does.
QString RttiEnumGetPrefix(const TEnumTypeInfo* iType);
// The value name of the ordinal without as many leading characters as the prefix has. An
// ordinal outside the declared range gives its decimal text: it names no value, and read back
// as a key it finds none.
QString RttiEnumToKey(const TEnumTypeInfo* iType, int iOrdinal);
// The first value, lowest ordinal first, whose name equals the prefix followed by iKey, exactly
// or ignoring the case of the letters A to Z only. False for an empty key and for no match;
// oOrdinal is written only on success.
bool RttiEnumTryFromKey(const TEnumTypeInfo* iType, const QString& iKey, bool iCaseSensitive, int& oOrdinal);
// The caption: the non-empty custom caption at the ordinal, unchanged; else the type's caption
// of that ordinal, translated when not empty; else the key.
QString RttiEnumToCaption(const TEnumTypeInfo* iType, int iOrdinal, const QStringList& iCustomCaptions);
// The caption of every value in ordinal order, by the same rule, in one walk over the
// attributes.
QStringList RttiEnumCaptions(const TEnumTypeInfo* iType, const QStringList& iCustomCaptions);
// The keys of all values in ordinal order.
QStringList RttiEnumKeys(const TEnumTypeInfo* iType);

// Set texts: "All" when every element is a member, "-" when none is, else the member keys
// joined by "," ("All," for a set whose only member has the key "All", which would otherwise
// read back as the full set). EEnumTypeError "Is not a set" for a null set description, "Is
// not an enumeration" for one without element type.
QStringList RttiSetToKeys(const TSetTypeInfo* iType, const TSetBits& iValue, bool* oAll = nullptr);
// Every element whose key iKeys holds (compared as iCaseSensitivity says) becomes a member.
TSetBits RttiSetFromKeys(const TSetTypeInfo* iType, const QStringList& iKeys,
                         Qt::CaseSensitivity iCaseSensitivity = Qt::CaseInsensitive);
QString RttiSetToText(const TSetTypeInfo* iType, const TSetBits& iValue);
// Reads the text as a comma text (items separated by commas and, outside double quotes, by
// blanks; a quoted item may hold both). "-" gives the empty set, "All" (exactly) the full set,
// anything else the elements whose keys it lists, ignoring case. Nothing else fails.
TSetBits RttiSetFromText(const TSetTypeInfo* iType, const QString& iText);
