// The merge dialog over the three-way merger of real playlists: what each cell shows of its side,
// resolving conflicts one by one (through the drop-down) or all at once (through "Auto..."), the
// result panel and the Save button following the open conflicts, the side columns sharing the
// width, and a screenshot compared with a reviewed reference.
#include "../app/startup_instance.h"
#include "gui_reference.h"

#include "gui/merge/merge_playlists.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist.h"
#include "playlist/tools/playlist_merger.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace guitest;

namespace {

// Each test starts by calling MakeMerger, which fills fMerger with the same three playlists and
// builds the dialog over it. The helpers then read the dialog by title instead of by fixed row
// number: Row finds the line, Cell and Text read it, and Result flattens the merged playlist into
// one string to compare.
class MergeDialogTest : public ::testing::Test {
protected:
    Ref<IPlaylistItem> Item(const QString& iTitle, const QString& iArtist = {})
    {
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(fInstance.get());
        item->SetTitle(iTitle);
        // An artist is filled in even where the test gives none, because Row looks for " - "
        // before the title and an item without an artist is shown as its bare title.
        item->SetArtist(iArtist.isEmpty() ? u"Artist of "_s + iTitle : iArtist);
        return Ref<IPlaylistItem>(item.get());
    }
    // Gives the first match, or -1 for a title that is not there. MakeMerger passes the result
    // straight on as an index, so it must ask for titles the list still holds.
    int IndexOf(IPlaylist* iList, const QString& iTitle)
    {
        for (int i = 0; i < iList->GetCount(); ++i)
            if (iList->GetItem(i)->GetTitle() == iTitle)
                return i;
        return -1;
    }
    // Base A B C D E. Ours: B removed, C changed, X added after D. Theirs: B changed, E played,
    // D removed. B is an item conflict (removed against changed).
    void MakeMerger()
    {
        Ref<IPlaylist> base = fInstance->GetFactory()->CreatePlaylist();
        for (const char* title : {"A", "B", "C", "D", "E"})
            base->Add(Item(QString::fromLatin1(title)).get());
        // Both sides are cloned before anything is edited, so the differences the merger finds are
        // exactly the edits below.
        Ref<IPlaylist> ours = QueryRef<IPlaylist>(base->Clone().get());
        Ref<IPlaylist> theirs = QueryRef<IPlaylist>(base->Clone().get());
        ours->Delete(IndexOf(ours.get(), u"B"_s));
        ours->GetItem(IndexOf(ours.get(), u"C"_s))->SetComment(u"shortened"_s);
        // With B gone, ours is A C D E, so D is at 2 and X goes in at 3, before E. That is why X
        // still stands between C and E in the result once D is dropped.
        ours->Insert(IndexOf(ours.get(), u"D"_s) + 1, Item(u"X"_s, u"New Artist"_s).get());
        theirs->GetItem(IndexOf(theirs.get(), u"B"_s))->SetComment(u"new intro"_s);
        // The played state belongs to the playlist entry's metadata and not to the item, so E
        // itself stays equal on both sides.
        theirs->GetMetadata(IndexOf(theirs.get(), u"E"_s))->SetState(pisPlayed);
        theirs->Delete(IndexOf(theirs.get(), u"D"_s));
        fMerger = std::make_unique<TPlaylistMerger>(fInstance.get(), 3);
        fMerger->SetPlaylist(msBase, base.get());
        fMerger->SetPlaylist(msOurs, ours.get());
        fMerger->SetPlaylist(msTheirs, theirs.get());
        // The diff needs all three sides set, and it comes before the dialog is built, whose rows
        // stand for the merger's items.
        fMerger->Diff();
        fForm = std::make_unique<TMergePlaylistsForm>(nullptr, fMerger.get(), fInstance.get());
    }
    // Column 0 is ours, column 1 theirs and column 2 the action cell.
    QModelIndex Cell(int iRow, int iColumn) const { return fForm->RowList()->model()->index(iRow, iColumn); }
    QString Text(int iRow, int iColumn) const { return Cell(iRow, iColumn).data(Qt::DisplayRole).toString(); }
    // The merged entries as "title" or "title(played)".
    QString Result() const
    {
        Ref<IPlaylist> result = fForm->ResultPlaylist();
        // There is no result playlist while a conflict is open. The dash keeps that apart from a
        // merge that came out empty, which would give an empty string.
        if (!result)
            return u"-"_s;
        QStringList parts;
        for (int i = 0; i < result->GetCount(); ++i)
            parts << result->GetItem(i)->GetTitle() + (result->GetMetadata(i)->GetState() == pisPlayed ? u"(played)"_s : QString());
        return parts.join(u' ');
    }
    // Both side columns are searched because an entry may have text on one side only: X is found
    // through column 0, its cell in theirs being empty. Gives -1 when neither column has the
    // title.
    int Row(const QString& iTitle) const
    {
        for (int r = 0; r < fForm->RowList()->model()->rowCount(); ++r)
            if (Text(r, 0).endsWith(u" - "_s + iTitle) || Text(r, 1).endsWith(u" - "_s + iTitle))
                return r;
        return -1;
    }

