#include "analysis/metadata/side_file.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace {

// A file name as a listing filter that matches only itself (case aside).
QString EscapeWildcards(const QString& iName)
{
    QString result;
    for (const QChar c : iName) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            result += QLatin1Char('[') + c + QLatin1Char(']');
        else
            result += c;
    }
    return result;
}

}  // namespace

QString FindAppendedSideFile(const QString& iBase, const QString& iSuffix)
{
    // The spellings side files really have come first: no folder listing for them.
    for (const QString& suffix : {iSuffix, iSuffix.toLower(), iSuffix.toUpper()}) {
        if (QFileInfo(iBase + suffix).isFile())
            return iBase + suffix;
    }
    const QFileInfo base(iBase);
    const QString stem = base.fileName();
    const QDir folder = base.absoluteDir();
    // The listing filter ignores case; the audio file's own name must still match exactly.
    const QStringList names = folder.entryList({EscapeWildcards(stem + iSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (name.size() == stem.size() + iSuffix.size() && name.startsWith(stem)
            && name.endsWith(iSuffix, Qt::CaseInsensitive))
            return folder.filePath(name);
    }
    return {};
}

QString QMDPathInFolder(const QString& iQMDFolder, const QString& iAudioFile)
{
    QString folder = iQMDFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QFileInfo(iAudioFile).fileName() + QStringLiteral(".qmd");
}

QString QMDPathBeside(const QString& iAudioFile) { return iAudioFile + QStringLiteral(".qmd"); }

Ref<ISXMLDocument> ParseSideFileXML(const QByteArray& iText)
{
    if (iText.size() > kMaxSideFileSize)
        throw ESXMLError(QStringLiteral("XML side data of %1 bytes is too large").arg(iText.size()));
    // The parser would read an internal subset and expand its entities; a side file has no use
    // for either, and a hostile one uses them to blow up memory.
    if (iText.contains("<!DOCTYPE") || iText.contains("<!doctype") || iText.contains("<!ENTITY"))
        throw ESXMLError(QStringLiteral("XML side data with a document type declaration is refused"));
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->SetXMLUTF8(iText);
    return document;
}

Ref<ISXMLDocument> LoadSideFileXML(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw ESXMLError(QStringLiteral("Cannot read %1: %2").arg(iFilename, file.errorString()));
    if (file.size() > kMaxSideFileSize)
        throw ESXMLError(QStringLiteral("%1 is too large for a side file (%2 bytes)").arg(iFilename).arg(file.size()));
    try {
        return ParseSideFileXML(file.read(kMaxSideFileSize + 1));
    } catch (const ESXMLError& e) {
        throw ESXMLError(QStringLiteral("%1: %2").arg(iFilename, e.Message()));
    }
}
