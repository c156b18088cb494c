/*
 * Builds the actions as two matching hierarchies, interfaces for callers and classes that
 * implement them. A caller sets the properties through an interface, and the values rest in
 * private fields of the base classes until the action runs. DoExecute of the concrete class then
 * reads them back through the getters, checks those with a limited range and calls the remote. The
 * setters themselves check no range, so a wrong value shows up when the action runs and not when
 * it is set. Concrete classes that differ only in their ID and their one remote call are made by
 * macros.
 */
#pragma once
// The actions that drive a SAS console through a configured SAS remote: set a fader's level or
// input gain, switch PFL, switch a fader-start lamp, switch a GPI output. Each addresses the
// RemoteID-th remote supporting ISASRemote (remote_action.h) when it runs, in the caller's
// thread; a failure leaves as an exception for the action base to report ("No such item"
// without that remote, "SAS: Unknown source: ..." for a source on no fader, a range error for
// a value the console cannot take).
#include "app/factory/module_registry.h"
#include "remote/base/remote_action.h"
#include "remote/sas/sas_remote.h"

// One ID for each interface declared below, those without methods of their own included. An ID
// stands for its interface by value, so a new interface needs a fresh one and two must not share
// one.
inline constexpr QUuid IID_ISASAction{0x5C225645, 0xD3C2, 0x4422, 0x86, 0x4C, 0xDA, 0xA7, 0x6A, 0xA1, 0x3A, 0xA7};
inline constexpr QUuid IID_ISASSourceAction{0xFA56E612, 0x4453, 0x4B89, 0x8E, 0xA4, 0xDB, 0x54, 0xCC, 0x32, 0xDA, 0xE0};
inline constexpr QUuid IID_ISASSourceLevelAction{0x99BA79EA, 0xACC0, 0x4B8F, 0x82, 0x89, 0x93, 0x5B, 0x45, 0x1B, 0x17, 0x8B};
inline constexpr QUuid IID_ISASSetFaderLevelAction{0x3E1C192C, 0x35CF, 0x4ECD, 0x98, 0x7E, 0x60, 0xCD, 0xA3, 0xF5, 0xB1, 0xBB};
inline constexpr QUuid IID_ISASSetFaderInputGainAction{0x6F0928BD, 0x3CC8, 0x4C51, 0xAA, 0x68, 0x97, 0x36, 0xD4, 0xAB, 0x8B, 0x76};
inline constexpr QUuid IID_ISASSetPFLOnAction{0xF251BBB8, 0xDFCB, 0x4BFF, 0xB8, 0xA1, 0xFF, 0x56, 0xD3, 0x13, 0x02, 0xBD};
inline constexpr QUuid IID_ISASSetPFLOffAction{0x515BA2A4, 0x5EAB, 0x43E1, 0x8B, 0xC2, 0x69, 0xF1, 0xE7, 0x4C, 0x77, 0x8A};
inline constexpr QUuid IID_ISASSetFaderStartOnAction{0x975E7EA8, 0x95B5, 0x4747, 0x8A, 0xD1, 0x7D, 0x3B, 0x1E, 0x54, 0x8D, 0x5B};
inline constexpr QUuid IID_ISASSetFaderStartOffAction{0x96259C73, 0xEFA5, 0x4A5F, 0x9C, 0x33, 0x41, 0x03, 0xA8, 0x58, 0xD9, 0xBE};
inline constexpr QUuid IID_ISASSetGPIAction{0x4BDF7DC2, 0xFE1B, 0x4E49, 0x8F, 0x7A, 0xF2, 0x83, 0xE4, 0xC5, 0xC3, 0x01};
inline constexpr QUuid IID_ISASSetGPIOnAction{0x8A1F1200, 0xB24F, 0x4D2A, 0xB9, 0x44, 0x37, 0x44, 0x4C, 0x22, 0x62, 0x8C};
inline constexpr QUuid IID_ISASSetGPIOffAction{0x782935AE, 0x1156, 0x40A3, 0xA2, 0x99, 0x76, 0x22, 0x17, 0x47, 0x3B, 0x91};

// The interfaces derive virtually from one another. A concrete class reaches ISASAction twice,
// through its base class and through its own interface, and virtual inheritance makes both the
// same subobject. Without it the getters in the base class would not implement those of the
// concrete interface, and the class would stay abstract.
class ISASAction : public virtual IRemoteAction {};

class ISASSourceAction : public virtual ISASAction {
public:
    // Names a source, not a fader number: the name goes to the remote as it is at each run, and
    // the remote finds the fader for it.
    virtual QString GetSourceName() = 0;
    virtual void SetSourceName(const QString& iValue) = 0;
};

class ISASSourceLevelAction : public virtual ISASSourceAction {
public:
    virtual std::int32_t GetLevel() = 0;
    // Takes the whole 32-bit range. The limit of -128..127 is applied by ConsoleLevel at run time,
    // so setting 200 raises nothing here but the run does.
    virtual void SetLevel(std::int32_t iValue) = 0;
};

