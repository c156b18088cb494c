// The commands the instance executes itself, its reaction to the logic engine and to network
// messages from other instances, and the vocabulary it offers.
//
// The instance's queue is served by the shared "Default" dispatch thread, together with many
// other objects. An action list may run for minutes (it can pause between actions), so action
// lists never run there: they go to a worker of the instance's own, which runs them one after
// the other in the order they were asked for.
#include "app/instance/instance.h"

#include "app/instance/command_vocabulary.h"
#include "app/factory/module_registry.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "classes/threads/async_queue.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/texts/regex.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// A command text as the log shows it: the user information of any address in it (the
// "http://user:password@host" of an RPC command) replaced by "***".
QString LoggedCommandText(const QString& iCommand)
{
    static const QRegularExpression USERINFO(u"([A-Za-z][A-Za-z0-9+.\\-]*://)[^\\s/?#]*@"_s);
    QString text = iCommand;
    text.replace(USERINFO, u"\\1***@"_s);
    return text;
}

}  // namespace

struct TInstanceData::TActionListRunner {
    struct TJob {
        QString FileName;
        bool MustExist = false;  // a standard list need not exist; a named one must
        int DefaultPlaylist = 0;
    };
    TAsyncQueue<TJob> Queue{true, u"ActionListThread"_s};
};

void TInstanceData::CreateActionListRunner()
{
    fActionLists = std::make_shared<TActionListRunner>();
    // Lists still waiting at shutdown are not started: the players they would command are
    // going away. The one running is finished.
    fActionLists->Queue.SetDrainTimeout(0);
    fActionLists->Queue.SetOnProcessItem(
        [this](TAsyncQueue<TActionListRunner::TJob>*, const TActionListRunner::TJob& iJob, bool&) {
            ExecuteActionListFile(iJob.FileName, iJob.MustExist, iJob.DefaultPlaylist);
        });
    fActionLists->Queue.Start();
}

void TInstanceData::ExecuteActionListFile(const QString& iFileName, bool iMustExist, int iDefaultPlaylist)
{
    if (!QFileInfo(iFileName).isFile()) {
        if (iMustExist)
            Log(lcError, u"Action list %1 not found"_s.arg(iFileName));
        return;
    }
    Ref<IActionList> list;
    if (IFactory* factory = GetFactory())
        list = QueryRef<IActionList>(factory->TryCreateObject(IID_IActionList, 0).get());
    if (!list) {
        Log(lcError, u"Action list %1 not run: no action list type is available"_s.arg(iFileName));
        return;
    }
    try {
        list->LoadFromFile(iFileName);
    } catch (...) {
        Log(lcError, FormatPercentS(TranslateText("Error loading %s: %s"), {iFileName, CurrentExceptionText()}));
        return;
    }
    try {
        list->Execute(iDefaultPlaylist, 0);
    } catch (...) {
        Log(lcError, u"Error running action list %1: %2"_s.arg(iFileName, CurrentExceptionText()));
    }
}

void TInstanceData::RunStandardActionList(TStandardActionList iKind, int iDefaultPlaylist)
{
    std::lock_guard lock(fMutex);
    if (fActionLists)
        fActionLists->Queue.Enqueue(
            {GetStandardActionListFileName(fSettings.RootFolder, iKind), false, iDefaultPlaylist});
}

void TInstanceData::RunActionListFile(const QString& iFileName)
{
    // "$DATAFOLDER\" names lie below the root folder; other relative names below the
    // configuration folder, where the standard lists are, never the process's working folder.
    QString fileName = ExpandDataFolderPathFrom(fSettings.RootFolder, iFileName);
    if (QFileInfo(fileName).isRelative())
        fileName = QDir(fConfigFolder).filePath(fileName);
    std::lock_guard lock(fMutex);
    if (fActionLists)
        fActionLists->Queue.Enqueue({fileName, true, 0});
}

void TInstanceData::ExecuteCommandText(const QString& iCommand)
{
    if (iCommand == u"ON AIR"_s) {
        SetOnAir(true);
        return;
    }
    if (iCommand == u"OFF AIR"_s) {
        SetOnAir(false);
        return;
    }
    if (iCommand == u"ON/OFF AIR"_s) {
        std::lock_guard lock(fMutex);
        SetOnAir(!fOnAir);
        return;
    }
    TRegExValues values;
    if (RegExMatch(iCommand, u"^SYSTEMLOG\\s+(.*)"_s, values)) {
        Log(lcInfo, values.GetString(1));
    } else if (RegExMatch(iCommand, u"^RUNACTIONLIST\\s+(.*)"_s, values)) {
        RunActionListFile(values.GetString(1));
    } else if (RegExMatch(iCommand, u"^FREEZETIMEOUT\\s+(\\d+)"_s, values)) {
        bool ok = false;
        const qlonglong seconds = values.GetString(1).toLongLong(&ok);
        if (!ok || seconds > std::numeric_limits<std::int32_t>::max()) {
            Log(lcWarning, u"FreezeTimeout %1 is out of range; it stays at %2"_s.arg(values.GetString(1))
                               .arg(GetFreezeTimeout()));
            return;
        }
        {
            std::lock_guard lock(fMutex);
            fFreezeTimeout = std::int32_t(seconds);
        }
        Log(lcInfo, u"FreezeTimeout set to %1"_s.arg(seconds));
    }
}

