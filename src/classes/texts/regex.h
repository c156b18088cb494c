#pragma once
// Perl-compatible regular expressions over QString's UTF-16 text.
//
// "\d", "\w" and "\s" mean their ASCII characters; the dot matches any character but a line
// break unless roSingleLine is given. A pattern that does not compile, and a match the
// engine gives up on (runaway backtracking), raise ERegularExpressionError.
//
// Compiled patterns are kept per thread, so repeated patterns cost one compilation per
// thread. Any thread.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

class IStrings;

SENDALON_EXCEPTION(ERegularExpressionError, Exception);

// The values of one match: the whole match (value 0) and the groups up to the highest-numbered
// group that took part in it. A group before that which did not take part is empty; groups
// after it are not present, so the count tells whether an optional group at the end matched.
struct TRegExValues {
    QStringList Strings;

    int GetCount() const { return int(Strings.size()); }
    // The empty text for an index that is not below the count.
    QString GetString(int iIndex) const
    {
        return iIndex >= 0 && iIndex < Strings.size() ? Strings[iIndex] : QString();
    }
};

enum TRegExOption : unsigned {
    roSingleLine = 1u << 0,  // the dot also matches line breaks
    roNotEmpty = 1u << 1,    // an empty match does not count
};
using TRegExOptions = unsigned;

// The first match anywhere in the text; false and no values without one. The text comes
// first here, the pattern first in the other functions.
bool RegExMatch(const QString& iText, const QString& iPattern, TRegExValues& oValues);
bool RegExMatchWithOptions(const QString& iText, const QString& iPattern, TRegExValues& oValues,
                           TRegExOptions iOptions);
// A new string list holding the values of the first match in order; empty and false without a
// match.
bool RegExMatchGroups(const QString& iPattern, const QString& iText, Ref<IStrings>& oGroups);
bool RegExMatches(const QString& iPattern, const QString& iText);
// A new string list of the pieces of the text between the non-empty matches of the pattern, in
// order, empty pieces included ("a,,b" split at "," is "a", "", "b"); the empty text gives an
// empty list.
Ref<IStrings> RegExSplit(const QString& iPattern, const QString& iText);
