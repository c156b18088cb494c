/*
 * Carries parameter values from configuration or setters to an effect on the audio thread.
 * Definitions and values are two parallel lists, filled in AfterConstruction and matched by index.
 * A change sets ctParameters, and IncUpdateState then calls ApplyParameters, which packs the
 * values into words and passes them to SetBlock. Attaching sends a block too, before the effect
 * joins the worker. The last step is lock-free: SetBlock publishes under a sequence number and
 * TakeBlock copies the words, dropping any copy that a write may have crossed.
 */
#include "processing/params/dsp_parameters.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/texts/value_text.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/audio_toolbox.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

double DSPDBToLinear(double iDB)
{
    // 0 dB gives 1 and -6 dB about 0.501. At the floor the result is exactly 0 instead of the tiny
    // 1e-10.
    return iDB <= -200.0 ? 0.0 : std::pow(10.0, iDB / 20.0);
}

// ---------------------------------------------------------------------------------------------
// TFXProcessor

void TFXProcessor::SetBlock(const TFXBlock& iBlock)
{
    const int count = std::min(int(iBlock.size()), MAX_WORDS);
    // Zeroed, so a block shorter than MAX_WORDS clears the words left from a longer one.
    std::uint32_t raw[MAX_WORDS] {};
    for (int i = 0; i < count; ++i)
        std::memcpy(&raw[i], &iBlock[std::size_t(i)], sizeof(std::uint32_t));
    // The pointer is to a local array, so an override must copy what it wants to keep.
    BlockArrived(reinterpret_cast<const TFXWord*>(raw), count);
    // A relaxed read is enough because one owner thread writes. Two concurrent writers would break
    // the odd/even rule.
    const std::uint32_t sequence = fSequence.load(std::memory_order_relaxed);
    fSequence.store(sequence + 1, std::memory_order_release);  // odd: writing
    // Keeps the odd mark ahead of the word stores: a reader that picks up a new word also finds
    // the sequence changed when it checks again.
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < MAX_WORDS; ++i)
        fWords[i].store(raw[i], std::memory_order_relaxed);
    // Even again, so the first block takes the sequence from 0 through 1 to 2. The release store
    // makes the words visible to a reader that loads this number with acquire.
    fSequence.store(sequence + 2, std::memory_order_release);
}

bool TFXProcessor::TakeBlock(TFXWord (&oWords)[MAX_WORDS]) noexcept
{
    const std::uint32_t before = fSequence.load(std::memory_order_acquire);
    // fSeen and fSequence both start at 0, so nothing is reported before the first SetBlock.
    if (before == fSeen || (before & 1u))
        return false;  // nothing new, or the owner is writing: the next block takes it
    std::uint32_t raw[MAX_WORDS];
    for (int i = 0; i < MAX_WORDS; ++i)
        raw[i] = fWords[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A changed number means the copy may mix two blocks. oWords and fSeen are still untouched, so
    // the caller keeps its old words and a later call tries again.
    if (fSequence.load(std::memory_order_relaxed) != before)
        return false;
    std::memcpy(oWords, raw, sizeof(raw));
    fSeen = before;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TBaseParameterizedDSPPlugin

TBaseParameterizedDSPPlugin::TBaseParameterizedDSPPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) { }

TBaseParameterizedDSPPlugin::~TBaseParameterizedDSPPlugin() = default;

void TBaseParameterizedDSPPlugin::AfterConstruction()
{
    TBaseBassDSPPlugin::AfterConstruction();
    TUpdateScope update(*this);
    fParameterList.clear();
    // Virtual, so it has to wait until construction is over; inside this class's constructor the
    // derived override would not be reached.
    DefineParameters();
    fParameters.clear();
    for (const TDSPParameter& parameter : fParameterList)
        fParameters.push_back(parameter.DefaultValue);
}

void TBaseParameterizedDSPPlugin::DefineParameter(const char* iName, const QString& iDescription,
                                                  TDSPParameterType iType, QVariant iMin, QVariant iMax,
                                                  QVariant iDefault)
{
    fParameterList.push_back({QString::fromLatin1(iName), iDescription, iType, std::move(iMin), std::move(iMax),
                              std::move(iDefault)});
}

TDSPParameterList TBaseParameterizedDSPPlugin::GetParameterList()
{
    TReadScope read(*this);
    return fParameterList;
}

QVariant TBaseParameterizedDSPPlugin::GetParameter(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= int(fParameters.size()))
        throw std::out_of_range("DSP parameter index out of range");
    return fParameters[std::size_t(iIndex)];
}

