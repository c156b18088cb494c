/*
 * Gathers the path, copy, filter and loading helpers that work on files. The path functions are
 * mostly plain text work that accepts both delimiter styles, and the data-folder functions swap
 * the root folder for a marker and back. Services are asked of the instance through InstanceFiles
 * and PlaylistImporterClasses; where a service is optional its absence gives a neutral result, and
 * where it is needed an EFileToolsError is thrown. Text files go from raw bytes through a decoder
 * to lines, and copies reach their target by way of a temporary file.
 */
#include "classes/files/file_tools.h"

#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "classes/model/instance_data.h"
#include "classes/model/instance_object.h"
#include "classes/lists/serializable_list.h"
#include "classes/xml/strings_text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

namespace fs = std::filesystem;

// Hands the file system the UTF-8 bytes of the text, whatever the locale is.
fs::path ToPath(const QString& iPath)
{
    return fs::path(iPath.toStdString());
}

QString ErrorText(int iErrno)
{
    return QString::fromStdString(std::generic_category().message(iErrno));
}

// A path written with backslashes only came from a system that uses them.
bool UsesBackslashes(const QString& iPath)
{
    return iPath.contains(u'\\') && !iPath.contains(u'/');
}

bool IsDelimiter(QChar iChar)
{
    return iChar == u'/' || iChar == u'\\';
}

Ref<IInstanceFiles> InstanceFiles(IInstanceData* iInstance)
{
    // Null without an instance or without the service; callers that cannot go on without it use
    // RequireInstanceFiles instead.
    return iInstance ? QueryRef<IInstanceFiles>(iInstance) : Ref<IInstanceFiles>();
}

Ref<IInstanceFiles> RequireInstanceFiles(IInstanceData* iInstance)
{
    Ref<IInstanceFiles> files = InstanceFiles(iInstance);
    if (!files)
        throw EFileToolsError(u"The instance offers no data folder and no factory for files"_s);
    return files;
}

QList<Ref<IFactoryClass>> PlaylistImporterClasses(IInstanceData* iInstance)
{
    // The factory's order matters to both users: GetPlaylistFileFilterEx lists the importers in
    // it, and FindPlaylistImporterForFile takes the first that fits.
    Ref<IInstanceFactoryClasses> factory = iInstance ? QueryRef<IInstanceFactoryClasses>(iInstance)
                                                     : Ref<IInstanceFactoryClasses>();
    return factory ? factory->GetClasses(IID_IPlaylistImporter) : QList<Ref<IFactoryClass>>();
}

QString Translated(const char* iText)
{
    return TranslateText(iText);
}


