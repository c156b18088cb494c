/*
 * Holds one user's rights as a single state behind a lock, refuses operations with a 403
 * exception, turns the rights into text and back, and merges them with those of another permission
 * object. Checks and merges first copy the state through State() and then work on the copy without
 * the lock, so they judge one consistent moment. Text enters through FromString and SetConfig and
 * leaves through GetConfig and AsString. In the station and sub-playlist lists an empty list
 * stands for no restriction, which is why the checks and merges treat it apart.
 */
#include "db/permissions/db_permissions.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"

#include <QtCore/QRegularExpression>

namespace {

// The station and sub-playlist lists compare as the string list does: without regard to case.
bool ListContains(const QStringList& iList, const QString& iValue)
{
    return iList.contains(iValue, Qt::CaseInsensitive);
}

// Cuts at commas and at runs of blanks without producing empty entries: "a, b  c" gives a, b and
// c, and "a,,b" gives a and b.
QStringList SplitList(const QString& iText)
{
    static const QRegularExpression separator(QStringLiteral(R"(\s*,?\s*)"));
    QStringList result;
    qsizetype start = 0;
    // Every non-empty match of the separator splits.
    auto it = separator.globalMatch(iText);
    while (it.hasNext()) {
        const auto m = it.next();
        // The whole pattern is optional, so it also matches the empty string between two ordinary
        // characters; taking that as a separator would cut a name into single letters.
        if (m.capturedLength() == 0)
            continue;
        // Nothing lies before a leading separator or between two that touch, so no entry is added
        // there.
        if (m.capturedStart() > start)
            result << iText.mid(start, m.capturedStart() - start);
        start = m.capturedEnd();
    }
    if (start < iText.size())
        result << iText.mid(start);
    return result;
}

// Keeps the order and spelling of iA and appends what iB adds: {"A"} and {"a", "B"} give {"A",
// "B"}. The test runs against the growing result, so repeats within iB drop out too.
QStringList ListUnion(const QStringList& iA, const QStringList& iB)
{
    QStringList result = iA;
    for (const QString& s : iB) {
        if (!ListContains(result, s))
            result << s;
    }
    return result;
}

// Order and spelling come from iA, and a name it holds twice is taken once: {"A", "a", "B"} with
// {"a"} gives {"A"}.
QStringList ListIntersect(const QStringList& iA, const QStringList& iB)
{
    QStringList result;
    for (const QString& s : iA) {
        if (ListContains(iB, s) && !ListContains(result, s))
            result << s;
    }
    return result;
}

}  // namespace

TDBPermissions::TState TDBPermissions::State()
{
    std::lock_guard lock(fLock);
    return fState;
}

// The new object is still unknown to other threads, so its state is filled in without the lock.
Ref<TDBPermissions> TDBPermissions::Make(TState iState)
{
    auto result = MakeRef<TDBPermissions>();
    result->fState = std::move(iState);
    return result;
}

// A null pointer fails the cast as well and ends in the same exception. Only the other object's
// lock is taken here, and the callers have released their own by then, so two threads merging the
// same pair in opposite directions cannot block each other.
TDBPermissions::TState TDBPermissions::StateOf(ISimpleAuthPermissions* iOther)
{
    auto* other = dynamic_cast<TDBPermissions*>(iOther);
    if (!other)
        throw EInvalidRequest(QStringLiteral("Not database permissions"));
    return other->State();
}

// Every getter takes its own snapshot, so two calls in a row may straddle a change by another
// thread; code that needs several values together copies State() once.
TDBUserLevel TDBPermissions::GetUserLevel() { return State().UserLevel; }
TDBGeneralPermissions TDBPermissions::GetGeneralPermissions() { return State().General; }
TDBLibraryPermissions TDBPermissions::GetLibraryPermissions() { return State().Library; }
QStringList TDBPermissions::GetStations() { return State().Stations; }
QStringList TDBPermissions::GetSubPlaylists() { return State().SubPlaylists; }

