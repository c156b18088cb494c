#pragma once
// An action list the factory makes for IID_IActionList in the tests of the event list's owner:
// it records the default playlist of each background run instead of running anything.
#include "app/instance/instance.h"
#include "classes/persist/field_table.h"
#include "classes/persist/serializable.h"

#include <mutex>
#include <vector>

class TRecordingActionList : public TSerializableObject, public virtual IActionList {
    SENDALON_CLASS(TRecordingActionList, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("RecordingActionList")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("ActionList"))
            .Queue(mqtNone)
            .ChangeMessage(MSG_NONE)
            .Add(PersistentFields<TRecordingActionList>());
    }
    static void DeclareFields(TFieldDecl<TRecordingActionList>&) { }
    explicit TRecordingActionList(IInstanceData* iInstance) : TSerializableObject(iInstance) { }

    void LoadFromFile(const QString&) override { }
    void Execute(int iDefaultPlaylist, int iTimeOffset) override { ExecuteAsync(iDefaultPlaylist, iTimeOffset); }
    void ExecuteAsync(int iDefaultPlaylist, int) override
    {
        std::lock_guard lock(fMutex);
        fRuns.push_back(iDefaultPlaylist);
    }
    QString GetCaptions() override { return {}; }
    int GetActionCount() override { return 0; }
    std::vector<int> Runs()
    {
        std::lock_guard lock(fMutex);
        return fRuns;
    }

protected:
    ~TRecordingActionList() override = default;

private:
    std::mutex fMutex;
    std::vector<int> fRuns;
};