    // Declared first so that it is destroyed last: the dialog goes before the merger it was given
    // as a bare pointer, and both go before the instance.
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
    std::unique_ptr<TPlaylistMerger> fMerger;
    std::unique_ptr<TMergePlaylistsForm> fForm;
};

TEST(MergeItemText, ArtistTitleWithFixedTimeOrBacktimeMark)
{
    startuptest::TStartupInstance instance(startuptest::OfflineStartup());
    struct Case {
        const char* Artist;
        TTiming Timing;
        const char* Expected;
    } cases[] = {
        {"Mira Okafor", timNormal, "Mira Okafor - Song"},
        {"", timNormal, "Song"},
        {"Mira Okafor", timHard, "14:30:05: Mira Okafor - Song"},
        {"", timSoft, "14:30:05: Song"},
        {"Mira Okafor", timBacktimed, "<< Mira Okafor - Song"},
        {"Mira Okafor", timExcluded, "Mira Okafor - Song"},
    };
    for (const Case& c : cases) {
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(instance.get());
        item->SetTitle(u"Song"_s);
        item->SetArtist(QString::fromUtf8(c.Artist));
        item->SetTiming(c.Timing);
        // The time is a fraction of a day: 14:30:05 is 52205 seconds, about 0.6042. Every case
        // gets it, so the normal, backtimed and excluded ones prove that the timing, not the mere
        // presence of a time, brings the prefix.
        item->SetFixTime((14 * 3600 + 30 * 60 + 5) / 86400.0);
        EXPECT_EQ(MergeItemText(item.get()), QString::fromUtf8(c.Expected)) << c.Expected;
    }
    EXPECT_EQ(MergeItemText(nullptr), QString());
}

TEST_F(MergeDialogTest, CellsShowEachSideAgainstTheBase)
{
    MakeMerger();
    // Five base entries plus X. Entries removed on one side keep their row.
    ASSERT_EQ(fForm->RowList()->model()->rowCount(), 6);
    const QColor white(Qt::white), added(0xB6, 0xF8, 0xCE), removed(0xF6, 0xC8, 0xC8), changed(0xF8, 0xF3, 0xB6);
    struct Case {
        const char* Title;
        int Column;
        QColor Background;
        bool Bold;
        bool StruckOut;
        bool Icon;
    } cases[] = {
        {"A", 0, white, false, false, false},
        {"B", 0, removed, false, true, true},  // removed in ours: the base item, struck out
        {"B", 1, changed, true, false, true},
        {"C", 0, changed, true, false, true},
        {"C", 1, white, false, false, false},
        {"D", 1, removed, false, true, true},
        {"X", 0, added, true, false, true},
        {"X", 1, white, false, false, false},  // neither base nor theirs: an empty white cell
        {"E", 1, white, false, false, false},  // a state change alone leaves the entry alike
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Title) + " column " + std::to_string(c.Column));
        const int row = Row(QString::fromLatin1(c.Title));
        ASSERT_GE(row, 0);
        const QModelIndex cell = Cell(row, c.Column);
        // White has to be supplied by the model as well: a cell without a background brush would
        // read back as black here.
        EXPECT_EQ(cell.data(Qt::BackgroundRole).value<QBrush>().color(), c.Background);
        const QFont font = cell.data(Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.bold(), c.Bold);
        EXPECT_EQ(font.strikeOut(), c.StruckOut);
        EXPECT_EQ(!cell.data(Qt::DecorationRole).value<QIcon>().isNull(), c.Icon);
    }
    EXPECT_EQ(Text(Row(u"B"_s), 0), u"Artist of B - B"_s);
    EXPECT_EQ(Text(Row(u"X"_s), 1), QString());
    // The struck-out base item is also greyed, as it is no longer part of ours.
    EXPECT_EQ(Cell(Row(u"B"_s), 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0x80, 0x80, 0x80));

    // Only the action cell of the conflicting rows says something and can be edited.
    const QStringList captions = {u"Select..."_s, u"Keep local change"_s, u"Keep remote change"_s, u"Keep both items"_s};
    for (int r = 0; r < 6; ++r) {
        // Row numbers of the list are used directly as indices into the merger's items, so the two
        // must stay in the same order.
        const bool conflict = fMerger->Items()[std::size_t(r)].Conflict[icItem];
        EXPECT_EQ(Text(r, 2), conflict ? captions[0] : QString()) << r;
        EXPECT_EQ(bool(Cell(r, 2).flags() & Qt::ItemIsEditable), conflict) << r;
        EXPECT_FALSE(Cell(r, 0).flags() & Qt::ItemIsEditable);
    }
}

