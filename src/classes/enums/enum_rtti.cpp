/*
 * Converts enumeration ordinals and set bits to keys, captions and texts and back, working from
 * the type information passed in on each call. Value names are stored whole: writing cuts the
 * prefix's length off a name, reading puts the prefix in front of the key and searches for the
 * whole name. Set texts pass through key lists in both directions, with the words for the full and
 * the empty set handled apart from the lists. The functions share no changing state.
 */
#include "classes/enums/enum_rtti.h"

#include "classes/enums/enum_conv.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>

namespace {

const TEnumTypeInfo& RequireEnum(const TEnumTypeInfo* iType)
{
    if (!iType)
        throw EEnumTypeError(QStringLiteral("Is not an enumeration"));
    return *iType;
}

// Checks both pointers, so a set description without an element type fails as well, with the
// enumeration message.
const TEnumTypeInfo& RequireSetElement(const TSetTypeInfo* iType)
{
    if (!iType)
        throw EEnumTypeError(QStringLiteral("Is not a set"));
    return RequireEnum(iType->Element);
}

QString FromUtf8(std::string_view iText)
{
    return QString::fromUtf8(iText.data(), qsizetype(iText.size()));
}

// The first prefix attribute wins; later ones are ignored.
std::string_view PrefixOf(const TEnumTypeInfo& iType)
{
    for (const TEnumAttribute& a : iType.Attributes)
        if (a.Kind == TEnumAttributeKind::Prefix)
            return a.Value;
    return {};
}

// An ordinal outside the declared range gives its decimal number, so 7 in a type of five values
// becomes "7" rather than an error. iPrefixLength counts UTF-16 units, because the cut is made on
// the converted name.
QString KeyOf(const TEnumTypeInfo& iType, int iOrdinal, qsizetype iPrefixLength)
{
    if (iOrdinal < 0 || iOrdinal >= iType.Count())
        return QString::number(iOrdinal);
    // The cut characters are not compared with the prefix: a name shorter than the prefix
    // leaves an empty key.
    const QString name = FromUtf8(iType.ValueNames[std::size_t(iOrdinal)]);
    return name.mid(std::min(iPrefixLength, name.size()));
}

// Measured after conversion to UTF-16, not in UTF-8 bytes: a prefix "ä" takes two bytes but must
// cut one unit.
qsizetype PrefixLength(const TEnumTypeInfo& iType)
{
    return FromUtf8(PrefixOf(iType)).size();
}

char16_t FoldAsciiLetter(char16_t iChar) noexcept
{
    return iChar >= u'A' && iChar <= u'Z' ? char16_t(iChar + (u'a' - u'A')) : iChar;
}

// Compares a UTF-8 value name with a search text, exactly or ignoring the case of A to Z only.
bool NameEquals(std::string_view iName, QStringView iSearch, bool iCaseSensitive)
{
    auto same = [iCaseSensitive](char16_t a, char16_t b) {
        return a == b || (!iCaseSensitive && FoldAsciiLetter(a) == FoldAsciiLetter(b));
    };
    // An ASCII name has one byte per UTF-16 unit, so it can be compared in place without building
    // a QString. For other names the byte count says nothing about the length, and they are
    // converted first.
    const bool ascii = std::all_of(iName.begin(), iName.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii) {
        if (qsizetype(iName.size()) != iSearch.size())
            return false;
        for (std::size_t i = 0; i < iName.size(); ++i)
            if (!same(char16_t(iName[i]), iSearch[qsizetype(i)].unicode()))
                return false;
        return true;
    }
    const QString name = FromUtf8(iName);
    if (name.size() != iSearch.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (!same(name[i].unicode(), iSearch[i].unicode()))
            return false;
    return true;
}

// Splits a comma text: items are separated by commas and, outside double quotes, by blanks
// (spaces and control characters); blanks around items are dropped; a quoted item may hold
// blanks and commas, and two quotes in it stand for one.
QStringList SplitCommaText(const QString& iText)
{
    QStringList items;
    const qsizetype n = iText.size();
    // The bounds test is part of the check, so the skipping loops stop at the end of the text.
    auto isBlank = [&](qsizetype i) { return i < n && iText[i].unicode() <= u' '; };
    qsizetype i = 0;
    while (isBlank(i))
        ++i;
    while (i < n) {
        QString item;
        if (iText[i] == u'"') {
            ++i;
            while (i < n) {
                if (iText[i] == u'"') {
                    // Must be tested before the closing quote: "a""b" in quotes throughout yields
                    // the single item a"b. A quoted item that is never closed runs to the end of
                    // the text.
                    if (i + 1 < n && iText[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += iText[i++];
            }
        } else {
            const qsizetype start = i;
            // Stops at once on a comma, so ",a" gives an empty item and then "a". A quote inside
            // an unquoted item is an ordinary character.
            while (i < n && iText[i].unicode() > u' ' && iText[i] != u',')
                ++i;
            item = iText.mid(start, i - start);
        }
        items.append(item);
        while (isBlank(i))
            ++i;
        if (i < n && iText[i] == u',') {
            // A comma as the very last character adds an empty item: "a," gives "a" and "". With a
            // blank after the comma, as in "a, ", only "a" comes back.
            if (i + 1 == n)
                items.append(QString());
            do
                ++i;
            while (isBlank(i));
        }
    }
    return items;
}

}  // namespace

QString RttiEnumGetPrefix(const TEnumTypeInfo* iType)
{
    return FromUtf8(PrefixOf(RequireEnum(iType)));
}

QString RttiEnumToKey(const TEnumTypeInfo* iType, int iOrdinal)
{
    const TEnumTypeInfo& type = RequireEnum(iType);
    return KeyOf(type, iOrdinal, PrefixLength(type));
}

// Writes oOrdinal only on a match, and the lowest matching ordinal wins. An empty key is refused
// first, as it would otherwise match a value named exactly like the prefix; this also happens
// before the type is checked. Ignoring case applies to the prefix too.
bool RttiEnumTryFromKey(const TEnumTypeInfo* iType, const QString& iKey, bool iCaseSensitive, int& oOrdinal)
{
    if (iKey.isEmpty())
        return false;
    const TEnumTypeInfo& type = RequireEnum(iType);
    // Every stored enumeration field is read through here: the prefix and the key are put
    // together on the stack, not in a new string each time.
    const std::string_view prefix = PrefixOf(type);
    QVarLengthArray<char16_t, 64> search;
    if (std::all_of(prefix.begin(), prefix.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        for (char c : prefix)
            search.append(char16_t(c));
    } else {
        const QString wide = FromUtf8(prefix);
        search.append(reinterpret_cast<const char16_t*>(wide.utf16()), wide.size());
    }
    search.append(reinterpret_cast<const char16_t*>(iKey.utf16()), iKey.size());
    // The view points into the buffer, so it is taken after the last append, which may move the
    // data.
    const QStringView searchView(search.constData(), search.size());
    for (int ordinal = 0; ordinal < type.Count(); ++ordinal) {
        if (NameEquals(type.ValueNames[std::size_t(ordinal)], searchView, iCaseSensitive)) {
            oOrdinal = ordinal;
            return true;
        }
    }
    return false;
}

// Tries the custom caption, then the caption attribute, then the key. Caption attributes belong to
// ordinals by their position among the captions alone: with Prefix, Caption "A", Caption "B",
// ordinal 1 gets "B". A negative ordinal matches none and ends as its number.
QString RttiEnumToCaption(const TEnumTypeInfo* iType, int iOrdinal, const QStringList& iCustomCaptions)
{
    if (iOrdinal >= 0 && iOrdinal < iCustomCaptions.size() && !iCustomCaptions[iOrdinal].isEmpty())
        return iCustomCaptions[iOrdinal];
    const TEnumTypeInfo& type = RequireEnum(iType);
    int counter = 0;
    for (const TEnumAttribute& a : type.Attributes) {
        if (a.Kind != TEnumAttributeKind::Caption)
            continue;
        if (counter == iOrdinal)
            return TranslateText(a.Value);
        ++counter;
    }
    return KeyOf(type, iOrdinal, PrefixLength(type));
}

QStringList RttiEnumCaptions(const TEnumTypeInfo* iType, const QStringList& iCustomCaptions)
{
    const TEnumTypeInfo& type = RequireEnum(iType);
    const qsizetype prefixLength = PrefixLength(type);
    QStringList captions;
    captions.reserve(type.Count());
    // The cursor uses up one caption per ordinal, which gives the same pairing as
    // RttiEnumToCaption in a single pass over the attributes.
    auto cursor = type.Attributes.begin();
    for (int ordinal = 0; ordinal < type.Count(); ++ordinal) {
        while (cursor != type.Attributes.end() && cursor->Kind != TEnumAttributeKind::Caption)
            ++cursor;
        QString caption;
        if (cursor != type.Attributes.end()) {
            caption = TranslateText(cursor->Value);
            ++cursor;
        } else {
            caption = KeyOf(type, ordinal, prefixLength);
        }
        // Replaces the caption only after the cursor has moved on; skipping that step for custom
        // captions would shift the captions of all later ordinals.
        if (ordinal < iCustomCaptions.size() && !iCustomCaptions[ordinal].isEmpty())
            caption = iCustomCaptions[ordinal];
        captions.append(caption);
    }
    return captions;
}

QStringList RttiEnumKeys(const TEnumTypeInfo* iType)
{
    const TEnumTypeInfo& type = RequireEnum(iType);
    const qsizetype prefixLength = PrefixLength(type);
    QStringList keys;
    keys.reserve(type.Count());
    for (int ordinal = 0; ordinal < type.Count(); ++ordinal)
        keys.append(KeyOf(type, ordinal, prefixLength));
    return keys;
}

// Bits beyond the declared ordinals are ignored. oAll may be null; it is also set to true for a
// type without values.
QStringList RttiSetToKeys(const TSetTypeInfo* iType, const TSetBits& iValue, bool* oAll)
{
    const TEnumTypeInfo& element = RequireSetElement(iType);
    const qsizetype prefixLength = PrefixLength(element);
    QStringList keys;
    bool all = true;
    for (int ordinal = 0; ordinal < element.Count(); ++ordinal) {
        if (iValue.Contains(ordinal))
            keys.append(KeyOf(element, ordinal, prefixLength));
        else
            all = false;
    }
    if (oAll)
        *oAll = all;
    return keys;
}

TSetBits RttiSetFromKeys(const TSetTypeInfo* iType, const QStringList& iKeys, Qt::CaseSensitivity iCaseSensitivity)
{
    const TEnumTypeInfo& element = RequireSetElement(iType);
    TSetBits result;
    // Most stored sets are empty: no member's key needs to be made for them.
    if (iKeys.isEmpty())
        return result;
    const qsizetype prefixLength = PrefixLength(element);
    // Runs over the elements, not the keys, so order and duplicates in iKeys do not matter and
    // unknown keys drop out. Ignoring case here follows Qt's Unicode folding, wider than the A to
    // Z folding of RttiEnumTryFromKey.
    for (int ordinal = 0; ordinal < element.Count(); ++ordinal)
        if (iKeys.contains(KeyOf(element, ordinal, prefixLength), iCaseSensitivity))
            result.Include(ordinal);
    return result;
}

QString RttiSetToText(const TSetTypeInfo* iType, const TSetBits& iValue)
{
    bool all = false;
    const QStringList keys = RttiSetToKeys(iType, iValue, &all);
    if (all)
        return QStringLiteral("All");
    if (keys.isEmpty())
        return QStringLiteral("-");
    // A lone member whose key is "All" would read back as the full set; the trailing comma
    // keeps it a list of one key for both readers.
    if (keys.size() == 1 && keys.front() == u"All")
        return QStringLiteral("All,");
    return keys.join(u',');
}

// "All" is matched in exact case here; "all" is read as a list of one key. Empty text splits into
// no items and gives the empty set, and blanks around keys are accepted, so "News, Error" names
// two elements.
TSetBits RttiSetFromText(const TSetTypeInfo* iType, const QString& iText)
{
    const TEnumTypeInfo& element = RequireSetElement(iType);
    if (iText == u"-")
        return {};
    if (iText == u"All")
        return TSetBits::FirstN(element.Count());
    return RttiSetFromKeys(iType, SplitCommaText(iText), Qt::CaseInsensitive);
}
