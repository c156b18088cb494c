#pragma once
// The "Cue Editor" page of the item properties dialog: the cue editor over the dialog's clone,
// playing it through the dialog's PFL playback (asked for on the editor's first need). The page
// the dialog opens on as the Extra PFL. GUI thread.
#include "gui/itemprops/edit_item_page.h"

#include <vector>

class TBaseCueEditorForm;

class TCueEditorEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
public:
    TCueEditorEditPlaylistItemPageForm(QWidget* iParent, IInstanceData* iInstance);
    ~TCueEditorEditPlaylistItemPageForm() override;

    TBaseCueEditorForm* Editor() const { return fEditor; }

    // Items that can be cued.
    bool SupportsItem(const TEditPlaylistItemPageItemInfo& iItemInfo) override;
    void ReleaseFile() override;
    void KeyPressReceived(QKeyEvent* iEvent) override;
    void SetDefaultFocus() override;
    bool IsDefaultPlaybackPage() const override { return true; }
    void SetSourceControl(ISourceControl* iValue) override;

protected:
    void LoadFromItem() override;
    void DoReleaseItem() override;

private:
    TBaseCueEditorForm* fEditor;
};

// Registers the pages of the item dialog that the studio itself provides (once, at start); the
// tokens remove them again.
std::vector<int> RegisterStandardEditPlaylistItemPages();
