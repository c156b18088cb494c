/*
 * Keeps the encoder's connections as one configurable list and passes bus sinks and stream titles
 * on to them. The sinks are also stored in the list, so that a connection inserted later starts
 * with the same set as those already held. Insertion is where an item is checked for the
 * connection interface, which the loops over the items then rely on.
 */
#include "streaming/connection/encoder_connection_list.h"

#include "classes/lists/observable_list.h"
#include "classes/persist/serializable.h"

void TEncoderConnectionList::DeclareClass(TClassDecl& c)
{
    c.ChangeMessage(MSG_ENCODERCONNECTIONLIST_CHANGE)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("EncoderConnections"))
        .Add<SectionPrefixAttribute>(QStringLiteral("Connection"))
        .Add<ListGUIDAttribute>(IID_IEncoderConnectionList)
        .Add<ItemGUIDAttribute>(IID_IEncoderConnection)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_ENCODERCONNECTION_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_ENCODERCONNECTIONLIST_ITEMCHANGE);
}

TEncoderConnectionList::TEncoderConnectionList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TEncoderConnectionList::~TEncoderConnectionList() = default;

Ref<IEncoderConnection> TEncoderConnectionList::GetConnection(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<IEncoderConnection>(GetItem(iIndex));
}

TEncoderBusAudioSinks TEncoderConnectionList::GetBusAudioSinks() { return ReadField(fBusAudioSinks); }

void TEncoderConnectionList::SetBusAudioSinks(const TEncoderBusAudioSinks& iValue)
{
    TUpdateScope update(*this);
    // Stored as well as handed out, because DoBeforeInsert feeds newcomers from this copy.
    fBusAudioSinks = iValue;
    for (int index = 0; index < GetCount(); ++index)
        GetConnection(index)->SetBusAudioSinks(iValue);
}

void TEncoderConnectionList::SetStreamTitle(const QString& iTitle, bool iImmediately)
{
    TReadScope read(*this);
    for (int index = 0; index < GetCount(); ++index)
        GetConnection(index)->SetStreamTitle(iTitle, iImmediately);
}

void TEncoderConnectionList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // Tested before the base class is called, so a refused item throws before the base's insertion
    // step has run.
    auto* connection = dynamic_cast<IEncoderConnection*>(iItem);
    if (!connection)
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
    // A passive list leaves the sinks of the new connection as they are.
    if (!IsPassive())
        connection->SetBusAudioSinks(fBusAudioSinks);
}
