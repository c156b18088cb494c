#pragma once
// Parameterised DSP plug-ins: a plug-in described by a list of typed parameters with ranges and
// defaults, kept in its configuration values (one key per parameter) and edited by one generic
// form; and, on top, the plug-ins whose processing is one of our effects fed with a block of
// 32-bit words packed from those values.
//
// Values are stored exactly as read or set: a configuration that holds a value outside the
// range, or one that is no finite number, is saved back unchanged (a stored text that is no
// finite number, "nan" or "inf" among them, is kept as that text, a QString value). Only where the values are
// handed to the effect is such a value brought into range (a value that is no number becomes
// the default), and that is written to the system log once per hand-over.
//
// Threads: definitions and values under the object's lock; the block reaches the running
// effect at the end of the update that changed a value (change bit ctParameters), so a batch
// of changes inside one update sends one block. The effect picks it up at its next block
// without blocking or allocating.
#include "audio/dsp/base_bass_dsp_plugin.h"

#include <QtCore/QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum class TDSPParameterType { ptLinear, ptDB, ptDBAsLinear, ptLUFS, ptBool };

struct TDSPParameter {
    QString Name;         // the configuration key
    QString Description;  // the caption, translated where the plug-in defines it
    TDSPParameterType ParamType = TDSPParameterType::ptLinear;
    QVariant MinValue;    // invalid for ptBool
    QVariant MaxValue;
    QVariant DefaultValue;
};
using TDSPParameterList = std::vector<TDSPParameter>;
using TDSPParameterValues = std::vector<QVariant>;

inline constexpr QUuid IID_IParameterizedDSPPlugin {0x5C0E9A11, 0x7B4D, 0x4E2A, 0x9D, 0x61, 0x2F, 0x8B, 0x44, 0x10, 0xA3, 0x7E};

class IParameterizedDSPPlugin : public virtual IDSPPlugin {
public:
    virtual TDSPParameterList GetParameterList() = 0;
    // std::out_of_range for an index outside the list.
    virtual QVariant GetParameter(int iIndex) = 0;
    // Stores the value as given; an equal value changes nothing.
    virtual void SetParameter(int iIndex, const QVariant& iValue) = 0;
    virtual TDSPParameterValues GetAllParameters() = 0;
    // iValues needs at least one entry per parameter (std::invalid_argument otherwise).
    virtual void SetAllParameters(const TDSPParameterValues& iValues) = 0;
};

// One word of an effect's parameter block: a float, or an integer (the channel selector, on/off).
union TFXWord {
    float Float;
    std::int32_t Int;
};
using TFXBlock = std::vector<TFXWord>;

// 10^(dB/20); -200 dB or less gives 0.
double DSPDBToLinear(double iDB);

// What a parameter block becomes on the audio thread: an effect of ours. SetBlock runs on the
// owner thread; the effect reads the newest block at the start of its next process call.
class TFXProcessor : public sendalon::audio::Processor {
public:
    static constexpr int MAX_WORDS = 32;
    // Owner thread. Words beyond MAX_WORDS are ignored.
    void SetBlock(const TFXBlock& iBlock);

protected:
    // Pulling thread, at the start of process: true (with the words) when a new block came.
    bool TakeBlock(TFXWord (&oWords)[MAX_WORDS]) noexcept;
    // Owner thread: the block arrived (effects that must size something on it do it here,
    // before the audio thread sees the words).
    virtual void BlockArrived(const TFXWord* iWords, int iCount) { (void)iWords; (void)iCount; }

private:
    // A sequence lock: odd while the owner writes.
    std::atomic<std::uint32_t> fSequence {0};
    std::atomic<std::uint32_t> fWords[MAX_WORDS] {};
    std::uint32_t fSeen = 0;
};

class TBaseParameterizedDSPPlugin : public TBaseBassDSPPlugin, public virtual IParameterizedDSPPlugin {
    SENDALON_CLASS(TBaseParameterizedDSPPlugin, TBaseBassDSPPlugin)
public:
    static constexpr std::uint32_t ctParameters = 0x1000;

    explicit TBaseParameterizedDSPPlugin(IInstanceData* iInstance);

    TDSPParameterList GetParameterList() override;
    QVariant GetParameter(int iIndex) override;
    void SetParameter(int iIndex, const QVariant& iValue) override;
    TDSPParameterValues GetAllParameters() override;
    void SetAllParameters(const TDSPParameterValues& iValues) override;

protected:
    ~TBaseParameterizedDSPPlugin() override;

    // Fills fParameterList; called once, from AfterConstruction, before the values are set to
    // the defaults.
    virtual void DefineParameters() = 0;
    // The values changed (at the end of the update that changed them).
    virtual void ApplyParameters() { }

    void AfterConstruction() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void IncUpdateState() override;

    // Adds a definition; for DefineParameters.
    void DefineParameter(const char* iName, const QString& iDescription, TDSPParameterType iType, QVariant iMin,
                         QVariant iMax, QVariant iDefault);

    TDSPParameterList fParameterList;
    TDSPParameterValues fParameters;
};

// A parameterised plug-in whose processing is one of our effects, fed with the parameter block
// built from the values in list order, with the channel selector -1 (all channels) inserted
// before parameter fChannelParamPos (or after the last when it equals the parameter count).
class TBaseBassFXDSPPlugin : public TBaseParameterizedDSPPlugin {
    SENDALON_CLASS(TBaseBassFXDSPPlugin, TBaseParameterizedDSPPlugin)
public:
    explicit TBaseBassFXDSPPlugin(IInstanceData* iInstance);

    // The block as it would be sent now (values brought into range, nothing logged), and
    // how many blocks reached an effect so far. For the configuration form and tests.
    TFXBlock BuildParameterBlock();
    int GetBlocksSent();
    TFXBlock GetLastBlockSent();

protected:
    ~TBaseBassFXDSPPlugin() override;

    // Makes the effect for the worker; fFXType tells the plug-ins' effects apart.
    virtual std::shared_ptr<TFXProcessor> CreateEffect() = 0;
    // A chance to replace the value sent for parameter iIndex (the normalisers turn a target
    // level into a gain here).
    virtual void AdjustParameterValue(int iIndex, QVariant& ioValue) { (void)iIndex; (void)ioValue; }

    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    void ApplyParameters() override;

    std::uint32_t fFXType = 0;
    int fChannelParamPos = 0;
    std::shared_ptr<TFXProcessor> fDSP;  // while the effect exists

private:
    TFXBlock BuildBlock(QStringList* oClamped);
    int fBlocksSent = 0;
    TFXBlock fLastBlock;
    QString fLastClampWarning;
};
