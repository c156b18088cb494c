#include "tools/backup/config_backup.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

fs::path PathOf(const QString& iPath) { return fs::path(QFile::encodeName(iPath).toStdString()); }

QString ErrorCodeText(const std::error_code& iError) { return QString::fromLocal8Bit(iError.message()); }

QString LibzipErrorText(int iCode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, iCode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void Fail(const QString& iText) { throw EConfigBackupError(iText); }

// A relative or empty root folder would be taken against the process's working folder.
void CheckRootFolder(const QString& iRootFolder)
{
    if (iRootFolder.isEmpty() || QDir::isRelativePath(iRootFolder))
        Fail(u"No root folder to work in (\"%1\")"_s.arg(iRootFolder));
}

QStringList SortedEntries(const QString& iFolder, const QStringList& iMasks, QDir::Filters iFilters)
{
    QDir folder(iFolder);
    QStringList names = folder.entryList(iMasks, iFilters);
    std::sort(names.begin(), names.end());
    return names;
}

// Closes an archive that was not written: nothing of it reaches the disk.
struct TZipHandle {
    zip_t* Zip = nullptr;
    ~TZipHandle()
    {
        if (Zip)
            zip_discard(Zip);
    }
};

// An archive without entries: its end record alone (libzip removes an archive left empty).
QByteArray EmptyZipArchive()
{
    QByteArray bytes("PK\x05\x06", 4);
    bytes.append(18, '\0');
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Restore

struct TEntry {
    zip_uint64_t Index = 0;
    QString Path;  // relative, "/" between folders, no trailing "/"
    bool Folder = false;
};

// The checked relative path of an entry; refuses what would land outside the root folder.
QString CheckedEntryPath(const QString& iName, const QString& iArchive, bool& oFolder)
{
    QString name = iName;
    // Archives made on other systems may separate folders with backslashes.
    name.replace(u'\\', u'/');
    oFolder = name.endsWith(u'/');
    const auto refuse = [&](const QString& iWhy) {
        Fail(u"%1: the entry \"%2\" %3; nothing was restored"_s.arg(iArchive, iName, iWhy));
    };
    if (name.startsWith(u'/') || (name.size() >= 2 && name[1] == u':' && name[0].isLetter()))
        refuse(u"has an absolute path"_s);
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"..")
            refuse(u"leaves the root folder (\"..\")"_s);
        if (part != u".")
            parts << part;
    }
    if (parts.isEmpty() && !oFolder)
        refuse(u"has no name"_s);
    return parts.join(u'/');
}

// The Unix type in the upper half of the external attributes. Zip tools store it, and read it,
// whatever system the archive names as its maker (macOS, and MS-DOS or Windows archivers that
// keep Unix modes), so it is judged for every entry that has one.
void CheckEntryType(zip_t* iZip, zip_uint64_t iIndex, const QString& iName, const QString& iArchive)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(iZip, iIndex, 0, &system, &attributes) != 0)
        return;
    const mode_t type = mode_t(attributes >> 16) & S_IFMT;
    if (type == 0 || type == S_IFREG || type == S_IFDIR)
        return;
    Fail(u"%1: the entry \"%2\" is %3; nothing was restored"_s.arg(
        iArchive, iName, type == S_IFLNK ? u"a symbolic link"_s : u"neither a file nor a folder"_s));
}

