/*
 * Finds the data folders of other program versions and copies configuration, playlist and local
 * database files from one of them into a root folder. FindMigrationSources lists the candidates,
 * CollectMigrationFiles turns one into a sorted list of relative names, and ImportMigrationFiles
 * copies such a list. The names always spell the configuration folder "config"; SourcePath maps
 * them back to the folder's real spelling in the source. Before copying, the import keeps a copy
 * of the existing configuration folder, and PutConfigurationBack restores it on an abort.
 */
#include "tools/migration/config_migration.h"

#include "app/ini/ini_file.h"
#include "app/startup/startup.h"
#include "classes/files/file_tools.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Goes through Qt's own file name encoding, so that on Unix std::filesystem sees the same bytes
// for a name as the Qt calls around it.
fs::path MigrationPathOf(const QString& iPath) { return fs::path(QFile::encodeName(iPath).toStdString()); }

QString WithSlash(const QString& iFolder)
{
    // Gives every folder one comparable form: "/srv/a/../b" becomes "/srv/b/", while "/" is not
    // doubled.
    const QString clean = QDir::cleanPath(QDir(iFolder).absolutePath());
    return clean.endsWith(u'/') ? clean : clean + u'/';
}

// The entry of iFolder named iName in any letter case; empty when there is none.
QString FindCaseInsensitive(const QString& iFolder, const QString& iName)
{
    const QDir folder(iFolder);
    // An exact match wins, which settles the choice when "config" and "Config" exist side by side.
    // Otherwise the first entry in listing order is taken.
    if (folder.exists(iName))
        return folder.filePath(iName);
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (entry.compare(iName, Qt::CaseInsensitive) == 0)
            return folder.filePath(entry);
    return {};
}

QString IniValue(const TMemIniFile& iIni, const QString& iSection, const QString& iKey)
{
    QString stored;
    // A missing key and an empty value look the same to callers; DatabaseFiles relies on this to
    // find the end of its sections.
    return iIni.ReadRaw(iSection, iKey, stored) ? DecodeIniValue(stored) : QString();
}

// The class IDs under which a local database has been stored.
bool IsLocalDatabaseType(const QString& iType)
{
    return iType == u"SendalonDBLite" || iType == u"DBLocalSQL" || iType == u"DBLite";
}

// The source's configuration folder, in whatever letter case it was written (the configuration
// store reads it so); empty when there is none. The import puts its files into "config".
QString SourceConfigFolder(const QString& iSourceFolder) { return FindCaseInsensitive(iSourceFolder, u"config"_s); }

// Where the file the import names iFile (relative, "/") lies in the source folder, whose
// configuration folder is iSourceConfig.
QString SourcePath(const QString& iSourceFolder, const QString& iSourceConfig, const QString& iFile)
{
    static const QString prefix = u"config/"_s;
    // With the source's folder at "/old/Config", the name "config/a.ini" leads to
    // "/old/Config/a.ini". Joining the name to the source folder directly would miss it on a file
    // system that distinguishes letter case.
    if (!iSourceConfig.isEmpty() && iFile.startsWith(prefix))
        return QDir(iSourceConfig).filePath(iFile.mid(prefix.size()));
    return QDir(iSourceFolder).filePath(iFile);
}

// The files of the source's local databases, relative to its data folder.
QStringList DatabaseFiles(const QString& iSourceFolder, const TMigrationLog& iLog)
{
    const QString config = SourceConfigFolder(iSourceFolder);
    const QString list = config.isEmpty() ? QString() : FindCaseInsensitive(config, u"database.ini"_s);
    if (list.isEmpty())
        return {};
    TMemIniFile ini;
    QString error;
    // An unreadable list is logged and treated as naming no databases, so the remaining files can
    // still be imported.
    if (!ini.LoadFromFile(list, error)) {
        if (iLog)
            iLog(u"Configuration import: cannot read %1: %2"_s.arg(list, error));
        return {};
    }
    QStringList files;
    // Sections count up from Database0, and the first one without a Type ends the list, so
    // sections after a gap in the numbering are not reached.
    for (int i = 0;; ++i) {
        const QString section = u"Database%1"_s.arg(i);
        const QString type = IniValue(ini, section, u"Type"_s);
        if (type.isEmpty())
            break;
        const QString name = IniValue(ini, section, u"Filename"_s);
        if (!IsLocalDatabaseType(type) || !(name.startsWith(u"$DATAFOLDER\\") || name.startsWith(u"$DATAFOLDER/")))
            continue;
        // Both accepted prefixes have the same length, so one size serves for either:
        // "$DATAFOLDER\db\a.db" becomes "db/a.db".
        QString rest = name.mid(QStringLiteral("$DATAFOLDER\\").size());
        rest.replace(u'\\', u'/');
        // Cleaned before the test so that inner steps upwards show at the start: "a/../../x" turns
        // into "../x" and is refused, while "db/../main.db" turns into "main.db" and is accepted.
        // The colon test catches names with a drive letter, such as "C:x", which are not absolute
        // paths.
        const QString clean = QDir::cleanPath(rest);
        const bool outside = clean.isEmpty() || clean == u"." || clean == u".." || clean.startsWith(u"../")
            || QDir::isAbsolutePath(clean) || (clean.size() >= 2 && clean[1] == u':');
        if (outside) {
            if (iLog)
                iLog(u"Configuration import: the database file \"%1\" of %2 lies outside the data folder %3 and is "
                     u"not copied"_s.arg(name, section, iSourceFolder));
            continue;
        }
        files << clean;
    }
    return files;
}

