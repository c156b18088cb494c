/*
 * Reads and writes WebSocket frames for single connections and keeps the set of connections of an
 * endpoint. Received bytes enter through Feed, which joins fragments into messages and passes them
 * to DispatchPacket; Add has pointed that connection's callbacks at the endpoint's own. Outgoing
 * packets wait in a queue until Flush writes them on the server's thread. An accepted Handshake
 * comes before Add, and Remove ends the connection's life. The endpoint's lock is taken before a
 * connection's queue lock, so code holding the queue lock must not call back into the endpoint.
 */
#include "webserver/websocket/ws_connection.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>

#include <cstdlib>
#include <cstring>

QByteArray EncodeWSFrame(const TSimpleWSPacket& iPacket, const std::uint8_t* iMask)
{
    const std::uint64_t length = std::uint64_t(iPacket.Payload.size());
    QByteArray frame;
    // 14 is the longest header: 2 fixed bytes, 8 of extended length and 4 of mask.
    frame.reserve(int(length) + 14);
    frame.append(char(0x80 | (iPacket.Opcode & 0x0F)));
    const char maskBit = iMask ? char(0x80) : char(0);
    // The shortest length form that fits is used, with the high byte first. A payload of 300 bytes
    // gives 126, 0x01, 0x2C; one of 70000 gives 127 and then 00 00 00 00 00 01 11 70.
    if (length <= 125) {
        frame.append(char(maskBit | char(length)));
    } else if (length <= 65535) {
        frame.append(char(maskBit | 126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    if (!iMask)
        return frame.append(iPacket.Payload);
    frame.append(reinterpret_cast<const char*>(iMask), 4);
    const qsizetype start = frame.size();
    frame.append(iPacket.Payload);
    // The mask covers the payload alone and starts with its first byte at the payload's start,
    // wherever the header ended.
    for (qsizetype i = 0; i < iPacket.Payload.size(); ++i)
        frame[start + i] = char(frame[start + i] ^ char(iMask[i % 4]));
    return frame;
}

QByteArray WSAcceptValue(const QByteArray& iKey)
{
    // The key is hashed as the text the client sent, not decoded from Base64 first. The GUID is
    // fixed by the protocol; with any other text the client would reject the handshake.
    return QCryptographicHash::hash(iKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

TSimpleWSConnection::TSimpleWSConnection(TWSTransport iTransport, void* iData, QString iIP, std::uint16_t iPort,
                                         bool iMasking)
    : fTransport(std::move(iTransport)), fData(iData), fIP(std::move(iIP)), fPort(iPort), fMasking(iMasking)
{
}

void TSimpleWSConnection::SendPacket(const TSimpleWSPacket& iPacket)
{
    bool overrun = false;
    {
        std::lock_guard lock(fQueueLock);
        if (fClosed)
            return;
        // Counts payload bytes, not frame headers. With 8000000 bytes waiting, a packet of 500000
        // makes 8500000, above the limit of 8388608, and the connection is given up.
        fQueuedBytes += iPacket.Payload.size();
        overrun = fQueuedBytes > cMaxWriteBacklog;
        if (overrun) {
            // Set under the same lock that senders check, so later packets are dropped instead of
            // filling the emptied queue again.
            fClosed = true;
            fWriteQueue.clear();
            fQueuedBytes = 0;
        } else {
            fWriteQueue.push_back(iPacket);
        }
    }
    // The transport is called after the queue lock is released, so its callbacks do not run under
    // that lock.
    if (overrun)
        fTransport.RequestClose();
    else
        fTransport.RequestFlush();
}

void TSimpleWSConnection::Disconnect()
{
    {
        std::lock_guard lock(fQueueLock);
        fClosed = true;
    }
    fTransport.RequestClose();
}

void TSimpleWSConnection::Flush()
{
    // Writing pauses once more than 65536 bytes are pending in the socket. What remains is written
    // by a later Flush, so one has to follow when the socket drains.
    for (;;) {
        // Leave the rest queued until the socket has drained; the queue's own cap still holds.
        if (fTransport.Pending() > cRXBufferSize * 8)
            return;
        TSimpleWSPacket packet;
        {
            std::lock_guard lock(fQueueLock);
            // A pong overtakes the queued packets, so a long backlog does not delay the answer to
            // a ping. It is not part of fQueuedBytes.
            if (fPendingPong) {
                packet = TSimpleWSPacket::NewPong(fPendingPongPayload);
                fPendingPong = false;
                fPendingPongPayload.clear();
            } else if (!fWriteQueue.empty()) {
                packet = std::move(fWriteQueue.front());
                fWriteQueue.pop_front();
                fQueuedBytes -= packet.Payload.size();
            } else {
                return;
            }
        }
        // Written outside the lock, so threads calling SendPacket do not wait for the encoding and
        // the write.
        WriteFrame(packet);
    }
}

void TSimpleWSConnection::WriteFrame(const TSimpleWSPacket& iPacket)
{
    if (!fMasking) {
        fTransport.Write(EncodeWSFrame(iPacket));
        return;
    }
    // A client's masks must not be predictable by what the page or peer could see (they guard
    // proxies against forged requests): the system-seeded generator, not the C library's
    // sequence, which is the same in every process that never seeds it.
    const quint32 key = QRandomGenerator::global()->generate();
    std::uint8_t mask[4];
    std::memcpy(mask, &key, sizeof mask);
    fTransport.Write(EncodeWSFrame(iPacket, mask));
}

bool TSimpleWSConnection::Violation(const QString& iText)
{
    fViolation = iText;
    return false;
}

TSimpleWSConnection::TReadResult TSimpleWSConnection::Feed(QByteArray& ioBuffer)
{
    qsizetype pos = 0;
    // Consumed bytes are cut off once per call. Bytes from pos onwards stay in the buffer and must
    // be there, with new data appended, at the next call.
    auto finish = [&](TReadResult iResult) {
        ioBuffer.remove(0, pos);
        return iResult;
    };
    for (;;) {
        // False when an earlier call ended inside a data frame's payload; its header is already
        // gone from the buffer and the reader fields carry the rest.
        if (!fInFrame) {
            const qsizetype available = ioBuffer.size() - pos;
            if (available < 2)
                return finish(TReadResult::Open);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(ioBuffer.constData() + pos);
            const bool masked = bytes[1] & 0x80;
            const std::uint8_t short_length = bytes[1] & 0x7F;
            // A masked frame of 300 bytes has a header of 2 + 2 + 4 = 8 bytes. Until the whole
            // header is there nothing is consumed, and the next call parses it from the start.
            qsizetype headerSize = 2 + (short_length == 126 ? 2 : short_length == 127 ? 8 : 0) + (masked ? 4 : 0);
            if (available < headerSize)
                return finish(TReadResult::Open);
            std::uint64_t length = short_length;
            int at = 2;
            if (short_length == 126) {
                length = (std::uint64_t(bytes[2]) << 8) | bytes[3];
                at = 4;
            } else if (short_length == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | bytes[2 + i];
                at = 10;
            }
            if (masked)
                std::memcpy(fMask, bytes + at, 4);
            fFrameFin = bytes[0] & 0x80;
            fFrameOpcode = bytes[0] & 0x0F;
            fMasked = masked;
            fFrameRemaining = length;
            fFrameOffset = 0;
            // Bit 3 marks the control opcodes, 8 to 15. They are handled before the message state
            // is touched, so a ping may arrive between the fragments of a message.
            if (fFrameOpcode & 0x08) {
                if (!fFrameFin) {
                    Violation(QStringLiteral("control frame without FIN"));
                    return finish(TReadResult::Violation);
                }
                // Checked before waiting for the payload, since a control frame stays in the
                // buffer until it is complete and a huge announced length would let the buffer
                // grow. It also keeps the casts to qsizetype below in range.
                if (length > std::uint64_t(cRXBufferSize)) {
                    Violation(QStringLiteral("control frame payload of %1 bytes").arg(length));
                    return finish(TReadResult::Violation);
                }
                // A control frame is taken in one piece.
                if (std::uint64_t(available - headerSize) < length)
                    return finish(TReadResult::Open);
                pos += headerSize;
                QByteArray payload = ioBuffer.mid(pos, qsizetype(length));
                pos += qsizetype(length);
                if (masked)
                    for (qsizetype i = 0; i < payload.size(); ++i)
                        payload[i] = char(payload[i] ^ char(fMask[i % 4]));
                if (fFrameOpcode == 9) {
                    {
                        std::lock_guard lock(fQueueLock);
                        // There is one slot: a newer ping replaces the payload of a pong not yet
                        // written, so only the latest ping is answered.
                        fPendingPong = true;
                        fPendingPongPayload = payload;
                    }
                    Flush();
                } else if (fFrameOpcode == 8) {
                    {
                        std::lock_guard lock(fQueueLock);
                        // From here on SendPacket refuses packets, and the emptied queue and pong
                        // slot leave nothing for a later Flush to write after the close frame.
                        fClosed = true;
                        fWriteQueue.clear();
                        fQueuedBytes = 0;
                        fPendingPong = false;
                    }
                    // Written directly, because SendPacket would drop it now that fClosed is set.
                    WriteFrame(TSimpleWSPacket::Create(8));
                    return finish(TReadResult::Closed);
                }
                continue;
            }
            if (!fMessageOpen) {
                // The first frame's opcode stands for the whole message; continuation frames carry
                // 0 and only add payload.
                fMessage = TSimpleWSPacket::Create(fFrameOpcode);
                fOverflow = false;
                fMessageOpen = true;
            } else if (fFrameOpcode != 0) {
                Violation(QStringLiteral("new data frame while a fragmented message is open"));
                return finish(TReadResult::Violation);
            }
            pos += headerSize;
            fInFrame = true;
        }
        // Payload of a data frame, as far as it has arrived.
        const qsizetype take = qsizetype(std::min<std::uint64_t>(fFrameRemaining, std::uint64_t(ioBuffer.size() - pos)));
        if (take > 0) {
            // A message of exactly 1048576 bytes still passes. The limit applies to the sum of all
            // fragments, and after an overflow the bytes are still counted off, so that the next
            // frame header is found.
            if (!fOverflow && std::int64_t(fMessage.Payload.size()) + take > cMaxPayloadSize) {
                fMessage.Payload.clear();
                fOverflow = true;
            }
            if (!fOverflow) {
                const qsizetype start = fMessage.Payload.size();
                fMessage.Payload.append(ioBuffer.constData() + pos, take);
                if (fMasked) {
                    char* data = fMessage.Payload.data() + start;
                    for (qsizetype i = 0; i < take; ++i)
                        data[i] = char(data[i] ^ char(fMask[(fFrameOffset + std::uint64_t(i)) % 4]));
                }
            }
            pos += take;
            fFrameOffset += std::uint64_t(take);
            fFrameRemaining -= std::uint64_t(take);
        }
        if (fFrameRemaining > 0)
            return finish(TReadResult::Open);
        fInFrame = false;
        // Without FIN the message stays open and keeps its payload for the next fragment.
        if (fFrameFin) {
            fMessageOpen = false;
            if (!fOverflow)
                DispatchPacket(fMessage);
            fMessage.Clear();
        }
    }
}

void TSimpleWSConnection::DispatchPacket(const TSimpleWSPacket& iPacket)
{
    // Handlers run inside Feed, which goes on using this object afterwards, so they must not free
    // the connection. The general handler is called before the one for text or binary.
    if (OnPacketReceived)
        OnPacketReceived(this, iPacket);
    if (iPacket.Opcode == 1 && OnTextDataReceived)
        OnTextDataReceived(this, QString::fromUtf8(iPacket.Payload));
    else if (iPacket.Opcode == 2 && OnBinaryDataReceived)
        OnBinaryDataReceived(this, iPacket.Payload);
}

TSimpleWSServer::~TSimpleWSServer()
{
    DisconnectAll();
}

TSimpleWSServer::THandshake TSimpleWSServer::Handshake(const QByteArray& iVersion, const QByteArray& iKey)
{
    THandshake answer;
    // The version is checked first, so a request lacking both headers gets 426, which tells the
    // client the version to use.
    if (iVersion.trimmed() != "13") {
        answer.Status = 426;
        answer.Reason = "Upgrade Required";
        answer.Headers.append(std::make_pair(QByteArray("Sec-WebSocket-Version"), QByteArray("13")));
        return answer;
    }
    if (iKey.trimmed().isEmpty()) {
        answer.Status = 400;
        answer.Reason = "Bad Request";
        answer.Body = "Sec-WebSocket-Key header missing";
        return answer;
    }
    answer.Status = 101;
    answer.Reason = "Switching Protocols";
    answer.Headers.append(std::make_pair(QByteArray("Connection"), QByteArray("Upgrade")));
    answer.Headers.append(std::make_pair(QByteArray("Upgrade"), QByteArray("websocket")));
    answer.Headers.append(std::make_pair(QByteArray("Sec-WebSocket-Accept"), QByteArray(WSAcceptValue(iKey.trimmed()))));
    answer.Accepted = true;
    return answer;
}

void TSimpleWSServer::Add(TSimpleWSConnection* iConnection)
{
    // The endpoint's handlers are looked up at each event, so one assigned after Add still takes
    // effect. The lambdas hold this, so the endpoint must outlive the events of its connections.
    iConnection->OnPacketReceived = [this](TSimpleWSConnection* c, const TSimpleWSPacket& p) {
        if (OnPacketReceived)
            OnPacketReceived(this, c, p);
    };
    iConnection->OnTextDataReceived = [this](TSimpleWSConnection* c, const QString& t) {
        if (OnTextDataReceived)
            OnTextDataReceived(this, c, t);
    };
    iConnection->OnBinaryDataReceived = [this](TSimpleWSConnection* c, const QByteArray& d) {
        if (OnBinaryDataReceived)
            OnBinaryDataReceived(this, c, d);
    };
    {
        std::lock_guard lock(fLock);
        // Entered before OnNewConnection is called, so that the handler can already use SendTo on
        // the new connection; the lock is free again by then.
        fConnections.insert(iConnection);
    }
    if (OnNewConnection)
        OnNewConnection(this, iConnection);
}

void TSimpleWSServer::Remove(TSimpleWSConnection* iConnection)
{
    // The handler still finds the connection alive and in the set, and may call the endpoint's
    // methods because the lock is not held.
    if (OnConnectionClosed)
        OnConnectionClosed(this, iConnection);
    {
        std::lock_guard lock(fLock);
        // Taken out before the delete: SendTo, Broadcast and Disconnect use a connection only
        // under this lock while it is in the set, so none can reach a freed one.
        fConnections.erase(iConnection);
    }
    delete iConnection;
}

void TSimpleWSServer::SendTo(TSimpleWSConnection* iConnection, const TSimpleWSPacket& iPacket)
{
    std::lock_guard lock(fLock);
    // The pointer is only compared until it is found in the set, so one kept after the connection
    // closed is ignored.
    if (fConnections.count(iConnection))
        iConnection->SendPacket(iPacket);
}

void TSimpleWSServer::Broadcast(const TSimpleWSPacket& iPacket, TSimpleWSConnection* iExceptTo)
{
    std::lock_guard lock(fLock);
    for (TSimpleWSConnection* connection : fConnections)
        if (connection != iExceptTo)
            connection->SendPacket(iPacket);
}

void TSimpleWSServer::DisconnectAll()
{
    // RequestClose has to post the closing rather than perform it here, since Remove takes this
    // same lock, which is not recursive.
    std::lock_guard lock(fLock);
    for (TSimpleWSConnection* connection : fConnections)
        connection->Disconnect();
}

void TSimpleWSServer::Disconnect(TSimpleWSConnection* iConnection)
{
    std::lock_guard lock(fLock);
    if (fConnections.count(iConnection))
        iConnection->Disconnect();
}

bool TSimpleWSServer::Contains(TSimpleWSConnection* iConnection)
{
    std::lock_guard lock(fLock);
    // The answer can be outdated as soon as the lock is released; SendTo and Disconnect check and
    // act under one lock.
    return fConnections.count(iConnection) != 0;
}

int TSimpleWSServer::Count()
{
    std::lock_guard lock(fLock);
    return int(fConnections.size());
}