// Moves iTemp onto iTarget; without iOverwrite only when iTarget does not exist, decided by the
// file system itself so no other writer can slip in between.
int MoveIntoPlace(const fs::path& iTemp, const fs::path& iTarget, bool iOverwrite)
{
    // The result is 0 or an errno value, read right after the failing call. A plain rename
    // replaces an existing target in one step, so a reader finds either the old file or the
    // complete new one.
    if (iOverwrite)
        return ::rename(iTemp.c_str(), iTarget.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, iTemp.c_str(), AT_FDCWD, iTarget.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two codes lead on to the fallbacks, as they can mean that the flag or the call is
    // not supported. Another code, such as EEXIST, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (::link(iTemp.c_str(), iTarget.c_str()) == 0) {
        ::unlink(iTemp.c_str());
        // The target is by now a second name of the same file, so removing the temporary name
        // completes the move.
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Neither is supported (some network file systems): check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so a link whose own target is gone still counts as an
    // existing name.
    if (fs::exists(fs::symlink_status(iTarget, ec)))
        return EEXIST;
    return ::rename(iTemp.c_str(), iTarget.c_str()) == 0 ? 0 : errno;
}

// Windows-1252 code points 0x80..0x9F; the others equal their Latin-1 byte. Undefined bytes
// keep their C1 control code point, as a decoder without loss does.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeWith(const QByteArray& iBytes, TTextEncoding iEncoding)
{
    auto decode = [&](QStringConverter::Encoding iQtEncoding) {
        // Stateless treats the bytes as one complete text, so a character cut off at the end is an
        // error and is not held back for a later call.
        QStringDecoder decoder(iQtEncoding, QStringConverter::Flag::Stateless);
        return QString(decoder.decode(iBytes));
    };
    switch (iEncoding) {
    case TTextEncoding::teUTF8:
    case TTextEncoding::teUTF8BOM:
    case TTextEncoding::teEBULatin:  // an output form; no file is kept in it
        return decode(QStringConverter::Utf8);
    case TTextEncoding::teUTF16LE:
        return decode(QStringConverter::Utf16LE);
    case TTextEncoding::teUTF16BE:
        return decode(QStringConverter::Utf16BE);
    case TTextEncoding::teDefault:
    case TTextEncoding::teANSI: {
        // One byte gives one character, so no input can fail here. Byte 0x85 reads table entry 5,
        // while 0xE9 becomes code point 0x00E9 directly.
        QString text;
        text.reserve(iBytes.size());
        for (char c : iBytes) {
            // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
            // miss the range test.
            const auto b = static_cast<unsigned char>(c);
            text.append(b >= 0x80 && b < 0xA0 ? QChar(WINDOWS_1252_HIGH[b - 0x80]) : QChar(char16_t(b)));
        }
        return text;
    }
    }
    // Reached only by a number that is no enumerator, which is read as UTF-8 too.
    return decode(QStringConverter::Utf8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Paths and files

void CopyFileChecked(const QString& iFromFile, const QString& iToFile, bool iOverwrite)
{
    // Writes the copy beside the target first and moves it onto the target's name only when
    // complete, so a failed copy leaves an existing target as it was. Each failure checked here is
    // thrown with the system's own text.
    const fs::path from = ToPath(iFromFile);
    const fs::path to = ToPath(iToFile);
    std::error_code ec;
    const fs::file_status status = fs::status(from, ec);
    if (ec)
        throw EFileToolsError(ErrorText(ec.value()));
    if (fs::is_directory(status))
        throw EFileToolsError(ErrorText(EISDIR));
    // An early answer that saves the copying. The binding decision is left to MoveIntoPlace,
    // because the target may appear in the meantime.
    if (!iOverwrite && fs::exists(fs::symlink_status(to, ec)))
        throw EFileToolsError(ErrorText(EEXIST));

    // The temporary file goes into the target's folder because rename does not work across file
    // systems. For "/m/a.wav" the pattern is "/m/.a.wav.copy-XXXXXX"; a bare name uses the current
    // folder.
    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + to.filename().string() + ".copy-XXXXXX")).string();
    // mkstemp writes the chosen name into pattern and creates the file, which reserves the name.
    // That is why the copy below needs overwrite_existing.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw EFileToolsError(ErrorText(errno));
    ::close(fd);
    const fs::path temp(pattern);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    int error = ec ? ec.value() : 0;
    if (!error)
        error = MoveIntoPlace(temp, to, iOverwrite);
    // The code was saved in error, so the unlink may change errno without spoiling the message.
    if (error) {
        ::unlink(temp.c_str());
        throw EFileToolsError(ErrorText(error));
    }
}

QString FileSystemTypeFromMountInfo(const QString& iAbsolutePath, const QString& iMountInfo)
{
    // Fields: ID, parent, major:minor, root, mount point, options, optional fields, "-", type,
    // source, super options. Spaces and other characters in the mount point are octal escapes.
    auto unescape = [](const QString& iField) {
        // Works on UTF-8 bytes, because an escape gives a single byte that may be only part of a
        // character. "\040" is octal for 32 and becomes a blank; a backslash without three octal
        // digits behind it is kept.
        const QByteArray in = iField.toUtf8();
        QByteArray out;
        for (qsizetype i = 0; i < in.size(); ++i) {
            bool ok = false;
            const int code = in[i] == '\\' && i + 3 < in.size() ? in.mid(i + 1, 3).toInt(&ok, 8) : 0;
            if (ok) {
                out.append(char(code));
                i += 3;
            } else {
                out.append(in[i]);
            }
        }
        return QString::fromUtf8(out);
    };
    // The longest mount point that contains the path decides. With "/" as ext4 and "/mnt/nas" as
    // cifs, "/mnt/nas/a.wav" fits both, and length 8 beats length 1, so the result is "cifs". It
    // is empty when no line fits.
    QString bestType;
    qsizetype bestLength = -1;
    const QString path = iAbsolutePath;
    for (const QString& line : iMountInfo.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        // The optional fields vary in number, so the type is found behind the lone "-". The search
        // starts at index 6 to pass over the six fixed fields.
        const qsizetype separator = fields.indexOf(u"-"_s, 6);
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const QString mountPoint = unescape(fields[4]);
        // The character after the mount point must be a slash, so "/mnt/nas" contains
        // "/mnt/nas/a.wav" but not "/mnt/nas2/a.wav". The root is tested apart because it already
        // ends in that slash.
        const bool contains = mountPoint == u"/"_s || path == mountPoint
            || (path.startsWith(mountPoint) && path.size() > mountPoint.size() && path[mountPoint.size()] == u'/');
        // Later mounts on the same point hide earlier ones, so ties go to the later line.
        if (contains && mountPoint.size() >= bestLength) {
            bestLength = mountPoint.size();
            bestType = fields[separator + 1];
        }
    }
    return bestType;
}

bool IsNetworkFileSystemType(const QString& iType)
{
    // Whole names are compared, so the bare type "fuse" does not count as a network one; a further
    // FUSE file system needs its own entry with its prefix.
    static const QStringList network = {
        u"nfs"_s, u"nfs4"_s, u"cifs"_s, u"smb3"_s, u"smbfs"_s, u"ncpfs"_s, u"afs"_s, u"coda"_s,
        u"9p"_s, u"ceph"_s, u"glusterfs"_s, u"lustre"_s, u"gfs2"_s, u"ocfs2"_s, u"davfs"_s,
        u"fuse.sshfs"_s, u"fuse.rclone"_s, u"fuse.s3fs"_s, u"fuse.gcsfuse"_s, u"fuse.glusterfs"_s,
        u"fuse.cephfs"_s, u"fuse.ceph-fuse"_s, u"fuse.davfs"_s, u"fuse.smbnetfs"_s, u"fuse.curlftpfs"_s,
        u"fuse.goofys"_s, u"fuse.juicefs"_s, u"fuse.moosefs"_s, u"fuse.mfs"_s};
    return network.contains(iType.toLower());
}

bool IsUNCPath(const QString& iPath)
{
    // Two leading delimiters settle the question by the text alone, without a look at the mounts.
    if (iPath.startsWith(u"\\\\"_s) || iPath.startsWith(u"//"_s))
        return true;
    if (iPath.isEmpty())
        return false;
    // The nearest existing folder decides for a path not yet created.
    QString absolute = QFileInfo(iPath).absoluteFilePath();
    // Climbs one folder at a time until something exists; the test for "/" ends the loop at the
    // top in any case.
    while (!absolute.isEmpty() && !QFileInfo::exists(absolute) && absolute != u"/"_s)
        absolute = QFileInfo(absolute).absolutePath();
    // Links are resolved first, since a link in a local folder may lead onto a network mount. The
    // unresolved path is used when that gives nothing.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    QFile mountInfo(u"/proc/self/mountinfo"_s);
    if (!mountInfo.open(QIODevice::ReadOnly))
        return false;
    // /proc files report size 0; readAll reads them to the end anyway.
    const QString table = QString::fromUtf8(mountInfo.readAll());
    return IsNetworkFileSystemType(FileSystemTypeFromMountInfo(canonical.isEmpty() ? absolute : canonical, table));
}

QString GetTempDirectory()
{
    return IncludeTrailingDelimiterOrEmpty(QDir::tempPath());
}

QString ExtractFileNameWithoutExt(const QString& iPath)
{
    // Both delimiters count, whatever system the path came from. Only the last extension goes:
    // "a/b.tar.gz" gives "b.tar", and ".profile" gives the empty text.
    qsizetype start = iPath.size();
    while (start > 0 && !IsDelimiter(iPath[start - 1]))
        --start;
    const QString name = iPath.mid(start);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString IncludeTrailingDelimiterOrEmpty(const QString& iPath)
{
    // Empty stays empty, because an added delimiter would turn "no folder" into the root folder.
    // Callers rely on this to recognise a missing root.
    if (iPath.isEmpty() || IsDelimiter(iPath.back()))
        return iPath;
    return iPath + (UsesBackslashes(iPath) ? u'\\' : u'/');
}

QString RebasePath(const QString& iOldRoot, const QString& iNewRoot, const QString& iPath)
{
    // The delimiter at the end makes the prefix test stop at a folder border: the old root "/data"
    // does not fit "/data2/a.wav". The comparison is case-sensitive, and a path outside the old
    // root comes back unchanged.
    const QString oldRoot = IncludeTrailingDelimiterOrEmpty(iOldRoot);
    if (oldRoot.isEmpty() || !iPath.startsWith(oldRoot))
        return iPath;
    const QString newRoot = IncludeTrailingDelimiterOrEmpty(iNewRoot);
    QString rest = iPath.mid(oldRoot.size());
    // Moving from backslashes to slashes converts the rest too: with the roots "C:\Data" and
    // "/srv/data", "C:\Data\a\b.wav" becomes "/srv/data/a/b.wav". The opposite direction leaves
    // the rest as it is.
    if (UsesBackslashes(oldRoot) && !newRoot.isEmpty() && !UsesBackslashes(newRoot))
        rest.replace(u'\\', u'/');
    return newRoot + rest;
}

QString SanitizeFilename(const QString& iText)
{
    // Blank and star are in the set themselves. The blank has to be, so that it joins runs of
    // replaced characters, and the star, so that every star left after the loop is a marker the
    // loop has set.
    static const QString forbidden = u"\" */:<>?\\|"_s;
    QString text = iText;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Every control character, not just tab and line breaks: a NUL cuts a name short and
        // the others make names nobody can type.
        if (c.unicode() >= 32 && c.unicode() != 127 && !forbidden.contains(c))
            continue;
        // The first character of a run becomes a blank and the following ones become stars, which
        // are removed afterwards. "Song: A/B?" thus gives "Song A B": the blank behind the colon
        // turns into a star, and the blank at the end is trimmed.
        if (i == 0)
            text[i] = u' ';
        else
            text[i] = (text[i - 1] == u' ' || text[i - 1] == u'*') ? u'*' : u' ';
    }
    text.remove(u'*');
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text[first] == u' ')
        ++first;
    while (end > first && text[end - 1] == u' ')
        --end;
    text = text.mid(first, end - first);
    // Names such as "." and ".." are refused like an empty result, because they name folders.
    bool onlyDots = !text.isEmpty();
    for (QChar c : text)
        onlyDots = onlyDots && c == u'.';
    if (text.isEmpty() || onlyDots)
        throw EInvalidFileName(u"Resulting FileName was empty Input string was: "_s + iText);
    return text;
}

