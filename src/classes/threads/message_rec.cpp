/*
 * Stamps each new message record with the system tick count at construction and renders records as
 * one line of debug text.
 */
#include "classes/threads/message_rec.h"

#include "classes/system/debug_output.h"
#include "classes/system/system_info.h"

TMessageRec::TMessageRec() : Created(static_cast<std::int64_t>(GetTickCount64())) {}

TMessageRec::TMessageRec(TObjectID iSender, TMessageType iMessageType, Ref<IInterface> iExtData)
    : Sender(iSender), MessageType(iMessageType), ExtData(std::move(iExtData)), Created(static_cast<std::int64_t>(GetTickCount64()))
{
}

TMessageRec::TMessageRec(TObjectID iSender, TMessageType iMessageType, TVariantArray iData, Ref<IInterface> iExtData)
    : Sender(iSender),
      MessageType(iMessageType),
      Data(std::move(iData)),
      ExtData(std::move(iExtData)),
      Created(static_cast<std::int64_t>(GetTickCount64()))
{
}

QString MessageToDebugText(const TMessageRec& iMessage)
{
    QString text = MessageTypeName(iMessage.MessageType);
    text += QLatin1Char(' ');
    // The cast to unsigned lets a negative ID print as its two's complement: 255 gives
    // 00000000000000FF, -1 gives sixteen Fs. The upper-casing applies to these digits alone, so
    // the type name keeps its case.
    text += QStringLiteral("%1").arg(static_cast<quint64>(iMessage.Sender), 16, 16, QLatin1Char('0')).toUpper();
    for (const QVariant& value : iMessage.Data) {
        text += QLatin1Char(' ');
        text += VariantToDebugText(value);
    }
    return text;
}
