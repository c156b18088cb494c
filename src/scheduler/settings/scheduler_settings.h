#pragma once
// The selection settings that govern how the scheduler picks from a folder, and the values a
// scheduler run reads from the database and station configuration when it starts.
//
// One record serves as the database-wide default ("SelectionMode" and the other keys in the
// database configuration), as a folder's own override (the same keys in the folder's
// configuration, used when its "SchedulerSettingsOverride" is "on") and in the editors. The
// record takes any integer; the editors keep the values within their ranges.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <cstdint>
#include <random>

class IStrings;

struct TDBSchedulerSettings {
    DBTypes::TDBSelectionMode SelectionMode = DBTypes::smSmart;
    int TrackSeparation = 3;          // hours
    int TrackSeparationPenalty = 2;   // per hour
    int ArtistSeparation = 2;         // hours
    int ArtistSeparationPenalty = 1;  // per hour
    int TitleSeparation = 3;          // hours
    int TitleSeparationPenalty = 1;   // per hour
    int MaxPenalty = 0;               // 0: no limit
    int Variance = 50;                // percent
    DBTypes::TDBAdvancedRotationSortOrder AdvancedRotationSortOrder = DBTypes::soID;
    QString AdvancedRotationSortOrderAttribute;

    // Each field by its key. A key the list does not have, an integer text that does not read
    // as one, and an enumeration key that is not one of the stored keys exactly (letter case
    // counts) give the field's default. Null reads nothing.
    void Load(IStrings* iConfig);
    // All eleven keys: integers in decimal, enumerations by their stored keys.
    void Save(IStrings* iConfig) const;

    bool operator==(const TDBSchedulerSettings&) const = default;
};

// An integer of a configuration text: blanks around it and a sign are accepted; anything else
// gives iDefault.
int ConfigInteger(const QString& iText, int iDefault);

// What a scheduler run reads once at its start from the database configuration (iDatabase) and
// the station's (iStation; either may be null).
struct TSchedulerRunConfig {
    TDBSchedulerSettings DefaultSettings;
    DBTypes::TDBSchedulerOptions Options;
    // Attribute names; empty: none.
    QString AlternativeArtistAttribute;
    QString AlternativeTitleAttribute;
    // The attributes naming an item's own opener and closer: the station's value, else the
    // database's, else these defaults.
    QString OpenerAttribute = QStringLiteral("$OPENER");
    QString CloserAttribute = QStringLiteral("$CLOSER");
    // JSON texts as stored ("ArtistGroups": an array of arrays of artist texts;
    // "ArtistSeparators": an array of texts); empty when not configured.
    QString ArtistGroups;
    QString ArtistSeparators;

    static TSchedulerRunConfig Load(IStrings* iDatabase, IStrings* iStation);
};

// The random source of one scheduler run. The caller owns it and seeds it (from the clock for
// each hour in a station's run, with a fixed seed in tests), so every random choice of the
// scheduler (shuffles, picks, variances) is repeatable from its seed. Uniform integers are
// drawn without the standard distributions, whose results differ between libraries.
class TSchedulerRandom {
public:
    explicit TSchedulerRandom(std::uint64_t iSeed = 0) : fEngine(iSeed) {}
    void Seed(std::uint64_t iSeed) { fEngine.seed(iSeed); }
    // Uniform in 0 .. iCount - 1; 0 for a count below 2.
    int Next(int iCount);

private:
    std::mt19937_64 fEngine;
};
