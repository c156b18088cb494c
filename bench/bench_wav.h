#pragma once
// Stereo 16-bit WAV files the audio benchmarks play, written sample by sample.
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdint>
#include <stdexcept>
#include <utility>

// iSample(frame) gives the left and right samples of a frame.
template <class TSampleAt>
void WriteStereo16Wav(const QString& iName, int iRate, std::int64_t iFrames, TSampleAt iSample)
{
    QFile file(iName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the benchmark's file");
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(iFrames * 4);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(iRate) << quint32(iRate * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (std::int64_t f = 0; f < iFrames; ++f) {
        const std::pair<qint16, qint16> frame = iSample(f);
        out << frame.first << frame.second;
    }
}