TEST_F(MergeDialogTest, ResolvingRowsBuildsTheResultAndEnablesSave)
{
    MakeMerger();
    const int b = Row(u"B"_s);
    // Both row numbers are used again after B is resolved, so resolving must not move or drop
    // rows.
    const int d = Row(u"D"_s);
    ASSERT_TRUE(fMerger->Items()[std::size_t(b)].Conflict[icItem]);
    EXPECT_FALSE(fForm->SaveButton()->isEnabled());
    EXPECT_FALSE(fForm->ResultShown());
    EXPECT_EQ(Result(), u"-"_s);
    EXPECT_FALSE(fForm->SetRowResolution(Row(u"A"_s), crOurs)) << "a row without a conflict has no action";

    // Through the drop-down of the action cell, as the user picks an entry.
    QTreeView* list = fForm->RowList();
    // Opens the editor only because the action cell of a conflicting row is editable. The combo
    // box is created as a descendant of the list, where findChild picks it up.
    list->edit(Cell(b, 2));
    auto* box = list->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 4);
    // The entries stand in the order of the resolution values, so the value serves as the index.
    // Setting the index from code does not emit activated, which Qt keeps for the user's choice,
    // hence the emit that follows.
    box->setCurrentIndex(int(crTheirs));
    emit box->activated(int(crTheirs));
    EXPECT_EQ(fMerger->Items()[std::size_t(b)].Resolution[icItem], crTheirs);
    EXPECT_EQ(Text(b, 2), u"Keep remote change"_s);

    // D was removed in theirs and left alone in ours: no conflict, it goes; E comes played.
    EXPECT_FALSE(fMerger->Items()[std::size_t(d)].Conflict[icItem]);
    EXPECT_TRUE(fForm->SaveButton()->isEnabled());
    EXPECT_TRUE(fForm->ResultShown());
    // A is untouched, B comes from theirs, C from ours, D is dropped, X is added by ours and E
    // takes its played state from theirs: five entries.
    EXPECT_EQ(Result(), u"A B C X E(played)"_s);
    EXPECT_EQ(fForm->ResultView()->model()->rowCount(), 5);
    // Row 4 is E, the last entry, and column 1 shows its state.
    EXPECT_EQ(fForm->ResultView()->model()->index(4, 1).data().toString(), u"Played"_s);

    // Back to "Select...": the result goes again.
    ASSERT_TRUE(fForm->SetRowResolution(b, crUnknown));
    EXPECT_FALSE(fForm->SaveButton()->isEnabled());
    EXPECT_FALSE(fForm->ResultShown());
}

TEST_F(MergeDialogTest, AutoMenuResolvesEveryConflictOneWay)
{
    MakeMerger();
    const QList<QAction*> actions = fForm->AutoMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    struct Case {
        int Action;
        const char* Caption;
        const char* Expected;
    } cases[] = {
        {0, "Automatically resolve, using local", "A C X E(played)"},
        {1, "Automatically resolve, using remote", "A B C X E(played)"},
        {2, "Automatically resolve, using both", "A B C X E(played)"},
    };
    // The cases share one merger with no reset between them, so each action must also override
    // conflicts already resolved: local drops B and remote then brings it back. Both gives the
    // same list as remote, because ours has no B of its own to add.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        EXPECT_EQ(actions[c.Action]->text(), QString::fromLatin1(c.Caption));
        actions[c.Action]->trigger();
        EXPECT_TRUE(fForm->SaveButton()->isEnabled());
        EXPECT_EQ(Result(), QString::fromLatin1(c.Expected));
    }
}

TEST_F(MergeDialogTest, SideColumnsShareTheWidthAndTheDialogLooksAsReviewed)
{
    MakeMerger();
    fForm->resize(760, 520);
    fForm->show();
    // The resize reaches the columns through events, so these must run before widths are read or
    // the dialog is grabbed.
    QCoreApplication::processEvents();
    QTreeView* list = fForm->RowList();
    const int sides = list->viewport()->width() - list->columnWidth(2);
    // An odd width cannot be halved evenly, so the sides may differ by one pixel, but their sum
    // must still fill all the space beside the action column.
    EXPECT_LE(std::abs(list->columnWidth(0) - list->columnWidth(1)), 1);
    EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1), sides);
    fForm->resize(900, 520);
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(list->columnWidth(0) - list->columnWidth(1)), 1);
    EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width() - list->columnWidth(2));

    // Back to the first size, so that the picture does not depend on the wider layout just tried.
    fForm->resize(760, 520);
    QCoreApplication::processEvents();
    ExpectMatchesReference(fForm->grab().toImage(), u"merge_open"_s);
    ASSERT_TRUE(fForm->SetRowResolution(Row(u"B"_s), crBoth));
    QCoreApplication::processEvents();
    ExpectMatchesReference(fForm->grab().toImage(), u"merge_resolved"_s);
}

}  // namespace
