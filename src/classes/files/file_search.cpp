/*
 * Walks folders and collects the regular files whose names fit a mask. FindFilesRecursive splits
 * the pattern into start folder and mask, then works through a queue: each folder is listed and
 * sorted by ListFolder, its matching files are recorded, and its subfolders are queued behind the
 * folders already waiting. A set of device and inode numbers keeps a folder from being searched
 * twice. FindAudioFiles runs the same walk and filters its result through the instance's service.
 */
#include "classes/files/file_search.h"

#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Both forms are carried along because they can differ: Path keeps the delimiter style of the
// pattern, while Local gets a slash after each subfolder name.
struct TFolder {
    QString Path;      // as results show it, with a trailing delimiter
    QByteArray Local;  // the same for the system calls
};

// Both flags stay false for pipes, sockets and devices, so such an entry is neither listed nor
// entered.
struct TEntry {
    QString Name;
    bool IsFile = false;
    bool IsFolder = false;
};

bool LessByName(const TEntry& iA, const TEntry& iB)
{
    // Names that differ only in letter case are ordered by their code units, so "A.wav" comes
    // before "a.wav" and the result does not depend on the order in which the system lists them.
    const int folded = iA.Name.compare(iB.Name, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : iA.Name < iB.Name;
}

bool SkippedFolder(const QString& iName)
{
    return iName.compare(u".appledouble"_s, Qt::CaseInsensitive) == 0
        || iName.compare(u"$recycle.bin"_s, Qt::CaseInsensitive) == 0;
}

// Lists a folder with each entry's kind as a link target has it.
std::vector<TEntry> ListFolder(const QByteArray& iFolder)
{
    std::vector<TEntry> entries;
    DIR* dir = ::opendir(iFolder.isEmpty() ? "." : iFolder.constData());
    if (!dir)
        return entries;
    // The descriptor belongs to dir and is closed with it. Entries are looked up relative to it,
    // so no full path has to be built for each name.
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Following ".." would lead the walk out of the start folder into its parent.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        // Follows symbolic links: a link to a file is a file, to a folder a folder.
        if (::fstatat(dirFd, name, &st, 0) != 0)
            continue;
        TEntry entry;
        entry.Name = QString::fromLocal8Bit(name);
        entry.IsFile = S_ISREG(st.st_mode);
        entry.IsFolder = S_ISDIR(st.st_mode);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), LessByName);
    return entries;
}

}  // namespace

bool MatchesFileMask(const QString& iName, const QString& iMask)
{
    // "*.*" needs this shortcut, because the matching below would demand a dot and so refuse a
    // name such as "README".
    if (iMask.isEmpty() || iMask == u"*"_s || iMask == u"*.*"_s)
        return true;
    // Iterative "*" and "?" matching with one back-track point: linear in practice, and no
    // pattern can make it explode.
    const QString name = iName.toCaseFolded();
    const QString mask = iMask.toCaseFolded();
    // starM is the place of the last "*" and starN the place in the name up to which it has
    // matched. On a mismatch the star takes one more character and matching resumes behind it: for
    // "*ab" and "aab" the first try fails at the second "a", then the star takes one "a" and "ab"
    // fits.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "a*" accepts "a"; anything else left in the mask
    // means no match.
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

Ref<IStrings> FindFilesRecursive(const QString& iPattern, bool iRecursive)
{
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    qsizetype cut = iPattern.size();
    while (cut > 0 && iPattern[cut - 1] != u'/' && iPattern[cut - 1] != u'\\')
        --cut;
    const QString mask = iPattern.mid(cut);
    const QString start = iPattern.left(cut);

    std::deque<TFolder> queue;
    queue.push_back({start, start.toLocal8Bit()});
    std::set<std::pair<dev_t, ino_t>> visited;
    QStringList found;
    while (!queue.empty()) {
        TFolder folder = std::move(queue.front());
        queue.pop_front();
        struct stat st {};
        if (::stat(folder.Local.isEmpty() ? "." : folder.Local.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The identity is taken after links are resolved, so two paths to one folder count as the
        // same; the first one reached gives the results their path.
        if (!visited.insert({st.st_dev, st.st_ino}).second)
            continue;
        const std::vector<TEntry> entries = ListFolder(folder.Local);
        for (const TEntry& entry : entries)
            if (entry.IsFile && MatchesFileMask(entry.Name, mask))
                found.append(folder.Path + entry.Name);
        if (!iRecursive)
            continue;
        // A backslash is used only when the path has backslashes and no slash; an empty path gets
        // a slash.
        const QChar delimiter = folder.Path.contains(u'/') || !folder.Path.contains(u'\\') ? u'/' : u'\\';
        for (const TEntry& entry : entries)
            if (entry.IsFolder && !SkippedFolder(entry.Name))
                queue.push_back({folder.Path + entry.Name + delimiter, folder.Local + entry.Name.toLocal8Bit() + '/'});
    }
    result->AddStringArray(found);
    return result;
}

Ref<IStrings> FindAudioFiles(IInstanceData* iInstance, const QString& iPattern, bool iRecursive)
{
    Ref<IStrings> files = FindFilesRecursive(iPattern, iRecursive);
    Ref<IInstanceFiles> instanceFiles = iInstance ? QueryRef<IInstanceFiles>(iInstance) : Ref<IInstanceFiles>();
    QStringList audio;
    // Without the service nothing is accepted, so the caller gets an empty list, not null.
    if (instanceFiles)
        for (const QString& file : files->ToStringArray())
            if (instanceFiles->IsAudioFile(file))
                audio.append(file);
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    result->AddStringArray(audio);
    return result;
}