TFileLocationKind GetFileLocationKind(const QString& iReference)
{
    if (iReference.isEmpty())
        return flkEmpty;
    // Only the listed prefixes lead away from flkLocal, so a drive letter as in "C:\a.wav" or an
    // unlisted scheme is still a local file.
    for (QStringView prefix : {u"http:", u"https:", u"ftp:"})
        if (iReference.startsWith(prefix, Qt::CaseInsensitive))
            return flkURL;
    if (iReference.startsWith(u"ram:", Qt::CaseInsensitive))
        return flkRAM;
    if (iReference.startsWith(u"dbserver:", Qt::CaseInsensitive))
        return flkDBServer;
    return flkLocal;
}

bool TryGetFileSize(const QString& iFileName, std::int64_t& oSize)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(ToPath(iFileName), ec);
    // oSize is written only on success, so the caller's value survives a failure.
    if (ec)
        return false;
    oSize = std::int64_t(size);
    return true;
}

QString ResolveShortcut(const QString& iPath)
{
    const QFileInfo info(iPath);
    if (!info.isSymLink())
        return iPath;
    // A link whose target cannot be told comes back as the path itself, so a path that is not
    // empty never turns into an empty one.
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? iPath : target;
}

QString MakeDataFolderRelativeTo(const QString& iRootFolder, const QString& iPath)
{
    // The marker replaces the root together with its delimiter, and ExpandDataFolderPathFrom puts
    // both back. The root folder written without its delimiter does not fit the prefix and stays
    // as it is.
    const QString root = IncludeTrailingDelimiterOrEmpty(iRootFolder);
    if (root.isEmpty() || !iPath.startsWith(root))
        return iPath;
    return DATA_FOLDER_MARKER.toString() + iPath.mid(root.size());
}

