#pragma once
// The message record the bus carries, and the identities it refers to.
#include "classes/system/exception.h"
#include "classes/model/interface.h"
#include "classes/threads/message_types.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <functional>

// Identity of a model object; 0 means no object.
using TObjectID = qint64;
// The handle by which a dispatcher knows a message queue: 0 .. 2147483646.
using TMessageHandle = std::int32_t;
using TVariantArray = QList<QVariant>;

// A failure a message handler reports on purpose: its text goes to the system log as it is.
SENDALON_EXCEPTION(EMessage, Exception);

// One message, copied by value wherever it goes. A copy costs two reference counts (the data
// array is shared until written, the payload is reference-counted).
struct TMessageRec {
    TObjectID Sender = 0;                // object ID of the sender; 0 when no object sent it
    TMessageType MessageType = MSG_NONE;
    TVariantArray Data;                  // the arguments; their meaning depends on the type
    Ref<IInterface> ExtData;             // optional payload object
    std::int64_t Created;                // tick count when the record was made; copies keep it

    TMessageRec();
    TMessageRec(TObjectID iSender, TMessageType iMessageType, Ref<IInterface> iExtData = nullptr);
    TMessageRec(TObjectID iSender, TMessageType iMessageType, TVariantArray iData, Ref<IInterface> iExtData = nullptr);
};

// The debug text of a message: the type's name, the sender as 16 upper-case hexadecimal
// digits, then the debug text of each data value, separated by blanks. Any thread.
QString MessageToDebugText(const TMessageRec& iMessage);

// A queue's entry point as the dispatcher calls it; it only stores the message.
using TMessageProc = std::function<void(const TMessageRec& iMessage)>;
