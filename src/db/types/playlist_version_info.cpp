/*
 * Registers the version stamp with the persistence layer, tying each member to its stored name,
 * default and change bit.
 */
#include "db/types/playlist_version_info.h"

void TPlaylistVersionInfo::DeclareClass(TClassDecl& c)
{
    c.ID("PlaylistVersionInfo").Queue(mqtNone).Add<PersistencyUseClassNameAttribute>(false).Add(PersistentFields<TPlaylistVersionInfo>());
}

void TPlaylistVersionInfo::DeclareFields(TFieldDecl<TPlaylistVersionInfo>& f)
{
    // The change bits are those the setters pass to WriteField; the two places must stay in step.
    f.String(&TPlaylistVersionInfo::fVersion, "Version", "").Change(ctVersion);
    f.String(&TPlaylistVersionInfo::fEditUser, "EditUser", "").XMLAttribute().Change(ctEditUser);
    f.String(&TPlaylistVersionInfo::fEditComputer, "EditComputer", "").XMLAttribute().Change(ctEditComputer);
    f.DateTime(&TPlaylistVersionInfo::fEditTime, "EditTime", 0).XMLAttribute().Change(ctEditTime);
}

TPlaylistVersionInfo::TPlaylistVersionInfo(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