// Puts the configuration folder back as it was kept before the import.
void PutConfigurationBack(QTemporaryDir& iAside, bool iHadConfig, const QString& iRootFolder)
{
    const QString config = QDir(iRootFolder).filePath(u"config"_s);
    std::error_code error;
    // The partly imported folder is moved into the temporary folder, which frees the name for the
    // kept copy and lets it be deleted along with that folder.
    if (QFileInfo::exists(config))
        fs::rename(MigrationPathOf(config), MigrationPathOf(QDir(iAside.path()).filePath(u"aborted"_s)), error);
    // Runs only if the name was freed. Without an earlier configuration nothing is moved back, and
    // the root folder ends up with none, as before.
    if (!error && iHadConfig)
        fs::rename(MigrationPathOf(QDir(iAside.path()).filePath(u"config"_s)), MigrationPathOf(config), error);
    if (error) {
        // The temporary folder now holds the only copy of the old configuration; without this its
        // destructor would delete it.
        iAside.setAutoRemove(false);
        throw EConfigMigrationError(
            u"The configuration could not be put back after the import was aborted: %1. "
            u"The configuration as it was is kept in %2"_s.arg(QString::fromLocal8Bit(error.message()),
                                                               QDir(iAside.path()).filePath(u"config"_s)));
    }
}

}  // namespace

QString MigrationVersionsFolder()
{
    // The default root folder need not exist yet; its parent is found by its path alone.
    const QString root = QDir::cleanPath(DefaultRootFolder());
    // For a default root of "/data/Sendalon" this gives "/data/".
    return WithSlash(root.left(root.lastIndexOf(u'/')));
}

bool HasStationConfiguration(const QString& iRootFolder)
{
    const QString config = FindCaseInsensitive(iRootFolder, u"config"_s);
    // The empty test matters because Qt takes an empty folder name as the working folder, which
    // would then be searched instead. A missing ini file gives an empty path, for which isFile is
    // false.
    return !config.isEmpty() && QFileInfo(FindCaseInsensitive(config, u"Sendalon.ini"_s)).isFile();
}

QList<TMigrationSource> FindMigrationSources(const QString& iVersionsFolder, const QString& iRootFolder)
{
    // Accepts names that begin like "5.2" or "5.x"; "5" and "v5.2" do not match. Only the start is
    // tied down, so "5.2 beta" passes too.
    static const QRegularExpression version(u"^\\d+\\.(\\d+|x)"_s);
    const QString root = WithSlash(iRootFolder);
    // Empty while the root folder does not exist; the comparison below then rests on the path text
    // alone.
    const QString canonicalRoot = QFileInfo(iRootFolder).canonicalFilePath();
    QList<TMigrationSource> sources;
    const QDir folder(iVersionsFolder);
    // Sorted as text, not by version number, so "10.0" comes before "9.0".
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!version.match(name).hasMatch())
            continue;
        const QString path = WithSlash(folder.filePath(name));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // The root folder must not be offered as its own source. The first test compares the
        // spelled paths, the second also recognises it when it is reached through a symbolic link.
        if (path.compare(root, Qt::CaseInsensitive) == 0
            || (!canonicalRoot.isEmpty() && canonical.compare(canonicalRoot, Qt::CaseInsensitive) == 0))
            continue;
        sources.append({name, path});
    }
    return sources;
}

