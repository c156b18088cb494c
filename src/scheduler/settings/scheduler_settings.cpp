/*
 * Turns configuration texts into the settings of a scheduler run and back, and draws the run's
 * random integers. The integer fields go through one key table that Load and Save share, so both
 * use the same keys. A run's configuration combines the default settings and options from the
 * database with opener and closer attribute names that a station may replace. Missing or
 * unreadable settings end up as defaults instead of errors.
 */
#include "scheduler/settings/scheduler_settings.h"

#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_tools.h"

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

struct TIntegerField {
    const char* Key;
    int TDBSchedulerSettings::*Field;
};
// A new integer setting needs its field and a row here; a field without a row is neither loaded
// nor saved.
const TIntegerField kIntegerFields[] = {
    {"TrackSeparation", &TDBSchedulerSettings::TrackSeparation},
    {"TrackSeparationPenalty", &TDBSchedulerSettings::TrackSeparationPenalty},
    {"ArtistSeparation", &TDBSchedulerSettings::ArtistSeparation},
    {"ArtistSeparationPenalty", &TDBSchedulerSettings::ArtistSeparationPenalty},
    {"TitleSeparation", &TDBSchedulerSettings::TitleSeparation},
    {"TitleSeparationPenalty", &TDBSchedulerSettings::TitleSeparationPenalty},
    {"MaxPenalty", &TDBSchedulerSettings::MaxPenalty},
    {"Variance", &TDBSchedulerSettings::Variance},
};

bool Has(IStrings* iConfig, const QString& iKey)
{
    return iConfig && iConfig->IndexOfName(iKey) >= 0;
}

template <class T>
T ConfigEnum(IStrings* iConfig, const QString& iKey, T iDefault)
{
    T value = iDefault;
    if (Has(iConfig, iKey) && TEnum<T>::TryFromKey(iConfig->GetValue(iKey), value, true))
        return value;
    return iDefault;
}

// A non-empty value of the station, else of the database, else the default.
QString StationElseDatabase(IStrings* iDatabase, IStrings* iStation, const QString& iKey, const QString& iDefault)
{
    // The station is asked first. An empty station value counts as not set, so the database's
    // value is used then.
    for (IStrings* values : {iStation, iDatabase})
        if (values && !values->GetValue(iKey).isEmpty())
            return values->GetValue(iKey);
    return iDefault;
}

}  // namespace

int ConfigInteger(const QString& iText, int iDefault)
{
    bool ok = false;
    // " 12 " gives 12 and "-3" gives -3; "3h", an empty text or a number too large for int gives
    // iDefault.
    const int value = iText.trimmed().toInt(&ok, 10);
    return ok ? value : iDefault;
}

void TDBSchedulerSettings::Load(IStrings* iConfig)
{
    // Resetting first keeps values of an earlier Load from surviving, and a null iConfig leaves
    // plain defaults.
    const TDBSchedulerSettings defaults;
    *this = defaults;
    if (!iConfig)
        return;
    SelectionMode = ConfigEnum(iConfig, u"SelectionMode"_s, defaults.SelectionMode);
    for (const TIntegerField& field : kIntegerFields) {
        const QString key = QLatin1String(field.Key);
        if (Has(iConfig, key))
            this->*field.Field = ConfigInteger(iConfig->GetValue(key), defaults.*field.Field);
    }
    AdvancedRotationSortOrder = ConfigEnum(iConfig, u"AdvancedRotationSortOrder"_s, defaults.AdvancedRotationSortOrder);
    AdvancedRotationSortOrderAttribute = iConfig->GetValue(u"AdvancedRotationSortOrderAttribute"_s);
}

void TDBSchedulerSettings::Save(IStrings* iConfig) const
{
    // iConfig must not be null here, unlike in Load.
    iConfig->SetValue(u"SelectionMode"_s, TEnum<TDBSelectionMode>::ToKey(SelectionMode));
    for (const TIntegerField& field : kIntegerFields)
        iConfig->SetValue(QLatin1String(field.Key), QString::number(this->*field.Field));
    iConfig->SetValue(u"AdvancedRotationSortOrder"_s, TEnum<TDBAdvancedRotationSortOrder>::ToKey(AdvancedRotationSortOrder));
    // An empty value would remove the line; the key is written all the same.
    if (AdvancedRotationSortOrderAttribute.isEmpty())
        iConfig->AddValueOrEmpty(u"AdvancedRotationSortOrderAttribute"_s, QString());
    else
        iConfig->SetValue(u"AdvancedRotationSortOrderAttribute"_s, AdvancedRotationSortOrderAttribute);
}

TSchedulerRunConfig TSchedulerRunConfig::Load(IStrings* iDatabase, IStrings* iStation)
{
    TSchedulerRunConfig config;
    config.DefaultSettings.Load(iDatabase);
    config.Options = LoadSchedulerOptions(iDatabase, {});
    if (iDatabase) {
        config.AlternativeArtistAttribute = iDatabase->GetValue(u"AlternativeArtistsAttribute"_s);
        config.AlternativeTitleAttribute = iDatabase->GetValue(u"AlternativeTitlesAttribute"_s);
        config.ArtistGroups = iDatabase->GetValue(u"ArtistGroups"_s);
        config.ArtistSeparators = iDatabase->GetValue(u"ArtistSeparators"_s);
    }
    // The field's own initial value is passed as the default, so it stays when neither
    // configuration names an attribute.
    config.OpenerAttribute = StationElseDatabase(iDatabase, iStation, u"OpenerAttribute"_s, config.OpenerAttribute);
    config.CloserAttribute = StationElseDatabase(iDatabase, iStation, u"CloserAttribute"_s, config.CloserAttribute);
    return config;
}

int TSchedulerRandom::Next(int iCount)
{
    // No draw is taken here, so such a call does not shift the later numbers of a seeded run.
    if (iCount < 2)
        return 0;
    // Rejection of the top partial range keeps every value equally likely.
    const std::uint64_t count = std::uint64_t(iCount);
    // The limit is a multiple of count, so each remainder occurs equally often below it. For count
    // 10 the largest draw ends in 5, the limit is 5 less, and the six draws from the limit up are
    // repeated.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % count;
    std::uint64_t draw;
    do
        draw = fEngine();
    while (draw >= limit);
    return int(draw % count);
}
