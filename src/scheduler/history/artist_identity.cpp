/*
 * Turns artist texts into the upper-case names they count for, and titles into keys that compare
 * equal for variants of one title. IdentityOf is the cached way through: it splits a text with
 * SplitArtistNames and widens the names with ExpandArtistGroups. AddSeparators and SetGroups
 * change what that way yields, so both empty the cache. Separators have to be added before the
 * groups are set, because SetGroups splits the group texts at the separators known by then.
 */
#include "scheduler/history/artist_identity.h"

#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "scheduler/settings/scheduler_log.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

Ref<IPersistentArray> ParseArray(const QString& iJSON)
{
    if (iJSON.trimmed().isEmpty())
        return CreatePersistentArray();
    return JSONToPersistentStorage(iJSON)->AsArray();
}

// A node that is no string gives an empty text, which AddSeparators skips and SplitArtistNames
// turns into no names.
QString TextOf(IPersistentStorage* iNode)
{
    return iNode->GetType() == ptString ? iNode->AsString()->GetValue() : QString();
}

}  // namespace

const QStringList& TArtistIdentity::BuiltInSeparators()
{
    static const QStringList kSeparators {u" & "_s, u" FEAT. "_s, u" AND "_s, u", "_s, u" X "_s, u";"_s};
    return kSeparators;
}

TArtistIdentity::TArtistIdentity() : fSeparators(BuiltInSeparators()) {}

void TArtistIdentity::AddSeparators(const QString& iJSON)
{
    Ref<IPersistentArray> list = ParseArray(iJSON);
    for (int i = 0; i < list->GetCount(); ++i) {
        const QString text = TextOf(list->GetItem(i).get());
        if (!text.trimmed().isEmpty())
            fSeparators << text.toUpper();
    }
    fIdentityCache.clear();
}

QStringList TArtistIdentity::SplitArtistNames(const QString& iText) const
{
    // For example "A feat. B & C" becomes "A FEAT. B & C"; " FEAT. " is cut at 1 and " & " at 9,
    // which leaves A, B and C.
    const QString s = iText.toUpper().trimmed();
    QStringList result;
    if (s.isEmpty())
        return result;
    QStringList parts;
    qsizetype start = 0, i = 0;
    while (i < s.size()) {
        qsizetype cut = 0;
        for (const QString& separator : fSeparators)
            if (QStringView(s).mid(i).startsWith(separator)) {
                cut = separator.size();
                break;
            }
        if (cut == 0) {
            ++i;
            continue;
        }
        if (i > start)
            parts << s.mid(start, i - start);
        i += cut;
        start = i;
    }
    if (start < s.size())
        parts << s.mid(start);
    if (parts.size() == 1) {
        // The whole text, or what is left of it around a separator at its edge.
        const QString name = parts.first().trimmed();
        if (!name.isEmpty())
            result << name;
        return result;
    }
    // Each part is shorter than the text, so the recursion ends. A part that is only blanks yields
    // nothing, and a text made only of separators has no parts at all.
    for (const QString& part : parts)
        result << SplitArtistNames(part.trimmed());
    return result;
}

QStringList TArtistIdentity::ExpandArtistGroups(const QStringList& iNames) const
{
    QStringList result;
    for (const QString& name : iNames) {
        // Two names of one group each bring the whole list, so the result can hold a name more
        // than once.
        if (auto found = fGroups.constFind(name.toUpper()); found != fGroups.constEnd())
            result << *found.value();
        else if (!name.isEmpty())
            result << name;
    }
    return result;
}

// With [["A","B"],["B","C"]], A and B share the list A, B. The second group finds B taken and
// appends B, C to that shared list, so A sees C as well, while C gets the list B, C.
void TArtistIdentity::SetGroups(const QString& iJSON, TSchedulerLog* iLog)
{
    fGroups.clear();
    fIdentityCache.clear();
    Ref<IPersistentArray> groups = ParseArray(iJSON);
    for (int g = 0; g < groups->GetCount(); ++g) {
        Ref<IPersistentStorage> node = groups->GetItem(g);
        if (node->GetType() != ptArray)
            continue;
        Ref<IPersistentArray> texts = node->AsArray();
        auto group = std::make_shared<QStringList>();
        for (int t = 0; t < texts->GetCount(); ++t)
            *group << SplitArtistNames(TextOf(texts->GetItem(t).get()));
        const QStringList names = *group;
        for (const QString& name : names) {
            auto found = fGroups.find(name);
            if (found == fGroups.end()) {
                fGroups.insert(name, group);
                continue;
            }
            // A name twice in one group is no second group.
            if (found.value() == group)
                continue;
            if (iLog)
                iLog->Log(u"Warning: Artist "_s + name + u" appears in multiple artist groups"_s);
            *found.value() << names;
        }
    }
}

// The reference points into the cache, so it is good only until the next call with a new text,
// AddSeparators or SetGroups.
const QStringList& TArtistIdentity::IdentityOf(const QString& iText)
{
    const QString key = iText.toUpper();
    auto found = fIdentityCache.constFind(key);
    if (found == fIdentityCache.constEnd())
        found = fIdentityCache.insert(key, ExpandArtistGroups(SplitArtistNames(key)));
    return found.value();
}

QString NormalizeTitle(const QString& iTitle)
{
    // Without a "[" there is nothing to remove, and most titles have none.
    if (!iTitle.contains(u'['))
        return iTitle.toUpper();
    // The match is greedy: "Song [Live] Part 2 [Edit]" becomes "SONG", but "Song [Live] Part 2"
    // becomes "SONG PART 2".
    static const QRegularExpression kBracketed(u"\\s+\\[.*\\]"_s);
    return QString(iTitle).remove(kBracketed).toUpper();
}
