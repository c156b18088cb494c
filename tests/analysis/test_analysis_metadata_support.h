#pragma once
// What the metadata tests share: fixtures made with the command line tools a station would use.
#include "analysis/metadata/metadata_handler.h"
#include "app/filedata/file_data.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <stdexcept>

namespace metadatatest {

using namespace Qt::Literals::StringLiterals;

// Runs a tool; throws with its output when it fails, so a broken fixture never passes quietly.
inline QByteArray RunTool(const QString& iProgram, const QStringList& iArguments)
{
    QProcess process;
    process.start(iProgram, iArguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(
            (iProgram + u" "_s + iArguments.join(u' ') + u": "_s + QString::fromUtf8(process.readAllStandardError()))
                .toStdString());
    return process.readAllStandardOutput();
}

// A mono sine of iSeconds at iRate as 16-bit WAV.
inline void MakeSineWav(const QString& iPath, double iSeconds, int iRate = 44100)
{
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
             u"sine=frequency=440:sample_rate=%1:duration=%2"_s.arg(iRate).arg(iSeconds), u"-ac"_s, u"1"_s, iPath});
}

// ffprobe's view of a file's format tags, keys in lower case.
inline QMap<QString, QString> ProbeTags(const QString& iPath)
{
    const QByteArray out = RunTool(
        u"ffprobe"_s,
        {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format_tags"_s, u"-of"_s, u"default=noprint_wrappers=1"_s, iPath});
    QMap<QString, QString> tags;
    for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            tags.insert(line.left(eq).mid(line.startsWith(u"TAG:"_s) ? 4 : 0).toLower(), line.mid(eq + 1));
    }
    return tags;
}

inline QByteArray ReadAll(const QString& iPath)
{
    QFile file(iPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read a fixture");
    return file.readAll();
}

inline void WriteAll(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(iBytes) != iBytes.size())
        throw std::runtime_error("cannot write a fixture");
}

}  // namespace metadatatest
