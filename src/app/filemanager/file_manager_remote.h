#pragma once
// The file data of web and FTP addresses for the file manager: a download that plays while it
// arrives for "http:" and "https:", a completed download to a temporary file for "ftp:".
#include "classes/model/interface.h"

#include <QtCore/QString>

class IFileData;
class IInstanceData;

// Blocking (an FTP address is fetched completely); call it without holding any lock that other
// file opens need. EFileManagerError "Invalid protocol: %s" for any other protocol; the
// transfer's own error when it fails.
Ref<IFileData> CreateRemoteFileData(IInstanceData* iInstance, const QString& iURL);
