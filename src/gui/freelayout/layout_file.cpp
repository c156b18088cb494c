/*
 * Parses layout text into one entry per section, turns the entries back into text, and works out
 * where layout and preset files lie. Load reads the file and hands its bytes to LoadFromBytes,
 * which fills a map keyed by lower-case name and a list that keeps spelling and order. Lookups go
 * through the map alone, while Bytes walks the list, so both must change together. Save writes
 * what Bytes yields. The free functions at the end derive paths and preset names from the instance
 * or a folder.
 */
#include "gui/freelayout/layout_file.h"

#include "app/ini/configuration.h"
#include "app/ini/ini_file.h"
#include "app/instance/instance.h"
#include "classes/system/system_info.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The order is tied to the pointer array in LoadFromBytes: a key's position here picks the field
// there, so "Width" at index 2 must meet &entry->Width. Change both together.
const QStringList kIntegerKeys {u"Left"_s, u"Top"_s, u"Width"_s, u"Height"_s, u"ZOrder"_s};

// Empty means the text is neither form, which lets the caller tell an unreadable value from a
// plain "off". Case does not matter: "Yes" gives true.
std::optional<bool> ParseOnOff(const QString& iText)
{
    const QString text = iText.toLower();
    if (text == u"on"_s || text == u"true"_s || text == u"1"_s || text == u"yes"_s)
        return true;
    if (text == u"off"_s || text == u"false"_s || text == u"0"_s || text == u"no"_s)
        return false;
    return std::nullopt;
}

}  // namespace

bool TLayoutFile::Load(const QString& iFileName)
{
    // Cleared before the file is looked at, so loading a missing file after a good one does not
    // leave the earlier layout behind.
    fEntries.clear();
    fOrder.clear();
    fProblem.clear();
    QFile file(iFileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        fProblem = u"%1: %2"_s.arg(QDir::toNativeSeparators(iFileName), file.errorString());
        return false;
    }
    return LoadFromBytes(file.readAll(), QDir::toNativeSeparators(iFileName));
}

bool TLayoutFile::LoadFromBytes(const QByteArray& iBytes, const QString& iOrigin)
{
    fEntries.clear();
    fOrder.clear();
    fProblem.clear();
    // Sections ahead of the bad line are already stored when a problem is found, so they are
    // dropped here as well.
    const auto fail = [&](int iLine, const QString& iWhy) {
        fEntries.clear();
        fOrder.clear();
        fProblem = u"%1, line %2: %3"_s.arg(iOrigin).arg(iLine).arg(iWhy);
        return false;
    };
    if (iBytes.contains('\0'))
        return fail(int(iBytes.left(iBytes.indexOf('\0')).count('\n')) + 1, u"binary data"_s);
    // The writer's own encoding (UTF-8 with a byte-order mark) and plain ASCII files alike.
    QString text = QString::fromUtf8(iBytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Splitting at line feeds alone also copes with CRLF files, since trimming each line removes
    // the carriage return.
    const QStringList lines = text.split(u'\n');
    QString section;
    TLayoutEntry* entry = nullptr;
    TLayoutEntry ignored;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']') || line.size() < 3)
                return fail(i + 1, u"broken section name \"%1\""_s.arg(line));
            section = line.mid(1, line.size() - 2).trimmed();
            const QString key = section.toLower();
            // As the configuration store reads it: a section named again is skipped whole.
            if (fEntries.contains(key)) {
                // Keys of a repeated section land in this scratch entry. They are still checked,
                // so a bad number there fails the whole file too.
                entry = &ignored;
            } else {
                fOrder << section;
                // The pointer stays valid while later sections are added, because inserting into
                // the map does not move existing entries.
                entry = &fEntries[key];
            }
            continue;
        }
        if (!entry)
            return fail(i + 1, u"text outside a section"_s);
        const qsizetype equals = line.indexOf(u'=');
        // Covers both a missing "=" (-1) and a line that starts with it (0), which would give an
        // empty key.
        if (equals <= 0)
            return fail(i + 1, u"\"%1\" is no key and value"_s.arg(line));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const auto known = std::find_if(kIntegerKeys.begin(), kIntegerKeys.end(),
                                        [&](const QString& iKey) { return iKey.compare(key, Qt::CaseInsensitive) == 0; });
        if (known != kIntegerKeys.end()) {
            bool ok = false;
            // An empty value, as in "Left=", or one beyond the range of int also clears ok and
            // fails the file.
            const int number = value.toInt(&ok);
            if (!ok)
                return fail(i + 1, u"%1 of [%2] is \"%3\", not a whole number"_s.arg(key, section, value));
            const int index = int(known - kIntegerKeys.begin());
            std::optional<int>* fields[] = {&entry->Left, &entry->Top, &entry->Width, &entry->Height, &entry->ZOrder};
            *fields[index] = number;
        } else if (key.compare(u"Detached"_s, Qt::CaseInsensitive) == 0) {
            const std::optional<bool> detached = ParseOnOff(value);
            if (!detached)
                return fail(i + 1, u"Detached of [%1] is \"%2\", not on or off"_s.arg(section, value));
            entry->Detached = detached;
        }
        // Other keys belong to nobody here; they are kept out of the layout but do no harm.
    }
    return true;
}