// A setter replaces one field under the lock. A series of setter calls lets readers see the steps
// in between, whereas SetConfig swaps the whole state at once.
void TDBPermissions::SetUserLevel(TDBUserLevel iValue)
{
    std::lock_guard lock(fLock);
    fState.UserLevel = iValue;
}

void TDBPermissions::SetGeneralPermissions(TDBGeneralPermissions iValue)
{
    std::lock_guard lock(fLock);
    fState.General = iValue;
}

void TDBPermissions::SetLibraryPermissions(TDBLibraryPermissions iValue)
{
    std::lock_guard lock(fLock);
    fState.Library = iValue;
}

void TDBPermissions::SetStations(const QStringList& iValue)
{
    std::lock_guard lock(fLock);
    fState.Stations = iValue;
}

void TDBPermissions::SetSubPlaylists(const QStringList& iValue)
{
    std::lock_guard lock(fLock);
    fState.SubPlaylists = iValue;
}

// Relies on the levels being declared in ascending order. The level is checked first, then station
// and sub-playlist, all against the same snapshot.
void TDBPermissions::RequireUserLevel(const QString& iStation, TDBUserLevel iLevel, const QString& iSubPlaylist)
{
    const TState state = State();
    if (state.UserLevel < iLevel)
        throw EDBBackendException(403, QString(),
                                  QStringLiteral("You must be %1 to perform this operation")
                                      .arg(TEnum<TDBUserLevel>::ToCaption(iLevel)));
    // A read-only request skips the lists: a user limited to station A may still read station B,
    // but not change it.
    if (iLevel > dbulReadOnly && !state.Stations.isEmpty() && !ListContains(state.Stations, iStation))
        throw EDBBackendException(403, QString(), QStringLiteral("You have no write permission for this station."));
    // An empty iSubPlaylist means the operation concerns none, so only the station counts.
    if (iLevel > dbulReadOnly && !iSubPlaylist.isEmpty() && !state.SubPlaylists.isEmpty() &&
        !ListContains(state.SubPlaylists, iSubPlaylist))
        throw EDBBackendException(403, QString(), QStringLiteral("You have no write permission for this sub-playlist."));
}

// The set alone decides; a high user level does not make up for a missing permission.
void TDBPermissions::RequireGeneralPermission(TDBGeneralPermission iPermission)
{
    if (!State().General.Contains(iPermission))
        throw EDBBackendException(403, QString(),
                                  QStringLiteral("Permission denied for this operation (%1)")
                                      .arg(TEnum<TDBGeneralPermission>::ToCaption(iPermission)));
}

void TDBPermissions::RequireLibraryPermission(TDBLibraryPermission iPermission)
{
    if (!State().Library.Contains(iPermission))
        throw EDBBackendException(403, QString(),
                                  QStringLiteral("Permission denied for this operation (%1)")
                                      .arg(TEnum<TDBLibraryPermission>::ToCaption(iPermission)));
}

QList<QPair<QString, QString>> TDBPermissions::GetConfig()
{
    const TState state = State();
    return {{QStringLiteral("Enabled"), QStringLiteral("on")},
            {QStringLiteral("UserLevel"), TEnum<TDBUserLevel>::ToKey(state.UserLevel)},
            {QStringLiteral("GeneralPermissions"), TEnumSet<TDBGeneralPermissions>::ToString(state.General)},
            {QStringLiteral("LibraryPermissions"), TEnumSet<TDBLibraryPermissions>::ToString(state.Library)},
            {QStringLiteral("Stations"), state.Stations.join(u',')},
            {QStringLiteral("SubPlaylists"), state.SubPlaylists.join(u',')}};
}

