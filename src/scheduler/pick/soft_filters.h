#pragma once
// Soft attribute filters as one pick uses them: the value a filter aims at for this pick, the
// test of an item's attribute against it, and the run-long record of how often in a row each
// attribute aimed at the same value (a value with a MaxCount rests once it was aimed at that
// often in a row).
#include "dbclient/templates/db_music_template.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <map>

// One active filter of one pick and the value chosen for it.
struct TSoftAttributeFilterInfo {
    TSoftAttributeFilter Filter;
    TSoftAttributeFilterValue Value;

    // The modifier's flag characters count wherever they stand: "~" a regular expression found
    // anywhere in the text (then "i" and "^" do nothing), "i" both texts lower case, "^" a
    // prefix (an empty one matches), "!" the result inverted. An invalid expression matches
    // nothing.
    bool Matches(const QString& iValue) const;
    // Reads the flags, lower-cases the text and compiles the expression once, for the many
    // Matches of one pick; Value must not change afterwards. Matches gives the same either way.
    void Prepare();
    // After Prepare: whether the test is the plain comparison of the whole text with
    // ExpectedText() (no "~", "i" or "^"), then inverted when Inverted().
    bool IsExactText() const { return fPrepared && !fExpressionMode && !fIgnoreCase && !fPrefix; }
    const QString& ExpectedText() const { return fExpected; }
    bool Inverted() const { return fInvert; }

private:
    bool fPrepared = false;
    bool fExpressionMode = false, fIgnoreCase = false, fPrefix = false, fInvert = false;
    QString fExpected;
    QRegularExpression fExpression;
};

// The last value one attribute aimed at (its modifier, then its text) and how many picks in a row.
class TSoftAttributeFilterHistoryInfo {
public:
    bool MustSkip(const TSoftAttributeFilterValue& iValue) const;
    void Update(const TSoftAttributeFilterValue& iValue);

    QString LastValue() const { return fLastValue; }
    int LastValueCount() const { return fLastValueCount; }

private:
    QString fLastValue;
    int fLastValueCount = 0;
};

// By attribute name, for a whole run across its hours.
using TSoftAttributeFilterHistory = std::map<QString, TSoftAttributeFilterHistoryInfo>;
