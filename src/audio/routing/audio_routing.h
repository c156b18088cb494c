#pragma once
// The audio routing: on which output each player, cartwall player, editor, monitor and encoder
// plays, per region and per routable item type, and from which input each recording source
// records.
//
// Every place that produces or takes audio registers a routing node: an ID with a fallback
// (another node, a device ID, or the device list's default device). The user's choices are the
// assignment, NodeID=DeviceID lines kept in configuration part "devices", section "Playback"
// or "Recording". Resolving a node gives the device after all fallbacks, and flags for the
// configuration page: inherited, found only by its old display name (fuzzy), or assigned but
// missing (invalid).
//
// Results are cached until the nodes, the assignment or the device list change. The device
// list is observed: a device that comes or goes clears the caches through a posted message (a
// resolve holds the routing's lock while it asks the device list, so the routing must never
// be entered from inside the device list's update) and the routing then sends its change
// message with all bits.
//
// Thread rules: every operation takes the routing's lock; resolving also takes the device
// list's lock inside it (routing before device list, never the other way).
#include "audio/routing/audio_routing_types.h"

#include <QtCore/QHash>

#include <memory>
#include <vector>

class IAudioRouting : public virtual IUpdateObject {
public:
    // Copies all nodes (with their sequence numbers) and the assignment.
    virtual void Assign(IAudioRouting* iOther) = 0;
    // Registers one node; EAudioRoutingError "Duplicate audio routing node: <ID>" when the ID
    // is registered.
    virtual void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                         const QString& iReadablePath, bool iHasRegions, int iPriority,
                         const QStringList& iBlockClasses)
        = 0;
    // Removes every node whose ID starts with iPrefix (case-sensitive; empty: every node). The
    // assignment stays.
    virtual void DeleteNodesByPrefix(const QString& iPrefix) = 0;
    // In registration order.
    virtual TAudioRoutingNodeArray GetNodes() = 0;
    virtual bool TryGetNode(const QString& iNodeID, TAudioRoutingNode& oNode) = 0;
    // Nodes whose result is invalid.
    virtual int GetInvalidNodeCount() = 0;
    // Nodes whose own assignment or default device was found only by its old display name.
    virtual int GetFuzzyNodeCount() = 0;
    virtual TAudioRoutingNodeAndResolveResultArray GetFuzzyNodes() = 0;
    // A copy of the NodeID=DeviceID lines.
    virtual Ref<IStrings> GetAssignment() = 0;
    virtual void SetAssignment(IStrings* iValue) = 0;
    // An empty device ID removes the node's line.
    virtual void SetSingleAssignment(const QString& iNodeID, const QString& iDeviceID) = 0;
    // EAudioRoutingError "Unknown audio routing node ID: <ID>" for a node not registered.
    virtual TAudioRoutingResolveResult Resolve(const QString& iNodeID) = 0;
};

class IPlaybackAudioRouting : public virtual IAudioRouting {
public:
    using IAudioRouting::AddNode;
    // Registers the node and, by its class, its region nodes and item-type nodes.
    virtual void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                         const QString& iReadablePath, int iPriority, TPlaybackRoutingNodeClass iClass,
                         const QStringList& iBlockClasses)
        = 0;
    // The resolved device; none when it is not in the device list (or is no playback device).
    virtual Ref<IPlaybackDevice> GetPlaybackDevice(const QString& iNodeID) = 0;
    // Entry 0 the node's own device; for a node with regions, entry i (1 to the region count)
    // the device of its region node i. Entries may be none.
    virtual TPlaybackDeviceArray GetPlaybackDevices(const QString& iNodeID) = 0;
};

class IRecordAudioRouting : public virtual IAudioRouting {
public:
    using IAudioRouting::AddNode;
    // The resolved device; none when it is not in the device list (or is no record device).
    virtual Ref<IRecordDevice> GetRecordDevice(const QString& iNodeID) = 0;
    // A node without regions.
    virtual void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                         const QString& iReadablePath, int iPriority, const QStringList& iBlockClasses)
        = 0;
};

class TAudioRouting : public TUpdateObject, public virtual IAudioRouting {
    SENDALON_CLASS(TAudioRouting, TUpdateObject)
public:
    // Change bits sent with MSG_AUDIOROUTING_CHANGE; Assign and a change of the device list
    // send all bits.
    static constexpr std::uint32_t ctNodes = 0x1;
    static constexpr std::uint32_t ctAssignment = 0x2;
    static constexpr std::uint32_t ctAll = 0xFFFFFFFFu;

    static void DeclareClass(TClassDecl& c);

