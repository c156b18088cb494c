#include "app/ini/configuration.h"

#include "app/ini/ini_file.h"
#include "classes/config/config_values.h"
#include "classes/system/debug_output.h"
#include "classes/texts/font_text.h"
#include "classes/config/local_settings.h"
#include "classes/texts/value_text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include <limits>
#include <map>
#include <utility>
#include <vector>
#include <mutex>

namespace {

struct TIniEntry {
    QString FileName;
    TMemIniFile Ini;
    bool Changed = false;
    // The file exists but could not be read: writing the image over it would lose its content.
    bool Unreadable = false;
};

// A name as it shows in an error: line breaks made visible, so the message stays one line.
QString VisibleName(const QString& iName)
{
    QString text = iName;
    text.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return u'"' + text + u'"';
}

// Names that would not come back as they were written are refused before anything changes.
void CheckSection(const QString& iSection)
{
    const QString problem = IniSectionProblem(iSection);
    if (!problem.isEmpty())
        throw EConfigurationError(
            QStringLiteral("Invalid configuration section name %1: %2").arg(VisibleName(iSection), problem));
}

void CheckKey(const QString& iKey)
{
    const QString problem = IniKeyProblem(iKey);
    if (!problem.isEmpty())
        throw EConfigurationError(QStringLiteral("Invalid configuration key %1: %2").arg(VisibleName(iKey), problem));
}

void CheckValue(const QString& iKey, const QString& iValue)
{
    const QString problem = IniValueProblem(iValue);
    if (!problem.isEmpty())
        throw EConfigurationError(QStringLiteral("Invalid configuration value for %1: %2").arg(VisibleName(iKey), problem));
}

// A stored path from another system: backslashes as separators.
QString NormalizeSeparators(const QString& iPath)
{
    QString path = iPath;
    path.replace(u'\\', u'/');
    return path;
}

// The existing file or folder whose name matches each part of iPath without regard to case;
// parts that do not exist stay as given.
QString ResolveCaseInsensitive(const QString& iPath)
{
    const QString path = QDir::cleanPath(iPath);
    if (QFileInfo::exists(path))
        return path;
    const QStringList parts = path.split(u'/');
    QString resolved = parts.front();  // empty for an absolute path
    qsizetype i = 1;
    // Mostly only the file itself is missing or differs in case. When its folder exists as
    // written, so does every folder above it, and the walk would take each of them as written:
    // start at the file.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (parts.size() > 2 && QFileInfo::exists(path.left(slash))) {
        resolved = path.left(slash);
        i = parts.size() - 1;
    }
    for (; i < parts.size(); ++i) {
        const QString folder = resolved.isEmpty() ? QStringLiteral("/") : resolved;
        const QString candidate = resolved + u'/' + parts[i];
        if (QFileInfo::exists(candidate)) {
            resolved = candidate;
            continue;
        }
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QString match;
        for (const QString& entry : entries)
            if (entry.compare(parts[i], Qt::CaseInsensitive) == 0) {
                match = entry;
                break;
            }
        if (match.isEmpty())
            break;
        resolved += u'/' + match;
    }
    for (; i < parts.size(); ++i)
        resolved += u'/' + parts[i];
    return resolved;
}

bool ParseInteger(const QString& iText, std::int32_t& oValue)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(iText, value))
        return false;
    const QString text = iText.trimmed();
    const bool hex = text.contains(u'$') || text.contains(QStringLiteral("0x"), Qt::CaseInsensitive);
    if (hex && value >= 0 && value <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        // Hexadecimal is the 32-bit pattern: "$FFFFFFFF" is -1.
        oValue = std::int32_t(std::uint32_t(value));
        return true;
    }
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    oValue = std::int32_t(value);
    return true;
}

