#pragma once
// The FTP client of "ftp:" addresses: one binary, passive-mode download of a whole file to a
// local file. Blocking; call it from worker threads.
#include "classes/system/exception.h"

#include <QtCore/QString>

#include <cstdint>

class IInstanceData;

// A failed FTP login or transfer, a refused or lost connection.
SENDALON_EXCEPTION(EFTPError, Exception);

class TIdFTPEx {
public:
    static constexpr int DEFAULT_CONNECT_TIMEOUT = 10000;
    static constexpr int DEFAULT_PORT = 21;

    // iInstance is not consulted. iReadTimeout: ms without a byte before the transfer fails
    // (0 or less: none).
    TIdFTPEx(IInstanceData* iInstance, int iReadTimeout);
    ~TIdFTPEx();

    TIdFTPEx(const TIdFTPEx&) = delete;
    TIdFTPEx& operator=(const TIdFTPEx&) = delete;

    QString Host;
    int Port = DEFAULT_PORT;
    QString Username;
    QString Password;
    int ConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
    int ReadTimeout = 0;

    // Fetches iSourceFile (a path on the server; absolute when it starts with "/") into
    // iDestFile, replacing it; binary, passive, no resume. On any error the local file is
    // removed and EFTPError raised.
    void Get(const QString& iSourceFile, const QString& iDestFile);
};

// Downloads one file. iPort: a number (21 when it is none; ERangeError outside 0 to 65535);
// an empty iUser logs in as "anonymous", an empty iPassword sends "guestuser@guestuser".
void FTPDownloadFile(IInstanceData* iInstance, const QString& iHost, const QString& iPort,
                     const QString& iSourceFile, const QString& iDestFile, const QString& iUser,
                     const QString& iPassword);