    // iDevices resolves the device IDs and is observed for devices that come and go;
    // iDeviceType names the configuration section of the assignment.
    TAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices, TAudioDeviceType iDeviceType);

    // IAudioRouting
    void Assign(IAudioRouting* iOther) override;
    void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                 const QString& iReadablePath, bool iHasRegions, int iPriority,
                 const QStringList& iBlockClasses) override;
    void DeleteNodesByPrefix(const QString& iPrefix) override;
    TAudioRoutingNodeArray GetNodes() override;
    bool TryGetNode(const QString& iNodeID, TAudioRoutingNode& oNode) override;
    int GetInvalidNodeCount() override;
    int GetFuzzyNodeCount() override;
    TAudioRoutingNodeAndResolveResultArray GetFuzzyNodes() override;
    Ref<IStrings> GetAssignment() override;
    void SetAssignment(IStrings* iValue) override;
    void SetSingleAssignment(const QString& iNodeID, const QString& iDeviceID) override;
    TAudioRoutingResolveResult Resolve(const QString& iNodeID) override;

    IAudioDeviceList* GetDevices() const noexcept { return fDevices.get(); }
    TAudioDeviceType GetDeviceType() const noexcept { return fDeviceType; }

    // The assignment from configuration part "devices", section "Playback" or "Recording",
    // and back (the whole section is replaced).
    void LoadAssignment();
    void SaveAssignment();

protected:
    ~TAudioRouting() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // The registration without taking the lock; the caller holds the update lock.
    void InternalAddNode(const TAudioRoutingNode& iNode);
    // The next sequence number.
    int NextSequence() { return fSequence++; }

private:
    struct TNodeInfo {
        TAudioRoutingNode Node;
        bool CacheValid = false;
        // The chain of default nodes never ends at a device: a loop, or an unregistered node.
        bool ChainBroken = false;
        bool Resolving = false;
        TAudioRoutingResolveResult ResolveResult;
    };

    TNodeInfo& FindNodeInfo(const QString& iNodeID);
    void ValidateCache();
    // Under the lock. True when the node's chain of default nodes is broken.
    bool ResolveNodeInfo(TNodeInfo& ioInfo);
    void SetDefaultDeviceResult(TAudioRoutingResolveResult& oResult);
    void InvalidateCache() noexcept { fCacheValid = false; }

    Ref<IAudioDeviceList> fDevices;
    const TAudioDeviceType fDeviceType;
    Ref<IStrings> fAssignment;
    std::vector<std::unique_ptr<TNodeInfo>> fNodes;
    QHash<QString, TNodeInfo*> fNodesMap;
    bool fCacheValid = false;
    int fSequence = 0;
    bool fObservingDevices = false;
};

class TPlaybackAudioRouting : public TAudioRouting, public virtual IPlaybackAudioRouting {
    SENDALON_CLASS(TPlaybackAudioRouting, TAudioRouting)
public:
    TPlaybackAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices, TPlaybackRoutingSetup iSetup);

    using TAudioRouting::AddNode;
    void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                 const QString& iReadablePath, int iPriority, TPlaybackRoutingNodeClass iClass,
                 const QStringList& iBlockClasses) override;
    Ref<IPlaybackDevice> GetPlaybackDevice(const QString& iNodeID) override;
    TPlaybackDeviceArray GetPlaybackDevices(const QString& iNodeID) override;

    int GetRegionCount() const noexcept { return int(fRegions.size()); }
    SendalonTypes::TPlaylistItemTypes GetRoutableItemTypes() const noexcept { return fRoutableItemTypes; }

    // "Default" (the default output) and "DefaultPFL" (falling back to it), priority 0.
    void RegisterDefaultNodes();

protected:
    ~TPlaybackAudioRouting() override = default;

private:
    const QStringList fRegions;
    const SendalonTypes::TPlaylistItemTypes fRoutableItemTypes;
};

class TRecordAudioRouting : public TAudioRouting, public virtual IRecordAudioRouting {
    SENDALON_CLASS(TRecordAudioRouting, TAudioRouting)
public:
    TRecordAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices);

    using TAudioRouting::AddNode;
    Ref<IRecordDevice> GetRecordDevice(const QString& iNodeID) override;
    void AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                 const QString& iReadablePath, int iPriority, const QStringList& iBlockClasses) override;

    // "Default", priority 0.
    void RegisterDefaultNodes();

protected:
    ~TRecordAudioRouting() override = default;
};

class TInstanceData;
// The instance's playback or record routing over its device list of that type, with the
// default nodes registered and the stored assignment loaded; installed by the program with
// TInstanceData::SetAudioRoutingMaker, after the device-list maker.
Ref<IInterface> MakeAudioRouting(TInstanceData* iInstance, TAudioDeviceType iDeviceType);
