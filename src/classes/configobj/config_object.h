#pragma once
// Configuration objects: serialisable objects whose persistent fields are also exchanged as one
// configuration section (IConfigValues). The section is built from the class's field table, and
// the XML and JSON forms are built from that same section, so all three carry the same keys and
// texts:
//   <RemoteSettings Class="TCP"><Enabled>on</Enabled><Port>2008</Port></RemoteSettings>
//   {"Type": "TCP", "Enabled": "on", "Port": "2008", "Class": "TCP"}
//
// TBaseConfigObject is a settings record; TConfigObject adds the persistent Enabled flag and the
// run-time Active flag, and runs its work (DoTurnOn / DoTurnOff) exactly while both are set:
// - SetEnabled / SetActive switch: a hook that fails puts the flag back, is logged to the system
//   log (lcError) and goes no further.
// - A change that raises CHANGE_RESTART on a running object turns its work off and on again when
//   the outermost update closes; loading a configuration raises every bit, so it restarts. A
//   load that clears Enabled on a running object turns the work off. Failures of these are
//   logged, never thrown out of EndUpdate.
// - Destruction turns the work off.
//
// Thread rules: every operation takes the object's recursive lock; the hooks run with it held,
// on the thread that switched the flag or closed the update. A hook must not wait for another
// thread that needs the same object.
#include "classes/persist/serializable.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

class IConfigValues;

inline constexpr QUuid IID_IBaseConfigObject{0x25A1E349, 0x5DDD, 0x41EA, 0xB1, 0x7D, 0x0E, 0x59, 0x80, 0x1B, 0x99, 0x54};
inline constexpr QUuid IID_IConfigObject{0xC49CFBB1, 0xCD8D, 0x43C2, 0xAD, 0x00, 0x80, 0x86, 0x44, 0xC9, 0x84, 0xF9};

class IBaseConfigObject : public virtual ISerializable {
public:
    // A new section holding every persistent field.
    virtual Ref<IConfigValues> GetConfig() = 0;
    // Reads every persistent field from iConfig (a key the section lacks keeps its value) and
    // raises all change bits.
    virtual void SetConfig(IConfigValues* iConfig) = 0;
};

class IConfigObject : public virtual IBaseConfigObject {
public:
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
    virtual bool GetActive() = 0;
    virtual void SetActive(bool iValue) = 0;
    // The class description unless the class says otherwise.
    virtual QString GetCaption() = 0;
};

class TBaseConfigObject : public TSerializableObject, public virtual IBaseConfigObject {
    SENDALON_CLASS(TBaseConfigObject, TSerializableObject)
public:
    explicit TBaseConfigObject(IInstanceData* iInstance);

    Ref<IConfigValues> GetConfig() override;
    void SetConfig(IConfigValues* iConfig) override;

protected:
    ~TBaseConfigObject() override;

    // The section of the persistent fields, and the load from one; both run under the lock.
    virtual Ref<IConfigValues> DoGetConfig();
    virtual void DoSetConfig(IConfigValues* iConfig);

    // XML: "Class" and one child element per line of the section, every line whatever its
    // default and the filter. Loading reads the child elements as a section.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    // JSON: "Type" (the class ID), then one string member per line; loading takes the string
    // members only.
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    // Through the section of iSource, which must be a configuration object.
    void DoAssign(ISerializable* iSource, bool iCopy) override;
};

class TConfigObject : public TBaseConfigObject, public virtual IConfigObject {
    SENDALON_CLASS(TConfigObject, TBaseConfigObject)
public:
    // Enabled or Active really changed.
    static constexpr std::uint32_t CHANGE_SWITCHED = 0x2;
    // A running object restarts its work when an update with this bit closes.
    static constexpr std::uint32_t CHANGE_RESTART = 0x4;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TConfigObject>& f);

    explicit TConfigObject(IInstanceData* iInstance);

    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;
    bool GetActive() override;
    void SetActive(bool iValue) override;
    QString GetCaption() override;

protected:
    ~TConfigObject() override;

    // The work of the component; nothing here. DoTurnOff must be harmless when the work is not
    // running: a load that enables an active object calls it before DoTurnOn.
    virtual void DoTurnOn();
    virtual void DoTurnOff();
    virtual QString DoGetCaption();

    // Restarts the work after a change with CHANGE_RESTART, or turns it off when a load or a
    // field set by name cleared Enabled while it ran.
    void IncUpdateState() override;
    void BeforeDestruction() override;

    bool fEnabled = true;
    bool fActive = false;

private:
    // Sets one flag (the other stays) and runs the hook the new pair of flags asks for.
    void Switch(bool& ioFlag, bool iValue);
    // Logs a failed hook: "Error (de-)activating object "caption": message".
    void ReportSwitchError(const QString& iError);

    // Whether the hooks last left the work running. Guarded by the object's lock.
    bool fWorking = false;
};
