#pragma once
// INI files in memory: the image of one file, read and written as a whole, and the encoding
// that lets any text (line breaks, surrounding blanks, quotes) survive as one INI value.
//
// Reading: lines are trimmed; empty lines and lines starting with ";" are skipped; "[name]"
// opens a section; lines before the first section are ignored, as are the lines of a section
// whose name occurred before; a line splits at its first "=" into a trimmed key and value, and
// a line without "=" is kept as it stands but answers to no key. Section and key names compare
// without regard to case. A byte-order mark decides the encoding; without one the bytes are
// UTF-8 when valid, else Windows-1252.
//
// Writing: UTF-8 with a byte-order mark, CR LF line ends, each section as "[name]", its lines
// and one empty line. Comments and lines outside sections are not kept.
//
// Not thread-safe: the owner locks.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QByteArray;

// The stored form of a value: line breaks (CR, LF or both) turn the value into "**multiline**"
// and the comma text of its lines; a value trimming would change, or one already enclosed in
// double quotes, is enclosed in one more pair.
QString EncodeIniValue(const QString& iValue);
// The value a stored form stands for: one pair of enclosing double quotes removed, then a
// "**multiline**" value turned back into its lines, each followed by CR LF.
QString DecodeIniValue(const QString& iStored);

// Why a key or section name would not read back as the name it was written under, or the
// empty text when it would. Judged after the trimming the reader does (every character up to
// the blank): a line break splits the line; in a key, "=" moves the rest into the value, and
// ";" or "[" at its start makes a comment or a section.
QString IniKeyProblem(const QString& iKey);
QString IniSectionProblem(const QString& iSection);
// A value of one line that starts with "**multiline**" would read back as the lines of a
// multi-line value; no stored form keeps it.
QString IniValueProblem(const QString& iValue);

class TMemIniFile {
public:
    TMemIniFile();
    ~TMemIniFile();
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    // Replaces the content by the file's; a missing file gives an empty image. False (with the
    // reason in oError, the content left empty) when the file exists but cannot be read.
    bool LoadFromFile(const QString& iFileName, QString& oError);
    // Writes the whole image through a temporary file renamed over the old one, creating the
    // folder when it is missing. False, with the reason in oError, when that fails; the file on
    // disk is then as it was.
    bool SaveToFile(const QString& iFileName, QString& oError) const;

    void SetBytes(const QByteArray& iBytes);
    QByteArray Bytes() const;
    void SetText(const QString& iText);
    QString Text() const;

    bool SectionExists(const QString& iSection) const;
    QStringList Sections() const;
    // The stored (encoded) value; false when the key is absent.
    bool ReadRaw(const QString& iSection, const QString& iKey, QString& oValue) const;
    // Sets the stored value of the first line of the key, adding the section and line as
    // needed; true when the content changed. The caller checks names with IniKeyProblem and
    // IniSectionProblem first.
    bool WriteRaw(const QString& iSection, const QString& iKey, const QString& iValue);
    // Adds the section (empty) when it is missing; true when it was added.
    bool AddSection(const QString& iSection);
    // True when there was a section to remove.
    bool EraseSection(const QString& iSection);
    // Removes the first line of the key; true when there was one.
    bool DeleteKey(const QString& iSection, const QString& iKey);
    // The section's lines in order, each as key and stored value; HasValue is false for a line
    // without "=" (its text is the key). Empty for a missing section.
    struct TLine {
        QString Key;
        QString Value;
        bool HasValue = true;
    };
    QList<TLine> SectionEntries(const QString& iSection) const;

private:
    struct TData;
    std::unique_ptr<TData> fData;
};
