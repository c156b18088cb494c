#pragma once
// Plain string lists: lines of text, each with a 32-bit data value. No locking: the thread-safe
// IStrings wraps one of these (its own, or one that belongs to somebody else) and guards it.
#include "classes/enums/enum_types.h"  // TTextEncoding
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// "List index out of bounds (%d)", "Operation not allowed on sorted list" and the like.
SENDALON_EXCEPTION(EStringListError, Exception);

// How a text file was stored, so that saving keeps it that way, is a TTextEncoding of the
// catalogue: teUTF8, teUTF8BOM, teUTF16LE, teUTF16BE, or teANSI (Windows-1252).

// The interface of an ordinary string list. Implement it to let IStrings guard a list that lives
// elsewhere (a control's items, an attribute list). Positions are 0-based; the base class checks
// nothing, callers check the range.
class TStrings {
public:
    TStrings() = default;
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;
    virtual ~TStrings() = default;

    virtual int Count() const = 0;
    virtual QString Get(int iIndex) const = 0;
    virtual std::uint32_t GetData(int iIndex) const = 0;
    virtual void Put(int iIndex, const QString& iValue) = 0;
    virtual void PutData(int iIndex, std::uint32_t iData) = 0;
    virtual void Insert(int iIndex, const QString& iValue, std::uint32_t iData = 0) = 0;
    virtual void Delete(int iIndex) = 0;
    virtual void Clear();
    // Appends (a sorted list inserts in order); the position taken, or -1 when refused.
    virtual int Add(const QString& iValue, std::uint32_t iData = 0);
    virtual void Exchange(int iIndex1, int iIndex2);

    // The list's comparison: negative, zero or positive. This one follows the user's locale
    // without regard to case.
    virtual int CompareStrings(const QString& iA, const QString& iB) const;
    // CompareStrings(iA, iB) == 0, possibly faster.
    virtual bool SameStrings(const QString& iA, const QString& iB) const;
    // First line equal to iValue by the list's comparison; -1 when none.
    virtual int IndexOf(const QString& iValue) const;
    // First line whose name equals iName by the list's comparison; -1 when none.
    int IndexOfName(const QString& iName) const;

    // Update bracket: change notifications wait until the outermost bracket closes.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const noexcept { return fUpdateCount; }

    // The encoding of the text file last loaded into this list.
    TTextEncoding Encoding() const noexcept { return fEncoding; }
    void SetEncoding(TTextEncoding iEncoding) noexcept { fEncoding = iEncoding; }

protected:
    // Called with true when the outermost bracket opens and false when it closes.
    virtual void SetUpdateState(bool iUpdating) {}

private:
    int fUpdateCount = 0;
    TTextEncoding fEncoding = TTextEncoding::teUTF8;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The standard list: optionally sorted (binary search, duplicates refused, accepted or failed),
// case-sensitive or not, with a change notification.
class TStringList : public TStrings {
public:
    TStringList() = default;

    int Count() const override { return int(fLines.size()); }
    QString Get(int iIndex) const override { return fLines[size_t(iIndex)].fText; }
    std::uint32_t GetData(int iIndex) const override { return fLines[size_t(iIndex)].fData; }
    // Put and Insert fail with "Operation not allowed on sorted list" on a sorted list.
    void Put(int iIndex, const QString& iValue) override;
    void PutData(int iIndex, std::uint32_t iData) override;
    void Insert(int iIndex, const QString& iValue, std::uint32_t iData = 0) override;
    void Delete(int iIndex) override;
    void Clear() override;
    int Add(const QString& iValue, std::uint32_t iData = 0) override;
    void Exchange(int iIndex1, int iIndex2) override;

    int CompareStrings(const QString& iA, const QString& iB) const override;
    bool SameStrings(const QString& iA, const QString& iB) const override;
    int IndexOf(const QString& iValue) const override;
    // Binary search of a sorted list: true and the position of the equal line, or false and the
    // position where iValue belongs.
    bool Find(const QString& iValue, int& oIndex) const;

    bool Sorted() const noexcept { return fSorted; }
    // Switching it on sorts the lines now.
    void SetSorted(bool iValue);
    bool CaseSensitive() const noexcept { return fCaseSensitive; }
    // A sorted list sorts itself again by the new comparison.
    void SetCaseSensitive(bool iValue);
    TDuplicates Duplicates() const noexcept { return fDuplicates; }
    void SetDuplicates(TDuplicates iValue) noexcept { fDuplicates = iValue; }

    // Sorts by the comparison of two positions; tolerates comparisons that are not a consistent
    // ordering (they give some order of the same lines). Nothing happens on a sorted list.
    void CustomSort(const std::function<int(int, int)>& iCompare);

    // Called after every change, or when the outermost update bracket closes after changes.
    void SetOnChange(std::function<void()> iHandler) { fOnChange = std::move(iHandler); }

protected:
    void SetUpdateState(bool iUpdating) override;

private:
    struct TLine {
        QString fText;
        std::uint32_t fData = 0;
    };
    void Changed();
    void SortLines();

    std::vector<TLine> fLines;
    bool fSorted = false;
    bool fCaseSensitive = false;
    TDuplicates fDuplicates = dupIgnore;
    bool fChangedInUpdate = false;
    std::function<void()> fOnChange;
};

// Sorts the positions 0..iCount-1 by iCompare with a merge sort that reads only inside the
// range whatever the comparison answers. The result lists old positions in their new order.
std::vector<int> SortedPositions(int iCount, const std::function<int(int, int)>& iCompare);

// The name of a line (before its first "="), empty when there is no "=".
QString LineName(const QString& iLine);
// The value of a line (after its first "="), empty when there is no "=".
QString LineValue(const QString& iLine);
