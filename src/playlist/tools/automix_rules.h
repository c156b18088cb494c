#pragma once
// The AutoMix rule list and its one rule kind, the ramp overlay: the item that ends plays over
// the instrumental start (the ramp) of the item that follows, which is ducked under it.
//
// Rules are configuration objects: each is one section of configuration part "automix"
// ("Type=RampOverlay"), made by class ID through the factory. Execute reads the rule under its
// read lock and changes only the two items it is given, under their own locks.
#include "playlist/playlist/automix_intf.h"

class IFactory;

using SendalonTypes::TAutoMixPlacement;

class IOverlayAutoMixRule : public virtual IAutoMixRule {
public:
    // dB; 0 turns ducking off.
    virtual std::int32_t GetDuckLevel() = 0;
    virtual void SetDuckLevel(std::int32_t iValue) = 0;
    // Milliseconds.
    virtual std::int32_t GetFadeDuration() = 0;
    virtual void SetFadeDuration(std::int32_t iValue) = 0;
    virtual std::int32_t GetMargin() = 0;
    virtual void SetMargin(std::int32_t iValue) = 0;
    virtual std::int32_t GetCueMargin() = 0;
    virtual void SetCueMargin(std::int32_t iValue) = 0;
    virtual TAutoMixPlacement GetPlacement() = 0;
    virtual void SetPlacement(TAutoMixPlacement iValue) = 0;
};

class TAutoMixRuleList : public TConfigObjectList, public virtual IAutoMixRuleList {
    SENDALON_CLASS(TAutoMixRuleList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAutoMixRuleList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<IAutoMixRule> GetAutoMixRule(int iIndex) override;
    bool Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) override;

protected:
    ~TAutoMixRuleList() override;
};

class TBaseAutoMixRule : public TConfigObject, public virtual IAutoMixRule {
    SENDALON_CLASS(TBaseAutoMixRule, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseAutoMixRule>& f);
    explicit TBaseAutoMixRule(IInstanceData* iInstance);

    SendalonTypes::TPlaylistItemTypes GetItem1Types() override;
    void SetItem1Types(const SendalonTypes::TPlaylistItemTypes& iValue) override;
    SendalonTypes::TPlaylistItemTypes GetItem2Types() override;
    void SetItem2Types(const SendalonTypes::TPlaylistItemTypes& iValue) override;
    bool Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) override;

protected:
    ~TBaseAutoMixRule() override;
    // "Description (types 1 -> types 2)".
    QString DoGetCaption() override;
    // Called with the rule's read lock held once both item types match.
    virtual bool DoExecute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) = 0;

    SendalonTypes::TPlaylistItemTypes fItem1Types;
    SendalonTypes::TPlaylistItemTypes fItem2Types;
};

class TBaseOverlayAutoMixRule : public TBaseAutoMixRule, public virtual IOverlayAutoMixRule {
    SENDALON_CLASS(TBaseOverlayAutoMixRule, TBaseAutoMixRule)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseOverlayAutoMixRule>& f);
    explicit TBaseOverlayAutoMixRule(IInstanceData* iInstance);

    std::int32_t GetDuckLevel() override;
    void SetDuckLevel(std::int32_t iValue) override;
    std::int32_t GetFadeDuration() override;
    void SetFadeDuration(std::int32_t iValue) override;
    std::int32_t GetMargin() override;
    void SetMargin(std::int32_t iValue) override;
    std::int32_t GetCueMargin() override;
    void SetCueMargin(std::int32_t iValue) override;
    TAutoMixPlacement GetPlacement() override;
    void SetPlacement(TAutoMixPlacement iValue) override;

protected:
    ~TBaseOverlayAutoMixRule() override;

    std::int32_t fDuckLevel = -6;
    std::int32_t fFadeDuration = 200;
    std::int32_t fMargin = 0;
    std::int32_t fCueMargin = 0;
    TAutoMixPlacement fPlacement = SendalonTypes::ampEnd;
};

class TRampOverlayAutoMixRule : public TBaseOverlayAutoMixRule {
    SENDALON_CLASS(TRampOverlayAutoMixRule, TBaseOverlayAutoMixRule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRampOverlayAutoMixRule(IInstanceData* iInstance);

protected:
    ~TRampOverlayAutoMixRule() override;
    bool DoExecute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) override;
};

// Registers the rule kinds for IAutoMixRule, so rule lists load them by class ID.
void RegisterAutoMixRuleClasses(IFactory* iFactory);