QString FloatToText(double iValue)
{
    // "." under every locale: every reader takes "." or ",", and a file then reads the same on
    // a machine of any language.
    return QString::number(iValue, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

struct TIniFileConfiguration::TData {
    std::recursive_mutex fMutex;
    QString fDirectory;
    IInstanceData* fInstance = nullptr;
    std::shared_ptr<const TLocalSettings> fLocalSettings;
    // Keyed by the file's path folded to lower case, so parts that name one file share it.
    std::map<QString, std::unique_ptr<TIniEntry>> fIniFiles;
    std::uint64_t fFlushCount = 0;

    // A part's file as its name is given, absolute and clean but not looked up on disk, and the
    // key its loaded image is kept under.
    struct TPartName {
        QString Path;
        QString Key;
    };
    // By category as the caller spells it; see NameOf.
    std::map<QString, TPartName> fNames;
    // The process-wide settings fNames was made from, for a store without settings of its own.
    std::shared_ptr<const TLocalSettings> fNamesSettings;

    // Looking a name up on disk changes only the case of its parts, so a part's key, its path
    // folded to lower case, follows from the settings and the folder alone. A loaded part is
    // therefore found again without the disk; before, every read walked the path and listed the
    // folder, for a file that does not exist as often as not, and every dialog paid for it.
    // Nothing goes staler by this: a loaded part answers from its image until it is released or
    // erased whatever the disk does, and whatever asks the disk (loading a part, FileNameOf,
    // ConfigExists, EraseCategory) still looks the name up afresh each time, so a file that
    // appears (written by this store, another store or another program), is renamed, or whose
    // folder changes case is seen by the next of those. No negative answer is kept anywhere.
    // The names are dropped when the process-wide settings they came from are replaced; a name
    // under a relative folder is not kept, as its meaning follows the working folder.
    TPartName NameOf(const QString& iCategory)
    {
        std::shared_ptr<const TLocalSettings> settings = fLocalSettings;
        if (!settings) {
            settings = GetLocalSettings();
            if (settings != fNamesSettings) {
                fNames.clear();
                fNamesSettings = settings;
            }
        }
        if (const auto it = fNames.find(iCategory); it != fNames.end())
            return it->second;
        QString path;
        const QString redirect = settings->GetConfigRedirect(iCategory);
        if (!redirect.isEmpty()) {
            path = NormalizeSeparators(redirect);
            if (QFileInfo(path).isRelative())
                path = fDirectory + path;
        } else {
            path = fDirectory + NormalizeSeparators(settings->GetConfigAlias(iCategory)) + QStringLiteral(".ini");
        }
        TPartName name;
        name.Path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        name.Key = KeyOf(name.Path);
        if (QFileInfo(path).isAbsolute())
            fNames.emplace(iCategory, name);
        return name;
    }

    // The part's file as it is found on disk now (or would be created).
    QString FileNameOf(const QString& iCategory) { return ResolveCaseInsensitive(NameOf(iCategory).Path); }

    static QString KeyOf(const QString& iFileName) { return iFileName.toLower(); }

    TIniEntry& Entry(const QString& iCategory)
    {
        const TPartName name = NameOf(iCategory);
        std::unique_ptr<TIniEntry>& slot = fIniFiles[name.Key];
        if (!slot) {
            const QString fileName = ResolveCaseInsensitive(name.Path);
            slot = std::make_unique<TIniEntry>();
            slot->FileName = fileName;
            QString error;
            if (!slot->Ini.LoadFromFile(fileName, error)) {
                slot->Unreadable = true;
                Report(QStringLiteral("Error reading configuration file %1: %2").arg(fileName, error));
            }
        }
        return *slot;
    }

    // Reads iKey from each of iSections in turn, the last section that has it deciding;
    // iParse(text, current) gives the value a present text stands for. The caller holds fMutex.
    template <class T, class Parse>
    T ReadEach(const QString& iCategory, const QStringList& iSections, const QString& iKey, T iDefault, Parse iParse)
    {
        T result = iDefault;
        for (const QString& section : iSections) {
            QString text;
            if (Read(iCategory, section, iKey, text))
                result = iParse(text, result);
        }
        return result;
    }

    bool Read(const QString& iCategory, const QString& iSection, const QString& iKey, QString& oValue)
    {
        QString stored;
        if (!Entry(iCategory).Ini.ReadRaw(iSection, iKey, stored))
            return false;
        oValue = DecodeIniValue(stored);
        return true;
    }

    void Write(const QString& iCategory, const QString& iSection, const QString& iKey, const QString& iValue)
    {
        CheckSection(iSection);
        CheckKey(iKey);
        CheckValue(iKey, iValue);
        TIniEntry& entry = Entry(iCategory);
        if (entry.Ini.WriteRaw(iSection, iKey, EncodeIniValue(iValue)))
            entry.Changed = true;
    }

    // The last of the sections that holds the key.
    bool ReadEx(const QString& iCategory, const QStringList& iSections, const QString& iKey, QString& oValue)
    {
        bool found = false;
        for (const QString& section : iSections) {
            QString value;
            if (Read(iCategory, section, iKey, value)) {
                oValue = value;
                found = true;
            }
        }
        return found;
    }

    // Writes a changed entry; false (logged, still changed) when that failed.
    bool Save(TIniEntry& ioEntry)
    {
        if (!ioEntry.Changed)
            return true;
        if (ioEntry.Unreadable) {
            Report(QStringLiteral("Configuration file %1 is not written: it could not be read, and writing "
                                  "would replace its content")
                       .arg(ioEntry.FileName));
            return false;
        }
        QString error;
        if (!ioEntry.Ini.SaveToFile(ioEntry.FileName, error)) {
            Report(QStringLiteral("Error writing configuration file %1: %2").arg(ioEntry.FileName, error));
            return false;
        }
        ioEntry.Changed = false;
        return true;
    }

    void Report(const QString& iMessage)
    {
        DebugOutput(iMessage);
        if (!fInstance)
            return;
        try {
            if (ISystemLog* log = fInstance->GetSystemLog())
                log->Log(lcError, iMessage);
        } catch (...) {
            DebugOutput(QStringLiteral("The system log refused: ") + iMessage);
        }
    }

    // Writes and forgets the part; a part whose write failed stays loaded so nothing is lost.
    void Release(const QString& iCategory)
    {
        const auto it = fIniFiles.find(NameOf(iCategory).Key);
        if (it != fIniFiles.end() && Save(*it->second))
            fIniFiles.erase(it);
    }

    Ref<IConfigValues> SectionValues(const QString& iCategory, const QString& iSection)
    {
        Ref<IConfigValues> values(new TConfigStringList());
        for (const TMemIniFile::TLine& line : Entry(iCategory).Ini.SectionEntries(iSection))
            if (line.HasValue)
                values->Add(line.Key + u'=' + DecodeIniValue(line.Value));
        return values;
    }

    // The name=value lines of iValues as key and value; lines without "=" are no values. Every
    // key is checked before the caller changes anything, so a refused key leaves the section
    // as it was.
    static std::vector<std::pair<QString, QString>> CheckedValues(IStrings* iValues)
    {
        std::vector<std::pair<QString, QString>> values;
        if (!iValues)
            return values;
        for (const QString& line : iValues->ToStringArray()) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0)
                continue;
            CheckKey(line.left(eq));
            CheckValue(line.left(eq), line.mid(eq + 1));
            values.emplace_back(line.left(eq), line.mid(eq + 1));
        }
        return values;
    }

    void AppendValues(const QString& iCategory, const QString& iSection,
                      const std::vector<std::pair<QString, QString>>& iValues)
    {
        for (const auto& [key, value] : iValues)
            Write(iCategory, iSection, key, value);
    }

    void ReplaceSection(const QString& iCategory, const QString& iSection, IStrings* iValues)
    {
        CheckSection(iSection);
        const std::vector<std::pair<QString, QString>> values = CheckedValues(iValues);
        TIniEntry& entry = Entry(iCategory);
        if (entry.Ini.EraseSection(iSection))
            entry.Changed = true;
        // The section stays even when empty: an empty member of a numbered series must not end
        // the series for the next reader.
        if (entry.Ini.AddSection(iSection))
            entry.Changed = true;
        AppendValues(iCategory, iSection, values);
    }
};

