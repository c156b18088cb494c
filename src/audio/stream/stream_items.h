#pragma once
// Items that play audio without a file of their own: an internet stream ("Stream",
// "InfiniteStream") and a live feed input of the record routing ("LiveFeed",
// "InfiniteLiveFeed"). The finite kinds end after their duration: their source is the stream
// source inside a timed slave source; the infinite kinds return the stream source itself.
//
// BuildSource copies the item's fields under its lock and opens the stream or the input
// after it, so an edit of the item never waits for the network.
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/item/playable_playlist_item.h"

#include <QtCore/QUuid>

class IFactory;

inline constexpr QUuid IID_IStreamPlaylistItem {0x9B2E4C17, 0x3A65, 0x4F80, 0xB1, 0x4D, 0x72,
                                                0x0E,       0x5A,   0xC3,   0x88, 0x21};
inline constexpr QUuid IID_ILiveFeedPlaylistItem {0x51D7A0E2, 0x8C3B, 0x4B19, 0x9E, 0x66, 0x0D,
                                                  0x47,       0xB2,   0x1F,   0xA5, 0x3C};

class IStreamPlaylistItem : public virtual IPlaylistItem {
public:
    virtual QString GetURL() = 0;
    virtual void SetURL(const QString& iValue) = 0;
    // Seconds the source keeps trying after the connection is lost; 0 for ever, -1 not at all.
    virtual int GetTimeout() = 0;
    virtual void SetTimeout(int iValue) = 0;
    virtual int GetFadeIn() = 0;
    virtual void SetFadeIn(int iValue) = 0;
    // Seconds of silence after which the source ends; 0 for none.
    virtual int GetSilenceDetection() = 0;
    virtual void SetSilenceDetection(int iValue) = 0;
};

class ILiveFeedPlaylistItem : public virtual IPlaylistItem {
public:
    // 1 to 16: the record routing node "LiveFeed_Input<n>".
    virtual int GetRecordDeviceIndex() = 0;
    virtual void SetRecordDeviceIndex(int iValue) = 0;
    virtual double GetDelay() = 0;
    virtual void SetDelay(double iValue) = 0;
    virtual int GetFadeIn() = 0;
    virtual void SetFadeIn(int iValue) = 0;
    virtual int GetSilenceDetection() = 0;
    virtual void SetSilenceDetection(int iValue) = 0;
};

// The fields the stream kinds share; each kind declares them in its own stored order.
struct TStreamItemValues {
    QString URL;
    int Timeout = 10;
    int FadeIn = 0;
    int SilenceDetection = 0;
};

class TStreamPlaylistItem : public TCueablePlaylistItem, public virtual IStreamPlaylistItem {
    SENDALON_CLASS(TStreamPlaylistItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TStreamPlaylistItem>& f);
    explicit TStreamPlaylistItem(IInstanceData* iInstance);

    QString GetURL() override { return ReadField(fURL); }
    void SetURL(const QString& iValue) override { WriteFieldDefault(fURL, iValue); }
    int GetTimeout() override { return ReadField(fTimeout); }
    void SetTimeout(int iValue) override { WriteFieldDefault(fTimeout, iValue); }
    int GetFadeIn() override { return ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { WriteFieldDefault(fSilenceDetection, iValue); }

    TPlaylistItemCapabilities GetCapabilities() override;
    // The URL.
    QString GetSummary() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TStreamPlaylistItem() override;
    void AfterConstruction() override;
    Ref<IStrings> DoConsistencyCheck() override;

private:
    std::int32_t fTimeout = 10;
    QString fURL;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

class TInfiniteStreamPlaylistItem : public TPlayablePlaylistItem, public virtual IStreamPlaylistItem {
    SENDALON_CLASS(TInfiniteStreamPlaylistItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TInfiniteStreamPlaylistItem>& f);
    explicit TInfiniteStreamPlaylistItem(IInstanceData* iInstance);

    QString GetURL() override { return ReadField(fURL); }
    void SetURL(const QString& iValue) override { WriteFieldDefault(fURL, iValue); }
    int GetTimeout() override { return ReadField(fTimeout); }
    void SetTimeout(int iValue) override { WriteFieldDefault(fTimeout, iValue); }
    int GetFadeIn() override { return ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { WriteFieldDefault(fSilenceDetection, iValue); }

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TInfiniteStreamPlaylistItem() override;
    void AfterConstruction() override;
    Ref<IStrings> DoConsistencyCheck() override;

private:
    QString fURL;
    std::int32_t fTimeout = 10;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

class TFiniteLiveFeedPlaylistItem : public TCueablePlaylistItem, public virtual ILiveFeedPlaylistItem {
    SENDALON_CLASS(TFiniteLiveFeedPlaylistItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFiniteLiveFeedPlaylistItem>& f);
    explicit TFiniteLiveFeedPlaylistItem(IInstanceData* iInstance);

    int GetRecordDeviceIndex() override { return ReadField(fRecordDeviceIndex); }
    void SetRecordDeviceIndex(int iValue) override { WriteFieldDefault(fRecordDeviceIndex, iValue); }
    double GetDelay() override { return ReadField(fDelay); }
    void SetDelay(double iValue) override { WriteFieldDefault(fDelay, iValue); }
    int GetFadeIn() override { return ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { WriteFieldDefault(fSilenceDetection, iValue); }

    TPlaylistItemCapabilities GetCapabilities() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TFiniteLiveFeedPlaylistItem() override;
    Ref<IStrings> DoConsistencyCheck() override;

private:
    std::int32_t fRecordDeviceIndex = 1;
    double fDelay = 0;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

class TInfiniteLiveFeedPlaylistItem : public TPlayablePlaylistItem, public virtual ILiveFeedPlaylistItem {
    SENDALON_CLASS(TInfiniteLiveFeedPlaylistItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TInfiniteLiveFeedPlaylistItem>& f);
    explicit TInfiniteLiveFeedPlaylistItem(IInstanceData* iInstance);

    int GetRecordDeviceIndex() override { return ReadField(fRecordDeviceIndex); }
    void SetRecordDeviceIndex(int iValue) override { WriteFieldDefault(fRecordDeviceIndex, iValue); }
    double GetDelay() override { return ReadField(fDelay); }
    void SetDelay(double iValue) override { WriteFieldDefault(fDelay, iValue); }
    int GetFadeIn() override { return ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { WriteFieldDefault(fSilenceDetection, iValue); }

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TInfiniteLiveFeedPlaylistItem() override;

private:
    std::int32_t fRecordDeviceIndex = 1;
    double fDelay = 0;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

// The record device of live feed input iIndex ("LiveFeed_Input<n>" of the record routing);
// the routing's "Unknown audio routing node ID" for an input that has no node.
Ref<IAudioSource> BuildLiveFeedSource(IInstanceData* iInstance, IPlaylistItem* iItem, int iIndex, double iDelay,
                                      int iFadeIn, int iSilenceDetection);

// The four item classes, as items an operator may add too.
void RegisterStreamClasses(IFactory* iFactory);
