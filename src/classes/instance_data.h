#pragma once
// What the foundation needs of the running instance: its message dispatcher, its system log,
// its configuration store and its options. The instance itself is built with start-up; these
// are the slices the foundation calls, so the foundation and its tests need no instance.
#include "classes/enum_types.h"  // TLogCategory, TGlobalOption
#include "classes/interface.h"

#include <QtCore/QString>

class IMessageDispatcher;  // the message bus
class IPersistentObject;   // the document tree

class ISystemLog : public virtual IInterface {
public:
    // Adds one entry. Any thread; never blocks on I/O.
    virtual void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* iData = nullptr,
                     bool iLocalOnly = false) = 0;
};

class IConfiguration : public virtual IInterface {
public:
    // Reads an on/off entry of section iSection of configuration part iCategory. Any thread.
    virtual bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey,
                           bool iDefault) = 0;
};

class IInstanceData : public virtual IInterface {
public:
    // The instance's own dispatcher; never null while model objects exist. Any thread.
    virtual IMessageDispatcher* GetMessageDispatcher() = 0;
    virtual ISystemLog* GetSystemLog() = 0;
    virtual IConfiguration* GetConfig() = 0;
    virtual bool HasOption(TGlobalOption iOption) = 0;
};