TIniFileConfiguration::TIniFileConfiguration(const QString& iDirectory, IInstanceData* iInstance,
                                             std::shared_ptr<const TLocalSettings> iLocalSettings)
    : fData(std::make_unique<TData>())
{
    fData->fDirectory = NormalizeSeparators(iDirectory);
    if (!fData->fDirectory.endsWith(u'/'))
        fData->fDirectory += u'/';
    fData->fInstance = iInstance;
    fData->fLocalSettings = std::move(iLocalSettings);
}

TIniFileConfiguration::~TIniFileConfiguration()
{
    std::lock_guard lock(fData->fMutex);
    for (auto& [key, entry] : fData->fIniFiles)
        fData->Save(*entry);
}

QString TIniFileConfiguration::FileNameOf(const QString& iCategory)
{
    std::lock_guard lock(fData->fMutex);
    return fData->FileNameOf(iCategory);
}

QString TIniFileConfiguration::Directory() const
{
    return fData->fDirectory;
}

bool TIniFileConfiguration::ConfigExists(const QString& iCategory)
{
    std::lock_guard lock(fData->fMutex);
    return QFileInfo(fData->FileNameOf(iCategory)).isFile();
}

bool TIniFileConfiguration::SectionExists(const QString& iCategory, const QString& iSection)
{
    std::lock_guard lock(fData->fMutex);
    return fData->Entry(iCategory).Ini.SectionExists(iSection);
}