bool TLayoutFile::HasSection(const QString& iName) const { return fEntries.contains(iName.toLower()); }

TLayoutEntry TLayoutFile::Entry(const QString& iName) const { return fEntries.value(iName.toLower()); }

void TLayoutFile::Set(const QString& iName, int iLeft, int iTop, int iWidth, int iHeight, int iZOrder, bool iDetached)
{
    const QString key = iName.toLower();
    // A known name keeps its place and its first spelling in the list; adding it again would make
    // Bytes emit the section twice.
    if (!fEntries.contains(key))
        fOrder << iName;
    fEntries[key] = TLayoutEntry {iLeft, iTop, iWidth, iHeight, iZOrder, iDetached};
}

// Only the known keys that hold a value are written, so an entry read with gaps keeps them.
// Comments and foreign keys of a loaded file do not come back.
QByteArray TLayoutFile::Bytes() const
{
    TMemIniFile ini;
    for (const QString& name : fOrder) {
        const TLayoutEntry entry = fEntries.value(name.toLower());
        ini.AddSection(name);
        const auto put = [&](const QString& iKey, const std::optional<int>& iValue) {
            if (iValue)
                ini.WriteRaw(name, iKey, QString::number(*iValue));
        };
        put(u"Left"_s, entry.Left);
        put(u"Top"_s, entry.Top);
        put(u"Width"_s, entry.Width);
        put(u"Height"_s, entry.Height);
        put(u"ZOrder"_s, entry.ZOrder);
        if (entry.Detached)
            ini.WriteRaw(name, u"Detached"_s, *entry.Detached ? u"on"_s : u"off"_s);
    }
    return ini.Bytes();
}

bool TLayoutFile::Save(const QString& iFileName, QString& oError) const
{
    TMemIniFile ini;
    ini.SetBytes(Bytes());
    return ini.SaveToFile(iFileName, oError);
}

QString LayoutConfigFolder(IInstanceData* iInstance)
{
    // The cast yields null for a null instance as well as for another implementation; both fall
    // back to the current directory.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        return instance->GetConfigFolder();
    return QDir::currentPath();
}

QString LayoutFileName(IInstanceData* iInstance)
{
    if (auto* store = dynamic_cast<TIniFileConfiguration*>(iInstance ? iInstance->GetConfig() : nullptr))
        return store->FileNameOf(u"layout"_s);
    return QDir(LayoutConfigFolder(iInstance)).filePath(u"layout.ini"_s);
}

QString LayoutPresetFileName(IInstanceData* iInstance, const QString& iName)
{
    return QDir(LayoutConfigFolder(iInstance)).filePath(u"layout-"_s + iName + u".ini"_s);
}

QStringList LayoutPresetNames(const QString& iFolder)
{
    QStringList names;
    const QStringList files = QDir(iFolder).entryList({u"layout-*.ini"_s}, QDir::Files, QDir::NoSort);
    // Cuts the 7 characters of "layout-" and the 4 of ".ini": "layout-Band.ini" has 15, so 4 are
    // taken from position 7, giving "Band".
    for (const QString& file : files)
        names << file.mid(7, file.size() - 7 - 4);
    std::sort(names.begin(), names.end(), [](const QString& iA, const QString& iB) { return CompareNatural(iA, iB) < 0; });
    return names;
}
