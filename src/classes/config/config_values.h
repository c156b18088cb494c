#pragma once
// One configuration section in memory: an ordered list of name=value lines with typed reading
// and writing on top, and lists of such sections.
//
// Names compare without regard to case; the first line of a name holds its value. Every line
// holds "=": a line without one is dropped when the change that brought it in closes. All
// values are text; a missing or malformed value reads as the caller's default, so no read ever
// fails on stored text.
//
// Numbers are written with "." as decimal separator under every locale and read with "." or
// ",", so a file moves between machines of any language. Composite values spread over several
// keys:
//   key + n (n = 0, 1, ...)             string arrays and lists
//   key1 + n, key2 + n                  name/value lists
//   id + "FontName", "FontSize", "FontStyle", "FontColor"   fonts
//   prefix + name                       prefixed groups
//   prefix + n + "_" + name             numbered sub-sections
// Writing a shorter array, name/value list or sub-section removes the keys the longer one had
// left behind, so a deleted entry never comes back on the next read.
//
// Any thread: each list has its own recursive mutex; reads of several keys hold it for their
// whole run, multi-key writes run inside one change bracket.
#include "classes/texts/colour_text.h"
#include "classes/xml/strings.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <mutex>
#include <vector>

struct TFont;
class IConfigValuesList;

// An index outside a list of sections: "List index out of bounds (%d)".
SENDALON_EXCEPTION(EConfigListError, Exception);

class IConfigValues : public virtual IStrings {
public:
    // The value of the first line named iKey; iDefault when no line has that name. A line
    // "iKey=" reads as the empty text, not as the default.
    virtual QString ReadString(const QString& iKey, const QString& iDefault) = 0;
    // A stored "base64:" value decoded; any other text (the default too) as it stands.
    virtual QString ReadPassword(const QString& iKey, const QString& iDefault) = 0;
    // Decimal with optional sign, or hexadecimal after "$" or "0x" (a 32-bit pattern); iDefault
    // when absent, empty, not a number or beyond 32 bits.
    virtual std::int32_t ReadInteger(const QString& iKey, std::int32_t iDefault) = 0;
    // "." or "," as decimal separator; iDefault when absent or not a number.
    virtual double ReadFloat(const QString& iKey, double iDefault) = 0;
    // iDefault when the key is absent; else true exactly for "on" and "true" (in that case).
    virtual bool ReadOnOff(const QString& iKey, bool iDefault) = 0;
    // "#rrggbb" or "#rgb"; else a whole number (the colour value); else a predefined colour
    // key such as "DarkRed" (exact case); else iDefault. The empty text gives iDefault.
    virtual TColor ReadColor(const QString& iKey, TColor iDefault) = 0;
    // Sets name, size, style and colour from the four font keys of iFontID; a missing key
    // keeps that property of ioFont.
    virtual void ReadFont(const QString& iFontID, TFont& ioFont) = 0;
    // A new list of the values of iKey + 0, iKey + 1, ... up to the first absent number.
    virtual Ref<IStrings> ReadList(const QString& iKey) = 0;
    virtual QStringList ReadStringArray(const QString& iKey) = 0;
    // A new list of name=value pairs: names from iKey1 + n, values from iKey2 + n, up to the
    // first missing or empty name. A pair with an empty value is left out.
    virtual Ref<IStrings> ReadNameValueList(const QString& iKey1, const QString& iKey2) = 0;
    // A new section of every line whose text starts with iPrefix (exact case), the prefix cut
    // off. The empty prefix takes every line.
    virtual Ref<IConfigValues> ReadValues(const QString& iPrefix) = 0;
    // One section per group iPrefix + g + "_", g = 0, 1, ... up to the first group without a
    // key; names compare exactly, the prefix is plain text.
    virtual Ref<IConfigValuesList> ReadSubSection(const QString& iPrefix) = 0;