QStringList CollectMigrationFiles(const QString& iSourceFolder, const TMigrationLog& iLog)
{
    static const QRegularExpression playlist(u"^standard\\d+\\.qvp"_s);
    static const QRegularExpression events(u"^standard\\d+\\.qve"_s);
    const QDir source(iSourceFolder);
    // A set, because a database kept inside the configuration folder is found twice: by the walk
    // and through database.ini.
    QSet<QString> files;
    // What the import takes lies in "config" or directly in the data folder: nothing else of a
    // large data folder (audio, logs) needs to be walked.
    const QString config = SourceConfigFolder(iSourceFolder);
    if (!config.isEmpty()) {
        QDirIterator configFiles(config, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (configFiles.hasNext())
            files.insert(u"config/"_s + QDir(config).relativeFilePath(configFiles.next()));
    }
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden))
        if (name == u"standard.qvt" || playlist.match(name).hasMatch() || events.match(name).hasMatch())
            files.insert(name);
    // These names come from database.ini without a check that the files exist; a missing one shows
    // up as a copy error during the import.
    for (const QString& database : DatabaseFiles(iSourceFolder, iLog))
        files.insert(database);
    // The set has no fixed order; sorting makes the list, and so the order of copying, the same on
    // each run.
    QStringList sorted(files.begin(), files.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

TMigrationImport ImportMigrationFiles(const QString& iSourceFolder, const QString& iRootFolder,
                                      const QStringList& iFiles, const TCopyErrorQuestion& iAsk)
{
    // A relative or empty root folder would be taken against the process's working folder.
    if (iRootFolder.isEmpty() || QDir::isRelativePath(iRootFolder))
        throw EConfigMigrationError(u"No root folder to import into (\"%1\")"_s.arg(iRootFolder));
    const QDir root(iRootFolder);
    const QString config = root.filePath(u"config"_s);
    const QString sourceConfig = SourceConfigFolder(iSourceFolder);

    // Kept aside before the first file is copied, on the root folder's own file system.
    QTemporaryDir aside(root.filePath(u".config-import-XXXXXX"_s));
    // The root folder must already exist, since QTemporaryDir does not create missing parents. Its
    // own file system is needed because PutConfigurationBack uses renames, which cannot cross to
    // another one.
    if (!aside.isValid())
        throw EConfigMigrationError(
            u"Cannot keep a copy of %1 before the import: %2"_s.arg(config, aside.errorString()));
    const bool hadConfig = QFileInfo(config).isDir();
    if (hadConfig) {
        std::error_code error;
        // Copied rather than moved, so files that the import does not bring stay in the
        // configuration folder. Symbolic links are kept as links. A failure here raises before any
        // file has been imported.
        fs::copy(MigrationPathOf(config), MigrationPathOf(QDir(aside.path()).filePath(u"config"_s)),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            throw EConfigMigrationError(u"Cannot keep a copy of %1 before the import: %2"_s.arg(
                config, QString::fromLocal8Bit(error.message())));
    }

    TMigrationImport result;
    for (const QString& file : iFiles) {
        const QString from = SourcePath(iSourceFolder, sourceConfig, file);
        const QString to = root.filePath(file);
        // Repeats for the same file until it is copied, ignored or the import is aborted; any
        // other answer means another try.
        for (;;) {
            QString failure;
            try {
                // Names can lead into subfolders that the root folder lacks; mkpath creates the
                // whole chain and also succeeds when it already exists.
                const QString folder = QFileInfo(to).absolutePath();
                if (!QDir().mkpath(folder))
                    failure = u"Cannot create the folder %1"_s.arg(folder);
                else
                    CopyFileChecked(from, to, true);
            } catch (const Exception& e) {
                failure = e.Message();
            }
            if (failure.isEmpty()) {
                result.Copied << file;
                break;
            }
            // Without a question to ask, the first failure aborts the import.
            const TAbortRetryIgnore answer
                = iAsk ? iAsk(u"Error copying %1 to %2: %3"_s.arg(from, to, failure)) : ariAbort;
            if (answer == ariAbort) {
                // May raise itself, in which case the caller gets no result. Otherwise Copied
                // still lists the files copied before the abort, so Aborted has to be checked
                // first.
                PutConfigurationBack(aside, hadConfig, iRootFolder);
                result.Aborted = true;
                return result;
            }
            // An ignored file is left out of Copied, which is how the caller can tell it was not
            // imported.
            if (answer == ariIgnore)
                break;
        }
    }
    // On leaving, the temporary folder is deleted together with the kept configuration, so the
    // import can no longer be undone from it.
    return result;
}