QString ExpandDataFolderPathFrom(const QString& iRootFolder, const QString& iPath)
{
    if (!iPath.startsWith(DATA_FOLDER_MARKER))
        return iPath;
    const QString root = IncludeTrailingDelimiterOrEmpty(iRootFolder);
    QString rest = iPath.mid(DATA_FOLDER_MARKER.size());
    // A path stored with backslashes becomes usable under a root that is not written with them; a
    // rest that has any slash is left alone.
    if (!UsesBackslashes(root) && UsesBackslashes(rest))
        rest.replace(u'\\', u'/');
    return root + rest;
}

QString MakeDataFolderRelative(IInstanceData* iInstance, const QString& iPath)
{
    Ref<IInstanceFiles> files = InstanceFiles(iInstance);
    // Without the service the path passes through unchanged, and ExpandDataFolderPath does the
    // same.
    return files ? MakeDataFolderRelativeTo(files->GetRootFolder(), iPath) : iPath;
}

QString ExpandDataFolderPath(IInstanceData* iInstance, const QString& iPath)
{
    Ref<IInstanceFiles> files = InstanceFiles(iInstance);
    return files ? ExpandDataFolderPathFrom(files->GetRootFolder(), iPath) : iPath;
}

// ---------------------------------------------------------------------------------------------
// Action lists, directories and filters

