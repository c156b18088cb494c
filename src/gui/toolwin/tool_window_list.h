#pragma once
// The configured screen objects: one entry per "ScreenObject%d" section of part
// "screenobjects" ("Type" = the kind's class ID, "Enabled", then the window's own keys), each
// entry owning its window. Kinds are created by class ID from a registry (the clock, the hour
// countdown and the player countdown are registered here). A section of a kind nobody provides
// is kept as it stands and written back unchanged, with an error in the system log, so a
// missing module loses no one's screen objects. GUI thread.
#include "classes/config/config_values.h"
#include "gui/toolwin/tool_window.h"

#include <functional>
#include <memory>
#include <vector>

class IConfiguration;

class TToolWindowList {
public:
    using TMaker = std::function<std::unique_ptr<TBaseToolWindowForm>(IInstanceData*, TSkinManager*)>;
    // Adds (or replaces) the kind of iClassID. Any time before the lists that need it load.
    static void RegisterKind(const QString& iClassID, TMaker iMaker);
    static bool KindExists(const QString& iClassID);

    TToolWindowList(IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TToolWindowList();

    int Count() const { return int(fEntries.size()); }
    // Null for a kept section of an unknown kind.
    TBaseToolWindowForm* Form(int iIndex) const { return fEntries.at(std::size_t(iIndex)).Form.get(); }
    bool Enabled(int iIndex) const { return fEntries.at(std::size_t(iIndex)).Enabled; }
    void SetEnabled(int iIndex, bool iValue) { fEntries.at(std::size_t(iIndex)).Enabled = iValue; }
    // A new window of the kind, enabled, at the end; null for an unknown kind.
    TBaseToolWindowForm* Add(const QString& iClassID);
    void Delete(int iIndex);

    // Replaces the entries by the sections; windows get their alternative IDs (class ID plus a
    // counter per class ID, from 0).
    void SetConfig(IConfigValuesList* iSections);
    Ref<IConfigValuesList> GetConfig() const;
    // The same through part "screenobjects" of iConfiguration.
    void Load(IConfiguration* iConfiguration);
    void Save(IConfiguration* iConfiguration) const;

private:
    struct TEntry {
        bool Enabled = true;
        std::unique_ptr<TBaseToolWindowForm> Form;
        Ref<IConfigValues> Kept;  // the section of an unknown kind
    };
    void AssignAlternativeIDs();

    IInstanceData* fInstance;
    TSkinManager* fSkinManager;
    std::vector<TEntry> fEntries;
};