void ExtractEntry(zip_t* iZip, const TEntry& iEntry, const QString& iTarget, const QString& iArchive)
{
    const auto fail = [&](const QString& iWhy) {
        Fail(u"%1: cannot read \"%2\": %3; nothing was restored"_s.arg(iArchive, iEntry.Path, iWhy));
    };
    if (!QDir().mkpath(QFileInfo(iTarget).absolutePath()))
        fail(u"cannot create the folder %1"_s.arg(QFileInfo(iTarget).absolutePath()));
    QFile out(iTarget);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(out.errorString());
    zip_file_t* file = zip_fopen_index(iZip, iEntry.Index, 0);
    if (!file)
        fail(QString::fromUtf8(zip_strerror(iZip)));
    char buffer[65536];
    // Reading to the end checks the data against the entry's checksum.
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            const QString why = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            fail(why);
        }
        if (got == 0)
            break;
        if (out.write(buffer, got) != got) {
            zip_fclose(file);
            fail(out.errorString());
        }
    }
    if (const int closed = zip_fclose(file); closed != 0)
        fail(LibzipErrorText(closed));
    if (!out.flush())
        fail(out.errorString());
}

// A temporary folder on the root folder's file system, so moving out of it is a rename: beside
// the root folder, or inside it when its parent cannot hold one.
std::unique_ptr<QTemporaryDir> WorkFolderFor(const QString& iRoot)
{
    const QFileInfo root(iRoot);
    struct stat rootStat { };
    const bool haveRoot = ::stat(QFile::encodeName(root.absoluteFilePath()).constData(), &rootStat) == 0;
    const QString parent = QFileInfo(root.absoluteFilePath()).absolutePath();
    auto beside = std::make_unique<QTemporaryDir>(parent + u"/."_s + root.fileName() + u"-restore-XXXXXX"_s);
    if (beside->isValid()) {
        struct stat workStat { };
        if (haveRoot && ::stat(QFile::encodeName(beside->path()).constData(), &workStat) == 0
            && workStat.st_dev == rootStat.st_dev)
            return beside;
    }
    beside.reset();
    auto inside = std::make_unique<QTemporaryDir>(QDir(iRoot).filePath(u".restore-XXXXXX"_s));
    if (!inside->isValid())
        Fail(u"Cannot create a temporary folder for the restore in %1: %2"_s.arg(iRoot, inside->errorString()));
    return inside;
}

// Checks that each path can take its place below the root folder (no file where a folder has to
// be, no folder where a file goes); the files among the paths.
QStringList CheckTargets(const QString& iRoot, const std::map<QString, bool>& iPaths, const QString& iArchive)
{
    QStringList files;
    for (const auto& [path, folder] : iPaths) {
        const QStringList parts = path.split(u'/');
        QString walked = iRoot;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            walked = QDir(walked).filePath(parts[i]);
            const QFileInfo info(walked);
            if (!info.exists() && !info.isSymLink())
                break;
            const bool last = i + 1 == parts.size();
            if ((!last || folder) && !info.isDir())
                Fail(
                    u"%1: %2 is a file where the archive needs a folder; nothing was restored"_s.arg(iArchive, walked));
            if (last && !folder && info.isDir() && !info.isSymLink())
                Fail(
                    u"%1: %2 is a folder where the archive holds a file; nothing was restored"_s.arg(iArchive, walked));
        }
        if (!folder)
            files << path;
    }
    return files;
}

struct TMove {
    fs::path Target;
    fs::path Kept;  // the file the target replaced; empty when there was none
};