// Names are compared with case, unknown ones such as "Enabled" are passed over, and of a repeated
// name the last value wins.
void TDBPermissions::SetConfig(const QList<QPair<QString, QString>>& iValues)
{
    TState state;
    for (const auto& [name, value] : iValues) {
        if (name == u"UserLevel") {
            if (!TEnum<TDBUserLevel>::TryFromKey(value.trimmed(), state.UserLevel, false))
                state.UserLevel = dbulAdmin;
        } else if (name == u"GeneralPermissions") {
            state.General = TEnumSet<TDBGeneralPermissions>::FromString(value, TDBGeneralPermissions::All(), false);
        } else if (name == u"LibraryPermissions") {
            state.Library = TEnumSet<TDBLibraryPermissions>::FromString(value, TDBLibraryPermissions::All(), false);
        } else if (name == u"Stations") {
            state.Stations = SplitList(value);
        } else if (name == u"SubPlaylists") {
            state.SubPlaylists = SplitList(value);
        }
    }
    // Parsing is finished before the lock is taken, so readers see the old state or the new one,
    // never a half-read configuration.
    std::lock_guard lock(fLock);
    fState = std::move(state);
}

QString TDBPermissions::GetSummary()
{
    return TEnum<TDBUserLevel>::ToCaption(GetUserLevel());
}

QString TDBPermissions::AsString()
{
    Ref<IPersistentObject> document = CreatePersistentObject();
    for (const auto& [name, value] : GetConfig())
        document->SetString(name, value);
    return document->AsJSon(false, true);
}

void TDBPermissions::FromString(const QString& iValue)
{
    if (iValue.trimmed().isEmpty()) {
        std::lock_guard lock(fLock);
        fState.UserLevel = dbulAdmin;
        fState.General = TDBGeneralPermissions::All();
        fState.Library = TDBLibraryPermissions::All();
        return;
    }
    // If the parser throws, the present state stays as it was, because SetConfig comes last. Names
    // absent from the object fall back to their defaults there, the lists included.
    Ref<IPersistentObject> document = JSONToPersistentStorage(iValue)->AsObject();
    QList<QPair<QString, QString>> values;
    for (const QString& name : document->GetNamesArray())
        values.append({name, document->FindString(name, QString())});
    SetConfig(values);
}

Ref<ISimpleAuthPermissions> TDBPermissions::Clone()
{
    return Make(State());
}

// Grants what either side grants, with the higher level of the two.
Ref<ISimpleAuthPermissions> TDBPermissions::Union(ISimpleAuthPermissions* iOther)
{
    const TState mine = State();
    const TState other = StateOf(iOther);
    TState result;
    result.UserLevel = std::max(mine.UserLevel, other.UserLevel);
    result.General = mine.General | other.General;
    result.Library = mine.Library | other.Library;
    // One unrestricted side makes the result unrestricted: {"A"} joined with an empty list gives
    // an empty list, not {"A"}.
    result.Stations = mine.Stations.isEmpty() || other.Stations.isEmpty() ? QStringList() : ListUnion(mine.Stations, other.Stations);
    result.SubPlaylists = mine.SubPlaylists.isEmpty() || other.SubPlaylists.isEmpty()
                              ? QStringList()
                              : ListUnion(mine.SubPlaylists, other.SubPlaylists);
    return Make(std::move(result));
}

Ref<ISimpleAuthPermissions> TDBPermissions::Intersect(ISimpleAuthPermissions* iOther)
{
    const TState mine = State();
    const TState other = StateOf(iOther);
    TState result;
    result.UserLevel = std::min(mine.UserLevel, other.UserLevel);
    result.General = mine.General & other.General;
    result.Library = mine.Library & other.Library;
    // An empty list restricts nothing, so the other side's list is taken over unchanged; two
    // filled lists go through ListIntersect.
    auto both = [](const QStringList& a, const QStringList& b) {
        if (a.isEmpty())
            return b;
        if (b.isEmpty())
            return a;
        return ListIntersect(a, b);
    };
    result.Stations = both(mine.Stations, other.Stations);
    result.SubPlaylists = both(mine.SubPlaylists, other.SubPlaylists);
    return Make(std::move(result));
}
