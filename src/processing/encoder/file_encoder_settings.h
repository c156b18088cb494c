#pragma once
// How audio is to be encoded: format, bit rate, stereo mode, extra encoder options (or the
// whole command line of the custom formats), and overrides of the file extension and MIME
// type. Stored as the element "EncoderSettings" with the keys "AudioFormat", "Bitrate",
// "Mode", "EncoderOptions", "FileExtension", "MimeType".
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_types.h"

using SendalonTypes::TEncoderFileFormat;
using SendalonTypes::TEncoderStereoMode;

inline constexpr QUuid IID_IFileEncoderSettings {0x6B2F04D1, 0x3E5A, 0x4C77, 0x9A, 0x18, 0xE2, 0x41, 0x6C, 0x5B, 0x90, 0x2D};

class IFileEncoderSettings : public virtual IBaseConfigObject {
public:
    virtual TEncoderFileFormat GetAudioFormat() = 0;
    virtual void SetAudioFormat(TEncoderFileFormat iValue) = 0;
    virtual std::int32_t GetBitrate() = 0;  // kbit/s
    virtual void SetBitrate(std::int32_t iValue) = 0;
    virtual TEncoderStereoMode GetMode() = 0;
    virtual void SetMode(TEncoderStereoMode iValue) = 0;
    virtual QString GetEncoderOptions() = 0;
    virtual void SetEncoderOptions(const QString& iValue) = 0;
    virtual QString GetFileExtension() = 0;  // without the dot
    virtual void SetFileExtension(const QString& iValue) = 0;
    virtual QString GetMimeType() = 0;
    virtual void SetMimeType(const QString& iValue) = 0;
    // The override, else the format's own.
    virtual QString GetEffectiveExtension() = 0;
    virtual QString GetEffectiveMimeType() = 0;
    // "MP3, 128 kbps, joint stereo"; other than the lossy formats, the format's caption.
    virtual QString GetSummary() = 0;
    // 16-bit WAV, without telling observers.
    virtual void PreferLinear() = 0;
    virtual Ref<IConfigValues> GetEmbeddedConfig() = 0;
};

// What the file encoder requires of its settings.
class IBassFileEncoderSettings : public virtual IFileEncoderSettings {};

class TBassFileEncoderSettings : public TBaseConfigObject, public virtual IBassFileEncoderSettings {
    SENDALON_CLASS(TBassFileEncoderSettings, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBassFileEncoderSettings>& f);
    explicit TBassFileEncoderSettings(IInstanceData* iInstance);

    // The format's own extension and MIME type.
    static QString FormatExtension(TEncoderFileFormat iFormat);
    static QString FormatMimeType(TEncoderFileFormat iFormat);

    TEncoderFileFormat GetAudioFormat() override;
    void SetAudioFormat(TEncoderFileFormat iValue) override;
    std::int32_t GetBitrate() override;
    void SetBitrate(std::int32_t iValue) override;
    TEncoderStereoMode GetMode() override;
    void SetMode(TEncoderStereoMode iValue) override;
    QString GetEncoderOptions() override;
    void SetEncoderOptions(const QString& iValue) override;
    QString GetFileExtension() override;
    void SetFileExtension(const QString& iValue) override;
    QString GetMimeType() override;
    void SetMimeType(const QString& iValue) override;
    QString GetEffectiveExtension() override;
    QString GetEffectiveMimeType() override;
    QString GetSummary() override;
    void PreferLinear() override;
    Ref<IConfigValues> GetEmbeddedConfig() override;

protected:
    ~TBassFileEncoderSettings() override;

private:
    TEncoderFileFormat fAudioFormat = SendalonTypes::effMP3;
    std::int32_t fBitrate = 128;
    TEncoderStereoMode fMode = SendalonTypes::esmStereo;
    QString fEncoderOptions;
    QString fFileExtension;
    QString fMimeType;
};
