// The route table of the plug-in base: anchored, case-sensitive matching, the method, the
// match groups and the first matching route's answer.
#include "webserver/rest/rest_plugin.h"
#include "../test_support.h"

#include <gtest/gtest.h>

namespace {

// Each handler notes its name in Calls and its match in Groups, so a test can tell which route ran
// even when the reply is null.
class TRoutePlugin : public TBaseRESTPlugin {
public:
    TRoutePlugin() : TBaseRESTPlugin(QStringLiteral("GeneralRead"))
    {
        // Makes one handler per route. The name is captured by value because the handler outlives
        // this call; it doubles as the reply, except that "nil" replies with a null reference.
        auto answer = [this](const QString& iName) {
            return [this, iName](const TRESTRequest&, const QStringList& iGroups) -> Ref<IPersistentStorage> {
                Calls << iName;
                Groups = iGroups;
                return iName == QLatin1String("nil") ? nullptr : Ref<IPersistentStorage>(CreatePersistentString(iName));
            };
        };
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/status/onair"), QStringLiteral("on air"), answer(QStringLiteral("onair")));
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/runtimedata/(.+)"), QString(), answer(QStringLiteral("runtime")));
        AddEndpoint(QStringLiteral("POST"), QStringLiteral("/execute"), QString(), answer(QStringLiteral("execute")));
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/twice"), QString(), answer(QStringLiteral("nil")));
        // Same method and path as the route before it, so a reply of "second" would mean the
        // lookup went on after a null answer.
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/twice"), QString(), answer(QStringLiteral("second")));
        // Anchors merely put around this text would bind to one side each, and "/a/x" and "/x/b"
        // would match.
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/a|/b"), QString(), answer(QStringLiteral("alternation")));
    }
    QStringList Calls;
    QStringList Groups;
};

QString Answer(TRoutePlugin& iPlugin, const QString& iMethod, const QString& iPath)
{
    Ref<IPersistentStorage> reply;
    iPlugin.HandleRequest({iMethod, iPath, {}, nullptr}, reply);
    return reply ? reply->AsJSon(false, false) : QStringLiteral("<none>");
}

}  // namespace

TEST(RESTRoutes, MatchingTable)
{
    const struct { const char* Method; const char* Path; const char* Expected; } cases[] = {
        {"GET", "/status/onair", "\"onair\""},
        {"GET", "/status/onair/", "<none>"},
        {"GET", "/STATUS/ONAIR", "<none>"},
        {"get", "/status/onair", "<none>"},
        {"GET", "/execute", "<none>"},
        {"POST", "/execute", "\"execute\""},
        {"GET", "/runtimedata/", "<none>"},
        {"GET", "/twice", "<none>"},  // the first route answers nil: the plug-in does not answer
        {"GET", "/a", "\"alternation\""},
        {"GET", "/b", "\"alternation\""},
        {"GET", "/ab", "<none>"},
        {"GET", "/a/x", "<none>"},  // an alternation is anchored as a whole
        {"GET", "/x/b", "<none>"},
    };
    for (const auto& c : cases) {
        TRoutePlugin plugin;
        EXPECT_EQ(Answer(plugin, QString::fromLatin1(c.Method), QString::fromLatin1(c.Path)), QString::fromLatin1(c.Expected))
            << c.Method << ' ' << c.Path;
    }
}

TEST(RESTRoutes, GroupsAndFirstRouteOnly)
{
    TRoutePlugin plugin;
    EXPECT_EQ(Answer(plugin, QStringLiteral("GET"), QStringLiteral("/runtimedata/one/two")), QStringLiteral("\"runtime\""));
    // Group 0 is the whole match and group 1 the capture, whose ".+" runs across the slash.
    EXPECT_EQ(plugin.Groups, (QStringList{QStringLiteral("/runtimedata/one/two"), QStringLiteral("one/two")}));
    // The request above has already noted "runtime" here.
    plugin.Calls.clear();
    Answer(plugin, QStringLiteral("GET"), QStringLiteral("/twice"));
    EXPECT_EQ(plugin.Calls, QStringList{QStringLiteral("nil")});
    EXPECT_EQ(plugin.GetEndpoints().size(), 6u);
    EXPECT_EQ(plugin.GetObjectClassID(), QStringLiteral("GeneralRead"));
}

TEST(RESTRoutes, InvalidPatternIsRefused)
{
    // The parenthesis is never closed. AddEndpoint runs in the constructor, so the exception must
    // come from registering the route, before any request and before the null handler could
    // matter.
    struct TBad : TBaseRESTPlugin {
        TBad() : TBaseRESTPlugin(QStringLiteral("Bad")) { AddEndpoint(QStringLiteral("GET"), QStringLiteral("/x("), QString(), nullptr); }
    };
    EXPECT_THROW(TBad(), Exception);
}
