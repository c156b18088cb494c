#pragma once
// Transition rules: a rule makes the scheduler put a transition item (a jingle drawn from a
// folder, say) between two songs that meet its conditions ("item 1" the song before, "item 2"
// the song after). Music templates carry a list of them; transition templates are such a list on
// its own, stored in the database like the other templates.
//
// Stored forms (field tables): a rule is an element "TransitionRule" whose fields are all
// attributes, without "Class"; the list an element "TransitionRules" (or named by the field that
// holds it) with the rules in order, the first matching rule deciding. A transition template is
// <TDBTransitionTemplate Class="TDBTransitionTemplate" Name=".." Description=".."> with its
// rules in an element "Rules" when it has any; in JSON the same with "Rules": {"Items": [...]}.
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"

#include <QtCore/QUuid>

#include <cstdint>

inline constexpr QUuid IID_IDBTransitionRule{0x9B0C5A8E, 0x41F3, 0x4E1D, 0x8C, 0x52, 0x6A, 0x0F, 0x3D, 0xB7, 0x91, 0x24};
inline constexpr QUuid IID_IDBTransitionRuleList{0x5D7E2F10, 0xC4A9, 0x4B83, 0x9E, 0x16, 0x28, 0x73, 0xD0, 0x4A, 0xE5, 0x6B};
inline constexpr QUuid IID_IDBTransitionTemplate{0xE2A4B6C8, 0x13D5, 0x47F9, 0xA1, 0x3B, 0x5C, 0x7E, 0x90, 0x2D, 0x4F, 0x86};

class IDBTransitionRule : public virtual ISerializable {
public:
    // The rule applies after this many songs in a row.
    virtual std::int32_t GetMusicItemCount() = 0;
    virtual void SetMusicItemCount(std::int32_t iValue) = 0;
    // ... and only when at least this many songs follow the transition.
    virtual std::int32_t GetMinAheadCount() = 0;
    virtual void SetMinAheadCount(std::int32_t iValue) = 0;
    // An empty name tests nothing; an empty value accepts any.
    virtual QString GetItem1AttributeName() = 0;
    virtual void SetItem1AttributeName(const QString& iValue) = 0;
    virtual QString GetItem1AttributeValue() = 0;
    virtual void SetItem1AttributeValue(const QString& iValue) = 0;
    virtual QString GetItem2AttributeName() = 0;
    virtual void SetItem2AttributeName(const QString& iValue) = 0;
    virtual QString GetItem2AttributeValue() = 0;
    virtual void SetItem2AttributeValue(const QString& iValue) = 0;
    // Where the transition item is drawn from.
    virtual QString GetFolder() = 0;
    virtual void SetFolder(const QString& iValue) = 0;
    virtual bool GetRecursive() = 0;
    virtual void SetRecursive(bool iValue) = 0;
    // The transition item's artist must match item 2's.
    virtual bool GetMatchArtist() = 0;
    virtual void SetMatchArtist(bool iValue) = 0;
};

class TDBTransitionRule : public TSerializableObject, public virtual IDBTransitionRule {
    SENDALON_CLASS(TDBTransitionRule, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBTransitionRule>& f);

    explicit TDBTransitionRule(IInstanceData* iInstance);

    std::int32_t GetMusicItemCount() override;
    void SetMusicItemCount(std::int32_t iValue) override;
    std::int32_t GetMinAheadCount() override;
    void SetMinAheadCount(std::int32_t iValue) override;
    QString GetItem1AttributeName() override;
    void SetItem1AttributeName(const QString& iValue) override;
    QString GetItem1AttributeValue() override;
    void SetItem1AttributeValue(const QString& iValue) override;
    QString GetItem2AttributeName() override;
    void SetItem2AttributeName(const QString& iValue) override;
    QString GetItem2AttributeValue() override;
    void SetItem2AttributeValue(const QString& iValue) override;
    QString GetFolder() override;
    void SetFolder(const QString& iValue) override;
    bool GetRecursive() override;
    void SetRecursive(bool iValue) override;
    bool GetMatchArtist() override;
    void SetMatchArtist(bool iValue) override;

protected:
    ~TDBTransitionRule() override;
    // A new rule draws from the folder of items that belong to none.
    void AfterConstruction() override;

private:
    std::int32_t fMusicItemCount = 1;
    std::int32_t fMinAheadCount = 0;
    QString fItem1AttributeName;
    QString fItem1AttributeValue;
    QString fItem2AttributeName;
    QString fItem2AttributeValue;
    QString fFolder;
    bool fRecursive = false;
    bool fMatchArtist = false;
};

class IDBTransitionRuleList : public virtual ISerializableList {
public:
    virtual Ref<IDBTransitionRule> GetItem(int iIndex) = 0;
};

class TDBTransitionRuleList : public TSerializableList, public virtual IDBTransitionRuleList {
    SENDALON_CLASS(TDBTransitionRuleList, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDBTransitionRuleList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // EArgumentOutOfRangeException outside the list.
    Ref<IDBTransitionRule> GetItem(int iIndex) override;

protected:
    ~TDBTransitionRuleList() override;
    // A rule, whatever name the stored form gives.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
};

class IDBTransitionTemplate : public virtual ISerializable {
public:
    // The database row ID; not stored in the forms.
    virtual QString GetID() = 0;
    virtual void SetID(const QString& iValue) = 0;
    virtual QString GetName() = 0;
    virtual void SetName(const QString& iValue) = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& iValue) = 0;
    // The template's own list (it shares the template's lock).
    virtual Ref<IDBTransitionRuleList> GetRules() = 0;
};

class TDBTransitionTemplate : public TSerializableObject, public virtual IDBTransitionTemplate {
    SENDALON_CLASS(TDBTransitionTemplate, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBTransitionTemplate>& f);
    explicit TDBTransitionTemplate(IInstanceData* iInstance);

    QString GetID() override;
    void SetID(const QString& iValue) override;
    QString GetName() override;
    void SetName(const QString& iValue) override;
    QString GetDescription() override;
    void SetDescription(const QString& iValue) override;
    Ref<IDBTransitionRuleList> GetRules() override;

protected:
    ~TDBTransitionTemplate() override;
    void SetMutex(Ref<IMutex> iValue) override;

private:
    QString fID;
    QString fName;
    QString fDescription;
    Ref<IDBTransitionRuleList> fRules;
};
