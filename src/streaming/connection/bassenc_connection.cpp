/*
 * Declares the stored settings of connections that feed an outside encoder, and builds that
 * encoder's command line from them. The signal side comes from the base class: its downmix gives
 * the sample rate, and the channel count forced here has to agree with the raw input format named
 * in the command lines.
 */
#include "streaming/connection/bassenc_connection.h"

#include "classes/persist/field_table.h"
#include "platform/audio/engine/mixer.h"

void TBaseBassEncEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseBassEncEncoderConnection>());
}

// The defaults repeat the initial values in the class and have to be changed together with them.
// Each field reports the same change flag as its setter.
void TBaseBassEncEncoderConnection::DeclareFields(TFieldDecl<TBaseBassEncEncoderConnection>& f)
{
    using C = TBaseBassEncEncoderConnection;
    f.String(&C::fHostname, "Hostname", "").Change(cdECConnectionDetails);
    f.Integer(&C::fPort, "Port", 8000).Change(cdECConnectionDetails);
    f.Enum(&C::fAudioFormat, "Format", "MP3").Change(cdECConnectionDetails);
    f.Integer(&C::fBitrate, "Bitrate", 128).Change(cdECConnectionDetails);
    f.Enum(&C::fMode, "Mode", "JointStereo").Change(cdECConnectionDetails);
    f.String(&C::fEncoderOptions, "EncoderOptions", "").Change(cdECConnectionDetails);
    f.String(&C::fMimeType, "MIMEType", "").Change(cdECConnectionDetails);
    f.String(&C::fTitle, "Title", "").Change(cdECConnectionDetails);
    f.String(&C::fURL, "URL", "").Change(cdECConnectionDetails);
    f.String(&C::fGenre, "Genre", "").Change(cdECConnectionDetails);
    f.String(&C::fAIM, "AIM", "").Change(cdECConnectionDetails);
    f.String(&C::fIRC, "IRC", "").Change(cdECConnectionDetails);
    f.String(&C::fICQ, "ICQ", "").Change(cdECConnectionDetails);
    f.String(&C::fDescription, "Description", "").Change(cdECConnectionDetails);
    f.OnOff(&C::fCountListeners, "CountListeners", true).Change(cdECConnectionDetails);
}

TBaseBassEncEncoderConnection::TBaseBassEncEncoderConnection(IInstanceData* iInstance)
    : TBaseEncoderConnection(iInstance)
{
    // UpdateBusSource takes this in place of the bus's own channel count. The command lines rely
    // on it, for example --raw-chan 2 for opusenc.
    fForcedChannelCount = 2;
}

int TBaseBassEncEncoderConnection::GetStreamSampleRate()
{
    // The downmix exists only while the chosen bus has a sink with a handle, so callers must
    // expect the exception.
    TMixerChannel downmix = GetDownmix();
    if (!downmix)
        throw Exception(QStringLiteral("Error determining stream samplerate for encoder %1: %2")
                            .arg(GetDefaultCaption(), QStringLiteral("no signal (the connection has no bus)")));
    return downmix->format().sampleRate;
}

// One read scope covers the whole build, so format, bitrate and options belong together. The
// options are never filled in before another argument, so a "%1" inside them is not taken for a
// placeholder.
QString TBaseBassEncEncoderConnection::GetEncoderCommandLine(int iSampleRate)
{
    TReadScope read(*this);
    const bool mono = fMode == BassTypes::amMono;
    switch (fAudioFormat) {
    case EncoderTypes::sfMP3: {
        // The input stays stereo even for mono, so -a has lame mix it down. Joint stereo at 44100
        // and 128 starts "lame -m j -r -s 44100 -b 128".
        const QString mode = mono ? QStringLiteral("m -a") : fMode == BassTypes::amStereo ? QStringLiteral("s") : QStringLiteral("j");
        return QStringLiteral("lame -m %1 -r -s %2 -b %3 %4 -").arg(mode).arg(iSampleRate).arg(fBitrate).arg(fEncoderOptions);
    }
    case EncoderTypes::sfOggVorbis:
        // The same bitrate as minimum and maximum holds the encoder to that rate.
        return QStringLiteral("oggenc -r -R %1 -m %2 -M %3 %4 %5 -")
            .arg(iSampleRate)
            .arg(fBitrate)
            .arg(fBitrate)
            .arg(mono ? QStringLiteral("--downmix") : QString(), fEncoderOptions);
    case EncoderTypes::sfOpus:
        return QStringLiteral("opusenc --raw --raw-bits 16 --raw-rate %1 --raw-chan 2 --bitrate %2 %3 %4 - -")
            .arg(iSampleRate)
            .arg(fBitrate)
            .arg(mono ? QStringLiteral("--downmix-mono") : QString(), fEncoderOptions);
    // Lossless, so bitrate and mode have no effect here.
    case EncoderTypes::sfFLAC:
        return QStringLiteral("flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=%1 %2 --ogg - -")
            .arg(iSampleRate)
            .arg(fEncoderOptions);
    // The options are the entire command line; iSampleRate is not inserted.
    case EncoderTypes::sfCustom:
    default:
        return fEncoderOptions;
    }
}
