/*
 * Gives the encoder-based connections their settings as an interface and as a base class that
 * stores them. Each setter writes its field together with the cdECConnectionDetails flag, so an
 * edit to the server, the format or the metadata is reported as the same kind of change. The
 * connection path itself is inherited; this layer adds the command line and the sample rate that a
 * derived class needs to start its encoder.
 */
#pragma once
// The connections that encode their signal with an outside command-line encoder (the
// streaming servers and the built-in server): the server address, the stream format with
// bitrate, mode and extra options, the stream's name and directory metadata, the listener
// count switch, and the encoder's command line. Every such connection carries two channels.
#include "streaming/connection/encoder_connection.h"

using EncoderTypes::TBassStreamingFormat;
using EncoderTypes::TBassStreamingFormats;
using BassTypes::TAudioMode;

inline constexpr QUuid IID_IBassEncEncoderConnection{0x61996275, 0xD5E5, 0x4157, 0x81, 0x6A, 0xD2, 0xFC, 0x09, 0x60, 0x23, 0x47};

// The base is virtual so that a class reaching IEncoderConnection over several virtual paths holds
// it once and converts to it without ambiguity.
class IBassEncEncoderConnection : public virtual IEncoderConnection {
public:
    virtual QString GetHostname() = 0;
    virtual void SetHostname(const QString& iValue) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int iValue) = 0;
    virtual TBassStreamingFormat GetAudioFormat() = 0;
    virtual void SetAudioFormat(TBassStreamingFormat iValue) = 0;
    virtual int GetBitrate() = 0;
    virtual void SetBitrate(int iValue) = 0;
    virtual TAudioMode GetMode() = 0;
    virtual void SetMode(TAudioMode iValue) = 0;
    virtual QString GetEncoderOptions() = 0;
    virtual void SetEncoderOptions(const QString& iValue) = 0;
    virtual QString GetMimeType() = 0;
    virtual void SetMimeType(const QString& iValue) = 0;
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual QString GetURL() = 0;
    virtual void SetURL(const QString& iValue) = 0;
    virtual QString GetGenre() = 0;
    virtual void SetGenre(const QString& iValue) = 0;
    virtual QString GetAIM() = 0;
    virtual void SetAIM(const QString& iValue) = 0;
    virtual QString GetIRC() = 0;
    virtual void SetIRC(const QString& iValue) = 0;
    virtual QString GetICQ() = 0;
    virtual void SetICQ(const QString& iValue) = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& iValue) = 0;
    virtual bool GetCountListeners() = 0;
    virtual void SetCountListeners(bool iValue) = 0;
    // The formats a connection can offer. SetAudioFormat does not check against this set, so a
    // caller that lets the user choose has to consult it first.
    virtual TBassStreamingFormats GetAllowedAudioFormats() = 0;
};

// A new setting needs four parts kept in step: the accessors in the interface, their overrides,
// the field with its initial value, and a line in DeclareFields with the same default and change
// flag.
class TBaseBassEncEncoderConnection : public TBaseEncoderConnection, public virtual IBassEncEncoderConnection {
    SENDALON_CLASS(TBaseBassEncEncoderConnection, TBaseEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseBassEncEncoderConnection>& f);

    explicit TBaseBassEncEncoderConnection(IInstanceData* iInstance);