    // Changes the first line named iKey or appends one; an empty value is stored as "iKey=".
    virtual void WriteString(const QString& iKey, const QString& iValue) = 0;
    // "base64:" and the Base64 of the text (see EncodeBase64Value).
    virtual void WritePassword(const QString& iKey, const QString& iValue) = 0;
    virtual void WriteInteger(const QString& iKey, std::int32_t iValue) = 0;
    // Up to 15 significant digits with "." as decimal separator, whatever the locale.
    virtual void WriteFloat(const QString& iKey, double iValue) = 0;
    // "on" or "off".
    virtual void WriteOnOff(const QString& iKey, bool iValue) = 0;
    // "#RRGGBB"; the empty value for clNone (and for a palette colour nobody can resolve).
    virtual void WriteColor(const QString& iKey, TColor iValue) = 0;
    // Name, size and style, and the colour only when iIncludeColor; one change.
    virtual void WriteFont(const QString& iFontID, const TFont& iFont, bool iIncludeColor) = 0;
    // The lines of iList under iKey + 0, iKey + 1, ... as WriteStringArray.
    virtual void WriteList(const QString& iKey, IStrings* iList) = 0;
    // Element n under iKey + n; keys of higher numbers left by a longer array are removed.
    virtual void WriteStringArray(const QString& iKey, const QStringList& iValues) = 0;
    // Line n of iList: its name under iKey1 + n, its value under iKey2 + n; pairs left by a
    // longer list are removed.
    virtual void WriteNameValueList(const QString& iKey1, const QString& iKey2, IStrings* iList) = 0;
    // Every line of iValues under iPrefix + name, an empty value as "key=".
    virtual void WriteValues(const QString& iPrefix, IConfigValues* iValues) = 0;
    // Group g of iValues under iPrefix + g + "_" + name. The sub-section is replaced as a
    // whole: names a group no longer has, and groups beyond the new count, are removed; an
    // empty value is not stored.
    virtual void WriteSubSection(const QString& iPrefix, IConfigValuesList* iValues) = 0;
    // Deletes the first line named iKey, if any.
    virtual void DeleteKey(const QString& iKey) = 0;
    // For each line of iOther in order: sets its value here, or deletes the name when the
    // value is empty.
    virtual void Merge(IStrings* iOther) = 0;
    // An independent copy.
    virtual Ref<IStrings> AsStrings() = 0;
    virtual Ref<IConfigValues> This() = 0;
};