class ISASSetFaderLevelAction : public virtual ISASSourceLevelAction {
public:
    // Milliseconds.
    virtual std::int32_t GetFadeTime() = 0;
    // Steps finer than 40 ms are lost when the action runs: 100 ms count as 2 units, the same as
    // 80 ms. A negative time is refused only then.
    virtual void SetFadeTime(std::int32_t iValue) = 0;
};

// This interface and the four after it add no methods; they exist so that a caller can tell by
// type which operation an action performs. For the level actions this matters most, as the same
// Level property is a fader level in one and an input gain in the other.
class ISASSetFaderInputGainAction : public virtual ISASSourceLevelAction {};
class ISASSetPFLOnAction : public virtual ISASSourceAction {};
class ISASSetPFLOffAction : public virtual ISASSourceAction {};
class ISASSetFaderStartOnAction : public virtual ISASSourceAction {};
class ISASSetFaderStartOffAction : public virtual ISASSourceAction {};

class ISASSetGPIAction : public virtual ISASAction {
public:
    // GPI output 1..64.
    virtual std::int32_t GetNumber() = 0;
    // No range check here: 0 or 65 is refused by SetGPI when the action runs.
    virtual void SetNumber(std::int32_t iValue) = 0;
};

class ISASSetGPIOnAction : public virtual ISASSetGPIAction {};
class ISASSetGPIOffAction : public virtual ISASSetGPIAction {};

class TBaseSASAction : public TBaseRemoteAction, public virtual ISASAction {
    SENDALON_CLASS(TBaseSASAction, TBaseRemoteAction)
public:
    // Category "SAS".
    static void DeclareClass(TClassDecl& c);
    using TBaseRemoteAction::TBaseRemoteAction;

protected:
    // Protected, as in the classes below, so code outside the hierarchy can neither delete an
    // action directly nor create one on the stack.
    ~TBaseSASAction() override = default;
    // EListError "No such item" when the list has no SAS remote at RemoteID.
    Ref<ISASRemote> GetSASRemote() { return FindRemote<ISASRemote>(); }
};

class TBaseSASSourceAction : public TBaseSASAction, public virtual ISASSourceAction {
    SENDALON_CLASS(TBaseSASSourceAction, TBaseSASAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseSASSourceAction>& f);
    using TBaseSASAction::TBaseSASAction;

    QString GetSourceName() override { return ReadField(fSourceName); }
    void SetSourceName(const QString& iValue) override { WriteFieldDefault(fSourceName, iValue); }

protected:
    ~TBaseSASSourceAction() override = default;

private:
    // Private, so derived classes too go through GetSourceName and its ReadField. Starts empty,
    // like the default given in DeclareFields.
    QString fSourceName;
};

class TBaseSASSourceLevelAction : public TBaseSASSourceAction, public virtual ISASSourceLevelAction {
    SENDALON_CLASS(TBaseSASSourceLevelAction, TBaseSASSourceAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseSASSourceLevelAction>& f);
    using TBaseSASSourceAction::TBaseSASSourceAction;

    // Forwards to the base by qualified name. Without the qualifier the call would be virtual and
    // end up in this function again, without end.
    QString GetSourceName() override { return TBaseSASSourceAction::GetSourceName(); }
    void SetSourceName(const QString& iValue) override { TBaseSASSourceAction::SetSourceName(iValue); }
    std::int32_t GetLevel() override { return ReadField(fLevel); }
    void SetLevel(std::int32_t iValue) override { WriteFieldDefault(fLevel, iValue); }

protected:
    ~TBaseSASSourceLevelAction() override = default;
    // The level as the console takes it: ERangeError outside -128..127.
    std::int8_t ConsoleLevel();

private:
    // Wider than the signed byte the console takes, so that an out-of-range level is kept as
    // entered and can be named in the error instead of being wrapped silently. Keep the start
    // value equal to the default in DeclareFields.
    std::int32_t fLevel = 0;
};

// Both bodies need the BASE:: qualifier, as an unqualified call would recurse. The macro sets no
// access level, so it belongs in a public section; BASE must be the direct or an indirect base
// that implements the pair.
#define SAS_SOURCE_ACCESSORS(BASE)                                                                 \
    QString GetSourceName() override { return BASE::GetSourceName(); }                           \
    void SetSourceName(const QString& iValue) override { BASE::SetSourceName(iValue); }

// Contains the source accessors as well. A class uses either this macro or SAS_SOURCE_ACCESSORS,
// as both together would define GetSourceName and SetSourceName twice.
#define SAS_LEVEL_ACCESSORS(BASE)                                                                  \
    SAS_SOURCE_ACCESSORS(BASE)                                                                     \
    std::int32_t GetLevel() override { return BASE::GetLevel(); }                                \
    void SetLevel(std::int32_t iValue) override { BASE::SetLevel(iValue); }

