#pragma once
// The encoder's connections: configured together (multi-section "Connection" of part
// "encoder", each section's "Type" the kind's class ID), switched together (the list's active
// flag), and fed from the encoder's five busses, which the list hands to every connection it
// holds and to every one added later.
#include "streaming/connection/encoder_connection.h"

inline constexpr QUuid IID_IEncoderConnectionList{0x1F3A96C2, 0x5D0B, 0x4E8A, 0x9F, 0x27, 0x6A, 0x31, 0xC4, 0x58, 0x0B, 0x7E};

class IEncoderConnectionList : public virtual IConfigObjectList {
public:
    // EArgumentOutOfRangeException outside 0 .. count - 1.
    virtual Ref<IEncoderConnection> GetConnection(int iIndex) = 0;
    virtual TEncoderBusAudioSinks GetBusAudioSinks() = 0;
    virtual void SetBusAudioSinks(const TEncoderBusAudioSinks& iValue) = 0;
    virtual void SetStreamTitle(const QString& iTitle, bool iImmediately) = 0;
};

class TEncoderConnectionList : public TConfigObjectList, public virtual IEncoderConnectionList {
    SENDALON_CLASS(TEncoderConnectionList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TEncoderConnectionList(IInstanceData* iInstance, bool iOwnsObjects = false);

    Ref<IEncoderConnection> GetConnection(int iIndex) override;
    TEncoderBusAudioSinks GetBusAudioSinks() override;
    void SetBusAudioSinks(const TEncoderBusAudioSinks& iValue) override;
    void SetStreamTitle(const QString& iTitle, bool iImmediately) override;

protected:
    ~TEncoderConnectionList() override;
    // Refuses what is no connection, and feeds a new one from the busses at once.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;

private:
    TEncoderBusAudioSinks fBusAudioSinks;
};
