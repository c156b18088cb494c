#pragma once
// Recursive file search by a name mask.
#include "classes/model/interface.h"

#include <QtCore/QString>

class IInstanceData;
class IStrings;

// The files in the pattern's folder whose names match the pattern's last part (a mask of "*"
// and "?", letters compared without regard to case; "*.*" matches every name), and with
// iRecursive those of every subfolder, breadth-first: a folder's files before those of its
// subfolders. Within a folder names come in ascending order, letters without regard to case.
// Hidden and read-only files are included; folders named ".appledouble" or "$recycle.bin" (any
// letter case) are not searched, and a folder reached again through a symbolic link is searched
// only once, so a link loop ends the walk instead of repeating it. Only regular files are listed
// (a pipe or device would block whoever opens it). Unreadable folders are passed over.
// Each result is the folder as the pattern gives it, with a delimiter, and the name. A new
// thread-safe string list. Any thread.
Ref<IStrings> FindFilesRecursive(const QString& iPattern, bool iRecursive);
// Whether iName matches iMask as above.
bool MatchesFileMask(const QString& iName, const QString& iMask);
// FindFilesRecursive, keeping the names the instance's factory accepts as audio files
// (IInstanceFiles::IsAudioFile), in the same order; none without that service.
Ref<IStrings> FindAudioFiles(IInstanceData* iInstance, const QString& iPattern, bool iRecursive);
