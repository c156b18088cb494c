#pragma once
// The list that holds an item's free attributes (name=value lines). Every line that enters it,
// by whatever setter (scripts, remotes, editors, a loaded form), leaves out the characters the
// stored forms cannot carry, so that a save and a reload give the same item. A line whose name
// lost characters replaces the line that already has the cleaned name; a line whose name was
// made of such characters only has no name left and is refused (nothing is stored under an
// empty name).
//
// The list is changed under its item's lock, which the item usually shares with the on-air
// playlist: what is to be said about a line is noted here and said by the owner once that lock
// is released (TakeNotes), never from inside the change.
#include "classes/envelope/user_data.h"

#include <atomic>
#include <mutex>
#include <vector>

class TItemAttributeList final : public TUserDataStringList {
public:
    struct TNote {
        int Removed = 0;   // characters left out
        QString Line;      // the line without them
        bool Refused = false;  // no name left: not stored
    };

    void Put(int iIndex, const QString& iValue) override;
    void Insert(int iIndex, const QString& iValue, std::uint32_t iData = 0) override;
    // -1 for a refused line.
    int Add(const QString& iValue, std::uint32_t iData = 0) override;

    // The notes since the last call, oldest first. Any thread; cheap when there are none.
    std::vector<TNote> TakeNotes();

private:
    // iLine without the characters, or false when it is refused; *oExisting (when given and
    // characters were left out): the line that already has the cleaned name, or -1.
    bool Storable(const QString& iLine, QString& oLine, int* oExisting);

    std::mutex fNotesLock;
    std::vector<TNote> fNotes;  // guarded by fNotesLock
    std::atomic<bool> fHasNotes{false};
};
