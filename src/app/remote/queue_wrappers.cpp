/*
 * Hands messages its caller has built straight to the inherited observer delivery, from an object
 * without a message queue.
 */
#include "app/remote/queue_wrappers.h"

#include <QtCore/QString>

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