// Moves the extracted files into place; a failure puts back what was moved before it.
void MoveIntoRoot(const QString& iRoot, const QString& iExtracted, const QString& iKept, const QStringList& iFiles,
                  const std::map<QString, bool>& iPaths, const QString& iArchive)
{
    for (const auto& [path, folder] : iPaths)
        if (folder && !QDir().mkpath(QDir(iRoot).filePath(path)))
            Fail(u"%1: cannot create the folder %2; nothing was restored"_s.arg(iArchive, QDir(iRoot).filePath(path)));
    std::vector<TMove> done;
    const auto rollBack = [&] {
        std::error_code ignored;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            fs::remove(it->Target, ignored);
            if (!it->Kept.empty())
                fs::rename(it->Kept, it->Target, ignored);
        }
    };
    for (const QString& path : iFiles) {
        const QString target = QDir(iRoot).filePath(path);
        std::error_code error;
        TMove move {PathOf(target), {}};
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            rollBack();
            Fail(u"%1: cannot create the folder %2; nothing was restored"_s.arg(iArchive,
                                                                                QFileInfo(target).absolutePath()));
        }
        if (fs::exists(fs::symlink_status(move.Target, error))) {
            const QString kept = QDir(iKept).filePath(path);
            QDir().mkpath(QFileInfo(kept).absolutePath());
            move.Kept = PathOf(kept);
            fs::rename(move.Target, move.Kept, error);
            if (error) {
                rollBack();
                Fail(u"%1: cannot replace %2: %3; nothing was restored"_s.arg(iArchive, target, ErrorCodeText(error)));
            }
        }
        fs::rename(PathOf(QDir(iExtracted).filePath(path)), move.Target, error);
        if (error) {
            if (!move.Kept.empty()) {
                std::error_code ignored;
                fs::rename(move.Kept, move.Target, ignored);
            }
            rollBack();
            Fail(u"%1: cannot write %2: %3; nothing was restored"_s.arg(iArchive, target, ErrorCodeText(error)));
        }
        done.push_back(std::move(move));
    }
}

}  // namespace

QStringList ConfigBackupFiles(const QString& iRootFolder)
{
    const QDir root(iRootFolder);
    QStringList files;
    for (const QString& name : SortedEntries(root.filePath(u"config"_s), {}, QDir::Files | QDir::Hidden))
        files << u"config/"_s + name;
    for (const QString& mask : {u"standard*.qvt"_s, u"standard*.qve"_s})
        for (const QString& name : SortedEntries(iRootFolder, {mask}, QDir::Files | QDir::Hidden | QDir::CaseSensitive))
            files << name;
    return files;
}

QString DefaultBackupArchiveName(const QDateTime& iLocalTime)
{
    return u"config-%1.zip"_s.arg(iLocalTime.toString(u"yyyyMMddHHmmss"_s));
}

QStringList WriteConfigBackup(const QString& iRootFolder, const QString& iArchive)
{
    CheckRootFolder(iRootFolder);
    const QFileInfo archive(iArchive);
    const QStringList files = ConfigBackupFiles(iRootFolder);

    // A new file in the archive's folder: an archive of that name stays whole until this one is.
    QTemporaryFile temporary(archive.absolutePath() + u"/."_s + archive.fileName() + u"-XXXXXX"_s);
    if (!temporary.open())
        Fail(u"Cannot create %1: %2"_s.arg(archive.absoluteFilePath(), temporary.errorString()));
    const QString temporaryName = temporary.fileName();

    if (files.isEmpty()) {
        if (temporary.write(EmptyZipArchive()) != EmptyZipArchive().size() || !temporary.flush())
            Fail(u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), temporary.errorString()));
        temporary.close();
    } else {
        temporary.close();
        int code = 0;
        TZipHandle zip;
        zip.Zip = zip_open(QFile::encodeName(temporaryName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!zip.Zip)
            Fail(u"Cannot create %1: %2"_s.arg(archive.absoluteFilePath(), LibzipErrorText(code)));
        // The data stays here until the archive is closed, which is when it is compressed.
        std::deque<QByteArray> contents;
        const QDir root(iRootFolder);
        for (const QString& file : files) {
            QFile in(root.filePath(file));
            if (!in.open(QIODevice::ReadOnly))
                Fail(u"Cannot read %1: %2"_s.arg(in.fileName(), in.errorString()));
            contents.push_back(in.readAll());
            if (in.error() != QFileDevice::NoError)
                Fail(u"Cannot read %1: %2"_s.arg(in.fileName(), in.errorString()));
            const QByteArray& data = contents.back();
            zip_source_t* source = zip_source_buffer(zip.Zip, data.constData(), zip_uint64_t(data.size()), 0);
            if (!source)
                Fail(
                    u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), QString::fromUtf8(zip_strerror(zip.Zip))));
            const zip_int64_t index = zip_file_add(zip.Zip, file.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                Fail(
                    u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), QString::fromUtf8(zip_strerror(zip.Zip))));
            }
            const auto entry = zip_uint64_t(index);
            const QDateTime modified = QFileInfo(in).lastModified();
            if (zip_set_file_compression(zip.Zip, entry, ZIP_CM_DEFLATE, 0) != 0
                || zip_file_set_external_attributes(zip.Zip, entry, 0, ZIP_OPSYS_UNIX,
                                                    zip_uint32_t(S_IFREG | 0644) << 16)
                    != 0
                || zip_file_set_mtime(zip.Zip, entry, time_t(modified.toSecsSinceEpoch()), 0) != 0)
                Fail(
                    u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), QString::fromUtf8(zip_strerror(zip.Zip))));
        }
        if (zip_close(zip.Zip) != 0)
            Fail(u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), QString::fromUtf8(zip_strerror(zip.Zip))));
        zip.Zip = nullptr;
    }

    // A backup may hold passwords: readable by its owner only, unless the archive it replaces
    // was shared more widely.
    if (archive.exists())
        QFile::setPermissions(temporaryName, QFile::permissions(archive.absoluteFilePath()));
    std::error_code error;
    fs::rename(PathOf(temporaryName), PathOf(archive.absoluteFilePath()), error);
    if (error)
        Fail(u"Cannot write %1: %2"_s.arg(archive.absoluteFilePath(), ErrorCodeText(error)));
    temporary.setAutoRemove(false);
    return files;
}

