#pragma once
// The rules of an Ember+ consumer remote: when the parameter with a given identifier path
// announces a value that meets a condition, a command text runs, "$VALUE" in it replaced by the
// value. Equals and NotEquals compare the texts exactly; the other conditions read both texts
// as numbers ("." or "," as separator; a text that is no number counts as 0) rounded to single
// precision, so "1.0" is not "=" 1 but is ">=" 1.
//
// The list keeps its own lock (not its remote's): the remote asks its rules on the TCP client's
// receive thread, which must never wait for the remote's lock (switching the remote off holds
// it and waits for that thread).
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_types.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

class IFactory;

inline constexpr QUuid IID_IEmberPlusCommand{0xDF17ADCF, 0xD3A3, 0x45AA, 0xB8, 0xE3, 0xBD, 0xAA, 0xE5, 0x21, 0x62, 0x10};
inline constexpr QUuid IID_IEmberPlusCommandList{0x7BF728D4, 0x170B, 0x4584, 0xA1, 0x79, 0xAC, 0x06, 0x43, 0x63, 0x5A, 0xAE};

using SendalonTypes::TDataCondition;

class IEmberPlusCommand : public virtual IConfigObject {
public:
    // Whether iParameter is this rule's (exact case) and iValue meets the condition.
    virtual bool Matches(const QString& iParameter, const QString& iValue) = 0;
    // When enabled and matching: the command text with iValue filled in goes to the instance's
    // remote controller as a posted message; the caller never waits for it (nor for a SLEEP).
    virtual void ExecuteIfMatches(const QString& iParameter, const QString& iValue) = 0;
    // When enabled and matching: the command text with iValue filled in; else the empty text.
    virtual QString CommandIfMatches(const QString& iParameter, const QString& iValue) = 0;
    virtual QString GetParameter() = 0;
    virtual void SetParameter(const QString& iValue) = 0;
    virtual TDataCondition GetValueCondition() = 0;
    virtual void SetValueCondition(TDataCondition iValue) = 0;
    virtual QString GetValue() = 0;
    virtual void SetValue(const QString& iValue) = 0;
    virtual QString GetCommand() = 0;
    virtual void SetCommand(const QString& iValue) = 0;
};

class IEmberPlusCommandList : public virtual IConfigObjectList {
public:
    // The item at iIndex as a rule; EArgumentOutOfRangeException outside the list.
    virtual Ref<IEmberPlusCommand> GetCommand(int iIndex) = 0;
    // Every rule in list order, taken under the list's lock in one go.
    virtual std::vector<Ref<IEmberPlusCommand>> GetCommands() = 0;
};

class TEmberPlusCommand : public TConfigObject, public virtual IEmberPlusCommand {
    SENDALON_CLASS(TEmberPlusCommand, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEmberPlusCommand>& f);
    explicit TEmberPlusCommand(IInstanceData* iInstance);

    bool Matches(const QString& iParameter, const QString& iValue) override;
    void ExecuteIfMatches(const QString& iParameter, const QString& iValue) override;
    QString CommandIfMatches(const QString& iParameter, const QString& iValue) override;
    QString GetParameter() override { return ReadField(fParameter); }
    void SetParameter(const QString& iValue) override { WriteFieldDefault(fParameter, iValue); }
    TDataCondition GetValueCondition() override { return ReadField(fValueCondition); }
    void SetValueCondition(TDataCondition iValue) override { WriteFieldDefault(fValueCondition, iValue); }
    QString GetValue() override { return ReadField(fValue); }
    void SetValue(const QString& iValue) override { WriteFieldDefault(fValue, iValue); }
    QString GetCommand() override { return ReadField(fCommand); }
    void SetCommand(const QString& iValue) override { WriteFieldDefault(fCommand, iValue); }

protected:
    ~TEmberPlusCommand() override;

    QString fParameter;
    TDataCondition fValueCondition = SendalonTypes::dcEquals;
    QString fValue;
    QString fCommand;
};

class TEmberPlusCommandList : public TConfigObjectList, public virtual IEmberPlusCommandList {
    SENDALON_CLASS(TEmberPlusCommandList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEmberPlusCommandList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<IEmberPlusCommand> GetCommand(int iIndex) override;
    std::vector<Ref<IEmberPlusCommand>> GetCommands() override;

protected:
    ~TEmberPlusCommandList() override;
    // Refuses an item that is no rule, before it enters.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
};

// Whether iValue meets iCondition against iReference (the test of a rule, without its path).
bool EmberPlusValueMatches(TDataCondition iCondition, const QString& iValue, const QString& iReference);
