/*
 * Finds one INI file, folds those of its sections that fit this installation into a single
 * name/value list, and answers lookups from that list. Data runs from ReadTextFile through
 * LinesFromText into TIniText, then section by section into TData::Settings, where a later section
 * overwrites an earlier one. Variables stay in the stored values and are replaced at each lookup.
 * The free functions at the end share one instance behind a mutex; a load swaps in a new object
 * instead of changing the old one.
 */
#include "classes/config/local_settings.h"

#include "classes/system/debug_output.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"
#include "classes/system/system_info.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kFileName = u"LocalSettings.ini"_s;
const QString kBranchPrefix = u"ref: refs/heads/"_s;

// An INI text in memory: sections in brackets, lines name=value. Lines are trimmed; empty
// lines, lines before the first section and comments (";" or "#") are skipped. A section that
// appears twice holds the lines of both, in file order.
class TIniText {
public:
    explicit TIniText(const QStringList& iLines)
    {
        // Points into fSections, whose push_back may move the elements. The pointer stays usable
        // because sections are added only in the statement that reassigns it.
        TSection* current = nullptr;
        for (const QString& raw : iLines) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            // A header needs both brackets: "[ All ]" opens "All", while "[All" counts as an
            // ordinary line of the section before it.
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                current = &FindOrAddSection(line.mid(1, line.size() - 2).trimmed());
                continue;
            }
            if (current)
                current->Lines.append(line);
        }
    }

    // The lines of the section (name compared without regard to case); empty when absent.
    QStringList SectionLines(const QString& iName) const
    {
        for (const TSection& section : fSections)
            if (section.Name.compare(iName, Qt::CaseInsensitive) == 0)
                return section.Lines;
        return {};
    }

private:
    struct TSection {
        QString Name;
        QStringList Lines;
    };

    TSection& FindOrAddSection(const QString& iName)
    {
        for (TSection& section : fSections)
            if (section.Name.compare(iName, Qt::CaseInsensitive) == 0)
                return section;
        fSections.push_back({iName, {}});
        return fSections.back();
    }

    std::vector<TSection> fSections;
};