QStringList RestoreConfigBackup(const QString& iRootFolder, const QString& iArchive)
{
    CheckRootFolder(iRootFolder);
    int code = 0;
    TZipHandle zip;
    zip.Zip = zip_open(QFile::encodeName(iArchive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip.Zip)
        Fail(u"%1: %2; nothing was restored"_s.arg(iArchive, LibzipErrorText(code)));

    // Every entry is judged before anything is written.
    const zip_int64_t count = zip_get_num_entries(zip.Zip, 0);
    std::vector<TEntry> entries;
    std::map<QString, bool> paths;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.Zip, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            Fail(u"%1: %2; nothing was restored"_s.arg(iArchive, QString::fromUtf8(zip_strerror(zip.Zip))));
        const QString name = QString::fromUtf8(stat.name);
        TEntry entry;
        entry.Index = zip_uint64_t(i);
        entry.Path = CheckedEntryPath(name, iArchive, entry.Folder);
        CheckEntryType(zip.Zip, entry.Index, name, iArchive);
        if (entry.Path.isEmpty())
            continue;
        // A folder entry below a path already seen as a file (or the other way round) fails when
        // extracted or checked against the root folder.
        auto [it, added] = paths.emplace(entry.Path, entry.Folder);
        if (!added && it->second != entry.Folder)
            Fail(u"%1: \"%2\" is both a file and a folder; nothing was restored"_s.arg(iArchive, entry.Path));
        entries.push_back(entry);
    }

    std::unique_ptr<QTemporaryDir> work = WorkFolderFor(iRootFolder);
    const QString extracted = QDir(work->path()).filePath(u"new"_s);
    const QString kept = QDir(work->path()).filePath(u"old"_s);
    for (const TEntry& entry : entries) {
        const QString target = QDir(extracted).filePath(entry.Path);
        if (entry.Folder) {
            if (!QDir().mkpath(target))
                Fail(u"%1: cannot create the folder \"%2\"; nothing was restored"_s.arg(iArchive, entry.Path));
        } else {
            ExtractEntry(zip.Zip, entry, target, iArchive);
        }
    }
    zip_discard(zip.Zip);
    zip.Zip = nullptr;

    const QStringList files = CheckTargets(iRootFolder, paths, iArchive);
    MoveIntoRoot(iRootFolder, extracted, kept, files, paths, iArchive);
    return files;
}
