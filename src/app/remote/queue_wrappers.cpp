#include "app/remote/queue_wrappers.h"

#include <QtCore/QString>

std::unique_ptr<TLogicParameterQueue> CreateLogicParameterQueue()
{
    return std::make_unique<TLogicParameterQueue>(true, QString::fromLatin1(LOGIC_PARAMETER_QUEUE_THREAD_NAME));
}

void TObserveAdapter::DeclareClass(TClassDecl& c)
{
    c.Queue(mqtNone);
}

TObserveAdapter::TObserveAdapter(IInstanceData* iInstance) : TUpdateObject(iInstance) {}

TObserveAdapter::~TObserveAdapter() = default;

void TObserveAdapter::BroadcastMessage(const TMessageRec& iMessage)
{
    DeliverToObservers(iMessage);
}
