/*
 * Registers a fixed list of log output classes with the given factory, each wrapped in an adapter
 * under the log interface's ID.
 */
#include "logging/nowplaying/nowplaying_classes.h"

#include "app/factory/factory.h"
#include "logging/nowplaying/database_log_interface.h"
#include "logging/nowplaying/http_log_interface.h"
#include "logging/nowplaying/streaming_log_interface.h"
#include "logging/nowplaying/web_service_log_interface.h"
#include "logging/nowplaying/xml_log_interface.h"

void RegisterNowPlayingLogClasses(IFactory* iFactory)
{
    // A new output has to be added to this list, along with its header. Shared bases such as
    // TBaseHTTPLogInterface stay out: it declares fields but no class ID of its own.
    for (const TClassInfo* info :
         {&TXMLLogInterface::ClassInfo(), &TDatabaseLogInterface::ClassInfo(), &THTTPGetLogInterface::ClassInfo(),
          &THTTPPostLogInterface::ClassInfo(), &THTTPPostMultipartLogInterface::ClassInfo(),
          &TShoutcastLogInterface::ClassInfo(), &TIcecast2LogInterface::ClassInfo(), &TTuneInLogInterface::ClassInfo(),
          &TRadioplayerLogInterface::ClassInfo(), &TRadioplayer2LogInterface::ClassInfo(),
          &TMediaBroadcastPADLogInterface::ClassInfo(), &TPanedaAPILogInterface::ClassInfo()})
        iFactory->RegisterClass(IID_ILogInterface, CreateAdapter(*info).get(), 0);
}