QString GetStandardActionListFileName(const QString& iRootFolder, TStandardActionList iKind)
{
    // For the root "/data" the name is "/data/config/", then the key of the kind, then
    // "Actions.qva". Loading and saving both take it from here, so they agree on the place.
    const QString config = IncludeTrailingDelimiterOrEmpty(iRootFolder) + u"config"_s;
    return IncludeTrailingDelimiterOrEmpty(config) + TEnum<TStandardActionList>::ToKey(iKind) + u"Actions.qva"_s;
}

Ref<ISerializableList> LoadStandardActionList(IInstanceData* iInstance, TStandardActionList iKind)
{
    Ref<IInstanceFiles> files = RequireInstanceFiles(iInstance);
    Ref<ISerializableList> list = files->CreateActionList();
    if (!list)
        throw EFileToolsError(u"The factory made no action list"_s);
    const QString fileName = GetStandardActionListFileName(files->GetRootFolder(), iKind);
    // A file not yet saved is no error: the caller gets the new list as the factory made it.
    if (!QFileInfo::exists(fileName))
        return list;
    // A failed load is logged as a warning and the list is returned all the same, so the caller
    // still has a list to work with. iInstance needs no test here, as RequireInstanceFiles has
    // thrown for null.
    try {
        list->LoadFromFile(fileName);
    } catch (const std::exception& e) {
        const QString message = e.what() ? QString::fromUtf8(e.what()) : QString();
        if (ISystemLog* log = iInstance->GetSystemLog())
            log->Log(lcWarning, FormatPercentS(Translated("Error loading %s: %s"), {fileName, message}));
    }
    return list;
}

void SaveStandardActionList(IInstanceData* iInstance, TStandardActionList iKind, ISerializableList* iList)
{
    Ref<IInstanceFiles> files = RequireInstanceFiles(iInstance);
    if (!iList)
        throw EFileToolsError(u"No action list to save"_s);
    const QString fileName = GetStandardActionListFileName(files->GetRootFolder(), iKind);
    // The config folder may not exist before the first save, so it is made, with its parents,
    // ahead of the writing.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    iList->SaveToFile(fileName);
}

QString GetDefaultDirectory(IConfiguration* iConfiguration, TDefaultDirectory iKind, const QString& iFallback)
{
    if (!iConfiguration)
        return iFallback;
    const QString key = TEnum<TDefaultDirectory>::ToKey(iKind);
    // The store's own text entries when it offers them apart, else its configuration parts.
    Ref<IConfigurationText> text = QueryRef<IConfigurationText>(iConfiguration);
    // An entry that is missing and one that is stored empty look the same here, and both give the
    // fallback.
    const QString value = text ? text->ReadString(u"defaultdirectories"_s, u"DefaultDirectories"_s, key, QString())
                               : iConfiguration->ReadString(u"defaultdirectories"_s, u"DefaultDirectories"_s, key, QString());
    return value.isEmpty() ? iFallback : value;
}