void TBaseParameterizedDSPPlugin::SetParameter(int iIndex, const QVariant& iValue)
{
    TUpdateScope update(*this);
    if (iIndex < 0 || iIndex >= int(fParameters.size()))
        throw std::out_of_range("DSP parameter index out of range");
    QVariant& current = fParameters[std::size_t(iIndex)];
    // The type counts as well, because QVariant treats an int 1 and a double 1.0 as equal, and the
    // stored type decides how DoGetConfig writes the value.
    if (current == iValue && current.typeId() == iValue.typeId())
        return;
    current = iValue;
    fChanged |= ctParameters;
}

TDSPParameterValues TBaseParameterizedDSPPlugin::GetAllParameters()
{
    TReadScope read(*this);
    return fParameters;
}

void TBaseParameterizedDSPPlugin::SetAllParameters(const TDSPParameterValues& iValues)
{
    TUpdateScope update(*this);
    // Checked before the first write, so a list that is too short changes nothing. Surplus entries
    // are ignored.
    if (iValues.size() < fParameters.size())
        throw std::invalid_argument("Too few DSP parameter values");
    for (std::size_t i = 0; i < fParameters.size(); ++i)
        if (!(fParameters[i] == iValues[i] && fParameters[i].typeId() == iValues[i].typeId())) {
            fParameters[i] = iValues[i];
            fChanged |= ctParameters;
        }
}

Ref<IConfigValues> TBaseParameterizedDSPPlugin::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseBassDSPPlugin::DoGetConfig();
    for (std::size_t i = 0; i < fParameterList.size() && i < fParameters.size(); ++i) {
        const TDSPParameter& parameter = fParameterList[i];
        if (parameter.ParamType == TDSPParameterType::ptBool)
            config->WriteOnOff(parameter.Name, fParameters[i].toBool());
        else if (fParameters[i].typeId() == QMetaType::QString)
            config->WriteString(parameter.Name, fParameters[i].toString());  // kept as it was read
        else
            config->WriteFloat(parameter.Name, fParameters[i].toDouble());
    }
    return config;
}

void TBaseParameterizedDSPPlugin::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBassDSPPlugin::DoSetConfig(iConfig);
    for (std::size_t i = 0; i < fParameterList.size() && i < fParameters.size(); ++i) {
        const TDSPParameter& parameter = fParameterList[i];
        if (parameter.ParamType == TDSPParameterType::ptBool) {
            // The current value is the fallback, so a missing key leaves it alone.
            fParameters[i] = iConfig->ReadOnOff(parameter.Name, fParameters[i].toBool());
            continue;
        }
        // A missing key keeps the current value. A stored number is read as one; any other
        // text ("nan", "inf", something no reader here understands) is kept as the text it is,
        // so a save writes it back unchanged instead of replacing it by a number it never was.
        if (iConfig->IndexOfName(parameter.Name) < 0)
            continue;
        const QString text = iConfig->ReadString(parameter.Name, QString());
        double number = 0;
        if (TryStrToDoubleAnySep(text, number) && std::isfinite(number))
            fParameters[i] = number;
        else
            fParameters[i] = text;
    }
    // Set even when every value read equals the old one, so loading a configuration counts as a
    // change.
    fChanged |= ctParameters;
}

