// The Classes unit: string lists and streams as objects scripts create and free themselves.
// Texts read from files and streams are UTF-8 (a byte-order mark selects UTF-8 or UTF-16);
// lists join their lines with CR LF, the line break of the program's script files.
#include "script/host/standard_units.h"
#include "script/engine/class_binding.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace script {

namespace {

// Raises a script exception of the class named iClass by throwing a TScriptRaise. Because it is
// noreturn, a caller can test, raise and go on without an else branch, as CheckIndex does before
// its return.
[[noreturn]] void Raise(const QString& iClass, const QString& iText)
{
    throw TScriptRaise(iClass, iText);
}

// Tries a byte-order mark first, then strict UTF-8, and last Latin-1, which maps every byte to a
// character and so cannot fail. A file holding the single byte 0xE9 has no mark and is not valid
// UTF-8, so it comes back as one character, U+00E9.
QString DecodeText(const QByteArray& iBytes)
{
    if (auto bom = QStringConverter::encodingForData(iBytes)) {
        // ConvertInitialBom makes the decoder keep the mark as a U+FEFF character in the text, so
        // it has to be cut off below; otherwise it would become part of the first line.
        QStringDecoder decoder(*bom, QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(iBytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    // The decoder call returns a lazy result that is converted on assignment to a QString. Storing
    // it in a QString, not in an auto variable, makes the decoding run before hasError is asked.
    const QString text = utf8(iBytes);
    return utf8.hasError() ? QString::fromLatin1(iBytes) : text;
}

// The C++ side of the script's TObject. Bindings that take or return a TObject use this type, so
// the classes a script can attach to a list line derive from it.
class TObjectObject : public TScriptObject {};

// Base of the objects that support Assign. The script method is bound once, on this class, and
// reaches the right copy code through the virtual AssignFrom.
class TPersistentObject : public TObjectObject {
public:
    // Copies what iSource holds; a source of a class this object cannot take raises, as Assign does.
    virtual void AssignFrom(TScriptObject* iSource)
    {
        // Overrides call this version when their dynamic_cast fails. A nil source fails that cast
        // too, so the message must cope with a null iSource and says nil for it.
        Raise(u"EConvertError"_s, u"Cannot assign a %1 to a %2"_s.arg(iSource ? iSource->ClassName() : u"nil"_s, ClassName()));
    }
};

// ---- streams ----

class TStreamObject : public TObjectObject {
public:
    // The six virtuals are the raw access a concrete stream supplies. Seek, Read, Write and
    // ReadAllFromStart below are built on them alone, so a new kind of stream need not override
    // those.
    virtual qint64 Size() = 0;
    virtual void SetSize(qint64 iSize) = 0;
    virtual qint64 ReadBytes(char* oData, qint64 iCount) = 0;
    virtual qint64 WriteBytes(const char* iData, qint64 iCount) = 0;
    virtual qint64 Position() = 0;
    virtual void SetPosition(qint64 iPosition) = 0;

    // Origin 1 counts from the current position, 2 from the end, and any other value from the
    // start. With a size of 100, Seek(-10, 2) goes to 90. A target before the start is moved to 0,
    // and the position is read back from the stream for the result.
    qint64 Seek(qint64 iOffset, int iOrigin)
    {
        const qint64 base = iOrigin == 1 ? Position() : iOrigin == 2 ? Size() : 0;
        SetPosition(std::max<qint64>(0, base + iOffset));
        return Position();
    }
    // Returns at most the bytes between the position and the end, and an empty array for a
    // negative count. With a size of 10, position 7 and a count of 5, n is 3.
    QByteArray Read(qint64 iCount)
    {
        const qint64 n = std::clamp<qint64>(iCount, 0, std::max<qint64>(0, Size() - Position()));
        // The clamp comes before the memory check, so a script that passes a huge count is charged
        // only for what the stream can deliver.
        CheckScriptMemory(n);
        QByteArray data(n, Qt::Uninitialized);
        // The array starts uninitialized; cutting it to the number of bytes really read keeps
        // unset memory from reaching the script when ReadBytes delivers less than n.
        data.resize(ReadBytes(data.data(), n));
        return data;
    }
    // Limits the count to the data at hand: 3 bytes with a count of 10 write 3, and a negative
    // count writes none. Callers that need the full count must compare the result, as WriteBuffer
    // does.
    qint64 Write(const QByteArray& iData, qint64 iCount)
    {
        const qint64 n = std::clamp<qint64>(iCount, 0, iData.size());
        return WriteBytes(iData.constData(), n);
    }
    // Rewinds first, so the result does not depend on where the stream stood. The stream is left
    // after the last byte read, not at its old position.
    QByteArray ReadAllFromStart()
    {
        SetPosition(0);
        return Read(Size());
    }
};

// A stream over one byte array. After each change of the contents the new size is passed to Count,
// so a method added here that alters fData must do the same.
class TMemoryStreamObject : public TStreamObject {
public:
    qint64 Size() override { return fData.size(); }
    void SetSize(qint64 iSize) override
    {
        iSize = std::max<qint64>(0, iSize);
        // Only the growth is checked; when the stream shrinks the argument is negative.
        CheckScriptMemory(iSize - fData.size());
        fData.resize(iSize, '\0');
        // Shrinking below the position pulls it back to the new end: a stream of 10 bytes at
        // position 8, cut to 5, stands at 5. Growing adds zero bytes and leaves the position
        // alone.
        fPosition = std::min(fPosition, iSize);
        Count(fData.size());
    }
    qint64 ReadBytes(char* oData, qint64 iCount) override
    {
        const qint64 n = std::clamp<qint64>(iCount, 0, fData.size() - fPosition);
        std::copy_n(fData.constData() + fPosition, n, oData);
        fPosition += n;
        return n;
    }
    // Overwrites from the position on and grows the array only if the data runs past its end. With
    // 4 bytes and position 2, writing 5 bytes gives end 7: two bytes are replaced and the size
    // becomes 7.
    qint64 WriteBytes(const char* iData, qint64 iCount) override
    {
        if (iCount <= 0)
            return 0;
        const qint64 end = fPosition + iCount;
        if (end > fData.size()) {
            // The check comes before the resize, and only for the added bytes, so that a refusal
            // by exception leaves contents and position as they were.
            CheckScriptMemory(end - fData.size());
            fData.resize(end, '\0');
        }
        std::copy_n(iData, iCount, fData.data() + fPosition);
        fPosition = end;
        Count(fData.size());
        return iCount;
    }
    qint64 Position() override { return fPosition; }
    void SetPosition(qint64 iPosition) override { fPosition = std::max<qint64>(0, iPosition); }
    // A position after the end reads nothing and a write there fills the gap with zeros.

    void Clear()
    {
        fData.clear();
        fPosition = 0;
        Count(0);
    }
    // Replaces the contents and rewinds to 0. The file is opened before anything changes, so a
    // failed open raises and keeps the old contents.
    void LoadFromFile(const QString& iFileName)
    {
        QFile file(iFileName);
        if (!file.open(QIODevice::ReadOnly))
            Raise(u"EFOpenError"_s, u"Cannot open file \"%1\". %2"_s.arg(iFileName, file.errorString()));
        // The old contents are given up for the new, so only the difference between the two sizes
        // is checked.
        CheckScriptMemory(file.size() - fData.size());
        Load(file.readAll());
    }
    // Writes the whole buffer whatever the position is, and does not move it. An existing file is
    // emptied by the open, so an error in the write that follows does not bring its old contents
    // back.
    void SaveToFile(const QString& iFileName)
    {
        QFile file(iFileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            Raise(u"EFCreateError"_s, u"Cannot create file \"%1\". %2"_s.arg(iFileName, file.errorString()));
        if (file.write(fData) != fData.size())
            Raise(u"EWriteError"_s, u"Stream write error: %1"_s.arg(file.errorString()));
    }
    // Takes the array by value and moves it in, so a temporary such as the result of readAll is
    // adopted without copying the bytes.
    void Load(QByteArray iData)
    {
        fData = std::move(iData);
        fPosition = 0;
        Count(fData.size());
    }
    const QByteArray& Data() const { return fData; }

protected:
    // Gives up the buffer at once. The C++ object itself may live longer, for instance while a
    // string list still holds a shared pointer to it.
    void OnFree() override
    {
        fData = QByteArray();
        fPosition = 0;
    }

private:
    QByteArray fData;
    qint64 fPosition = 0;
};

// A memory stream whose bytes are the UTF-8 form of the text. Sizes, positions and counts are
// therefore in bytes: the text "é" has size 2.
class TStringStreamObject : public TMemoryStreamObject {
public:
    // Decodes the whole buffer, independent of the position, and does not move it. ReadString in
    // contrast starts at the position and advances, and its count is a number of bytes, not of
    // characters.
    QString DataString() const { return QString::fromUtf8(Data()); }
    QString ReadString(qint64 iCount) { return QString::fromUtf8(Read(iCount)); }
    // Writes at the current position, so it overwrites what stands there and appends only when the
    // position is at the end.
    void WriteString(const QString& iText)
    {
        const QByteArray bytes = iText.toUtf8();
        WriteBytes(bytes.constData(), bytes.size());
    }
};

// Tested against the high byte of the mode, which the open modes 0 to 2 and the share values up to
// 0x40 leave at zero. That separates creating from opening.
constexpr int fmCreate = 0xFF00;

class TFileStreamObject : public TStreamObject {
public:
    // Opens the file as part of construction. A failure throws out of the constructor, so no
    // stream object without an open file results from it.
    TFileStreamObject(const QString& iFileName, int iMode) : fFile(iFileName)
    {
        // Creating always gives read and write access to an emptied file; the low byte of the mode
        // plays no part here.
        if ((iMode & 0xFF00) == fmCreate) {
            if (!fFile.open(QIODevice::ReadWrite | QIODevice::Truncate))
                Raise(u"EFCreateError"_s, u"Cannot create file \"%1\". %2"_s.arg(iFileName, fFile.errorString()));
            return;
        }
        // The low two bits hold the access: 0 read, 1 write, 2 both. The share values start at
        // 0x10 and are masked off, so 0x22 gives access 2, the same as plain 2.
        const int access = iMode & 3;
        const QIODevice::OpenMode mode = access == 1 ? QIODevice::WriteOnly : access == 2 ? QIODevice::ReadWrite : QIODevice::ReadOnly;
        // Opening an existing file for writing must not truncate or create it.
        if (!QFile::exists(iFileName) || !fFile.open(mode | (access == 0 ? QIODevice::OpenMode() : QIODevice::ExistingOnly)))
            Raise(u"EFOpenError"_s, u"Cannot open file \"%1\". %2"_s.arg(iFileName, QFile::exists(iFileName) ? fFile.errorString()
                                                                                                           : u"The file does not exist"_s));
    }
    qint64 Size() override { return fFile.size(); }
    // A negative size is treated as 0. Unlike SetPosition, a failure here is reported to the
    // script as EStreamError.
    void SetSize(qint64 iSize) override
    {
        if (!fFile.resize(std::max<qint64>(0, iSize)))
            Raise(u"EStreamError"_s, u"Cannot set the size of \"%1\". %2"_s.arg(fFile.fileName(), fFile.errorString()));
    }
    // The wrong open mode raises, but a failing read, for which QFile returns -1, is turned into 0
    // bytes. Callers see it as a short read; ReadBuffer and CopyFrom raise EReadError on one.
    qint64 ReadBytes(char* oData, qint64 iCount) override
    {
        if (!fFile.isReadable())
            Raise(u"EReadError"_s, u"Stream read error: \"%1\" is not open for reading"_s.arg(fFile.fileName()));
        return std::max<qint64>(0, fFile.read(oData, iCount));
    }
    // As with reading, a failed write counts as 0 bytes written. WriteBuffer compares that count
    // with the wanted one and raises.
    qint64 WriteBytes(const char* iData, qint64 iCount) override
    {
        if (!fFile.isWritable())
            Raise(u"EWriteError"_s, u"Stream write error: \"%1\" is not open for writing"_s.arg(fFile.fileName()));
        return std::max<qint64>(0, fFile.write(iData, iCount));
    }
    qint64 Position() override { return fFile.pos(); }
    void SetPosition(qint64 iPosition) override { fFile.seek(std::max<qint64>(0, iPosition)); }

protected:
    // Closing here releases the file as soon as the script frees the stream, without waiting for
    // the last shared pointer to go.
    void OnFree() override { fFile.close(); }

private:
    QFile fFile;
};

// ---- string lists ----

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Holds the list behind both TStrings and TStringList. Two rules tie its methods together: while
// fSorted is set, the items stand in the order of Compare, which Find relies on, and fBytes is the
// sum of ItemBytes over all items. A method that changes fItems must keep both and then call
// Recount.
class TStringsObject : public TPersistentObject {
public:
    struct TItem {
        QString text;
        // Shared ownership keeps the pointer valid for as long as the line refers to the object,
        // even after the script has dropped its own references.
        std::shared_ptr<TScriptObject> object;
    };

    // Hides the inherited Count that takes a byte total, which is why Recount has to name
    // TScriptObject explicitly.
    int Count() const { return int(fItems.size()); }
    QString Get(int i) const { return fItems[CheckIndex(i)].text; }
    // Replaces the text and keeps the attached object. A sorted list refuses this, because new
    // text at a fixed index could break the order.
    void Put(int i, const QString& iText)
    {
        CheckIndex(i);
        if (fSorted)
            Raise(u"EStringListError"_s, u"Operation not allowed on sorted list"_s);
        // The fixed part of ItemBytes is the same before and after, so only the text difference
        // counts: "ab" replaced by "abcde" adds 6. It must be worked out before the old text is
        // overwritten.
        fBytes += (iText.size() - fItems[i].text.size()) * 2;
        fItems[i].text = iText;
        Recount();
    }
    TScriptObject* GetObject(int i) const { return fItems[CheckIndex(i)].object.get(); }
    // shared_from_this needs an object already owned by a shared pointer; the constructors bound
    // in this unit provide that through make_shared. Null detaches the current object.
    void PutObject(int i, TScriptObject* iObject)
    {
        CheckIndex(i);
        fItems[i].object = iObject ? iObject->shared_from_this() : nullptr;
    }
    // Returns the index of the line. An unsorted list appends and does not look at fDuplicates. A
    // sorted one takes the place from Find: adding "b" to a, c gives 1. With dupIgnore an equal
    // line is left as it is, its index is returned and iObject is not stored.
    int AddObject(const QString& iText, TScriptObject* iObject)
    {
        int at = Count();
        if (fSorted) {
            // Find sets the index even when it returns false, so the insertion below uses the
            // right place in both cases. With dupAccept the new line goes before the first equal
            // one.
            if (Find(iText, at)) {
                if (fDuplicates == dupIgnore)
                    return at;
                if (fDuplicates == dupError)
                    Raise(u"EStringListError"_s, u"String list does not allow duplicates"_s);
            }
        }
        InsertItem(at, iText, iObject);
        return at;
    }
    // An index equal to Count is allowed and appends, so the range is one wider than in CheckIndex
    // and is tested separately.
    void Insert(int i, const QString& iText)
    {
        if (fSorted)
            Raise(u"EStringListError"_s, u"Operation not allowed on sorted list"_s);
        if (i < 0 || i > Count())
            Raise(u"EStringListError"_s, u"List index out of bounds (%1)"_s.arg(i));
        InsertItem(i, iText, nullptr);
    }
    void Delete(int i)
    {
        CheckIndex(i);
        // The bytes are taken off before the erase, while the text is still there to be measured.
        fBytes -= ItemBytes(fItems[i].text);
        fItems.erase(fItems.begin() + i);
        Recount();
    }
    void Clear()
    {
        fItems.clear();
        fBytes = 0;
        Recount();
    }
    void Exchange(int i, int j)
    {
        CheckIndex(i);
        CheckIndex(j);
        if (fSorted)
            Raise(u"EStringListError"_s, u"Operation not allowed on sorted list"_s);
        std::swap(fItems[i], fItems[j]);
    }
    // iTo is the index the line has afterwards. For a, b, c, d, Move(0, 2) first removes a,
    // leaving b, c, d, and then inserts it at 2, giving b, c, a, d. After the erase the highest
    // allowed iTo equals the list's size, so inserting there appends.
    void Move(int iFrom, int iTo)
    {
        CheckIndex(iFrom);
        CheckIndex(iTo);
        if (fSorted)
            Raise(u"EStringListError"_s, u"Operation not allowed on sorted list"_s);
        TItem item = fItems[iFrom];
        fItems.erase(fItems.begin() + iFrom);
        fItems.insert(fItems.begin() + iTo, std::move(item));
    }
    // A sorted list is searched by halving, any other from the front. Both return the first equal
    // line, or -1 if there is none.
    int IndexOf(const QString& iText) const
    {
        if (fSorted) {
            int at = 0;
            return Find(iText, at) ? at : -1;
        }
        for (int i = 0; i < Count(); ++i)
            if (Compare(fItems[i].text, iText) == 0)
                return i;
        return -1;
    }
    // Scans from the front even in a sorted list, since the order of lines is not the order of
    // names: "a b=1" sorts before "a=1", as a space comes before the equals sign, though the name
    // "a" comes before "a b". Lines without the separator are passed over.
    int IndexOfName(const QString& iName) const
    {
        for (int i = 0; i < Count(); ++i) {
            const qsizetype eq = fItems[i].text.indexOf(fNameValueSeparator);
            if (eq >= 0 && Compare(fItems[i].text.left(eq), iName) == 0)
                return i;
        }
        return -1;
    }
    // With a null iObject this finds the first line that has no object attached.
    int IndexOfObject(TScriptObject* iObject) const
    {
        for (int i = 0; i < Count(); ++i)
            if (fItems[i].object.get() == iObject)
                return i;
        return -1;
    }
    // The line is split at the first separator only: "a=b=c" has the name "a" and, in
    // ValueFromIndex, the value "b=c". A line without a separator gives an empty string in both.
    QString Name(int i) const
    {
        const QString& t = fItems[CheckIndex(i)].text;
        const qsizetype eq = t.indexOf(fNameValueSeparator);
        return eq >= 0 ? t.left(eq) : QString();
    }
    QString ValueFromIndex(int i) const
    {
        const QString& t = fItems[CheckIndex(i)].text;
        const qsizetype eq = t.indexOf(fNameValueSeparator);
        return eq >= 0 ? t.mid(eq + 1) : QString();
    }
    // An empty result can mean a missing name or an empty value; a caller that must tell them
    // apart needs IndexOfName.
    QString Value(const QString& iName) const
    {
        const int i = IndexOfName(iName);
        return i >= 0 ? ValueFromIndex(i) : QString();
    }
    // An empty value deletes the line, and does nothing if the name is missing. Otherwise the
    // first line with that name is replaced, or a new line is added. On "a=1", "b=2", setting a to
    // 9 gives "a=9", "b=2", and setting b to an empty string leaves only the line for a.
    void SetValue(const QString& iName, const QString& iValue)
    {
        const int i = IndexOfName(iName);
        if (iValue.isEmpty()) {
            if (i >= 0)
                Delete(i);
        } else if (i >= 0) {
            const QString line = iName + fNameValueSeparator + iValue;
            // Put raises on a sorted list, so the line is removed and added again, which lets
            // AddObject find its new place.
            if (fSorted) {
                Delete(i);
                AddObject(line, nullptr);
            } else
                Put(i, line);
        } else
            AddObject(iName + fNameValueSeparator + iValue, nullptr);
    }

    // Each line, the last one too, is followed by fLineBreak: the lines a and b give "a", break,
    // "b", break. An empty list gives an empty string.
    QString Text() const
    {
        QString out;
        for (const TItem& item : fItems)
            out += item.text + fLineBreak;
        return out;
    }
    // Splits at CR, LF or CR LF, whatever fLineBreak is set to. A break at the very end adds no
    // empty line, so the output of Text with the default break reads back as the same lines. In a
    // sorted list the lines go through AddObject and so are ordered and subject to fDuplicates.
    void SetText(const QString& iText)
    {
        Clear();
        qsizetype start = 0;
        const qsizetype n = iText.size();
        while (start < n) {
            qsizetype end = start;
            while (end < n && iText[end] != u'\r' && iText[end] != u'\n')
                ++end;
            AddObject(iText.mid(start, end - start), nullptr);
            // Steps over the CR of a CR LF pair, so the pair counts as one break. Without this
            // each such pair would produce an extra empty line.
            if (end < n && iText[end] == u'\r' && end + 1 < n && iText[end + 1] == u'\n')
                ++end;
            start = end + 1;
        }
    }
    // Joins the lines and quotes those that would not survive being split again. With a comma and
    // a double quote, the lines a b and c give "a b",c when not strict, and a b,c when strict.
    QString DelimitedText(QChar iDelimiter, QChar iQuote, bool iStrict) const
    {
        QStringList parts;
        for (const TItem& item : fItems) {
            const QString& t = item.text;
            // A list with one empty line is written as a pair of quotes; unquoted, it would be an
            // empty string, the same as a list without lines.
            bool quote = t.isEmpty() && Count() == 1;
            for (QChar c : t)
                if (c == iDelimiter || c == iQuote || (!iStrict && c.unicode() <= 32))
                    quote = true;
            if (quote) {
                QString q = t;
                // Quotes inside the text are doubled, the form SetDelimitedText turns back into
                // one.
                q.replace(iQuote, QString(2, iQuote));
                parts << iQuote + q + iQuote;
            } else
                parts << t;
        }
        return parts.join(iDelimiter);
    }
    // Undoes DelimitedText. Unless strict, characters up to the space also separate items, so a
    // b,c gives three lines, while strict splitting gives a b and c. Items go through AddObject,
    // so a sorted list orders them. An empty text leaves the list empty.
    void SetDelimitedText(const QString& iText, QChar iDelimiter, QChar iQuote, bool iStrict)
    {
        Clear();
        const qsizetype n = iText.size();
        qsizetype i = 0;
        // Tells whether a character counts as blank space between items; in strict mode none does,
        // so blanks stay part of the text.
        auto blank = [&](qsizetype k) { return !iStrict && iText[k].unicode() <= 32; };
        while (i < n && blank(i))
            ++i;
        while (i < n) {
            QString item;
            if (iText[i] == iQuote) {
                ++i;
                while (i < n) {
                    if (iText[i] == iQuote) {
                        // Two quotes in a row stand for one and do not end the item; a single one
                        // closes it. The text "x""y" with its outer quotes yields x"y. If the
                        // closing quote is missing, the item runs to the end of the text.
                        if (i + 1 < n && iText[i + 1] == iQuote) {
                            item += iQuote;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    item += iText[i++];
                }
                // Characters that directly follow the closing quote are joined to the item, up to
                // the next delimiter or blank.
                while (i < n && iText[i] != iDelimiter && !blank(i))
                    item += iText[i++];
            } else {
                while (i < n && iText[i] != iDelimiter && !blank(i))
                    item += iText[i++];
            }
            AddObject(item, nullptr);
            while (i < n && blank(i))
                ++i;
            if (i < n && iText[i] == iDelimiter) {
                ++i;
                while (i < n && blank(i))
                    ++i;
                // A delimiter at the very end announces one more, empty item that the loop would
                // not reach: "a," gives a and an empty line.
                if (i >= n)
                    AddObject(QString(), nullptr);
            }
        }
    }

    void LoadFromFile(const QString& iFileName)
    {
        QFile file(iFileName);
        if (!file.open(QIODevice::ReadOnly))
            Raise(u"EFOpenError"_s, u"Cannot open file \"%1\". %2"_s.arg(iFileName, file.errorString()));
        // Each byte of the file decodes to at most one 16-bit character, so twice the file size
        // bounds the decoded text.
        CheckScriptMemory(file.size() * 2);
        SetText(DecodeText(file.readAll()));
    }
    // Writes UTF-8 without a byte-order mark; DecodeText takes unmarked text as UTF-8 first, so
    // such a file reads back with the same characters.
    void SaveToFile(const QString& iFileName) const
    {
        QFile file(iFileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            Raise(u"EFCreateError"_s, u"Cannot create file \"%1\". %2"_s.arg(iFileName, file.errorString()));
        const QByteArray bytes = Text().toUtf8();
        if (file.write(bytes) != bytes.size())
            Raise(u"EWriteError"_s, u"Stream write error: %1"_s.arg(file.errorString()));
    }
    // Reads from the stream's current position to its end, so a script that has just written the
    // stream must rewind it first. The memory stream's own LoadFromStream rewinds its source
    // instead.
    void LoadFromStream(TStreamObject* iStream)
    {
        if (!iStream)
            Raise(u"EAccessViolation"_s, u"Access violation: LoadFromStream of a nil stream"_s);
        SetText(DecodeText(iStream->Read(iStream->Size() - iStream->Position())));
    }
    // Writes at the stream's current position and leaves the stream open and standing after the
    // text.
    void SaveToStream(TStreamObject* iStream) const
    {
        if (!iStream)
            Raise(u"EAccessViolation"_s, u"Access violation: SaveToStream to a nil stream"_s);
        const QByteArray bytes = Text().toUtf8();
        iStream->WriteBytes(bytes.constData(), bytes.size());
    }
    // Adds the lines with their objects under this list's own sorting and duplicate rules. A nil
    // list adds nothing and raises nothing.
    void AddStrings(TStringsObject* iOther)
    {
        if (!iOther)
            return;
        const std::vector<TItem> items = iOther->fItems;     // the list may be this one
        for (const TItem& item : items)
            AddObject(item.text, item.object.get());
    }
    void AssignFrom(TScriptObject* iSource) override
    {
        auto* other = dynamic_cast<TStringsObject*>(iSource);
        if (!other) {
            TPersistentObject::AssignFrom(iSource);
            return;
        }
        // Assigning a list to itself must stop here, before anything is cleared.
        if (other == this)
            return;
        const std::vector<TItem> items = other->fItems;
        Clear();
        // Calls InsertItem directly, so the lines arrive complete and in the source's order
        // without the duplicate check. Only lines and objects are copied; this list keeps its own
        // delimiters and sort settings and is put in order afterwards if sorted.
        for (const TItem& item : items)
            InsertItem(Count(), item.text, item.object.get());
        if (fSorted)
            SortItems();
    }

    // TStringList's own: sorting and duplicates.
    bool Sorted() const { return fSorted; }
    // Sorts before the flag is set, so that Find meets ordered items from then on. Equal lines
    // already present stay, whatever fDuplicates says, and switching the flag off leaves the order
    // as it is.
    void SetSorted(bool iSorted)
    {
        if (iSorted && !fSorted)
            SortItems();
        fSorted = iSorted;
    }
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool iValue)
    {
        // The flag changes what Compare answers, so a sorted list must be sorted again; Find would
        // otherwise halve a list ordered by the old rule.
        fCaseSensitive = iValue;
        if (fSorted)
            SortItems();
    }
    int Duplicates() const { return fDuplicates; }
    // Takes effect for later additions to a sorted list; lines already there are not checked.
    void SetDuplicates(int iValue) { fDuplicates = iValue; }
    void Sort()
    {
        if (!fSorted)
            SortItems();
    }
    // Binary search of a sorted list: True when found; oIndex is the match or where it belongs.
    bool Find(const QString& iText, int& oIndex) const
    {
        // Narrows down to the first item not less than iText. For d in a, c, e: the middle is c,
        // which is less, so lo becomes 2; then e is not less, so hi becomes 2, and the result is
        // False with index 2. The answer has meaning only if the items stand in the order of
        // Compare.
        int lo = 0, hi = Count();
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (Compare(fItems[mid].text, iText) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        oIndex = lo;
        return lo < Count() && Compare(fItems[lo].text, iText) == 0;
    }

    QChar fDelimiter = u',';
    QChar fQuoteChar = u'"';
    QChar fNameValueSeparator = u'=';
    bool fStrictDelimiter = false;
    // Used by Text alone, and through it by saving; SetText recognizes its breaks without it.
    QString fLineBreak = u"\r\n"_s;
    int fUpdateCount = 0;

protected:
    void OnFree() override
    {
        // Clearing the items also drops the list's hold on the attached objects. It does not call
        // Free on them.
        fItems.clear();
        fBytes = 0;
    }

private:
    // Two bytes for each 16-bit character and a flat 48 per line, so that many empty lines count
    // as well: "abc" makes 54.
    static std::int64_t ItemBytes(const QString& iText) { return iText.size() * 2 + 48; }
    // Returns the index it has checked, so the test can stand inside the subscript, as in Get.
    int CheckIndex(int i) const
    {
        if (i < 0 || i >= Count())
            Raise(u"EStringListError"_s, u"List index out of bounds (%1)"_s.arg(i));
        return i;
    }
    // Sorting, Find, IndexOf and IndexOfName all compare through here and so agree on which texts
    // are equal. The order goes by character codes, not by the language of the user.
    int Compare(const QString& a, const QString& b) const
    {
        return QString::compare(a, b, fCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    }
    // The caller must pass an index from 0 to Count and, for a sorted list, the one that keeps the
    // order; nothing is checked here. The memory check comes before the list is changed.
    void InsertItem(int i, const QString& iText, TScriptObject* iObject)
    {
        CheckScriptMemory(ItemBytes(iText));
        fItems.insert(fItems.begin() + i, TItem{iText, iObject ? iObject->shared_from_this() : nullptr});
        fBytes += ItemBytes(iText);
        Recount();
    }
    void SortItems()
    {
        // A stable sort keeps lines that compare equal, such as B and b without case, in their
        // earlier order. Whole items are moved, so each object stays with its text.
        std::stable_sort(fItems.begin(), fItems.end(), [this](const TItem& a, const TItem& b) { return Compare(a.text, b.text) < 0; });
    }
    void Recount() { TScriptObject::Count(fBytes); }

    std::vector<TItem> fItems;
    std::int64_t fBytes = 0;
    bool fSorted = false;
    bool fCaseSensitive = false;
    int fDuplicates = dupIgnore;
};

// Adds no code of its own: sorting lives in the base class, and the script sees it only on
// TStringList because DeclareStrings binds it there.
class TStringListObject : public TStringsObject {};

// ---- a font, as a value the program's settings carry ----

class TFontObject : public TPersistentObject {
public:
    // Copies the three values and nothing else. The cast also gives null for a nil source, which
    // then raises in the base class.
    void AssignFrom(TScriptObject* iSource) override
    {
        auto* other = dynamic_cast<TFontObject*>(iSource);
        if (!other) {
            TPersistentObject::AssignFrom(iSource);
            return;
        }
        fName = other->fName;
        fSize = other->fSize;
        fColor = other->fColor;
    }
    QString fName = u"Sans Serif"_s;
    int fSize = 10;
    int fColor = 0;
};

// ---- the unit ----

template <class C>
std::shared_ptr<C> Make()
{
    // A plain function whose address can be handed to BindConstructor for classes that are created
    // without arguments.
    return std::make_shared<C>();
}

class TClassesImport : public IScriptImport {
public:
    QString UnitName() const override { return u"Classes"_s; }
    // Declares names before they are used: a base class before its descendants, TColor before the
    // font's Color property, TDuplicates before the property of that type, and TStream before the
    // list methods that take one.
    void CompileImport(TRegistry& r) override
    {
        // The names are those passed to Raise, so a script can catch them by class. Each parent
        // made here stands before its children: EStreamError comes ahead of EFOpenError.
        for (const auto& [name, parent] : std::initializer_list<std::pair<QString, QString>>{
                 {u"EListError"_s, u"Exception"_s}, {u"EStringListError"_s, u"EListError"_s},
                 {u"EStreamError"_s, u"Exception"_s}, {u"EFCreateError"_s, u"EStreamError"_s},
                 {u"EFOpenError"_s, u"EStreamError"_s}, {u"EReadError"_s, u"EStreamError"_s},
                 {u"EWriteError"_s, u"EStreamError"_s}})
            r.AddClass(name, parent);

        // Base types of the program's units.
        r.AddType(u"TColor"_s, u"Integer"_s);
        r.AddType(u"TPoint"_s, u"record X, Y: Integer; end"_s);
        r.AddType(u"TRect"_s, u"record Left, Top, Right, Bottom: Integer; end"_s);
        r.AddType(u"TGUID"_s, u"record D1: LongWord; D2: Word; D3: Word; D4: array[0..7] of Byte; end"_s);
        r.AddType(u"TFieldType"_s,
                  u"(ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime, "
                  "ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, "
                  "ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, "
                  "ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, "
                  "ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection, "
                  "ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle)"_s);
        // The order must match the C++ enum, because the Duplicates property passes the value as a
        // plain integer.
        r.AddType(u"TDuplicates"_s, u"(dupIgnore, dupAccept, dupError)"_s);
        // Colours hold blue in the high byte and red in the low one, so clRed is 0x0000FF. The
        // open modes and the seek origins must keep the values that TFileStreamObject and Seek
        // test for.
        for (const auto& [name, value] : std::initializer_list<std::pair<QString, qint64>>{
                 {u"clBlack"_s, 0x000000}, {u"clMaroon"_s, 0x000080}, {u"clGreen"_s, 0x008000}, {u"clOlive"_s, 0x008080},
                 {u"clNavy"_s, 0x800000}, {u"clPurple"_s, 0x800080}, {u"clTeal"_s, 0x808000}, {u"clGray"_s, 0x808080},
                 {u"clSilver"_s, 0xC0C0C0}, {u"clRed"_s, 0x0000FF}, {u"clLime"_s, 0x00FF00}, {u"clYellow"_s, 0x00FFFF},
                 {u"clBlue"_s, 0xFF0000}, {u"clFuchsia"_s, 0xFF00FF}, {u"clAqua"_s, 0xFFFF00}, {u"clWhite"_s, 0xFFFFFF},
                 {u"fmCreate"_s, fmCreate}, {u"fmOpenRead"_s, 0}, {u"fmOpenWrite"_s, 1}, {u"fmOpenReadWrite"_s, 2},
                 {u"fmShareCompat"_s, 0}, {u"fmShareExclusive"_s, 0x10}, {u"fmShareDenyWrite"_s, 0x20},
                 {u"fmShareDenyRead"_s, 0x30}, {u"fmShareDenyNone"_s, 0x40},
                 {u"soFromBeginning"_s, 0}, {u"soFromCurrent"_s, 1}, {u"soFromEnd"_s, 2},
                 {u"soBeginning"_s, 0}, {u"soCurrent"_s, 1}, {u"soEnd"_s, 2}})
            r.AddIntConstant(name, value);

        TInterfaceInfo* object = r.AddHostClass(u"TObject"_s);
        BindConstructor<TObjectObject>(r, object, u"constructor Create;"_s, &Make<TObjectObject>);
        {
            // Free is assembled by hand because it has to accept a nil object, which nilSelf
            // marks.
            auto free = std::make_shared<THostRoutine>();
            auto [name, sig] = r.ParseHeading(u"procedure Free;"_s);
            free->name = name;
            free->sig = std::move(sig);
            free->nilSelf = true;
            // Free of nil, or of an object already freed, does nothing.
            free->call = [](TCallContext& ctx) {
                // The first argument is the object itself. A value of another kind, an empty
                // reference or a host object of a foreign type each leave a null pointer here, and
                // then nothing is done.
                const Value& v = ctx.args[0];
                auto* o = v.t == Tag::Intf ? static_cast<IntfObj*>(v.o) : nullptr;
                if (auto* object = o ? dynamic_cast<TScriptObject*>(o->obj.get()) : nullptr)
                    object->Free();
            };
            r.AddMethod(object, std::move(free));
        }
        BindObjectMethod<TObjectObject>(r, object, u"function ClassName: string;"_s,
                                        [](TObjectObject* self) { return self->ClassName(); });

        // Gets no constructor, so scripts create its descendants instead. They inherit Assign,
        // which is why the list and font declarations do not repeat it.
        TInterfaceInfo* persistent = r.AddHostClass(u"TPersistent"_s, u"TObject"_s);
        BindObjectMethod<TPersistentObject>(r, persistent, u"procedure Assign(Source: TPersistent);"_s,
                                            [](TPersistentObject* self, TPersistentObject* source) { self->AssignFrom(source); });

        DeclareStreams(r);
        DeclareStrings(r);

        TInterfaceInfo* font = r.AddHostClass(u"TFont"_s, u"TPersistent"_s);
        BindConstructor<TFontObject>(r, font, u"constructor Create;"_s, &Make<TFontObject>);
        BindProperty<TFontObject>(r, font, u"Name: string"_s, [](TFontObject* f) { return f->fName; },
                                  [](TFontObject* f, const QString& v) { f->fName = v; });
        BindProperty<TFontObject>(r, font, u"Size: Integer"_s, [](TFontObject* f) { return f->fSize; },
                                  [](TFontObject* f, int v) { f->fSize = v; });
        BindProperty<TFontObject>(r, font, u"Color: TColor"_s, [](TFontObject* f) { return f->fColor; },
                                  [](TFontObject* f, int v) { f->fColor = v; });
    }

private:
    static void DeclareStreams(TRegistry& r)
    {
        TInterfaceInfo* stream = r.AddHostClass(u"TStream"_s, u"TObject"_s);
        using S = TStreamObject;
        // The buffer is replaced by exactly the bytes read, so its length afterwards equals the
        // result, which may be less than Count.
        BindObjectMethod<S>(r, stream, u"function Read(var Buffer: AnsiString; Count: Integer): Integer;"_s,
                            [](S* s, QByteArray& buffer, int count) {
                                buffer = s->Read(count);
                                return int(buffer.size());
                            });
        BindObjectMethod<S>(r, stream, u"function Write(const Buffer: AnsiString; Count: Integer): Integer;"_s,
                            [](S* s, const QByteArray& buffer, int count) { return int(s->Write(buffer, count)); });
        BindObjectMethod<S>(r, stream, u"procedure ReadBuffer(var Buffer: AnsiString; Count: Integer);"_s,
                            [](S* s, QByteArray& buffer, int count) {
                                // The stream has already moved past the bytes it could deliver
                                // when the exception is raised. A negative count is treated as 0
                                // and does not raise.
                                buffer = s->Read(count);
                                if (buffer.size() != std::max(count, 0))
                                    Raise(u"EReadError"_s, u"Stream read error"_s);
                            });
        BindObjectMethod<S>(r, stream, u"procedure WriteBuffer(const Buffer: AnsiString; Count: Integer);"_s,
                            [](S* s, const QByteArray& buffer, int count) {
                                // A count larger than the buffer is refused first, before a single
                                // byte is written.
                                if (count > buffer.size() || s->Write(buffer, count) != std::max(count, 0))
                                    Raise(u"EWriteError"_s, u"Stream write error"_s);
                            });
        BindObjectMethod<S>(r, stream, u"function Seek(Offset: Int64; Origin: Word): Int64;"_s,
                            [](S* s, qint64 offset, int origin) { return s->Seek(offset, origin); });
        BindObjectMethod<S>(r, stream, u"function CopyFrom(Source: TStream; Count: Int64): Int64;"_s,
                            [](S* s, S* source, qint64 count) -> qint64 {
                                if (!source)
                                    Raise(u"EAccessViolation"_s, u"Access violation: CopyFrom of a nil stream"_s);
                                // A count of 0 copies the whole source from its start.
                                if (count == 0)
                                    source->SetPosition(0);
                                // The size is read as the wanted count, so a source that delivers
                                // less than its stated size raises below. With any other count,
                                // copying starts at the source's current position, and a negative
                                // count ends in the same exception.
                                const qint64 want = count == 0 ? source->Size() : count;
                                // All the data is read before the first write, so a short source
                                // raises with the target untouched.
                                const QByteArray data = source->Read(want);
                                if (data.size() != want)
                                    Raise(u"EReadError"_s, u"Stream read error"_s);
                                return s->Write(data, data.size());
                            });
        BindProperty<S>(r, stream, u"Position: Int64"_s, [](S* s) { return s->Position(); },
                        [](S* s, qint64 v) { s->SetPosition(v); });
        BindProperty<S>(r, stream, u"Size: Int64"_s, [](S* s) { return s->Size(); }, [](S* s, qint64 v) { s->SetSize(v); });

        TInterfaceInfo* memory = r.AddHostClass(u"TMemoryStream"_s, u"TStream"_s);
        using M = TMemoryStreamObject;
        BindConstructor<M>(r, memory, u"constructor Create;"_s, &Make<M>);
        BindObjectMethod<M>(r, memory, u"procedure Clear;"_s, [](M* m) { m->Clear(); });
        BindObjectMethod<M>(r, memory, u"procedure LoadFromFile(const FileName: string);"_s, [](M* m, const QString& f) { m->LoadFromFile(f); });
        BindObjectMethod<M>(r, memory, u"procedure SaveToFile(const FileName: string);"_s, [](M* m, const QString& f) { m->SaveToFile(f); });
        BindObjectMethod<M>(r, memory, u"procedure LoadFromStream(Stream: TStream);"_s, [](M* m, S* source) {
            if (!source)
                Raise(u"EAccessViolation"_s, u"Access violation: LoadFromStream of a nil stream"_s);
            // Takes the whole source whatever its position, leaving the source at its end and this
            // stream at 0.
            m->Load(source->ReadAllFromStart());
        });
        BindObjectMethod<M>(r, memory, u"procedure SaveToStream(Stream: TStream);"_s, [](M* m, S* target) {
            if (!target)
                Raise(u"EAccessViolation"_s, u"Access violation: SaveToStream to a nil stream"_s);
            // Writes the whole buffer, whatever this stream's position, at the place where the
            // target stands.
            target->WriteBytes(m->Data().constData(), m->Data().size());
        });

        TInterfaceInfo* strings = r.AddHostClass(u"TStringStream"_s, u"TMemoryStream"_s);
        using T = TStringStreamObject;
        BindConstructor<T>(r, strings, u"constructor Create(const AString: string);"_s, [](const QString& text) {
            auto s = std::make_shared<T>();
            s->WriteString(text);
            // Writing leaves the position after the text, so it is set back for the first
            // ReadString to begin at the start.
            s->SetPosition(0);
            return s;
        });
        BindConstructor<T>(r, strings, u"constructor Create;"_s, &Make<T>);
        BindProperty<T>(r, strings, u"DataString: string"_s, [](T* s) { return s->DataString(); }, nullptr);
        BindObjectMethod<T>(r, strings, u"function ReadString(Count: Integer): string;"_s, [](T* s, int n) { return s->ReadString(n); });
        BindObjectMethod<T>(r, strings, u"procedure WriteString(const AString: string);"_s, [](T* s, const QString& t) { s->WriteString(t); });

        TInterfaceInfo* file = r.AddHostClass(u"TFileStream"_s, u"TStream"_s);
        BindConstructor<TFileStreamObject>(r, file, u"constructor Create(const FileName: string; Mode: Word);"_s,
                                           [](const QString& name, int mode) { return std::make_shared<TFileStreamObject>(name, mode); });
    }

    static void DeclareStrings(TRegistry& r)
    {
        TInterfaceInfo* strings = r.AddHostClass(u"TStrings"_s, u"TPersistent"_s);
        using L = TStringsObject;
        BindProperty<L>(r, strings, u"Count: Integer"_s, [](L* l) { return l->Count(); }, nullptr);
        BindProperty<L>(r, strings, u"Strings[Index: Integer]: string"_s, [](L* l, int i) { return l->Get(i); },
                        [](L* l, int i, const QString& v) { l->Put(i, v); }, true);
        // An attached object is held as a TScriptObject and cast back for the script; a line
        // without one gives nil, and assigning nil detaches.
        BindProperty<L>(r, strings, u"Objects[Index: Integer]: TObject"_s, [](L* l, int i) { return dynamic_cast<TObjectObject*>(l->GetObject(i)); },
                        [](L* l, int i, TObjectObject* o) { l->PutObject(i, o); });
        BindProperty<L>(r, strings, u"Names[Index: Integer]: string"_s, [](L* l, int i) { return l->Name(i); }, nullptr);
        BindProperty<L>(r, strings, u"Values[Name: string]: string"_s, [](L* l, const QString& n) { return l->Value(n); },
                        [](L* l, const QString& n, const QString& v) { l->SetValue(n, v); });
        // Assigning keeps the name and replaces the rest: on "a=1", the value 2 gives "a=2". It
        // goes through Put, so a sorted list raises.
        BindProperty<L>(r, strings, u"ValueFromIndex[Index: Integer]: string"_s, [](L* l, int i) { return l->ValueFromIndex(i); },
                        [](L* l, int i, const QString& v) { l->Put(i, l->Name(i) + l->fNameValueSeparator + v); });
        BindProperty<L>(r, strings, u"Text: string"_s, [](L* l) { return l->Text(); }, [](L* l, const QString& v) { l->SetText(v); });
        // The comma and double quote are fixed here, so CommaText is unaffected by Delimiter,
        // QuoteChar and StrictDelimiter.
        BindProperty<L>(r, strings, u"CommaText: string"_s, [](L* l) { return l->DelimitedText(u',', u'"', false); },
                        [](L* l, const QString& v) { l->SetDelimitedText(v, u',', u'"', false); });
        // The settings are read at the moment of the call, so a script must set them before it
        // assigns the text.
        BindProperty<L>(r, strings, u"DelimitedText: string"_s,
                        [](L* l) { return l->DelimitedText(l->fDelimiter, l->fQuoteChar, l->fStrictDelimiter); },
                        [](L* l, const QString& v) { l->SetDelimitedText(v, l->fDelimiter, l->fQuoteChar, l->fStrictDelimiter); });
        BindProperty<L>(r, strings, u"Delimiter: Char"_s, [](L* l) { return l->fDelimiter; }, [](L* l, QChar c) { l->fDelimiter = c; });
        BindProperty<L>(r, strings, u"QuoteChar: Char"_s, [](L* l) { return l->fQuoteChar; }, [](L* l, QChar c) { l->fQuoteChar = c; });
        BindProperty<L>(r, strings, u"NameValueSeparator: Char"_s, [](L* l) { return l->fNameValueSeparator; },
                        [](L* l, QChar c) { l->fNameValueSeparator = c; });
        BindProperty<L>(r, strings, u"StrictDelimiter: Boolean"_s, [](L* l) { return l->fStrictDelimiter; },
                        [](L* l, bool b) { l->fStrictDelimiter = b; });
        BindProperty<L>(r, strings, u"LineBreak: string"_s, [](L* l) { return l->fLineBreak; }, [](L* l, const QString& v) { l->fLineBreak = v; });
        BindObjectMethod<L>(r, strings, u"function Add(const S: string): Integer;"_s, [](L* l, const QString& s) { return l->AddObject(s, nullptr); });
        BindObjectMethod<L>(r, strings, u"function AddObject(const S: string; AObject: TObject): Integer;"_s,
                            [](L* l, const QString& s, TObjectObject* o) { return l->AddObject(s, o); });
        BindObjectMethod<L>(r, strings, u"procedure Append(const S: string);"_s, [](L* l, const QString& s) { l->AddObject(s, nullptr); });
        BindObjectMethod<L>(r, strings, u"procedure AddStrings(Strings: TStrings);"_s, [](L* l, L* other) { l->AddStrings(other); });
        BindObjectMethod<L>(r, strings, u"procedure Clear;"_s, [](L* l) { l->Clear(); });
        BindObjectMethod<L>(r, strings, u"procedure Delete(Index: Integer);"_s, [](L* l, int i) { l->Delete(i); });
        BindObjectMethod<L>(r, strings, u"procedure Insert(Index: Integer; const S: string);"_s, [](L* l, int i, const QString& s) { l->Insert(i, s); });
        BindObjectMethod<L>(r, strings, u"procedure Exchange(Index1, Index2: Integer);"_s, [](L* l, int i, int j) { l->Exchange(i, j); });
        BindObjectMethod<L>(r, strings, u"procedure Move(CurIndex, NewIndex: Integer);"_s, [](L* l, int i, int j) { l->Move(i, j); });
        BindObjectMethod<L>(r, strings, u"function IndexOf(const S: string): Integer;"_s, [](L* l, const QString& s) { return l->IndexOf(s); });
        BindObjectMethod<L>(r, strings, u"function IndexOfName(const Name: string): Integer;"_s,
                            [](L* l, const QString& s) { return l->IndexOfName(s); });
        BindObjectMethod<L>(r, strings, u"function IndexOfObject(AObject: TObject): Integer;"_s,
                            [](L* l, TObjectObject* o) { return l->IndexOfObject(o); });
        BindObjectMethod<L>(r, strings, u"procedure LoadFromFile(const FileName: string);"_s, [](L* l, const QString& f) { l->LoadFromFile(f); });
        BindObjectMethod<L>(r, strings, u"procedure SaveToFile(const FileName: string);"_s, [](L* l, const QString& f) { l->SaveToFile(f); });
        BindObjectMethod<L>(r, strings, u"procedure LoadFromStream(Stream: TStream);"_s, [](L* l, TStreamObject* s) { l->LoadFromStream(s); });
        BindObjectMethod<L>(r, strings, u"procedure SaveToStream(Stream: TStream);"_s, [](L* l, TStreamObject* s) { l->SaveToStream(s); });
        BindObjectMethod<L>(r, strings, u"procedure BeginUpdate;"_s, [](L* l) { ++l->fUpdateCount; });
        // An EndUpdate without a matching BeginUpdate leaves the count at 0 and does not make it
        // negative.
        BindObjectMethod<L>(r, strings, u"procedure EndUpdate;"_s, [](L* l) { l->fUpdateCount = std::max(0, l->fUpdateCount - 1); });

        TInterfaceInfo* list = r.AddHostClass(u"TStringList"_s, u"TStrings"_s);
        using SL = TStringListObject;
        BindConstructor<SL>(r, list, u"constructor Create;"_s, &Make<SL>);
        // These members are bound to TStringList but work on the base type, where the sorting code
        // is.
        BindProperty<L>(r, list, u"Sorted: Boolean"_s, [](L* l) { return l->Sorted(); }, [](L* l, bool b) { l->SetSorted(b); });
        BindProperty<L>(r, list, u"CaseSensitive: Boolean"_s, [](L* l) { return l->CaseSensitive(); },
                        [](L* l, bool b) { l->SetCaseSensitive(b); });
        BindProperty<L>(r, list, u"Duplicates: TDuplicates"_s, [](L* l) { return l->Duplicates(); }, [](L* l, int d) { l->SetDuplicates(d); });
        BindObjectMethod<L>(r, list, u"procedure Sort;"_s, [](L* l) { l->Sort(); });
        // Does not test whether the list is sorted; a script must set Sorted or call Sort first
        // for the result to hold.
        BindObjectMethod<L>(r, list, u"function Find(const S: string; var Index: Integer): Boolean;"_s,
                            [](L* l, const QString& s, int& index) { return l->Find(s, index); });
    }
};

} // namespace

// The only way to reach the unit from outside, since its classes are in an unnamed namespace.
std::shared_ptr<IScriptImport> MakeClassesImport()
{
    return std::make_shared<TClassesImport>();
}

} // namespace script