QString GetDefaultDialogDirectory(IInstanceData* iInstance, TDefaultDirectory iKind)
{
    // No exception leaves this function: a failure in the configuration gives the empty text, as
    // does a stored folder that no longer exists.
    try {
        if (!iInstance)
            return QString();
        const QString folder = GetDefaultDirectory(iInstance->GetConfig(), iKind, QString());
        return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
    } catch (...) {
        return QString();
    }
}

QString GetScriptFileFilter()
{
    // Filters are pairs of caption and masks separated by "|", with ";" between the masks.
    // FileDialogNameFilters splits them in just this way, so a caption must not contain "|".
    return u"Sendalon "_s + Translated("Script files") + u" (*.qvs, *.qvsx)|*.qvs;*.qvsx|"_s + Translated("All files")
        + u"|*.*"_s;
}

QString GetActionListFileFilter()
{
    return u"Sendalon "_s + Translated("Action List") + u" (*.qva)|*.qva|"_s + Translated("All files") + u"|*.*"_s;
}

QString GetAudioFileFilter(IInstanceData* iInstance)
{
    QStringList masks;
    // The service gives the extensions without their dot, so "wav" and "mp3" become "*.wav;*.mp3",
    // used both in the caption and as the masks.
    if (Ref<IInstanceFiles> files = InstanceFiles(iInstance))
        for (const QString& extension : files->GetAudioFileExtensions())
            masks.append(u"*."_s + extension);
    const QString e = masks.join(u';');
    return Translated("Audio files") + u" ("_s + e + u")|"_s + e + u"|"_s + Translated("All files") + u"|*.*"_s;
}

QString GetPlaylistFileFilterEx(IInstanceData* iInstance, QList<Ref<IFactoryClass>>& oClasses)
{
    // oClasses runs parallel to the importer entries of the filter: class 0 belongs to the second
    // entry, because the combined one comes first. Whoever maps the chosen entry back to a class
    // needs this offset.
    oClasses.clear();
    // Sorted without duplicates, as the combined entry lists them.
    std::map<QString, bool> all;
    QString parts;
    for (const Ref<IFactoryClass>& factoryClass : PlaylistImporterClasses(iInstance)) {
        Ref<IFileStorageClass> storage = QueryRef<IFileStorageClass>(factoryClass);
        if (!storage)
            continue;
        const QStringList extensions = storage->GetExtensions();
        for (const QString& extension : extensions)
            all[extension] = true;
        // A class without extensions is left out of both the filter and oClasses, which keeps
        // their positions in step.
        if (extensions.isEmpty())
            continue;
        oClasses.append(factoryClass);
        parts += storage->GetClassDescription() + u"|*."_s + extensions.join(u";*."_s) + u"|"_s;
    }
    QStringList sorted;
    for (const auto& entry : all)
        sorted.append(entry.first);
    return Translated("All supported files") + u"|*."_s + sorted.join(u";*."_s) + u"|"_s + parts
        + Translated("All files") + u"|*.*"_s;
}

QString GetPlaylistFileFilter(IInstanceData* iInstance)
{
    QList<Ref<IFactoryClass>> classes;
    return GetPlaylistFileFilterEx(iInstance, classes);
}

QStringList FileDialogNameFilters(const QString& iFilter)
{
    static const QRegularExpression kMaskSeparators(u"[,; ]+"_s);
    QStringList result;
    const QStringList parts = iFilter.split(u'|');
    // Takes the parts two at a time; a caption at the end without masks is dropped, and so is a
    // pair whose masks are empty. "All files|*.*" becomes "All files (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks;
        for (const QString& mask : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString m = mask.trimmed();
            masks.append(m == u"*.*"_s ? u"*"_s : m);
        }
        if (masks.isEmpty())
            continue;
        // A caption that already ends in its own patterns ("XML File (*.xml)") gets them once,
        // written as the dialog reads them: blanks between, "*" for every file. Any other
        // bracket ("Playlist (JSON)") is part of the caption.
        QString caption = parts[i];
        if (caption.endsWith(u')')) {
            const qsizetype open = caption.lastIndexOf(u'(');
            QStringList listed;
            // Leaves off the bracket at each end. In "XML File (*.xml)" the length is 16 and the
            // opening bracket is at 9, so 5 characters from position 10 give "*.xml". When no
            // opening bracket is found, the test of open below keeps the caption whole.
            const QString inside = caption.mid(open + 1, caption.size() - open - 2);
            for (const QString& mask : inside.split(kMaskSeparators, Qt::SkipEmptyParts))
                listed.append(mask == u"*.*"_s ? u"*"_s : mask);
            if (open >= 0 && listed == masks)
                caption = caption.left(open).trimmed();
        }
        result.append(caption + u" ("_s + masks.join(u' ') + u")"_s);
    }
    return result;
}