QString TIniFileConfiguration::ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                                          const QString& iDefault)
{
    std::lock_guard lock(fData->fMutex);
    QString value;
    // The default reads as if it had been stored, so callers see one form either way.
    return fData->Read(iCategory, iSection, iKey, value) ? value : DecodeIniValue(EncodeIniValue(iDefault));
}

QString TIniFileConfiguration::ReadStringEx(const QString& iCategory, const QStringList& iSections,
                                            const QString& iKey, const QString& iDefault)
{
    std::lock_guard lock(fData->fMutex);
    QString value;
    return fData->ReadEx(iCategory, iSections, iKey, value) ? value : DecodeIniValue(EncodeIniValue(iDefault));
}

QString TIniFileConfiguration::ReadStringSafe(const QString& iCategory, const QString& iSection,
                                              const QString& iKey, const QString& iDefault)
{
    std::lock_guard lock(fData->fMutex);
    QString value;
    return fData->Read(iCategory, iSection, iKey, value) ? value : iDefault;
}

void TIniFileConfiguration::WriteString(const QString& iCategory, const QString& iSection, const QString& iKey,
                                        const QString& iValue)
{
    std::lock_guard lock(fData->fMutex);
    fData->Write(iCategory, iSection, iKey, iValue);
}

std::int32_t TIniFileConfiguration::ReadInteger(const QString& iCategory, const QString& iSection,
                                                const QString& iKey, std::int32_t iDefault)
{
    return ReadIntegerEx(iCategory, QStringList{iSection}, iKey, iDefault);
}

std::int32_t TIniFileConfiguration::ReadIntegerEx(const QString& iCategory, const QStringList& iSections,
                                                  const QString& iKey, std::int32_t iDefault)
{
    std::lock_guard lock(fData->fMutex);
    return fData->ReadEach(iCategory, iSections, iKey, iDefault, [](const QString& iText, std::int32_t iCurrent) {
        std::int32_t value = 0;
        return ParseInteger(iText, value) ? value : iCurrent;
    });
}

void TIniFileConfiguration::WriteInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                                         std::int32_t iValue)
{
    WriteString(iCategory, iSection, iKey, QString::number(iValue));
}

QString TIniFileConfiguration::ReadPassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                                            const QString& iDefault)
{
    return DecodeBase64Value(ReadString(iCategory, iSection, iKey, iDefault));
}

void TIniFileConfiguration::WritePassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                                          const QString& iValue)
{
    WriteString(iCategory, iSection, iKey, EncodeBase64Value(iValue));
}

double TIniFileConfiguration::ReadFloat(const QString& iCategory, const QString& iSection, const QString& iKey,
                                        double iDefault)
{
    return ReadFloatEx(iCategory, QStringList{iSection}, iKey, iDefault);
}

double TIniFileConfiguration::ReadFloatEx(const QString& iCategory, const QStringList& iSections,
                                          const QString& iKey, double iDefault)
{
    std::lock_guard lock(fData->fMutex);
    return fData->ReadEach(iCategory, iSections, iKey, iDefault,
                           [](const QString& iText, double iCurrent) { return StrToDoubleAnySepDef(iText, iCurrent); });
}

void TIniFileConfiguration::WriteFloat(const QString& iCategory, const QString& iSection, const QString& iKey,
                                       double iValue)
{
    WriteString(iCategory, iSection, iKey, FloatToText(iValue));
}

bool TIniFileConfiguration::ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey,
                                      bool iDefault)
{
    return ReadOnOffEx(iCategory, QStringList{iSection}, iKey, iDefault);
}

bool TIniFileConfiguration::ReadOnOffEx(const QString& iCategory, const QStringList& iSections,
                                        const QString& iKey, bool iDefault)
{
    std::lock_guard lock(fData->fMutex);
    QString text;
    if (!fData->ReadEx(iCategory, iSections, iKey, text))
        return iDefault;
    return text == u"on" || text == u"true";
}

void TIniFileConfiguration::WriteOnOff(const QString& iCategory, const QString& iSection, const QString& iKey,
                                       bool iValue)
{
    WriteString(iCategory, iSection, iKey, BoolToOnOff(iValue));
}

TColor TIniFileConfiguration::ReadColor(const QString& iCategory, const QString& iSection, const QString& iKey,
                                        TColor iDefault)
{
    return ReadColorEx(iCategory, QStringList{iSection}, iKey, iDefault);
}

