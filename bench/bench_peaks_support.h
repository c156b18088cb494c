// What the peak benchmarks share: the hour of audio ffmpeg makes for them once per run, and a
// file opened as the peak analyser reads it.
#pragma once

#include "app/filedata/file_data.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <stdexcept>

namespace bench {

inline constexpr double kHourSeconds = 3600;

// Writes an hour of stereo audio to iPath, encoded with the ffmpeg options iCodec. Two tones a
// fifth apart, changing loudness every few seconds, so the peaks vary.
inline void MakeHourOfAudio(const QString& iPath, const QStringList& iCodec)
{
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)*(1+sin(t/3))|0.4*sin(2*PI*660*t)*(1+cos(t/5))"
                                    ":s=44100:d=3600")}
            + iCodec + QStringList {iPath});
    if (!ffmpeg.waitForFinished(900000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg could not make " + iPath.toStdString());
}

inline Ref<IFileData> OpenFileData(IInstanceData* iInstance, const QString& iPath)
{
    auto* file = new QFile(iPath);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        throw std::runtime_error("cannot open " + iPath.toStdString());
    }
    return Ref<IFileData>(Create<TStreamFileData>(iInstance, static_cast<QIODevice*>(file), true).get());
}

}  // namespace bench