void TInstanceData::DoProcessMessage(const TMessageRec& iMessage)
{
    switch (iMessage.MessageType) {
    case MSG_EXECUTE:
        if (!iMessage.Data.isEmpty())
            ExecuteCommandText(iMessage.Data.at(0).toString());
        break;
    case MSG_LOGICENGINE_UPDATEPARAMETER: {
        const TSetLogicParameterInfo info = DataOf<TSetLogicParameterInfo>(iMessage);
        if (info.ID == u"State/On Air"_s) {
            // Our own update of the parameter comes back here; the unchanged state ends it.
            SetOnAir(info.Value.ToBoolean());
        } else if (info.ID == u"Execute"_s) {
            if (Ref<IRemoteController> remotes = Ref<IRemoteController>(GetRemoteController()))
                remotes->ExecuteCommand(info.Value.ToString());
        }
        break;
    }
    case MSG_MESSAGE_RECEIVED:
        Broadcast(MSG_NETWORKMSG, iMessage.Data.mid(0, 3), iMessage.ExtData);
        break;
    default:
        break;
    }
}

struct TInstanceData::TCommandCheck {
    std::mutex Lock;
    QSet<QString> Vocabulary;
    bool Built = false;
    // Texts already reported: a remote that repeats a wrong command fills no log. Kept to a
    // bounded number, as a noisy line sends ever new texts: once full it starts afresh.
    static constexpr qsizetype kReportedLimit = 1000;
    QSet<QString> Reported;
};

bool TInstanceData::CheckCommandText(const QString& iCommand, const QString& iSource)
{
    std::shared_ptr<TCommandCheck> check;
    {
        std::lock_guard lock(fMutex);
        if (!fCommandCheck)
            fCommandCheck = std::make_shared<TCommandCheck>();
        check = fCommandCheck;
    }
    const auto vocabulary = [this] {
        QSet<QString> texts;
        if (Ref<IStrings> list = GetCommandList())
            for (int i = 0; i < list->GetCount(); ++i)
                texts.insert(list->GetItem(i));
        return texts;
    };
    std::unique_lock lock(check->Lock);
    if (!check->Built) {
        lock.unlock();
        QSet<QString> texts = vocabulary();
        lock.lock();
        check->Vocabulary = std::move(texts);
        check->Built = true;
    }
    if (IsKnownCommand(check->Vocabulary, iCommand))
        return true;
    if (check->Reported.contains(iCommand))
        return false;
    // The user-defined commands may have changed since the vocabulary was read: once per new
    // text it is read again before the text counts as unknown.
    lock.unlock();
    QSet<QString> texts = vocabulary();
    lock.lock();
    check->Vocabulary = std::move(texts);
    if (IsKnownCommand(check->Vocabulary, iCommand))
        return true;
    if (check->Reported.contains(iCommand))
        return false;
    if (check->Reported.size() >= TCommandCheck::kReportedLimit)
        check->Reported.clear();
    check->Reported.insert(iCommand);
    const QString upper = iCommand.toUpper();
    const bool lowerCase = upper != iCommand && IsKnownCommand(check->Vocabulary, upper);
    lock.unlock();
    const QString shown = LoggedCommandText(iCommand);
    Log(lcWarning, lowerCase ? u"Unknown command \"%1\" from %2: commands are written in capitals (\"%3\")"_s.arg(
                                   shown, iSource, LoggedCommandText(upper))
                             : u"Unknown command \"%1\" from %2"_s.arg(shown, iSource));
    return false;
}

Ref<IStrings> TInstanceData::GetCommandList()
{
    std::lock_guard lock(fMutex);
    QStringList moduleCommands;
    if (fModules) {
        for (int index = 0; index < fModules->GetCount(); ++index) {
            Ref<IModule> module = fModules->GetItem(index);
            if (Ref<IStrings> commands = module ? module->GetCommandList() : Ref<IStrings>())
                for (int line = 0; line < commands->GetCount(); ++line)
                    moduleCommands << commands->GetItem(line);
        }
    }
    const QStringList actionCommands =
        fActionCommandController ? fActionCommandController->GetCommandTexts() : QStringList();
    return BuildCommandVocabulary(fPlayoutConfig, moduleCommands, actionCommands);
}