TColor TIniFileConfiguration::ReadColorEx(const QString& iCategory, const QStringList& iSections,
                                          const QString& iKey, TColor iDefault)
{
    std::lock_guard lock(fData->fMutex);
    return fData->ReadEach(iCategory, iSections, iKey, iDefault,
                           [](const QString& iText, TColor iCurrent) { return StrToColorDef(iText, iCurrent); });
}

void TIniFileConfiguration::WriteColor(const QString& iCategory, const QString& iSection, const QString& iKey,
                                       TColor iValue)
{
    WriteString(iCategory, iSection, iKey, ColorToHTML(iValue));
}

void TIniFileConfiguration::ReadFont(const QString& iCategory, const QString& iSection, const QString& iFontID,
                                     TFont& ioFont)
{
    ReadFontEx(iCategory, QStringList{iSection}, iFontID, ioFont);
}

void TIniFileConfiguration::ReadFontEx(const QString& iCategory, const QStringList& iSections,
                                       const QString& iFontID, TFont& ioFont)
{
    std::lock_guard lock(fData->fMutex);
    for (const QString& section : iSections) {
        QString text;
        if (fData->Read(iCategory, section, iFontID + QStringLiteral("FontName"), text))
            ioFont.Name = text;
        std::int32_t size = 0;
        if (fData->Read(iCategory, section, iFontID + QStringLiteral("FontSize"), text) && ParseInteger(text, size))
            ioFont.Size = size;
        if (fData->Read(iCategory, section, iFontID + QStringLiteral("FontStyle"), text))
            ioFont.Style = text.isEmpty() ? TFontStyles() : StrToFontStyleDef(text, ioFont.Style);
        if (fData->Read(iCategory, section, iFontID + QStringLiteral("FontColor"), text))
            ioFont.Color = StrToColorDef(text, ioFont.Color);
    }
}

void TIniFileConfiguration::WriteFont(const QString& iCategory, const QString& iSection, const QString& iFontID,
                                      const TFont& iFont, bool iIncludeColor)
{
    std::lock_guard lock(fData->fMutex);
    fData->Write(iCategory, iSection, iFontID + QStringLiteral("FontName"), iFont.Name);
    fData->Write(iCategory, iSection, iFontID + QStringLiteral("FontSize"), QString::number(iFont.Size));
    fData->Write(iCategory, iSection, iFontID + QStringLiteral("FontStyle"), FontStyleToStr(iFont.Style));
    if (iIncludeColor)
        fData->Write(iCategory, iSection, iFontID + QStringLiteral("FontColor"), ColorToHTML(iFont.Color));
}

Ref<IConfigValues> TIniFileConfiguration::ReadSectionValues(const QString& iCategory, const QString& iSection)
{
    std::lock_guard lock(fData->fMutex);
    return fData->SectionValues(iCategory, iSection);
}

Ref<IConfigValues> TIniFileConfiguration::ReadSectionValuesEx(const QString& iCategory,
                                                              const QStringList& iSections)
{
    std::lock_guard lock(fData->fMutex);
    Ref<IConfigValues> result(new TConfigStringList());
    for (const QString& section : iSections) {
        const Ref<IConfigValues> values = fData->SectionValues(iCategory, section);
        // Merge would drop a key whose later value is empty; a later empty value replaces.
        for (int i = 0; i < values->GetCount(); ++i) {
            const QString line = values->GetItem(i);
            const QString key = line.left(line.indexOf(u'='));
            const int existing = result->IndexOfName(key);
            if (existing >= 0)
                result->SetItem(existing, line);
            else
                result->Add(line);
        }
    }
    return result;
}

void TIniFileConfiguration::WriteSectionValues(const QString& iCategory, const QString& iSection,
                                               IStrings* iValues)
{
    std::lock_guard lock(fData->fMutex);
    fData->ReplaceSection(iCategory, iSection, iValues);
}

void TIniFileConfiguration::AppendSectionValues(const QString& iCategory, const QString& iSection,
                                                IStrings* iValues)
{
    std::lock_guard lock(fData->fMutex);
    CheckSection(iSection);
    fData->AppendValues(iCategory, iSection, TData::CheckedValues(iValues));
}

Ref<IStrings> TIniFileConfiguration::ReadSectionItems(const QString& iCategory, const QString& iSection)
{
    std::lock_guard lock(fData->fMutex);
    Ref<IStrings> items(new TStringsAdapter());
    QString value;
    for (int i = 0; fData->Read(iCategory, iSection, QStringLiteral("Item%1").arg(i), value); ++i)
        items->Add(value);
    return items;
}

