/*
 * Takes its size limit from the configuration at construction and enforces it each time an update
 * ends, by deleting surplus items from the end of the list.
 */
#include "playlist/playlist/recycle_bin.h"

void TRecycleBinPlaylist::DeclareClass(TClassDecl& c) { c.ID("RecycleBinPlaylist"); }

TRecycleBinPlaylist::TRecycleBinPlaylist(IInstanceData* iInstance, bool iOwnsObjects)
    : TPlaylist(iInstance, iOwnsObjects)
{
    fMaxSize = iInstance->GetConfig()->ReadInteger(QStringLiteral("Sendalon"), QStringLiteral("Options"),
                                                   QStringLiteral("RecycleBinSize"), 100);
}

TRecycleBinPlaylist::~TRecycleBinPlaylist() = default;

int TRecycleBinPlaylist::GetMaxSize() { return ReadField(fMaxSize); }

void TRecycleBinPlaylist::SetMaxSize(int iValue) { WriteFieldDefault(fMaxSize, iValue); }

void TRecycleBinPlaylist::IncUpdateState()
{
    if (IsDeleting())
        return;
    TPlaylist::IncUpdateState();
    if (fMaxSize <= 0)
        return;
    // With a limit of 100 and 103 items this takes three rounds. A refused Delete must end the
    // loop, since the count would never fall.
    while (ItemCount() > fMaxSize)
        if (!Delete(ItemCount() - 1))
            break;
}

Ref<IRecycleBinPlaylist> MakeInstanceRecycleBin(TInstanceData* iInstance)
{
    return Ref<IRecycleBinPlaylist>(Create<TRecycleBinPlaylist>(iInstance).get());
}
