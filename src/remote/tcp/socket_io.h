#pragma once
// Plain POSIX sockets for the remotes' own threads: an outgoing TCP connection whose blocking
// reads and writes another thread can end (Disconnect), listening TCP and UDP sockets for the
// servers' poll loops, and a wake-up handle to interrupt those loops. No Qt event loop.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <mutex>

// A socket error or a connection the peer closed.
SENDALON_EXCEPTION(ESocketError, Exception);
// A line over the limit of a line read; the connection itself is fine.
SENDALON_EXCEPTION(ELineTooLong, ESocketError);

// An owned file descriptor.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int iFd) : fFd(iFd) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(TFileHandle&& iOther) noexcept : fFd(iOther.Release()) {}
    TFileHandle& operator=(TFileHandle&& iOther) noexcept
    {
        if (this != &iOther)
            Reset(iOther.Release());
        return *this;
    }
    int Get() const noexcept { return fFd; }
    int Release() noexcept
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }
    void Reset(int iFd = -1) noexcept;
    bool IsValid() const noexcept { return fFd >= 0; }

private:
    int fFd = -1;
};

// Wakes a thread that waits in poll on Fd(). Any thread.
class TWakeHandle {
public:
    TWakeHandle();
    int Fd() const noexcept { return fHandle.Get(); }
    void Wake();
    void Drain();

private:
    TFileHandle fHandle;
};

// One outgoing TCP connection. Connect runs on the owner's connect thread; ReadLine / ReadSome
// on one reader thread; Write on any thread (callers serialise their writes themselves);
// Disconnect on any thread ends every blocked call. Close only once no other thread uses it.
class TTcpConnection {
public:
    TTcpConnection() = default;
    ~TTcpConnection() { Close(); }
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // ESocketError with the reason. iCancel, when set during the attempt, ends it early.
    void Connect(const QString& iHost, int iPort, int iTimeoutMs, const std::atomic<bool>* iCancel = nullptr);
    // Whether a connection is open and the peer has not closed or failed it.
    bool Connected();
    // Ends the connection for every thread using it; the descriptor stays until Close.
    void Disconnect() noexcept;
    void Close() noexcept;
    // Forgets bytes read but not yet taken.
    void ClearInputBuffer();

    // The next line without its LF (and a CR before it), at most iMaxLength characters of 7-bit
    // ASCII (bytes above 127 read as "?"). iTimeoutMs > 0: an empty line after that long
    // without a complete line. A longer line throws ESocketError "Line too long" once its
    // first iMaxLength bytes are in; the rest up to the LF is skipped by the next read.
    // ESocketError when the connection ends.
    QString ReadLine(int iTimeoutMs = 0, int iMaxLength = 16384);
    // Waits up to iTimeoutMs for bytes; everything available now (empty after the time-out).
    // ESocketError when the connection ends.
    QByteArray ReadAvailable(int iTimeoutMs);
    // All or ESocketError.
    void Write(const QByteArray& iData);
    // All or ESocketError, also ("Send timed out") when the peer has not taken everything
    // within iTimeoutMs (< 0: no limit).
    void Write(const QByteArray& iData, int iTimeoutMs);

private:
    // Reads what the socket has into fInput, waiting at most iTimeoutMs (< 0: no limit). False
    // on time-out; ESocketError when the connection ended.
    bool Fill(int iTimeoutMs);

    // The descriptor for one read or write: counted, so that Close waits until no thread uses
    // it any more (a closed number may be handed out again at once). -1 when not connected.
    int Acquire();
    void ReleaseUse() noexcept { fUsers.fetch_sub(1); }

    std::mutex fMutex;  // fFd against Disconnect / Close
    int fFd = -1;
    std::atomic<int> fUsers{0};
    std::atomic<bool> fDisconnected{true};
    QByteArray fInput;
    bool fSkipToLineEnd = false;
};

// A listening socket on iAddress (empty: every local address) and iPort, of type SOCK_STREAM or
// SOCK_DGRAM, non-blocking. ESocketError naming address and port on failure.
TFileHandle OpenListeningSocket(const QString& iAddress, int iPort, int iType);

// The bind list of the servers: addresses separated by "," or ";" with any white space around
// them; an empty text gives none.
QStringList SplitBindAddresses(const QString& iText);

// The peer address of a connected socket, as text.
QString PeerAddress(int iFd);

// Writes as much of iData as the non-blocking socket takes now; the bytes written, or -1 when
// the connection is gone.
long SendNonBlocking(int iFd, const char* iData, std::size_t iSize);