Ref<IPlaylistImporter> FindPlaylistImporterForFile(IInstanceData* iInstance, const QString& iFileName)
{
    // The folder part is removed first, so a dot in a folder name is not taken for the start of an
    // extension.
    const QString fileName = QFileInfo(iFileName).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1);
    for (const Ref<IFactoryClass>& factoryClass : PlaylistImporterClasses(iInstance)) {
        Ref<IFileStorageClass> storage = QueryRef<IFileStorageClass>(factoryClass);
        // A name without a dot asks with the empty extension, and the first class that accepts it
        // wins. Classes that do not offer IFileStorageClass are passed over.
        if (!storage || !storage->SupportsExtension(extension))
            continue;
        Ref<IPlaylistImporter> importer = QueryRef<IPlaylistImporter>(factoryClass->CreateInstance(iInstance));
        // A class that claims the extension but yields no importer is an error of its own; later
        // classes are not tried.
        if (!importer)
            throw EFileToolsError(u"The importer class %1 made no playlist importer"_s.arg(factoryClass->GetClassID()));
        return importer;
    }
    throw EUnknownFileExtension(FormatPercentS(Translated("Unknown file extension: %s"), {extension}));
}

// ---------------------------------------------------------------------------------------------
// Reading

QByteArray LoadFileBytes(const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileToolsError(iFileName + u": "_s + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading breaks off, so only the error state tells a
    // cut file from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw EFileToolsError(iFileName + u": "_s + file.errorString());
    return bytes;
}

QStringList LoadTextFileLines(const QString& iFileName, std::optional<TTextEncoding> iEncoding)
{
    const QByteArray bytes = LoadFileBytes(iFileName);
    QString text;
    // A given encoding is taken at its word and only its own mark is removed. Without one,
    // DecodeText works on the untouched bytes and chooses the encoding; the choice is not passed
    // on to the caller.
    if (iEncoding) {
        QByteArray body = bytes;
        // A byte-order mark of the given encoding is no part of the text.
        if ((*iEncoding == TTextEncoding::teUTF8 || *iEncoding == TTextEncoding::teUTF8BOM) && body.startsWith("\xEF\xBB\xBF"))
            body.remove(0, 3);
        else if (*iEncoding == TTextEncoding::teUTF16LE && body.startsWith("\xFF\xFE"))
            body.remove(0, 2);
        else if (*iEncoding == TTextEncoding::teUTF16BE && body.startsWith("\xFE\xFF"))
            body.remove(0, 2);
        text = DecodeWith(body, *iEncoding);
    } else {
        TTextEncoding found = TTextEncoding::teUTF8;
        text = DecodeText(bytes, found);
    }
    return LinesFromText(text);
}

QByteArray LoadResourceBytes(const QString& iName, const QString& iResourceType)
{
    // Resources have paths beginning with ":/", and the type, when given, is a folder in between:
    // type "sql" and name "a.txt" give ":/sql/a.txt".
    const QString path = iResourceType.isEmpty() ? u":/"_s + iName : u":/"_s + iResourceType + u'/' + iName;
    QFile resource(path);
    // An empty name is refused before opening, since the path would then name a folder and not a
    // resource.
    if (iName.isEmpty() || !resource.open(QIODevice::ReadOnly))
        throw EFileToolsError(u"Resource not found: "_s + path);
    return resource.readAll();
}

QString LoadResourceText(const QString& iName, TTextEncoding iEncoding, const QString& iResourceType)
{
    // The encoding is the caller's to know: nothing is detected here, unlike in LoadTextFileLines
    // without an encoding. A missing resource throws before any decoding.
    return DecodeWith(LoadResourceBytes(iName, iResourceType), iEncoding);
}

QString LoadUTF8ResourceText(const QString& iName, const QString& iResourceType)
{
    return LoadResourceText(iName, TTextEncoding::teUTF8, iResourceType);
}