// The one concrete action here with a field of its own, which is why it is written out with its
// own DeclareFields. Source and level come from the bases.
class TSASSetFaderLevelAction : public TBaseSASSourceLevelAction, public virtual ISASSetFaderLevelAction {
    SENDALON_CLASS(TSASSetFaderLevelAction, TBaseSASSourceLevelAction)
public:
    // "SASSetFaderLevel", "Set fader level".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSASSetFaderLevelAction>& f);
    using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;
    SAS_LEVEL_ACCESSORS(TBaseSASSourceLevelAction)
    std::int32_t GetFadeTime() override { return ReadField(fFadeTime); }
    void SetFadeTime(std::int32_t iValue) override { WriteFieldDefault(fFadeTime, iValue); }

protected:
    ~TSASSetFaderLevelAction() override = default;
    // The fade time in units of 40 ms (1000 ms: 25); a negative one is a range error.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    // Milliseconds as entered; the conversion to units happens at each run and is not written
    // back. 0 gives 0 units.
    std::int32_t fFadeTime = 0;
};

// Shares the Level field and its -128..127 check with the fader level action, but has no fade
// time: the gain is passed on without one.
class TSASSetFaderInputGainAction : public TBaseSASSourceLevelAction, public virtual ISASSetFaderInputGainAction {
    SENDALON_CLASS(TSASSetFaderInputGainAction, TBaseSASSourceLevelAction)
public:
    // "SASSetFaderInputGain", "Set fader input gain".
    static void DeclareClass(TClassDecl& c);
    using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;
    SAS_LEVEL_ACCESSORS(TBaseSASSourceLevelAction)

protected:
    ~TSASSetFaderInputGainAction() override = default;
    // Neither argument has an effect on this action, nor on the other SAS actions: their result
    // depends on the stored properties and the remote alone.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

// The four source actions without fields of their own.
#define SAS_SOURCE_ACTION(CLASS, INTF)                                                             \
    class CLASS : public TBaseSASSourceAction, public virtual INTF {                               \
        SENDALON_CLASS(CLASS, TBaseSASSourceAction)                                                \
    public:                                                                                        \
        static void DeclareClass(TClassDecl& c);                                                   \
        using TBaseSASSourceAction::TBaseSASSourceAction;                                          \
        SAS_SOURCE_ACCESSORS(TBaseSASSourceAction)                                                 \
                                                                                                   \
    protected:                                                                                     \
        ~CLASS() override = default;                                                               \
        void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;                            \
    };

// "SASSetPFLOn", "Turn on PFL"; "SASSetPFLOff", "Turn off PFL"; "SASSetFaderStartOn", "Turn on
// fader start button light"; "SASSetFaderStartOff", "Turn off fader start button light".
SAS_SOURCE_ACTION(TSASSetPFLOnAction, ISASSetPFLOnAction)
SAS_SOURCE_ACTION(TSASSetPFLOffAction, ISASSetPFLOffAction)
SAS_SOURCE_ACTION(TSASSetFaderStartOnAction, ISASSetFaderStartOnAction)
SAS_SOURCE_ACTION(TSASSetFaderStartOffAction, ISASSetFaderStartOffAction)

class TBaseSASSetGPIAction : public TBaseSASAction, public virtual ISASSetGPIAction {
    SENDALON_CLASS(TBaseSASSetGPIAction, TBaseSASAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseSASSetGPIAction>& f);
    using TBaseSASAction::TBaseSASAction;

    std::int32_t GetNumber() override { return ReadField(fNumber); }
    void SetNumber(std::int32_t iValue) override { WriteFieldDefault(fNumber, iValue); }

protected:
    ~TBaseSASSetGPIAction() override = default;
    // SetGPI(Number, iValue): a number outside 1..64 is a range error, as the form allows no other.
    void SetGPI(std::uint8_t iValue);

private:
    // Starts at 1, the lowest valid output, so a new action passes the range check before anyone
    // sets a number. DeclareFields gives the same default.
    std::int32_t fNumber = 1;
};

// "SASSetGPIOn", "Turn on GPI"; "SASSetGPIOff", "Turn off GPI".
#define SAS_GPI_ACTION(CLASS, INTF)                                                                \
    class CLASS : public TBaseSASSetGPIAction, public virtual INTF {                               \
        SENDALON_CLASS(CLASS, TBaseSASSetGPIAction)                                                \
    public:                                                                                        \
        static void DeclareClass(TClassDecl& c);                                                   \
        using TBaseSASSetGPIAction::TBaseSASSetGPIAction;                                          \
        std::int32_t GetNumber() override { return TBaseSASSetGPIAction::GetNumber(); }           \
        void SetNumber(std::int32_t iValue) override { TBaseSASSetGPIAction::SetNumber(iValue); } \
                                                                                                   \
    protected:                                                                                     \
        ~CLASS() override = default;                                                               \
        void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;                            \
    };

// Each expansion declares a whole class but defines neither DeclareClass nor DoExecute; both must
// follow in the source file, or the program does not link. The two classes differ only in their
// ID, description and the value they hand to SetGPI, 1 for on and 0 for off.
SAS_GPI_ACTION(TSASSetGPIOnAction, ISASSetGPIOnAction)
SAS_GPI_ACTION(TSASSetGPIOffAction, ISASSetGPIOffAction)