// The whole text of a file; ELocalSettingsError when it exists but cannot be read.
QString ReadTextFile(const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ELocalSettingsError(u"Cannot read the local settings \"%1\": %2"_s.arg(iFileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so error() is what tells a broken read from an
    // empty file.
    if (file.error() != QFileDevice::NoError)
        throw ELocalSettingsError(u"Cannot read the local settings \"%1\": %2"_s.arg(iFileName, file.errorString()));
    TTextEncoding encoding = TTextEncoding::teUTF8;
    return DecodeText(bytes, encoding);
}

// The branch named by ".git/HEAD" in the folder; empty for a detached head, a missing or
// unreadable file: a developer's checkout may be in any state.
QString ReadBranchName(const QString& iFolder)
{
    if (iFolder.isEmpty())
        return QString();
    QFile file(iFolder + u".git/HEAD"_s);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    TTextEncoding encoding = TTextEncoding::teUTF8;
    const QStringList lines = LinesFromText(DecodeText(file.readAll(), encoding));
    // A branch keeps its slashes: "ref: refs/heads/fix/menu" gives "fix/menu". A detached head
    // holds a bare commit hash and fails the prefix test.
    if (file.error() != QFileDevice::NoError || lines.isEmpty() || !lines.first().startsWith(kBranchPrefix))
        return QString();
    return lines.first().mid(kBranchPrefix.size());
}

// An empty folder stays empty; turned into "/" it would mean the root of the file system, and
// ReadBranchName could no longer see that no folder was given.
QString WithTrailingSlash(const QString& iFolder)
{
    return iFolder.isEmpty() || iFolder.endsWith(u'/') ? iFolder : iFolder + u'/';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Environment

TLocalSettingsEnvironment TLocalSettingsEnvironment::Default()
{
    TLocalSettingsEnvironment environment;
    const QString applicationFolder = WithTrailingSlash(GetApplicationFolder());
    environment.Folders.append(applicationFolder);
    environment.Folders.append(u"/etc/sendalon/"_s);
    const QString userConfig = GetSpecialFolder(sfAppData);
    if (!userConfig.isEmpty())
        environment.Folders.append(WithTrailingSlash(userConfig) + u"sendalon/"_s);
    environment.BranchFolder = applicationFolder;
    environment.HostName = GetComputerNameCached();
    const TProgramVersion version = GetProgramVersion();
    environment.Major = version.Major;
    environment.Minor = version.Minor;
    return environment;
}

// ---------------------------------------------------------------------------------------------
// TLocalSettings

struct TLocalSettings::TData {
    Ref<TStringsAdapter> Settings = MakeRef<TStringsAdapter>();
    QString FileName;
    QString BranchName;
    QString HostName;
    int Major = 0;
    int Minor = 0;

    // Every named line of the section, in order; a later line of a name overrides an earlier
    // one and an empty value removes the name.
    void ApplyLocalSettingsSection(const TIniText& iIni, const QString& iSection)
    {
        for (const QString& line : iIni.SectionLines(iSection)) {
            // Only the first "=" splits the line, so "Query=a=b" sets "Query" to "a=b". Lines
            // without "=" or without a name before it are skipped.
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                continue;
            const QString name = line.left(equals).trimmed();
            if (!name.isEmpty())
                Settings->SetValue(name, line.mid(equals + 1).trimmed());
        }
    }

    // With version 3.2 the text "/srv/$RELEASE/v$MAJORRELEASE" becomes "/srv/3.2/v3". The host
    // name goes in last and is therefore not searched for the other two variables. Matching is
    // case-sensitive.
    QString ReplaceVariables(QString iText) const
    {
        iText.replace(u"$RELEASE"_s, u"%1.%2"_s.arg(Major).arg(Minor));
        iText.replace(u"$MAJORRELEASE"_s, QString::number(Major));
        iText.replace(u"$HOSTNAME"_s, HostName);
        return iText;
    }
};

TLocalSettings::TLocalSettings(const TLocalSettingsEnvironment& iEnvironment) : fData(std::make_unique<TData>())
{
    // Set before the file search, since GetLocalSetting replaces variables in the caller's
    // defaults even when no file is found.
    fData->HostName = iEnvironment.HostName;
    fData->Major = iEnvironment.Major;
    fData->Minor = iEnvironment.Minor;
    for (const QString& folder : iEnvironment.Folders) {
        const QString fileName = WithTrailingSlash(folder) + kFileName;
        if (QFileInfo(fileName).isFile()) {
            fData->FileName = fileName;
            break;
        }
    }
    if (fData->FileName.isEmpty())
        return;

    const TIniText ini(LinesFromText(ReadTextFile(fData->FileName)));
    const QString major = QString::number(iEnvironment.Major);
    const QString release = u"%1.%2"_s.arg(iEnvironment.Major).arg(iEnvironment.Minor);
    // Ordered from general to specific, because each section overwrites what the earlier ones set.
    // For version 3.2, a name in "[Sendalon 3]" beats the same name in "[3.2]" but loses to the
    // one in "[Sendalon 3.2]".
    const QStringList sections = {
        u"Default"_s,
        u"All"_s,
        major,
        release,
        u"Sendalon"_s,
        u"Sendalon "_s + major,
        u"Sendalon "_s + release,
        iEnvironment.HostName,
    };
    for (const QString& section : sections)
        if (!section.isEmpty())
            fData->ApplyLocalSettingsSection(ini, section);
    // Applied last, so the branch wins over the computer name. The branch name is kept even when
    // the file has no section for it.
    fData->BranchName = ReadBranchName(WithTrailingSlash(iEnvironment.BranchFolder));
    if (!fData->BranchName.isEmpty())
        fData->ApplyLocalSettingsSection(ini, fData->BranchName);
}

// Defined here because unique_ptr needs the complete TData to delete it, and the header only
// declares that type.
TLocalSettings::~TLocalSettings() = default;

QString TLocalSettings::FileName() const
{
    return fData->FileName;
}

QString TLocalSettings::BranchName() const
{
    return fData->BranchName;
}

QString TLocalSettings::GetLocalSetting(const QString& iName, const QString& iDefault) const
{
    IStrings& settings = *fData->Settings;
    const QString value = settings.IndexOfName(iName) >= 0 ? settings.GetValue(iName) : iDefault;
    return fData->ReplaceVariables(value);
}

QString TLocalSettings::GetLocalSettingFolder(const QString& iName, const QString& iDefault) const
{
    return WithTrailingSlash(GetLocalSetting(iName, iDefault));
}

QString TLocalSettings::GetConfigAlias(const QString& iPart) const
{
    return GetLocalSetting(u"ConfigAlias_"_s + iPart, iPart);
}

QString TLocalSettings::GetConfigRedirect(const QString& iPart) const
{
    return GetLocalSetting(u"ConfigRedirect_"_s + iPart, QString());
}

QStringList TLocalSettings::Lines() const
{
    return fData->Settings->ToStringArray();
}

// ---------------------------------------------------------------------------------------------
// The process-wide settings

namespace {

std::mutex gLocalSettingsMutex;
std::shared_ptr<const TLocalSettings> gLocalSettings;

}  // namespace

void LoadLocalSettings()
{
    LoadLocalSettings(TLocalSettingsEnvironment::Default());
}

void LoadLocalSettings(const TLocalSettingsEnvironment& iEnvironment)
{
    // Built before the lock is taken, so other threads do not wait for the file, and an exception
    // leaves the previous settings in place.
    auto settings = std::make_shared<const TLocalSettings>(iEnvironment);
    std::lock_guard lock(gLocalSettingsMutex);
    gLocalSettings = std::move(settings);
}

std::shared_ptr<const TLocalSettings> GetLocalSettings()
{
    // The lock is held during a first load so that only one thread performs it. std::mutex is not
    // recursive: nothing called in this block may come back to GetLocalSettings or
    // LoadLocalSettings.
    std::lock_guard lock(gLocalSettingsMutex);
    if (!gLocalSettings) {
        try {
            gLocalSettings = std::make_shared<const TLocalSettings>(TLocalSettingsEnvironment::Default());
        } catch (const ELocalSettingsError& error) {
            DebugOutput(error.Message());
            // With no folders the constructor finds no file to fail on, while host name and
            // version still serve the variables. The result is stored, so the file is not tried
            // again until LoadLocalSettings is called.
            TLocalSettingsEnvironment none = TLocalSettingsEnvironment::Default();
            none.Folders.clear();
            gLocalSettings = std::make_shared<const TLocalSettings>(none);
        }
    }
    return gLocalSettings;
}

QString GetLocalSetting(const QString& iName, const QString& iDefault)
{
    // The temporary shared_ptr keeps the object alive until the call returns, even if another
    // thread loads new settings meanwhile.
    return GetLocalSettings()->GetLocalSetting(iName, iDefault);
}

QString GetLocalSettingFolder(const QString& iName, const QString& iDefault)
{
    return GetLocalSettings()->GetLocalSettingFolder(iName, iDefault);
}

QString GetConfigAlias(const QString& iPart)
{
    return GetLocalSettings()->GetConfigAlias(iPart);
}

QString GetConfigRedirect(const QString& iPart)
{
    return GetLocalSettings()->GetConfigRedirect(iPart);
}