void TIniFileConfiguration::WriteSectionItems(const QString& iCategory, const QString& iSection, IStrings* iItems)
{
    std::lock_guard lock(fData->fMutex);
    CheckSection(iSection);
    TIniEntry& entry = fData->Entry(iCategory);
    if (entry.Ini.EraseSection(iSection))
        entry.Changed = true;
    if (!iItems)
        return;
    for (int i = 0; i < iItems->GetCount(); ++i)
        fData->Write(iCategory, iSection, QStringLiteral("Item%1").arg(i), iItems->GetItem(i));
}

Ref<IStrings> TIniFileConfiguration::GetSections(const QString& iCategory)
{
    std::lock_guard lock(fData->fMutex);
    Ref<IStrings> names(new TStringsAdapter());
    names->AddStringArray(fData->Entry(iCategory).Ini.Sections());
    return names;
}

void TIniFileConfiguration::EraseSection(const QString& iCategory, const QString& iSection)
{
    std::lock_guard lock(fData->fMutex);
    TIniEntry& entry = fData->Entry(iCategory);
    if (entry.Ini.EraseSection(iSection))
        entry.Changed = true;
}

void TIniFileConfiguration::EraseCategory(const QString& iCategory)
{
    std::lock_guard lock(fData->fMutex);
    fData->fIniFiles.erase(fData->NameOf(iCategory).Key);
    const QString fileName = fData->FileNameOf(iCategory);
    QFile file(fileName);
    if (file.exists() && !file.remove())
        fData->Report(QStringLiteral("Error deleting configuration file %1: %2").arg(fileName, file.errorString()));
}

Ref<IConfigValuesList> TIniFileConfiguration::ReadMultiSectionValues(const QString& iCategory,
                                                                     const QString& iPrefix)
{
    std::lock_guard lock(fData->fMutex);
    Ref<IConfigValuesList> list(new TConfigStringListList());
    TIniEntry& entry = fData->Entry(iCategory);
    for (int i = 0; entry.Ini.SectionExists(iPrefix + QString::number(i)); ++i)
        list->Add(fData->SectionValues(iCategory, iPrefix + QString::number(i)).get());
    return list;
}

void TIniFileConfiguration::WriteMultiSectionValues(const QString& iCategory, const QString& iPrefix,
                                                    IConfigValuesList* iValues)
{
    std::lock_guard lock(fData->fMutex);
    TIniEntry& entry = fData->Entry(iCategory);
    // Names compare without regard to case everywhere else, so a hand-written "remote3" is part
    // of the series "Remote" too and must go with it.
    const QRegularExpression member(u'^' + QRegularExpression::escape(iPrefix) + QStringLiteral("[0-9]+$"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QString& section : entry.Ini.Sections())
        if (member.match(section).hasMatch() && entry.Ini.EraseSection(section))
            entry.Changed = true;
    if (!iValues)
        return;
    iValues->Lock();
    try {
        for (int i = 0; i < iValues->GetCount(); ++i)
            fData->ReplaceSection(iCategory, iPrefix + QString::number(i), iValues->GetItem(i).get());
    } catch (...) {
        iValues->Unlock();
        throw;
    }
    iValues->Unlock();
}

void TIniFileConfiguration::DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey)
{
    std::lock_guard lock(fData->fMutex);
    TIniEntry& entry = fData->Entry(iCategory);
    if (entry.Ini.DeleteKey(iSection, iKey))
        entry.Changed = true;
}

void TIniFileConfiguration::Flush()
{
    std::lock_guard lock(fData->fMutex);
    ++fData->fFlushCount;
    for (auto& [key, entry] : fData->fIniFiles)
        fData->Save(*entry);
}

std::uint64_t TIniFileConfiguration::FlushCount() const
{
    std::lock_guard lock(fData->fMutex);
    return fData->fFlushCount;
}

void TIniFileConfiguration::ReleaseFile(const QString& iCategory)
{
    std::lock_guard lock(fData->fMutex);
    fData->Release(iCategory);
}

void TIniFileConfiguration::ReleaseAllFiles()
{
    std::lock_guard lock(fData->fMutex);
    for (auto it = fData->fIniFiles.begin(); it != fData->fIniFiles.end();) {
        if (fData->Save(*it->second))
            it = fData->fIniFiles.erase(it);
        else
            ++it;
    }
}
