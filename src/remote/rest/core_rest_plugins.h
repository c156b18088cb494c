#pragma once
// The REST plug-ins of the program's core: the station's status ("GeneralRead"), command and
// action-list execution ("ExecuteCommand"), the playout playlists with their playback state
// ("PlaylistRead") and the injection of played items into the logger ("ItemLogger"). Their
// routes answer authenticated users whose permissions name the plug-in; they run on the
// server's connection threads.
#include "webserver/rest/rest_plugin.h"

class IFactory;
class IInstanceData;
class IPlaybackControl;

class TGeneralReadRESTPlugin final : public TBaseRESTPlugin {
public:
    explicit TGeneralReadRESTPlugin(IInstanceData* iInstance);
    // GET "/bugreport": a plain-text report of the program's state.
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;

private:
    IInstanceData* fInstance;
};

class TExecuteCommandRESTPlugin final : public TBaseRESTPlugin {
public:
    explicit TExecuteCommandRESTPlugin(IInstanceData* iInstance);

private:
    Ref<IPersistentStorage> Execute(const TRESTRequest& iRequest);
    Ref<IPersistentStorage> RunActions(const TRESTRequest& iRequest);

    IInstanceData* fInstance;
};

class TPlaylistReadRESTPlugin final : public TBaseRESTPlugin {
public:
    explicit TPlaylistReadRESTPlugin(IInstanceData* iInstance);
    // GET "/playlist/<n>/content.xml".
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;

    // The content of a playlist with its playback state, as JSON and as indented XML text.
    static Ref<IPersistentStorage> ContentJSON(IPlaybackControl* iControl, std::uint32_t iFilter);
    static QString ContentXML(IPlaybackControl* iControl, std::uint32_t iFilter);

private:
    // The playback control of a path's playlist number; Exception beyond the last one.
    Ref<IPlaybackControl> ControlOf(const QString& iNumber);

    IInstanceData* fInstance;
    QRegularExpression fXMLPath;
};

class TItemLoggerRESTPlugin final : public TBaseRESTPlugin {
public:
    explicit TItemLoggerRESTPlugin(IInstanceData* iInstance);

private:
    Ref<IPersistentStorage> Inject(const TRESTRequest& iRequest, bool iStop);

    IInstanceData* fInstance;
};

// Makes the four plug-in classes known to the factory, in this order.
void RegisterCoreRESTPlugins(IFactory* iFactory);