void TBaseParameterizedDSPPlugin::IncUpdateState()
{
    TBaseBassDSPPlugin::IncUpdateState();
    // A restart has just sent the values with the new effect.
    if ((fChanged & ctParameters) && !(fChanged & CHANGE_RESTART)) {
        // A failure to send is reported and goes no further; the update still finishes and the new
        // values stay stored.
        try {
            ApplyParameters();
        } catch (...) {
            DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TBaseBassFXDSPPlugin

TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin(IInstanceData* iInstance) : TBaseParameterizedDSPPlugin(iInstance) { }

TBaseBassFXDSPPlugin::~TBaseBassFXDSPPlugin() = default;

TFXBlock TBaseBassFXDSPPlugin::BuildBlock(QStringList* oClamped)
{
    TFXBlock block;
    const int count = int(fParameters.size());
    block.reserve(std::size_t(count) + 1);
    // Runs one step past the last parameter so that the selector can also come at the end: with
    // two parameters, position 0 gives {-1, p0, p1} and position 2 gives {p0, p1, -1}.
    for (int i = 0; i <= count; ++i) {
        if (i == fChannelParamPos) {
            TFXWord channel;
            channel.Int = -1;
            block.push_back(channel);
        }
        if (i == count)
            break;
        const TDSPParameter& parameter = fParameterList[std::size_t(i)];
        // A copy, so neither limiting nor adjusting reaches the stored value.
        QVariant value = fParameters[std::size_t(i)];
        TFXWord word;
        if (parameter.ParamType == TDSPParameterType::ptBool) {
            AdjustParameterValue(i, value);
            // Switches travel as integers, so the effect must read Int here, not Float.
            word.Int = value.toBool() ? 1 : 0;
            block.push_back(word);
            continue;
        }
        // Into range where the value reaches the effect, never in the stored value.
        bool ok = false;
        double number = value.toDouble(&ok);
        const double low = parameter.MinValue.toDouble();
        const double high = parameter.MaxValue.toDouble();
        double safe = number;
        if (!ok || std::isnan(number))
            safe = parameter.DefaultValue.toDouble();
        else if (parameter.MinValue.isValid() && number < low)
            safe = low;
        else if (parameter.MaxValue.isValid() && number > high)
            safe = high;
        // The test of ok matters when the default is 0: unreadable text also converts to 0, the
        // numbers match, and the text would otherwise go on to the adjustment. NaN differs from
        // everything and is caught by the comparison.
        if (safe != number || !ok) {
            if (oClamped)
                oClamped->append(QStringLiteral("%1=%2 used as %3").arg(parameter.Name, value.toString()).arg(safe));
            value = safe;
        }
        // Runs after limiting, so an override sees a target in range; its own result is not
        // limited again.
        AdjustParameterValue(i, value);
        const double sent = value.toDouble();
        // Only ptDBAsLinear is converted, -20 becoming 0.1; ptDB and ptLUFS values go out as they
        // are.
        word.Float = float(parameter.ParamType == TDSPParameterType::ptDBAsLinear ? DSPDBToLinear(sent) : sent);
        block.push_back(word);
    }
    return block;
}

TFXBlock TBaseBassFXDSPPlugin::BuildParameterBlock()
{
    TReadScope read(*this);
    return BuildBlock(nullptr);
}

int TBaseBassFXDSPPlugin::GetBlocksSent() { return ReadField(fBlocksSent); }

TFXBlock TBaseBassFXDSPPlugin::GetLastBlockSent()
{
    TReadScope read(*this);
    return fLastBlock;
}

void TBaseBassFXDSPPlugin::DoAttachWorkerStream()
{
    fDSP = CreateEffect();
    if (!fDSP)
        throw EBassAudio(QStringLiteral("BASS_ChannelSetFX: %1").arg(QStringLiteral("effect not available")));
    // The first block is in place before the effect's first sample.
    std::shared_ptr<TFXProcessor> effect = fDSP;
    // Sends to fDSP, so the member has to be set by now; with it empty the call would return
    // without sending.
    ApplyParameters();
    AddWorkerProcessor(effect);
}

void TBaseBassFXDSPPlugin::DoDetachWorkerStream()
{
    // Empty if CreateEffect gave nothing or the effect is already gone. Removal needs the pointer,
    // so it comes before the reset.
    if (fDSP)
        RemoveWorkerProcessor(fDSP.get());
    fDSP.reset();
}

void TBaseBassFXDSPPlugin::ApplyParameters()
{
    // Without an effect the values simply stay stored; the next attach sends them.
    if (!fDSP)
        return;
    QStringList clamped;
    const TFXBlock block = BuildBlock(&clamped);
    // One line for each new set of values out of range, not one per hand-over.
    const QString clampText = clamped.join(u", ");
    const bool newWarning = !clampText.isEmpty() && clampText != fLastClampWarning;
    // Also overwritten with an empty text once all values are in range, so the same bad value is
    // logged again if it returns later.
    fLastClampWarning = clampText;
    if (newWarning) {
        const QString text = QStringLiteral("%1: parameters out of range: %2").arg(GetCaption(), clamped.join(u", "));
        ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr;
        if (log)
            log->Log(lcWarning, text);
        else
            DebugOutput(text);
    }
    fDSP->SetBlock(block);
    ++fBlocksSent;
    fLastBlock = block;
}