// A list of sections: the form in which numbered sections and sub-sections are read and
// written. Any thread; each call is atomic, Lock/Unlock hold the list across several calls.
class IConfigValuesList : public virtual IInterface {
public:
    virtual int GetCount() = 0;
    // EConfigListError outside 0 .. count - 1, here and in every call that takes a position.
    virtual Ref<IConfigValues> Get(int iIndex) = 0;
    virtual Ref<IConfigValues> GetItem(int iIndex) = 0;
    virtual void Put(int iIndex, IConfigValues* iItem) = 0;
    virtual void Clear() = 0;
    virtual void Delete(int iIndex) = 0;
    virtual void Exchange(int iIndex1, int iIndex2) = 0;
    // EConfigListError on an empty list.
    virtual Ref<IConfigValues> First() = 0;
    virtual Ref<IConfigValues> Last() = 0;
    // The position of that very section; -1 when it is not in the list.
    virtual int IndexOf(IConfigValues* iItem) = 0;
    // Appends; returns the new position.
    virtual int Add(IConfigValues* iItem) = 0;
    // Before iIndex, at the end when iIndex is the count.
    virtual void Insert(int iIndex, IConfigValues* iItem) = 0;
    // Removes the first occurrence; its former position, -1 when absent.
    virtual int Remove(IConfigValues* iItem) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class TConfigStringList : public TStringsAdapter, public virtual IConfigValues {
public:
    // An empty section with its own mutex.
    TConfigStringList();
    // A section holding a copy of iStrings' lines; lines without "=" are left out.
    explicit TConfigStringList(const TStrings& iStrings);

    QString ReadString(const QString& iKey, const QString& iDefault) override;
    QString ReadPassword(const QString& iKey, const QString& iDefault) override;
    std::int32_t ReadInteger(const QString& iKey, std::int32_t iDefault) override;
    double ReadFloat(const QString& iKey, double iDefault) override;
    bool ReadOnOff(const QString& iKey, bool iDefault) override;
    TColor ReadColor(const QString& iKey, TColor iDefault) override;
    void ReadFont(const QString& iFontID, TFont& ioFont) override;
    Ref<IStrings> ReadList(const QString& iKey) override;
    QStringList ReadStringArray(const QString& iKey) override;
    Ref<IStrings> ReadNameValueList(const QString& iKey1, const QString& iKey2) override;
    Ref<IConfigValues> ReadValues(const QString& iPrefix) override;
    Ref<IConfigValuesList> ReadSubSection(const QString& iPrefix) override;

    void WriteString(const QString& iKey, const QString& iValue) override;
    void WritePassword(const QString& iKey, const QString& iValue) override;
    void WriteInteger(const QString& iKey, std::int32_t iValue) override;
    void WriteFloat(const QString& iKey, double iValue) override;
    void WriteOnOff(const QString& iKey, bool iValue) override;
    void WriteColor(const QString& iKey, TColor iValue) override;
    void WriteFont(const QString& iFontID, const TFont& iFont, bool iIncludeColor) override;
    void WriteList(const QString& iKey, IStrings* iList) override;
    void WriteStringArray(const QString& iKey, const QStringList& iValues) override;
    void WriteNameValueList(const QString& iKey1, const QString& iKey2, IStrings* iList) override;
    void WriteValues(const QString& iPrefix, IConfigValues* iValues) override;
    void WriteSubSection(const QString& iPrefix, IConfigValuesList* iValues) override;
    void DeleteKey(const QString& iKey) override;
    void Merge(IStrings* iOther) override;
    Ref<IStrings> AsStrings() override;
    Ref<IConfigValues> This() override;

protected:
    ~TConfigStringList() override;
    // Drops the lines without "=" before the change is closed.
    void EndChange() override;

private:
    void PurgeInvalidLines();
    // Sets the value of the first line named iKey on the inner list, or appends the line; an
    // empty value deletes the line instead. The mutex must be held.
    void SetLineValue(const QString& iKey, const QString& iValue);
    // Deletes every line named iKey + n (and iKey2 + n when iKey2 is not empty) for n = iFirst,
    // iFirst + 1, ... up to the first n that has neither. The mutex must be held.
    void DeleteNumberedFrom(const QString& iKey, const QString& iKey2, int iFirst);
    // Deletes every line named iName. The mutex must be held.
    void DeleteAllNamed(const QString& iName);
};

class TConfigStringListList : public TInterfacedObject, public virtual IConfigValuesList {
public:
    TConfigStringListList() = default;

    int GetCount() override;
    Ref<IConfigValues> Get(int iIndex) override;
    Ref<IConfigValues> GetItem(int iIndex) override;
    void Put(int iIndex, IConfigValues* iItem) override;
    void Clear() override;
    void Delete(int iIndex) override;
    void Exchange(int iIndex1, int iIndex2) override;
    Ref<IConfigValues> First() override;
    Ref<IConfigValues> Last() override;
    int IndexOf(IConfigValues* iItem) override;
    int Add(IConfigValues* iItem) override;
    void Insert(int iIndex, IConfigValues* iItem) override;
    int Remove(IConfigValues* iItem) override;
    void Lock() override;
    void Unlock() override;

protected:
    ~TConfigStringListList() override = default;

private:
    void CheckIndex(int iIndex) const;

    std::recursive_mutex fMutex;
    std::vector<Ref<IConfigValues>> fItems;
};
