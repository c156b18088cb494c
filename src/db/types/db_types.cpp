/*
 * Holds the workers behind the database layer's small value types: login records, system names,
 * connection options, access settings and seasons. Options start from a fixed bit set, and named
 * configuration values then switch single ones on or off. Seasons travel to and from configuration
 * objects, each season passing its periods on to the period type. The date helpers at the top
 * serve the periods: two convert dates to and from text, the third compares days within a year.
 */
#include "db/types/db_types.h"

#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"

#include <array>

namespace {

// Pads with zeros, so 7 March 2024 becomes "2024-03-07", the form ReadDate parses.
QString DateText(const QDate& iDate)
{
    return iDate.isValid() ? QString::asprintf("%.04d-%.02d-%.02d", iDate.year(), iDate.month(), iDate.day()) : QString();
}

QDate ReadDate(IPersistentObject* iConfig, const QString& iName)
{
    // The text is kept for the error message, which names both the refused value and the field it
    // came from.
    const QString text = iConfig->FindString(iName, QString());
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        throw EInvalidRequest(QStringLiteral("Invalid date \"%1\" in %2").arg(text, iName));
    return date;
}

// Whether A is on or after B in month-day order (years ignored).
bool OnOrAfter(const QDate& iA, const QDate& iB)
{
    // The day decides only within the same month: 15 March is on or after 10 March, while 1 April
    // passes by its month alone.
    return iA.month() > iB.month() || (iA.month() == iB.month() && iA.day() >= iB.day());
}

}  // namespace

TDBAuthData TDBAuthData::NewCredentials(const QString& iUser, const QString& iPassword)
{
    TDBAuthData result;
    result.Method = amCredentials;
    result.User = iUser;
    result.Password = iPassword;
    return result;
}

TDBAuthData TDBAuthData::NewToken(const QString& iToken)
{
    TDBAuthData result;
    result.Method = amToken;
    result.Token = iToken;
    return result;
}

QString DBSQLServerSystemName(TDBSQLServerType iType)
{
    switch (iType) {
    case stPG:
    case stOldPG: return QStringLiteral("pg");
    case stMSSQL: return QStringLiteral("mssql");
    case stMySQL:
    case stOldMySQL: return QStringLiteral("mysql");
    case stSQLite: return QStringLiteral("sqlite");
    }
    // Reached only by a value outside the cases above; the caller then gets an empty name instead
    // of an error.
    return {};
}

TDBOptions DefaultDBOptions()
{
    TSetBits bits;
    for (int i = 0; i < EnumValueCount<TDBOption>; ++i) {
        // 0x8938 has bits 3, 4, 5, 8, 11 and 15 set, so the options with those ordinals start
        // switched on. Reordering the enum would change the defaults.
        if (0x8938u & (1u << i))
            bits.Include(i);
    }
    return TDBOptions::FromBits(bits);
}

TDBOptions DBOptionsFromValues(IStrings* iValues)
{
    TDBOptions result = DefaultDBOptions();
    if (!iValues)
        return result;
    for (int i = 0; i < EnumValueCount<TDBOption>; ++i) {
        const auto option = TDBOption(i);
        // Absence is tested apart from the value, so an option that is not named keeps its
        // default.
        if (iValues->IndexOfName(TEnum<TDBOption>::ToKey(option)) < 0)
            continue;
        // Case and outer blanks do not count: " On " switches on. A text in neither list, such as
        // "yes", leaves the default standing.
        const QString value = iValues->GetValue(TEnum<TDBOption>::ToKey(option)).trimmed().toLower();
        if (value == u"on" || value == u"1" || value == u"true")
            result.Include(option);
        else if (value == u"off" || value == u"0" || value == u"false")
            result.Exclude(option);
    }
    return result;
}

TDBAccessConfig TDBAccessConfig::Copy() const
{
    // The plain copy still shares the three lists with the original, so each is replaced by a
    // clone; a list that is null stays null.
    TDBAccessConfig result = *this;
    result.OverrideLocations = OverrideLocations ? OverrideLocations->Clone() : Ref<IStrings>();
    result.BackupLocations = BackupLocations ? BackupLocations->Clone() : Ref<IStrings>();
    result.CacheLocations = CacheLocations ? CacheLocations->Clone() : Ref<IStrings>();
    return result;
}

Ref<IPersistentObject> TDBSeasonPeriod::GetConfig() const
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(QStringLiteral("FirstDay"), DateText(FirstDay));
    result->SetString(QStringLiteral("LastDay"), DateText(LastDay));
    result->SetBoolean(QStringLiteral("Yearly"), Yearly);
    return result;
}

void TDBSeasonPeriod::SetConfig(IPersistentObject* iConfig)
{
    FirstDay = ReadDate(iConfig, QStringLiteral("FirstDay"));
    LastDay = ReadDate(iConfig, QStringLiteral("LastDay"));
    Yearly = iConfig->FindBoolean(QStringLiteral("Yearly"), false);
}

bool TDBSeasonPeriod::ContainsDate(const QDateTime& iDate) const
{
    if (!Yearly)
        return QDateTime(FirstDay, QTime(0, 0)) <= iDate && iDate <= QDateTime(LastDay, QTime(0, 0));
    const QDate date = iDate.date();
    // First day on or after last day means a yearly period that runs over the new year, where one
    // matching side is enough. From 1 December to 28 February, 15 January fails the first test but
    // passes the second.
    if (OnOrAfter(FirstDay, LastDay))
        return OnOrAfter(date, FirstDay) || OnOrAfter(LastDay, date);
    return OnOrAfter(date, FirstDay) && OnOrAfter(LastDay, date);
}

Ref<IPersistentObject> TDBSeasonConfig::GetConfig() const
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(QStringLiteral("Name"), Name);
    Ref<IPersistentArray> periods = result->CreateArray(QStringLiteral("Periods"));
    for (const TDBSeasonPeriod& period : Periods)
        periods->Add(period.GetConfig());
    return result;
}

void TDBSeasonConfig::SetConfig(IPersistentObject* iConfig)
{
    Name = iConfig->FindString(QStringLiteral("Name"), QString());
    // Cleared first, so a call replaces the periods instead of adding to them.
    Periods.clear();
    Ref<IPersistentArray> periods = iConfig->FindArrayOrEmpty(QStringLiteral("Periods"));
    for (int i = 0; i < periods->GetCount(); ++i) {
        TDBSeasonPeriod period;
        period.SetConfig(periods->GetItem(i)->AsObject().get());
        Periods << period;
    }
}

bool TDBSeasonConfig::ContainsDate(const QDateTime& iDate) const
{
    // One matching period is enough, so periods may overlap; a season without periods contains no
    // date.
    for (const TDBSeasonPeriod& period : Periods) {
        if (period.ContainsDate(iDate))
            return true;
    }
    return false;
}
