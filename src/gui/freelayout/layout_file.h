#pragma once
// The files of a free layout: "layout.ini" in the configuration folder, its presets
// ("layout-<name>.ini") and exported copies. One section per layout name with "Left", "Top",
// "Width", "Height", "ZOrder" (integers) and "Detached" (on/off).
//
// A file is read whole and judged before any value is used: text that is not of this shape (a
// line outside a section or without "=", a number that is no integer, a NUL byte, an unreadable
// file) makes the whole file count as damaged, so a truncated or overwritten layout never puts
// half of its objects somewhere odd; the caller logs Problem() and keeps its defaults. Files are
// written whole through a temporary file renamed over the old one, so a failed or interrupted
// write leaves the previous layout as it was. GUI thread; no Qt widgets involved.
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

class IInstanceData;

// One object's entry; a key the section lacks stays empty.
struct TLayoutEntry {
    std::optional<int> Left, Top, Width, Height, ZOrder;
    std::optional<bool> Detached;
};

class TLayoutFile {
public:
    // Reads iFileName. A missing file is an empty layout (not damaged); false when the file is
    // damaged or unreadable, with the reason in Problem() and the layout left empty.
    bool Load(const QString& iFileName);
    // The same from bytes (what Load does after reading); iOrigin names them in the problem.
    bool LoadFromBytes(const QByteArray& iBytes, const QString& iOrigin);
    QString Problem() const { return fProblem; }

    bool HasSection(const QString& iName) const;
    TLayoutEntry Entry(const QString& iName) const;
    QStringList Sections() const { return fOrder; }

    // Replaces the section iName by the six keys of a complete entry.
    void Set(const QString& iName, int iLeft, int iTop, int iWidth, int iHeight, int iZOrder, bool iDetached);
    QByteArray Bytes() const;
    // Writes the whole file atomically; false with the reason in oError, the old file untouched.
    bool Save(const QString& iFileName, QString& oError) const;

private:
    QMap<QString, TLayoutEntry> fEntries;  // by lower-case name: names compare without case
    QStringList fOrder;                    // names as written, in file order
    QString fProblem;
};

// The file of configuration part "layout" of the instance (where the configuration store keeps
// it, redirects included), and the folder the presets live in.
QString LayoutFileName(IInstanceData* iInstance);
QString LayoutConfigFolder(IInstanceData* iInstance);
// "layout-<name>.ini" in the configuration folder.
QString LayoutPresetFileName(IInstanceData* iInstance, const QString& iName);
// The names of the "layout-*.ini" files of iFolder (not its subfolders), naturally sorted.
QStringList LayoutPresetNames(const QString& iFolder);
