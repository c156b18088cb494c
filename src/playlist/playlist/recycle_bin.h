#pragma once
// The recycle bin: the items removed from the playout playlists, newest removals first, one
// playlist per instance, kept in memory for the instance's lifetime. It holds the items without
// owning them (they keep the lock they have) and trims itself to its maximum size from the end
// when a change ends, before observers hear of it.
#include "app/instance/instance.h"
#include "playlist/playlist/playlist.h"

class TRecycleBinPlaylist : public TPlaylist, public virtual IRecycleBinPlaylist {
    SENDALON_CLASS(TRecycleBinPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c);

    // The size from key "RecycleBinSize" of section "Options" (part "Sendalon"), default 100;
    // 0 or less: no limit.
    explicit TRecycleBinPlaylist(IInstanceData* iInstance, bool iOwnsObjects = false);

    int GetMaxSize() override;
    void SetMaxSize(int iValue) override;

protected:
    ~TRecycleBinPlaylist() override;
    void IncUpdateState() override;

private:
    int fMaxSize = 100;
};

// The instance's recycle bin; installed by the program with TInstanceData::SetRecycleBinMaker.
Ref<IRecycleBinPlaylist> MakeInstanceRecycleBin(TInstanceData* iInstance);
