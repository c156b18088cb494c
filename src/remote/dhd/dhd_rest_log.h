#pragma once
// The now-playing output that writes onto a DHD console through its HTTP interface: up to 500
// global labels, each filled from a template in the variable language, and the playing file's
// album art uploaded as a PNG into one of the console's picture objects.
//
// The texts are expanded on the "Logging" dispatcher while the event is fresh; the requests of
// an event then leave from the output's own worker (up to 500 labels must never hold up the
// other outputs), one after the other on one client that keeps its connection to the console
// across them. The first request that fails ends the event's requests and is logged once.
#include "logging/nowplaying/sending_log_interface.h"

#include <QtCore/QUuid>

#include <array>

inline constexpr QUuid IID_IDHDRESTLogInterface{0x8B5E6C6A, 0x5A45, 0x41BA, 0xB9, 0x59, 0x0A, 0xD0, 0x0A, 0x3C, 0x97, 0xA4};

// Template n - 1 is the one of global label n.
using TDHDRESTLogInterfaceGlobalLabelConfig = std::array<QString, 500>;

class IDHDRESTLogInterface : public virtual ILogInterface {
public:
    // A copy of the 500 templates, under the read lock.
    virtual TDHDRESTLogInterfaceGlobalLabelConfig GetGlobalLabelConfig() = 0;
    // Taken over (and the output marked changed) only when it differs.
    virtual void SetGlobalLabelConfig(const TDHDRESTLogInterfaceGlobalLabelConfig& iValue) = 0;
};

class TDHDRESTLogInterface : public TSendingLogInterface, public virtual IDHDRESTLogInterface {
    SENDALON_CLASS(TDHDRESTLogInterface, TSendingLogInterface)
public:
    static constexpr int GLOBAL_LABEL_COUNT = 500;

    // Class ID "DHDREST", description "DHD REST API"; fields "Host", "Port" (80), "Token",
    // "UseSSL", "AlbumArtEnabled", "AlbumArtObject" (1), "AlbumArtSize" (512),
    // "AlbumArtDefaultFile"; the labels as "GlobalLabel1" ... "GlobalLabel500", each written only
    // when not empty.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDHDRESTLogInterface>& f);

    explicit TDHDRESTLogInterface(IInstanceData* iInstance);

    TDHDRESTLogInterfaceGlobalLabelConfig GetGlobalLabelConfig() override;
    void SetGlobalLabelConfig(const TDHDRESTLogInterfaceGlobalLabelConfig& iValue) override;

    // The picture as the console gets it: decoded, scaled down proportionally to fit into
    // iSize x iSize when larger in either direction (iSize <= 0: never scaled), as PNG. Empty
    // when the bytes are no picture.
    static QByteArray PreparePicture(const QByteArray& iData, int iSize);

protected:
    ~TDHDRESTLogInterface() override = default;
    // "DHD REST API - host".
    QString DoGetCaption() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fHost;
    std::int32_t fPort = 80;
    QString fToken;
    bool fUseSSL = false;
    bool fAlbumArtEnabled = false;
    std::int32_t fAlbumArtObject = 1;
    std::int32_t fAlbumArtSize = 512;
    QString fAlbumArtDefaultFile;
    TDHDRESTLogInterfaceGlobalLabelConfig fGlobalLabelConfig;
};
