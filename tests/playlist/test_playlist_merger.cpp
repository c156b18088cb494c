// Three-way merge of playlists of real items on the program's start-up instance: two edited
// copies of a base, compared and merged, against results written down by hand.
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist.h"
#include "playlist/tools/playlist_merger.h"

#include "../app/startup_instance.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Checks a three-way playlist merge by building a base list from a string of titles, cloning it
// twice and editing each clone on its own. The base and both clones go into the merger through
// SetPlaylist, Diff compares them into rows, and TryMerge builds the result from those rows. The
// order matters: the sides must be set before Diff, and resolutions are applied between Diff and
// TryMerge. Results are turned into short text lines, so an expected playlist can be written as a
// plain string such as "A B' C(played)".
class PlaylistMergerTest : public ::testing::Test {
protected:
    Ref<IPlaylistItem> Item(const QString& iTitle)
    {
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(fInstance.get());
        item->SetTitle(iTitle);
        // Builds a second reference from the raw pointer, so the item stays alive when the local
        // one goes out of scope.
        return Ref<IPlaylistItem>(item.get());
    }
    // "A B C": one item per title.
    Ref<IPlaylist> List(const QString& iTitles)
    {
        Ref<IPlaylist> list = fInstance->GetFactory()->CreatePlaylist();
        // Skipping empty parts means an empty string gives an empty list and doubled spaces add no
        // untitled items.
        for (const QString& title : iTitles.split(u' ', Qt::SkipEmptyParts))
            list->Add(Item(title).get());
        return list;
    }
    // The tests need clones whose items and metadata are separate from the base: a comment set in
    // one copy must not show up in the other, or there would be no difference to merge.
    Ref<IPlaylist> Copy(IPlaylist* iList) { return QueryRef<IPlaylist>(iList->Clone().get()); }

    // "A B' C(played)": titles, a "'" per comment character, the state when not normal.
    static QString Describe(IPlaylist* iList)
    {
        QStringList parts;
        for (int i = 0; i < iList->GetCount(); ++i) {
            // The comment follows the title without a gap, so title B with comment "''" reads B''.
            // The state comes last, as in A''(played).
            QString text = iList->GetItem(i)->GetTitle() + iList->GetItem(i)->GetComment();
            const TPlaylistItemState state = iList->GetMetadata(i)->GetState();
            if (state == pisPlayed)
                text += u"(played)"_s;
            else if (state == pisSkipped)
                text += u"(skipped)"_s;
            parts << text;
        }
        return parts.join(u' ');
    }

    // Gives the first match, or -1 when no item has the title. The edits pass the result straight
    // on as an index, so they must name a title that is still in the list when they run.
    static int IndexOf(IPlaylist* iList, const QString& iTitle)
    {
        for (int i = 0; i < iList->GetCount(); ++i)
            if (iList->GetItem(i)->GetTitle() == iTitle)
                return i;
        return -1;
    }

    // The fixture is built anew for each test, so each one gets its own instance. Items, playlists
    // and mergers are all created from it.
    startuptest::TStartupInstance fInstance{startuptest::OfflineStartup()};
};

using TEdit = std::function<void(IPlaylist*)>;

