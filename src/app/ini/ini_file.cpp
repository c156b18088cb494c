/*
 * Keeps an INI file in memory as sections in file order, each a list of lines, and converts that
 * image from and to text, bytes and disk. Loading runs from LoadFromFile through SetBytes to
 * SetText, saving from SaveToFile through Bytes to Text. Lookups trim names and ignore case. The
 * raw read and write methods move values in stored form and check nothing, so a caller applies the
 * problem checks and EncodeIniValue before WriteRaw, and DecodeIniValue after ReadRaw.
 */
#include "app/ini/ini_file.h"

#include "classes/system/save_file.h"
#include "classes/xml/strings_text.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace {

// Marks a stored value whose remainder is a comma text with one item per line of the original.
const QString kMultiline = QStringLiteral("**multiline**");

bool IsBlankOrControl(QChar iChar)
{
    return iChar.unicode() <= 32;
}

// Trimming as the files have always been trimmed: every character up to the blank goes.
QString TrimIni(const QString& iText)
{
    qsizetype begin = 0;
    qsizetype end = iText.size();
    while (begin < end && IsBlankOrControl(iText[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(iText[end - 1]))
        --end;
    return iText.mid(begin, end - begin);
}

bool IsQuoted(const QString& iText)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote.
    return iText.size() >= 2 && iText.front() == u'"' && iText.back() == u'"';
}

// Splits at CR LF, CR or LF; a final break adds no empty line.
QStringList SplitLines(const QString& iText)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < iText.size(); ++i) {
        const QChar c = iText[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(line);
            line.clear();
            // CR LF is one break; without this step it would yield an extra empty line.
            if (c == u'\r' && i + 1 < iText.size() && iText[i + 1] == u'\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// The items of a comma text: a quoted item runs to its closing quote (a doubled quote stands
// for one), an unquoted item to the next comma. Characters between a closing quote and the
// next comma are dropped; a trailing comma adds an empty item.
QStringList ParseCommaItems(const QString& iText)
{
    QStringList items;
    // The loop below would turn an empty text into one empty item.
    if (iText.isEmpty())
        return items;
    qsizetype pos = 0;
    const qsizetype end = iText.size();
    for (;;) {
        QString item;
        if (pos < end && iText[pos] == u'"') {
            ++pos;
            // A doubled quote adds one and goes on, so "a""b",c gives a"b and c. An item with no
            // closing quote runs to the end of the text.
            while (pos < end) {
                if (iText[pos] == u'"') {
                    if (pos + 1 < end && iText[pos + 1] == u'"') {
                        item += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                item += iText[pos++];
            }
            while (pos < end && iText[pos] != u',')
                ++pos;
        } else {
            while (pos < end && iText[pos] != u',')
                item += iText[pos++];
        }
        items.append(item);
        if (pos >= end)
            break;
        ++pos;  // the comma; a comma at the very end leaves one more, empty item
    }
    return items;
}

}  // namespace

// Returns an empty string when the key is acceptable. The key is tested as WriteRaw stores it,
// trimmed, so a line break at either end does no harm.
QString IniKeyProblem(const QString& iKey)
{
    const QString key = TrimIni(iKey);
    if (key.contains(u'\r') || key.contains(u'\n'))
        return QStringLiteral("a key may not hold a line break");
    // SetText splits at the first "=", so key a=b with value c would read back as key a with value
    // b=c.
    if (key.contains(u'='))
        return QStringLiteral("a key may not contain \"=\"");
    if (key.startsWith(u';'))
        return QStringLiteral("a key may not start with \";\"");
    // With a value ending in "]" the line would be read as a section header.
    if (key.startsWith(u'['))
        return QStringLiteral("a key may not start with \"[\"");
    return QString();
}

// A "]" inside the name is fine, since SetText takes everything up to the last character of the
// header line.
QString IniSectionProblem(const QString& iSection)
{
    if (iSection.contains(u'\r') || iSection.contains(u'\n'))
        return QStringLiteral("a section name may not hold a line break");
    return QString();
}

// EncodeIniValue would store such a value without a marker of its own and DecodeIniValue would
// expand it: **multiline**a would come back as a plus CR LF. Quoting cannot prevent this, because
// the quotes come off before the marker is looked for.
QString IniValueProblem(const QString& iValue)
{
    if (iValue.startsWith(kMultiline) && !iValue.contains(u'\r') && !iValue.contains(u'\n'))
        return QStringLiteral("a value of one line may not start with \"%1\"").arg(kMultiline);
    return QString();
}

QString EncodeIniValue(const QString& iValue)
{
    QString result = iValue;
    // A bare line feed must be encoded as well as a carriage return: written raw it would end
    // the line in the file and the rest of the value would become a line of its own.
    if (iValue.contains(u'\r') || iValue.contains(u'\n'))
        result = kMultiline + CommaTextFromLines(SplitLines(iValue));
    // Loading trims values and decoding removes one pair of quotes, so a value with outer blanks,
    // or one already in quotes, needs an extra pair to survive both.
    if (TrimIni(result) != result || IsQuoted(result))
        result = u'"' + result + u'"';
    return result;
}

QString DecodeIniValue(const QString& iStored)
{
    QString value = IsQuoted(iStored) ? iStored.mid(1, iStored.size() - 2) : iStored;
    if (value.startsWith(kMultiline)) {
        QString text;
        // Each item gets a CR LF, so a multi-line value comes back with CR LF breaks and one at
        // its end, whichever breaks it was written with.
        for (const QString& line : ParseCommaItems(value.mid(kMultiline.size())))
            text += line + QStringLiteral("\r\n");
        return text;
    }
    return value;
}

struct TMemIniFile::TData {
    struct TSection {
        QString Name;
        QList<TLine> Lines;
    };
    // Names are stored trimmed and are unique without regard to case; SetText and AddSection both
    // look a name up before appending.
    QList<TSection> Sections;

    qsizetype FindSection(const QString& iName) const
    {
        const QString name = TrimIni(iName);
        for (qsizetype i = 0; i < Sections.size(); ++i)
            if (Sections[i].Name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // Finds the first line with the key. Lines without "=" carry their whole text in Key and are
    // passed over.
    static qsizetype FindLine(const TSection& iSection, const QString& iKey)
    {
        const QString key = TrimIni(iKey);
        for (qsizetype i = 0; i < iSection.Lines.size(); ++i)
            if (iSection.Lines[i].HasValue && iSection.Lines[i].Key.compare(key, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
};

TMemIniFile::TMemIniFile() : fData(std::make_unique<TData>()) {}
// Defined here because destroying fData needs the complete TData.
TMemIniFile::~TMemIniFile() = default;

// A missing file counts as success with an empty image. The old content goes first, so a failed
// load leaves the image empty as well.
bool TMemIniFile::LoadFromFile(const QString& iFileName, QString& oError)
{
    fData->Sections.clear();
    QFile file(iFileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        oError = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself; checking here keeps partly read content out of the image.
    if (file.error() != QFileDevice::NoError) {
        oError = file.errorString();
        return false;
    }
    SetBytes(bytes);
    return true;
}

bool TMemIniFile::SaveToFile(const QString& iFileName, QString& oError) const
{
    const QFileInfo info(iFileName);
    if (!QDir().mkpath(info.absolutePath())) {
        oError = QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    return SaveFileBytes(iFileName, Bytes(), oError);
}

void TMemIniFile::SetBytes(const QByteArray& iBytes)
{
    TTextEncoding encoding;
    // The detected encoding is not kept: Bytes writes UTF-8 with a byte order mark whatever the
    // source used.
    SetText(DecodeText(iBytes, encoding));
}

QByteArray TMemIniFile::Bytes() const
{
    return EncodeText(Text(), TTextEncoding::teUTF8BOM);
}

void TMemIniFile::SetText(const QString& iText)
{
    fData->Sections.clear();
    TData::TSection* current = nullptr;
    bool skipping = true;  // before the first section, and in a repeated one
    for (const QString& rawLine : SplitLines(iText)) {
        const QString line = TrimIni(rawLine);
        // Blank lines and comments are not stored, so the next save writes the file without them.
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = TrimIni(line.mid(1, line.size() - 2));
            // The first section of a name wins: after [A] x=1, a later [a] y=2 is dropped with its
            // lines.
            skipping = fData->FindSection(name) >= 0;
            if (!skipping) {
                fData->Sections.append({name, {}});
                // Appending may move the sections in memory, so the pointer is taken anew after
                // each append.
                current = &fData->Sections.back();
            }
            continue;
        }
        if (skipping || !current)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            current->Lines.append({line, QString(), false});
        else
            current->Lines.append({TrimIni(line.left(eq)), TrimIni(line.mid(eq + 1)), true});
    }
}

QString TMemIniFile::Text() const
{
    QString text;
    for (const TData::TSection& section : fData->Sections) {
        text += u'[' + section.Name + QStringLiteral("]\r\n");
        for (const TLine& line : section.Lines) {
            text += line.Key;
            if (line.HasValue)
                text += u'=' + line.Value;
            text += QStringLiteral("\r\n");
        }
        text += QStringLiteral("\r\n");
    }
    return text;
}

bool TMemIniFile::SectionExists(const QString& iSection) const
{
    return fData->FindSection(iSection) >= 0;
}

QStringList TMemIniFile::Sections() const
{
    QStringList names;
    for (const TData::TSection& section : fData->Sections)
        names.append(section.Name);
    return names;
}

// On false, oValue is left as it was.
bool TMemIniFile::ReadRaw(const QString& iSection, const QString& iKey, QString& oValue) const
{
    const qsizetype s = fData->FindSection(iSection);
    if (s < 0)
        return false;
    const qsizetype l = TData::FindLine(fData->Sections[s], iKey);
    if (l < 0)
        return false;
    oValue = fData->Sections[s].Lines[l].Value;
    return true;
}

// Returns true when the image changed, which includes creating the section. An existing key keeps
// its position and spelling.
bool TMemIniFile::WriteRaw(const QString& iSection, const QString& iKey, const QString& iValue)
{
    bool changed = AddSection(iSection);
    // AddSection has just ensured the section exists, so the index cannot be -1.
    TData::TSection& section = fData->Sections[fData->FindSection(iSection)];
    const qsizetype l = TData::FindLine(section, iKey);
    if (l < 0) {
        section.Lines.append({TrimIni(iKey), iValue, true});
        return true;
    }
    if (section.Lines[l].Value != iValue) {
        section.Lines[l].Value = iValue;
        changed = true;
    }
    return changed;
}

bool TMemIniFile::AddSection(const QString& iSection)
{
    if (fData->FindSection(iSection) >= 0)
        return false;
    fData->Sections.append({TrimIni(iSection), {}});
    return true;
}

bool TMemIniFile::EraseSection(const QString& iSection)
{
    const qsizetype s = fData->FindSection(iSection);
    if (s < 0)
        return false;
    fData->Sections.removeAt(s);
    return true;
}

// The section stays even when its last line goes.
bool TMemIniFile::DeleteKey(const QString& iSection, const QString& iKey)
{
    const qsizetype s = fData->FindSection(iSection);
    if (s < 0)
        return false;
    const qsizetype l = TData::FindLine(fData->Sections[s], iKey);
    if (l < 0)
        return false;
    fData->Sections[s].Lines.removeAt(l);
    return true;
}

// An unknown section and an empty one both give an empty list; SectionExists tells them apart.
QList<TMemIniFile::TLine> TMemIniFile::SectionEntries(const QString& iSection) const
{
    const qsizetype s = fData->FindSection(iSection);
    return s < 0 ? QList<TLine>() : fData->Sections[s].Lines;
}
