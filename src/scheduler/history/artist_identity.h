#pragma once
// Which artist names stand for one artist, and which titles are one title, for the separation
// rules of the scheduler. An artist text is split at separators (" FEAT. " and the others, upper
// case, with their blanks), so "A feat. B" counts for both A and B; artist groups tie names
// together, so a name stands for its whole group; a title's key drops bracketed parts after a
// blank ("Song [Radio Edit]" and "Song" are one title). Names and keys are upper case.
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class TSchedulerLog;

class TArtistIdentity {
public:
    // The built-in separators, in the order they are tried.
    static const QStringList& BuiltInSeparators();

    TArtistIdentity();

    // Appends the separators of a JSON array of texts: each that is not blank, upper-cased with
    // its blanks kept. Malformed JSON raises; an empty text adds none.
    void AddSeparators(const QString& iJSON);
    // The groups of a JSON array of arrays of artist texts. A name already in an earlier group
    // sees the later group's names too (logged as a warning); the later group's other names see
    // only their own group. Malformed JSON raises; an empty text gives no groups.
    void SetGroups(const QString& iJSON, TSchedulerLog* iLog);

    // The upper-case names of an artist text, split at every separator (where several match at
    // one place, the first in the list is cut), empty parts dropped, each part split again;
    // duplicates are kept.
    QStringList SplitArtistNames(const QString& iText) const;
    // Each name replaced by its whole group; a name of no group stays itself (when not empty).
    QStringList ExpandArtistGroups(const QStringList& iNames) const;
    // ExpandArtistGroups(SplitArtistNames(iText)) of an artist text, worked out once per run.
    const QStringList& IdentityOf(const QString& iText);

    const QStringList& Separators() const { return fSeparators; }

private:
    QStringList fSeparators;
    // Names of one group share one list.
    QHash<QString, std::shared_ptr<QStringList>> fGroups;
    QHash<QString, QStringList> fIdentityCache;
};

// The key of a title: every blank run followed by a bracketed part (to the last "]") removed,
// the rest upper case. "Title[Live]" keeps its bracket, having no blank before it.
QString NormalizeTitle(const QString& iTitle);