TEST_F(PlaylistMergerTest, MergesTwoEditsAsWrittenDownByHand)
{
    const auto remove = [](const char* iTitle) {
        // The title is looked up when the edit runs, not when the table is built, so earlier edits
        // to the same list may shift positions.
        return [t = QString::fromUtf8(iTitle)](IPlaylist* l) { l->Delete(IndexOf(l, t)); };
    };
    const auto comment = [](const char* iTitle, const char* iComment) {
        return [t = QString::fromUtf8(iTitle), c = QString::fromUtf8(iComment)](IPlaylist* l) {
            l->GetItem(IndexOf(l, t))->SetComment(c);
        };
    };
    const auto state = [](const char* iTitle, TPlaylistItemState iState) {
        return
            [t = QString::fromUtf8(iTitle), iState](IPlaylist* l) { l->GetMetadata(IndexOf(l, t))->SetState(iState); };
    };
    struct Case {
        const char* Name;
        // Edits run in order on the same copy, each seeing the result of the one before. An empty
        // list leaves that side equal to the base.
        std::vector<TEdit> Ours;
        std::vector<TEdit> Theirs;
        const char* Expected;
        // Counts the rows of the diff, not the merged items. A removed entry keeps its row, so
        // removing B from four items still gives 4 rows while the result has three. A move takes
        // two rows, the old place and the new one, hence 5.
        int Rows;
    };
    // Insertions need the fixture's items: built below from a title and a position.
    const auto insert = [this](const char* iTitle, int iIndex) {
        // Each call creates a new item, so inserting N on both sides gives two objects with the
        // same title, and the merger has to match them by content.
        return [this, t = QString::fromUtf8(iTitle), iIndex](IPlaylist* l) { l->Insert(iIndex, Item(t).get()); };
    };
    // Indexes refer to the list of the side being edited. Y at 3 makes A B C Y D in theirs and X
    // at 1 makes A X B C D in ours. Together they give A X B C Y D.
    const Case cases[] = {
        {"identical", {}, {}, "A B C D", 4},
        {"removed in ours", {remove("B")}, {}, "A C D", 4},
        {"removed in theirs", {}, {remove("C")}, "A B D", 4},
        {"removed in both", {remove("C")}, {remove("C")}, "A B D", 4},
        {"inserted on both sides in different places", {insert("X", 1)}, {insert("Y", 3)}, "A X B C Y D", 6},
        {"inserted after the last entry", {insert("X", 4)}, {}, "A B C D X", 5},
        {"changed in ours, removed elsewhere in theirs", {comment("B", "'")}, {remove("D")}, "A B' C", 4},
        {"the same change on both sides", {comment("B", "'")}, {comment("B", "'")}, "A B' C D", 4},
        {"played in theirs", {}, {state("B", pisPlayed)}, "A B(played) C D", 4},
        {"played in ours, changed in theirs", {state("A", pisPlayed)}, {comment("A", "''")}, "A''(played) B C D", 4},
        {"moved to the end in ours", {[](IPlaylist* l) { l->Move(0, 3); }}, {}, "B C D A", 5},
        // A new item of the same file on both sides: the same entry by its summary.
        {"added alike on both sides", {insert("N", 2)}, {insert("N", 2)}, "A B N C D", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylist> base = List(u"A B C D"_s);
        Ref<IPlaylist> ours = Copy(base.get());
        Ref<IPlaylist> theirs = Copy(base.get());
        for (const TEdit& edit : c.Ours)
            edit(ours.get());
        for (const TEdit& edit : c.Theirs)
            edit(theirs.get());
        // Taken after the edits and before the merger sees the list, to be compared once the merge
        // is done.
        const QString oursBefore = Describe(ours.get());

        TPlaylistMerger merger(fInstance.get(), 3);
        merger.SetPlaylist(msBase, base.get());
        merger.SetPlaylist(msOurs, ours.get());
        merger.SetPlaylist(msTheirs, theirs.get());
        merger.Diff();
        EXPECT_EQ(int(merger.Items().size()), c.Rows);
        // No row may be in conflict in either component, because TryMerge is then called without
        // any resolution.
        for (const TDiffItem& row : merger.Items())
            EXPECT_FALSE(row.Conflict[icItem] || row.Conflict[icState]) << row.ID.Item->GetTitle().toStdString();
        Ref<IPlaylist> merged;
        // Asserted rather than expected, since the merged list is dereferenced below.
        ASSERT_TRUE(merger.TryMerge(merged));
        ASSERT_TRUE(merged);
        EXPECT_EQ(Describe(merged.get()), QString::fromUtf8(c.Expected));
        EXPECT_EQ(Describe(ours.get()), oursBefore);  // the merger works on copies
    }
}

TEST_F(PlaylistMergerTest, DifferentChangesOnBothSidesAreConflictsUntilResolved)
{
    struct Case {
        const char* Name;
        TEdit Ours;
        TEdit Theirs;
        // The component in which the two sides clash. The other one is resolved first, to show
        // that this alone leaves the merge blocked.
        TItemComponent Component;
        // The result for crOurs, crTheirs, crBoth; null: TryMerge fails with that resolution.
        const char* Expected[3];
    } cases[] = {
        {"removed in ours, changed in theirs",
         [](IPlaylist* l) { l->Delete(1); },
         [](IPlaylist* l) { l->GetItem(1)->SetComment(u"''"_s); },
         icItem,
         {"A C", "A B'' C", "A B'' C"}},
        {"changed differently",
         [](IPlaylist* l) { l->GetItem(1)->SetComment(u"'"_s); },
         [](IPlaylist* l) { l->GetItem(1)->SetComment(u"''"_s); },
         icItem,
         {"A B' C", "A B'' C", "A B' B'' C"}},
        {"played in ours, skipped in theirs",
         [](IPlaylist* l) { l->GetMetadata(1)->SetState(pisPlayed); },
         [](IPlaylist* l) { l->GetMetadata(1)->SetState(pisSkipped); },
         icState,
         {"A B(played) C", "A B(skipped) C", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylist> base = List(u"A B C"_s);
        Ref<IPlaylist> ours = Copy(base.get());
        Ref<IPlaylist> theirs = Copy(base.get());
        c.Ours(ours.get());
        c.Theirs(theirs.get());
        TPlaylistMerger merger(fInstance.get(), 3);
        merger.SetPlaylist(msBase, base.get());
        merger.SetPlaylist(msOurs, ours.get());
        merger.SetPlaylist(msTheirs, theirs.get());
        merger.Diff();
        int conflicts = 0;
        for (const TDiffItem& row : merger.Items())
            conflicts += row.Conflict[c.Component] ? 1 : 0;
        // Only B is edited, at index 1 in both copies, so exactly one row may clash.
        EXPECT_EQ(conflicts, 1);

        Ref<IPlaylist> merged;
        EXPECT_FALSE(merger.TryMerge(merged));
        EXPECT_FALSE(merged);
        // Resolving the other component does not help.
        merger.AutoResolve(c.Component == icItem ? icState : icItem, crOurs);
        EXPECT_FALSE(merger.TryMerge(merged));

        const TConflictResolution resolutions[] = {crOurs, crTheirs, crBoth};
        for (int r = 0; r < 3; ++r) {
            // Each call replaces the previous resolution of this component, so one Diff serves all
            // three. For an item, crBoth keeps both variants, as in A B' B'' C, or the changed one
            // when the other side removed it. For a state it leaves the conflict open.
            merger.AutoResolve(c.Component, resolutions[r]);
            const bool done = merger.TryMerge(merged);
            if (!c.Expected[r]) {
                EXPECT_FALSE(done) << r;
                continue;
            }
            ASSERT_TRUE(done) << r;
            EXPECT_EQ(Describe(merged.get()), QString::fromUtf8(c.Expected[r])) << r;
        }
        // Diff again drops the resolutions.
        merger.Diff();
        EXPECT_FALSE(merger.TryMerge(merged));
    }
}

TEST_F(PlaylistMergerTest, RowsRecordWhatEachSideDid)
{
    Ref<IPlaylist> base = List(u"A B C"_s);
    Ref<IPlaylist> ours = Copy(base.get());
    Ref<IPlaylist> theirs = Copy(base.get());
    ours->Delete(0);
    // Index 2 is still C here, because the deletion was made in the other copy.
    theirs->GetMetadata(2)->SetState(pisPlayed);
    TPlaylistMerger merger(fInstance.get(), 3);
    merger.SetPlaylist(msBase, base.get());
    merger.SetPlaylist(msOurs, ours.get());
    merger.SetPlaylist(msTheirs, theirs.get());
    merger.Diff();
    // Asserted because rows 0 and 2 are read below. The row for A exists although ours no longer
    // has the item.
    ASSERT_EQ(merger.Items().size(), 3u);
    const TDiffItem& removed = merger.Items()[0];
    // The side that departed from the base is preferred, even when its change is a removal and its
    // item is therefore empty.
    EXPECT_EQ(removed.PreferSide[icItem], msOurs);
    EXPECT_FALSE(removed.SideInfo[msOurs].Item);
    // SideInfo[x].DiffState[y] describes x as seen against y, so the same removal reads
    // dsOnlyOther from ours and dsOnlyThis from the base.
    EXPECT_EQ(removed.SideInfo[msOurs].DiffState[msBase], dsOnlyOther);
    EXPECT_EQ(removed.SideInfo[msBase].DiffState[msOurs], dsOnlyThis);
    EXPECT_EQ(removed.SideInfo[msTheirs].DiffState[msBase], dsSame);
    const TDiffItem& played = merger.Items()[2];
    // Item and state are preferred separately: the item is unchanged and stays with the base,
    // while the played state comes from theirs.
    EXPECT_EQ(played.PreferSide[icItem], msBase);
    EXPECT_EQ(played.PreferSide[icState], msTheirs);
    EXPECT_TRUE(played.SideInfo[msTheirs].Changed[msBase][icState]);
    EXPECT_FALSE(played.SideInfo[msTheirs].Changed[msBase][icItem]);
}

TEST_F(PlaylistMergerTest, EntriesWithoutUniqueIDsAreTheSameOnlyByTheirSummary)
{
    const TItemID a {Item(u"A"_s), {}};
    // A separate object with the same title, so a match cannot come from comparing pointers.
    const TItemID otherA {Item(u"A"_s), {}};
    const TItemID b {Item(u"B"_s), {}};
    EXPECT_TRUE(a.SameEntry(otherA));
    EXPECT_FALSE(a.SameEntry(b));
}

TEST_F(PlaylistMergerTest, RefusesAMissingSideAndAWrongSideCount)
{
    // The side count is checked in the constructor, before any playlist is set.
    EXPECT_ANY_THROW(TPlaylistMerger(fInstance.get(), 4));
    TPlaylistMerger merger(fInstance.get(), 3);
    merger.SetPlaylist(msBase, List(u"A"_s).get());
    merger.SetPlaylist(msOurs, List(u"A"_s).get());
    // Base and ours are set, so the missing msTheirs is what makes Diff throw.
    EXPECT_ANY_THROW(merger.Diff());
}

}  // namespace
