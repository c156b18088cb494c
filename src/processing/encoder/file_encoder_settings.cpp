/*
 * Holds the encoder settings as a persistent configuration object and derives from them what
 * callers show or use: file extension, MIME type and a one-line summary. The static Format
 * functions know each format's own values, and the GetEffective methods put a non-empty override
 * before them. Methods that combine several fields hold one scope throughout, so they see a
 * consistent set.
 */
#include "processing/encoder/file_encoder_settings.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"

using namespace SendalonTypes;

void TBassFileEncoderSettings::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("File encoder settings")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("EncoderSettings"))
        .Add(PersistentFields<TBassFileEncoderSettings>());
}

void TBassFileEncoderSettings::DeclareFields(TFieldDecl<TBassFileEncoderSettings>& f)
{
    // The defaults here match the member initialisers in the class; change both together, or a new
    // object and one loaded without these keys will differ.
    f.Enum(&TBassFileEncoderSettings::fAudioFormat, "AudioFormat", "MP3");
    f.Integer(&TBassFileEncoderSettings::fBitrate, "Bitrate", 128);
    f.Enum(&TBassFileEncoderSettings::fMode, "Mode", "Stereo");
    f.String(&TBassFileEncoderSettings::fEncoderOptions, "EncoderOptions", "");
    f.String(&TBassFileEncoderSettings::fFileExtension, "FileExtension", "");
    f.String(&TBassFileEncoderSettings::fMimeType, "MimeType", "");
}

TBassFileEncoderSettings::TBassFileEncoderSettings(IInstanceData* iInstance) : TBaseConfigObject(iInstance) { }
TBassFileEncoderSettings::~TBassFileEncoderSettings() = default;

// A format not listed gives an empty string, so GetEffectiveExtension is empty as well unless an
// override is set.
QString TBassFileEncoderSettings::FormatExtension(TEncoderFileFormat iFormat)
{
    switch (iFormat) {
    case effMP3: return QStringLiteral("mp3");
    case effMP2: return QStringLiteral("mp2");
    case effOgg: return QStringLiteral("ogg");
    case effOpus: return QStringLiteral("opus");
    case effFLAC: return QStringLiteral("flac");
    case effWAV16:
    case effWAV16RF64:
    case effWAV32:
    case effWAV32RF64: return QStringLiteral("wav");
    default: return {};
    }
}

// Unlike the extension, an unlisted format still gets a usable value, the generic binary type.
QString TBassFileEncoderSettings::FormatMimeType(TEncoderFileFormat iFormat)
{
    switch (iFormat) {
    case effMP3:
    case effMP2: return QStringLiteral("audio/mpeg");
    case effOgg:
    case effFLAC: return QStringLiteral("audio/ogg");  // FLAC is written in an Ogg container
    case effOpus: return QStringLiteral("audio/opus");
    case effWAV16:
    case effWAV16RF64:
    case effWAV32:
    case effWAV32RF64: return QStringLiteral("audio/x-wav");
    default: return QStringLiteral("application/octet-stream");
    }
}

TEncoderFileFormat TBassFileEncoderSettings::GetAudioFormat() { return ReadField(fAudioFormat); }
void TBassFileEncoderSettings::SetAudioFormat(TEncoderFileFormat iValue) { WriteFieldDefault(fAudioFormat, iValue); }
std::int32_t TBassFileEncoderSettings::GetBitrate() { return ReadField(fBitrate); }
void TBassFileEncoderSettings::SetBitrate(std::int32_t iValue) { WriteFieldDefault(fBitrate, iValue); }
TEncoderStereoMode TBassFileEncoderSettings::GetMode() { return ReadField(fMode); }
void TBassFileEncoderSettings::SetMode(TEncoderStereoMode iValue) { WriteFieldDefault(fMode, iValue); }
QString TBassFileEncoderSettings::GetEncoderOptions() { return ReadField(fEncoderOptions); }
void TBassFileEncoderSettings::SetEncoderOptions(const QString& iValue) { WriteFieldDefault(fEncoderOptions, iValue); }
QString TBassFileEncoderSettings::GetFileExtension() { return ReadField(fFileExtension); }
void TBassFileEncoderSettings::SetFileExtension(const QString& iValue) { WriteFieldDefault(fFileExtension, iValue); }
QString TBassFileEncoderSettings::GetMimeType() { return ReadField(fMimeType); }
void TBassFileEncoderSettings::SetMimeType(const QString& iValue) { WriteFieldDefault(fMimeType, iValue); }

QString TBassFileEncoderSettings::GetEffectiveExtension()
{
    // One scope covers both fields, so the override and the format belong to the same state.
    TReadScope read(*this);
    return fFileExtension.isEmpty() ? FormatExtension(fAudioFormat) : fFileExtension;
}

QString TBassFileEncoderSettings::GetEffectiveMimeType()
{
    TReadScope read(*this);
    return fMimeType.isEmpty() ? FormatMimeType(fAudioFormat) : fMimeType;
}

QString TBassFileEncoderSettings::GetSummary()
{
    TReadScope read(*this);
    const char* lossy = nullptr;
    switch (fAudioFormat) {
    case effMP3: lossy = "MP3, %d kbps, %s"; break;
    case effMP2: lossy = "MP2, %d kbps, %s"; break;
    case effOgg: lossy = "Ogg Vorbis, %d kbps, %s"; break;
    case effOpus: lossy = "Opus, %d kbps, %s"; break;
    default: break;
    }
    // Formats without a pattern, WAV and FLAC among them, have no bit rate to show and use their
    // caption.
    if (!lossy)
        return TEnum<TEncoderFileFormat>::ToCaption(fAudioFormat);
    // The pattern is translated with its placeholders still in it, so one translation serves all
    // bit rates. Then %d is replaced, "MP3, %d kbps, %s" becoming "MP3, 128 kbps, %s", and the
    // mode's caption fills %s.
    return FormatPercentS(TranslateText(lossy).replace(QStringLiteral("%d"), QString::number(fBitrate)),
                          {TEnum<TEncoderStereoMode>::ToCaption(fMode)});
}

void TBassFileEncoderSettings::PreferLinear()
{
    // The field is written directly, not through SetAudioFormat. The other fields stay, so an
    // extension or MIME override set earlier still wins over the WAV one.
    TUpdateScope update(*this);
    fAudioFormat = effWAV16;
}

Ref<IConfigValues> TBassFileEncoderSettings::GetEmbeddedConfig()
{
    Ref<IConfigValues> config = GetConfig();
    // The embedded form is the normal configuration without its "Enabled" key.
    config->DeleteKey(QStringLiteral("Enabled"));
    return config;
}
