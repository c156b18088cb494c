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
#include "playlist/item/variable_language.h"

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

// The fields the live feed kinds share.
struct TLiveFeedItemValues {
    int RecordDeviceIndex = 1;
    double Delay = 0;
    int FadeIn = 0;
    int SilenceDetection = 0;
};

// A finite kind and its infinite twin differ only in their base (cueable, with a duration, or
// merely playable): the fields and their accessors are written once for both.
template <class TBase>
class TStreamItemFields : public TBase, public virtual IStreamPlaylistItem {
public:
    QString GetURL() override { return this->ReadField(fURL); }
    void SetURL(const QString& iValue) override { this->WriteFieldDefault(fURL, iValue); }
    int GetTimeout() override { return this->ReadField(fTimeout); }
    void SetTimeout(int iValue) override { this->WriteFieldDefault(fTimeout, iValue); }
    int GetFadeIn() override { return this->ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { this->WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return this->ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { this->WriteFieldDefault(fSilenceDetection, iValue); }

protected:
    using TBase::TBase;
    ~TStreamItemFields() override = default;

    // Under the item's read lock. The URL is the one to open: with the option to expand
    // variables, the stored URL expanded for now (the stored one stays as it is).
    TStreamItemValues ValuesLocked()
    {
        TStreamItemValues values{fURL, fTimeout, fFadeIn, fSilenceDetection};
        if (this->fOptions.Contains(SendalonTypes::pioExpandVariables))
            values.URL = ExpandTemplate(this->Instance(), TExpandVariablesContext::Default(), this, values.URL);
        return values;
    }
    // The URL expanded for iTime replaces the stored one; the base calls this under the update
    // lock and only when the item expands variables.
    void DoExpandVariables(bool& ioChanged, TDateTime iTime) override
    {
        TBase::DoExpandVariables(ioChanged, iTime);
        const QString expanded = ExpandTemplateAt(this->Instance(), iTime, this, fURL);
        if (expanded != fURL) {
            fURL = expanded;
            this->fChanged |= cdPIItemData;
            ioChanged = true;
        }
    }

    QString fURL;
    std::int32_t fTimeout = 10;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

template <class TBase>
class TLiveFeedItemFields : public TBase, public virtual ILiveFeedPlaylistItem {
public:
    int GetRecordDeviceIndex() override { return this->ReadField(fRecordDeviceIndex); }
    void SetRecordDeviceIndex(int iValue) override { this->WriteFieldDefault(fRecordDeviceIndex, iValue); }
    double GetDelay() override { return this->ReadField(fDelay); }
    void SetDelay(double iValue) override { this->WriteFieldDefault(fDelay, iValue); }
    int GetFadeIn() override { return this->ReadField(fFadeIn); }
    void SetFadeIn(int iValue) override { this->WriteFieldDefault(fFadeIn, iValue); }
    int GetSilenceDetection() override { return this->ReadField(fSilenceDetection); }
    void SetSilenceDetection(int iValue) override { this->WriteFieldDefault(fSilenceDetection, iValue); }

protected:
    using TBase::TBase;
    ~TLiveFeedItemFields() override = default;

    // Both kinds store the same fields in the same order.
    template <class T>
    static void DeclareLiveFeedFields(TFieldDecl<T>& f)
    {
        f.Integer(&TLiveFeedItemFields::fRecordDeviceIndex, "RecordDeviceIndex", 1).Change(cdPIItemData);
        f.TimeValue(&TLiveFeedItemFields::fDelay, "RecordDelay", 0).Change(cdPIItemData);
        f.Integer(&TLiveFeedItemFields::fFadeIn, "FadeIn", 0).Change(cdPIItemData);
        f.Integer(&TLiveFeedItemFields::fSilenceDetection, "SilenceDetection", 0).Change(cdPIItemData);
    }
    // Under the item's read lock.
    TLiveFeedItemValues ValuesLocked() const { return {fRecordDeviceIndex, fDelay, fFadeIn, fSilenceDetection}; }

    std::int32_t fRecordDeviceIndex = 1;
    double fDelay = 0;
    std::int32_t fFadeIn = 0;
    std::int32_t fSilenceDetection = 0;
};

class TStreamPlaylistItem : public TStreamItemFields<TCueablePlaylistItem> {
    SENDALON_CLASS(TStreamPlaylistItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TStreamPlaylistItem>& f);
    explicit TStreamPlaylistItem(IInstanceData* iInstance);

    TPlaylistItemCapabilities GetCapabilities() override;
    // The URL.
    QString GetSummary() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TStreamPlaylistItem() override;
    void AfterConstruction() override;
    Ref<IStrings> DoConsistencyCheck() override;
};

class TInfiniteStreamPlaylistItem : public TStreamItemFields<TPlayablePlaylistItem> {
    SENDALON_CLASS(TInfiniteStreamPlaylistItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TInfiniteStreamPlaylistItem>& f);
    explicit TInfiniteStreamPlaylistItem(IInstanceData* iInstance);

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TInfiniteStreamPlaylistItem() override;
    void AfterConstruction() override;
    Ref<IStrings> DoConsistencyCheck() override;
};

class TFiniteLiveFeedPlaylistItem : public TLiveFeedItemFields<TCueablePlaylistItem> {
    SENDALON_CLASS(TFiniteLiveFeedPlaylistItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFiniteLiveFeedPlaylistItem>& f);
    explicit TFiniteLiveFeedPlaylistItem(IInstanceData* iInstance);

    TPlaylistItemCapabilities GetCapabilities() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TFiniteLiveFeedPlaylistItem() override;
    Ref<IStrings> DoConsistencyCheck() override;
};

class TInfiniteLiveFeedPlaylistItem : public TLiveFeedItemFields<TPlayablePlaylistItem> {
    SENDALON_CLASS(TInfiniteLiveFeedPlaylistItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TInfiniteLiveFeedPlaylistItem>& f);
    explicit TInfiniteLiveFeedPlaylistItem(IInstanceData* iInstance);

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TInfiniteLiveFeedPlaylistItem() override;
};

// The record device of live feed input iIndex ("LiveFeed_Input<n>" of the record routing);
// the routing's "Unknown audio routing node ID" for an input that has no node.
Ref<IAudioSource> BuildLiveFeedSource(IInstanceData* iInstance, IPlaylistItem* iItem, int iIndex, double iDelay,
                                      int iFadeIn, int iSilenceDetection);

// The four item classes, as items an operator may add too.
void RegisterStreamClasses(IFactory* iFactory);
