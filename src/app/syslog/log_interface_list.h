#pragma once
// The two configurable lists of log outputs. They add nothing to the configuration object
// list but their identity (node name, section prefix, the interfaces the factory looks up)
// and a member test at the door: an object that cannot take log entries or events never
// enters, so the logs can feed every member without asking.
//
// Each list is made by its log, which makes it share the log's own lock: reconfiguring a list
// waits until the log's worker has handed the current entry or event to every member.
#include "app/syslog/log_interfaces.h"

class TSystemLogInterfaceList : public TConfigObjectList, public virtual ISystemLogInterfaceList {
    SENDALON_CLASS(TSystemLogInterfaceList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TSystemLogInterfaceList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<ISystemLogInterface> GetSystemLogInterface(int iIndex) override;

protected:
    ~TSystemLogInterfaceList() override;
    // EIntfCastError for an object that is no system-log output.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
};

class TLogInterfaceList : public TConfigObjectList, public virtual ILogInterfaceList {
    SENDALON_CLASS(TLogInterfaceList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TLogInterfaceList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<ILogInterface> GetLogInterface(int iIndex) override;

protected:
    ~TLogInterfaceList() override;
    // EIntfCastError for an object that is no now-playing output.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
};
