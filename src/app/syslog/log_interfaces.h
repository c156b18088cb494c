#pragma once
// The outputs that the two logs feed, as the logs see them. The system log hands every entry
// it persists to its outputs (a file of its own, the machine's journal, e-mail...); the
// now-playing logger hands every start, stop and title event to its outputs (files,
// databases, web services, network targets). Both kinds are configuration objects: the
// station configures them as numbered sections, the lists re-create them by type, and the
// lists switch them on and off.
//
// An output never makes its caller wait: Log only queues a copy for the output's own thread.
#include "classes/files/command_text.h"  // TSystemLogEntry
#include "classes/configobj/config_object_list.h"

#include <QtCore/QUuid>

struct TLoggingEventAndStats;  // now_playing_logger.h

inline constexpr QUuid IID_ISystemLogInterface{0x3563825E, 0xEE81, 0x4465, 0xA3, 0xFF, 0x1C, 0xAA, 0x6A, 0x87, 0x85, 0x3F};
inline constexpr QUuid IID_ISystemLogInterfaceList{0xAC4928F2, 0x897D, 0x4A7B, 0x91, 0x4D, 0x7D, 0xC7, 0xB1, 0x2F, 0x36, 0x0A};
inline constexpr QUuid IID_ILogInterface{0x6CE6D46B, 0xA3CF, 0x4185, 0x9E, 0xA8, 0x1B, 0x91, 0xA2, 0x3C, 0x08, 0xAD};
inline constexpr QUuid IID_ILogInterfaceList{0x82F847AB, 0xE867, 0x4CB2, 0xAE, 0x4B, 0x64, 0x02, 0x0B, 0x3A, 0x13, 0xEA};

// One output of the system log. GetEnabled, GetCaption and SetActive come with the
// configuration object.
class ISystemLogInterface : public virtual IConfigObject {
public:
    // When the output is active and enabled, queues a copy of the entry on the output's own
    // worker (named after the output with " Worker" appended) and returns at once; otherwise
    // does nothing. The output filters by its own categories. Any thread.
    virtual void Log(const TSystemLogEntry& iEntry) = 0;
};

// The configured outputs of the system log: XML node name "SystemLogInterfaces", sections
// "SystemLogInterface0", "SystemLogInterface1", ... of configuration part "systemlog".
class ISystemLogInterfaceList : public virtual IConfigObjectList {
public:
    // The member at iIndex as an output. EArgumentOutOfRangeException outside
    // 0 .. count - 1.
    virtual Ref<ISystemLogInterface> GetSystemLogInterface(int iIndex) = 0;
};

// One now-playing output. GetCaption names it in error messages; SetActive switches it.
class ILogInterface : public virtual IConfigObject {
public:
    // Posts the event to the output's own queue (as MSG_LOG_EVENT, delayed by the output's
    // "Delay" setting in seconds) and returns at once; the output filters and sends it later
    // on its own thread. Any thread.
    virtual void Log(const TLoggingEventAndStats& iEvent) = 0;
};

// The configured now-playing outputs: XML node name "LogInterfaces", sections
// "LogInterface0", "LogInterface1", ... of configuration part "logging".
class ILogInterfaceList : public virtual IConfigObjectList {
public:
    // The member at iIndex as an output. EArgumentOutOfRangeException outside
    // 0 .. count - 1.
    virtual Ref<ILogInterface> GetLogInterface(int iIndex) = 0;
};

// What the instance needs of the now-playing logger: the outputs it loads and switches off, and
// a bounded wait for the events still queued at shutdown. The logger itself speaks of playlist
// items and lives with them, above this area; the instance gets it from the maker installed
// with TInstanceData::SetLoggerMaker.
class ILoggerService : public virtual IInterface {
public:
    virtual Ref<ILogInterfaceList> GetLogInterfaces() = 0;
    // Waits until every event queued before the call was handed out; false when iTimeout
    // milliseconds passed first. Any thread but the logger's worker.
    virtual bool Drain(std::uint32_t iTimeout) = 0;
};
