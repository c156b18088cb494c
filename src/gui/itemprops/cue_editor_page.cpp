/*
 * Embeds the cue editor as a page of the item dialog and passes the dialog's calls on to it. The
 * playback takes a round trip: the editor asks this page, the page asks the dialog through
 * OnWantSourceControl, and the dialog's answer comes back through SetSourceControl. The
 * registration function at the end makes the page available.
 */
#include "gui/itemprops/cue_editor_page.h"

#include "gui/itemprops/cue_editor.h"
#include "gui/skins/gui_log.h"
#include "playout/sources/source_control.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>

using namespace Qt::Literals::StringLiterals;

TCueEditorEditPlaylistItemPageForm::TCueEditorEditPlaylistItemPageForm(QWidget* iParent, IInstanceData* iInstance)
    : TBaseEditPlaylistItemPageForm(iParent, iInstance)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fEditor = new TBaseCueEditorForm(this, iInstance, nullptr, Qt::Widget);
    // Lifts the minimum size the editor sets for itself as a window, so that the dialog can make
    // the page smaller.
    fEditor->setMinimumSize(0, 0);
    layout->addWidget(fEditor);
    // The editor's first need of a playback asks the dialog, which hands the new playback to
    // every page and so to the editor.
    fEditor->OnGetPFLSourceControl = [this]() -> ISourceControl* {
        // The dialog is asked only while the page holds no playback. If none arrives, null is
        // returned and the editor raises its own error.
        if (!SourceControl()) {
            if (!OnWantSourceControl)
                throw Exception(u"WantSourceControl not set"_s);
            OnWantSourceControl();
        }
        return SourceControl();
    };
}

TCueEditorEditPlaylistItemPageForm::~TCueEditorEditPlaylistItemPageForm() = default;

bool TCueEditorEditPlaylistItemPageForm::SupportsItem(const TEditPlaylistItemPageItemInfo& iItemInfo)
{
    return iItemInfo.Item && iItemInfo.Item->IsCueable();
}

void TCueEditorEditPlaylistItemPageForm::LoadFromItem() { fEditor->SetItem(Item()); }

void TCueEditorEditPlaylistItemPageForm::DoReleaseItem() { fEditor->SetItem(nullptr); }

void TCueEditorEditPlaylistItemPageForm::ReleaseFile() { fEditor->ReleaseFile(); }

void TCueEditorEditPlaylistItemPageForm::KeyPressReceived(QKeyEvent* iEvent)
{
    // An event that is not taken stays unaccepted here, so the sender can tell.
    if (fEditor->HandleKey(iEvent->key()))
        iEvent->accept();
}

void TCueEditorEditPlaylistItemPageForm::SetDefaultFocus() { fEditor->AllMarkers()->setFocus(); }

void TCueEditorEditPlaylistItemPageForm::SetSourceControl(ISourceControl* iValue)
{
    // The page keeps the playback as well, because the editor's callback above reads it from
    // there.
    TBaseEditPlaylistItemPageForm::SetSourceControl(iValue);
    fEditor->SetSourceControl(iValue);
}

std::vector<int> RegisterStandardEditPlaylistItemPages()
{
    std::vector<int> tokens;
    tokens.push_back(TEditPlaylistItemPages::Register(
        {u"CueEditor"_s, u"Cue Editor"_s, 100, [](QWidget* iParent, IInstanceData* iInstance) {
             return new TCueEditorEditPlaylistItemPageForm(iParent, iInstance);
         }}));
    return tokens;
}
