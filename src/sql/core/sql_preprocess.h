#pragma once
// Rewriting one statement text for the system of a connection:
//  - "{IF system}text{FI}" keeps the text on that system and drops it elsewhere;
//  - "{IIF (system, text, system, text, ..., default)}" picks the first pair naming the system,
//    else the default (an odd last argument), else nothing;
//  - ":name" (letters, digits, underscores) is a parameter: it becomes the system's placeholder,
//    and each distinct name one parameter, in order of first appearance; "::" passes unchanged;
//  - on SQLite a column alias "name::DATETIME" in double quotes reads as date-times under the
//    bare name.
// Text in single quotes, identifiers in double quotes and, on PostgreSQL, dollar-quoted bodies
// pass unchanged and are never interpreted. System names compare without regard to case.
#include "sql/core/sql_types.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct TSQLPreprocessed {
    // What the server gets: placeholders "?N" (SQLite), "$N" (PostgreSQL) or "?" (MySQL, SQL
    // Server), N counting parameters from 1.
    QString Text;
    // The distinct parameter names (as first written), in order of first appearance.
    QStringList ParamNames;
    // The parameter (0-based) behind each placeholder, in text order; positional systems bind
    // one value per placeholder.
    QList<int> Occurrences;
    // SQLite: the columns that a "::DATETIME" alias turned into date-times (bare names).
    QStringList DateTimeColumns;
};

// ESQLError for an escape that is not closed.
TSQLPreprocessed PreprocessSQL(const QString& iSQL, TSQLSystem iSystem);