    QString GetHostname() override { return ReadField(fHostname); }
    void SetHostname(const QString& iValue) override { WriteField(fHostname, iValue, cdECConnectionDetails); }
    int GetPort() override { return ReadField(fPort); }
    // The cast matches the fixed-width type of the field; the value is stored without a range
    // check.
    void SetPort(int iValue) override { WriteField(fPort, std::int32_t(iValue), cdECConnectionDetails); }
    TBassStreamingFormat GetAudioFormat() override { return ReadField(fAudioFormat); }
    void SetAudioFormat(TBassStreamingFormat iValue) override { WriteField(fAudioFormat, iValue, cdECConnectionDetails); }
    int GetBitrate() override { return ReadField(fBitrate); }
    void SetBitrate(int iValue) override { WriteField(fBitrate, std::int32_t(iValue), cdECConnectionDetails); }
    TAudioMode GetMode() override { return ReadField(fMode); }
    void SetMode(TAudioMode iValue) override { WriteField(fMode, iValue, cdECConnectionDetails); }
    QString GetEncoderOptions() override { return ReadField(fEncoderOptions); }
    void SetEncoderOptions(const QString& iValue) override { WriteField(fEncoderOptions, iValue, cdECConnectionDetails); }
    QString GetMimeType() override { return ReadField(fMimeType); }
    void SetMimeType(const QString& iValue) override { WriteField(fMimeType, iValue, cdECConnectionDetails); }
    QString GetTitle() override { return ReadField(fTitle); }
    void SetTitle(const QString& iValue) override { WriteField(fTitle, iValue, cdECConnectionDetails); }
    QString GetURL() override { return ReadField(fURL); }
    void SetURL(const QString& iValue) override { WriteField(fURL, iValue, cdECConnectionDetails); }
    QString GetGenre() override { return ReadField(fGenre); }
    void SetGenre(const QString& iValue) override { WriteField(fGenre, iValue, cdECConnectionDetails); }
    QString GetAIM() override { return ReadField(fAIM); }
    void SetAIM(const QString& iValue) override { WriteField(fAIM, iValue, cdECConnectionDetails); }
    QString GetIRC() override { return ReadField(fIRC); }
    void SetIRC(const QString& iValue) override { WriteField(fIRC, iValue, cdECConnectionDetails); }
    QString GetICQ() override { return ReadField(fICQ); }
    void SetICQ(const QString& iValue) override { WriteField(fICQ, iValue, cdECConnectionDetails); }
    QString GetDescription() override { return ReadField(fDescription); }
    void SetDescription(const QString& iValue) override { WriteField(fDescription, iValue, cdECConnectionDetails); }
    bool GetCountListeners() override { return ReadField(fCountListeners); }
    void SetCountListeners(bool iValue) override { WriteField(fCountListeners, iValue, cdECConnectionDetails); }
    // Base answer: every format is allowed. Being virtual, it can be narrowed by a connection
    // whose server takes fewer.
    TBassStreamingFormats GetAllowedAudioFormats() override { return TBassStreamingFormats::All(); }
    // Answers from the switch, not from the current count: with counting on it is true even while
    // nobody listens.
    bool HasListeners() override { return ReadField(fCountListeners); }

    // The encoder's command line for the stream format at iSampleRate; empty for a Custom
    // format without options.
    QString GetEncoderCommandLine(int iSampleRate);
    // The rate of the connection's signal. Exception "Error determining stream samplerate for
    // encoder %s: %s" while there is none.
    int GetStreamSampleRate();

protected:
    // Protected, so outside code can neither delete the object directly nor create one on the
    // stack.
    ~TBaseBassEncEncoderConnection() override = default;

    QString fHostname;
    // Base port of the server. TCastClient adds 1 itself for a Shoutcast version 1 source, so a
    // setting made for that protocol stays at 8000, not 8001.
    std::int32_t fPort = 8000;
    // Selects the encoder program in GetEncoderCommandLine and decides which of the next three
    // fields count.
    TBassStreamingFormat fAudioFormat = EncoderTypes::sfMP3;
    // In kbit/s, as lame, oggenc and opusenc take it. FLAC and Custom do not use it.
    std::int32_t fBitrate = 128;
    // MP3 tells mono, stereo and joint stereo apart; Ogg Vorbis and Opus only ask whether it is
    // mono; FLAC and Custom ignore it.
    TAudioMode fMode = BassTypes::amJointStereo;
    // Extra arguments placed after the generated ones, or the complete command line when the
    // format is Custom.
    QString fEncoderOptions;
    // Kept apart from fAudioFormat: SetAudioFormat writes only the format and leaves this text as
    // it was.
    QString fMimeType;
    QString fTitle;
    QString fURL;
    QString fGenre;
    QString fAIM;
    QString fIRC;
    QString fICQ;
    QString fDescription;
    // Also the answer of HasListeners, so switching it off makes the connection report that it has
    // none.
    bool fCountListeners = true;
};
