#include "app/remote/remote_controller.h"

#include "app/instance/command_vocabulary.h"  // ICommandTextCheck
#include "classes/model/instance_data.h"

#include "classes/system/debug_output.h"
#include "classes/threads/message_queue.h"
#include "classes/lists/observable_list.h"
#include "classes/texts/value_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr QChar kDelimiter = QLatin1Char(';');
constexpr QChar kQuote = QLatin1Char('"');

// Blanks and control characters, as command texts from devices and files carry them.
QString TrimBlanksAndControls(const QString& iText)
{
    qsizetype first = 0;
    qsizetype last = iText.size();
    while (first < last && iText.at(first).unicode() <= 32)
        ++first;
    while (last > first && iText.at(last - 1).unicode() <= 32)
        --last;
    return iText.mid(first, last - first);
}

// The pause of a SLEEP command in milliseconds, or -1 when the item is no SLEEP. Throws
// EConvertError when the digits do not fit a 32-bit integer.
int SleepMilliseconds(const QString& iItem)
{
    // Upper case, one blank, ASCII digits; whatever follows the digits is ignored.
    static const QRegularExpression sleepPattern(QStringLiteral("^SLEEP ([0-9]+)"));
    const QRegularExpressionMatch match = sleepPattern.match(iItem);
    if (!match.hasMatch())
        return -1;
    const QString digits = match.captured(1);
    bool ok = false;
    const qlonglong value = digits.size() <= 18 ? digits.toLongLong(&ok) : 0;
    if (!ok || value > std::numeric_limits<std::int32_t>::max())
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(digits));
    return int(value);
}

// Marks the delayed message that carries the rest of a paused command text: [empty, rest,
// source].
bool IsContinuation(const TMessageRec& iMessage, TObjectID iSelf)
{
    return iMessage.Sender == iSelf && iMessage.Data.size() == 3 &&
           iMessage.Data.at(1).typeId() == QMetaType::QStringList;
}

// The source of direct callers (scripts, the user interface, the UDP datagrams of old).
constexpr TObjectID kDirectSource = 0;

// The longest pause a SLEEP makes. A pause holds up every later text of its source, and a
// network peer can send any number: a day-long SLEEP from a remote would silence that remote
// (and, on the direct callers' source, the playlists' command items) for the day. Longer waits
// belong to the event scheduler.
constexpr int kMaxSleepMs = 60 * 60 * 1000;

}  // namespace

namespace {

// The name of a command's source for the log: the remote that sent it, or the direct callers.
QString CommandSourceName(IRemoteList* iRemotes, TObjectID iSource)
{
    if (iSource != 0 && iRemotes) {
        for (int i = 0; i < iRemotes->GetCount(); ++i) {
            Ref<IRemote> remote = iRemotes->GetRemote(i);
            auto* object = dynamic_cast<IUpdateObject*>(remote.get());
            if (object && object->GetObjectID() == iSource)
                return QStringLiteral("remote \"%1\" (%2)").arg(remote->GetCaption(), object->GetObjectClassID());
        }
        return QStringLiteral("remote %1").arg(iSource);
    }
    return QStringLiteral("a direct call (script, action, user interface)");
}

}  // namespace

QStringList SplitCommandText(const QString& iCommand)
{
    if (!iCommand.contains(kDelimiter))
        return {iCommand};

    QStringList items;
    const qsizetype size = iCommand.size();
    qsizetype pos = 0;
    while (pos < size) {
        QString item;
        if (iCommand.at(pos) == kQuote) {
            ++pos;
            while (pos < size) {
                if (iCommand.at(pos) == kQuote) {
                    if (pos + 1 < size && iCommand.at(pos + 1) == kQuote) {
                        item += kQuote;
                        pos += 2;
                        continue;
                    }
                    ++pos;  // the closing quote
                    break;
                }
                item += iCommand.at(pos++);
            }
        } else {
            const qsizetype start = pos;
            while (pos < size && iCommand.at(pos) != kDelimiter)
                ++pos;
            item = iCommand.mid(start, pos - start);
        }
        items.append(item);
        if (pos < size && iCommand.at(pos) == kDelimiter) {
            ++pos;
            if (pos == size)
                items.append(QString());
        }
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// TRemoteList

void TRemoteList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Remotes"))
        .Add<ListGUIDAttribute>(IID_IRemoteList)
        .Add<ItemGUIDAttribute>(IID_IRemote)
        .Queue(mqtDefault);
}

TRemoteList::TRemoteList(IInstanceData* iInstance, bool iOwnsObjects) : TConfigObjectList(iInstance, iOwnsObjects) {}

TRemoteList::~TRemoteList() = default;

Ref<IRemote> TRemoteList::GetRemote(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<IRemote>(InternalGetItem(iIndex));
}

void TRemoteList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (!dynamic_cast<IRemote*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

// ---------------------------------------------------------------------------------------------
// TRemoteController

void TRemoteController::DeclareClass(TClassDecl& c)
{
    c.Queue(mqtDefault);
}

TRemoteController::TRemoteController(IInstanceData* iInstance, bool iOwnsObjects)
    : TRemoteList(iInstance, iOwnsObjects)
{
}

TRemoteController::~TRemoteController() = default;

Ref<IBaseList> TRemoteController::CreateEmpty()
{
    return Ref<IBaseList>(TConfigObjectList::CreatePassive<TRemoteList>(Instance()));
}

void TRemoteController::ExecuteCommand(const QString& iCommand)
{
    RunOrQueue(iCommand, kDirectSource);
}

void TRemoteController::RunOrQueue(const QString& iCommand, TObjectID iSource)
{
    {
        std::lock_guard lock(fPausedMutex);
        if (auto paused = fPaused.find(iSource); paused != fPaused.end()) {
            paused->second.push_back(iCommand);
            return;
        }
    }
    RunItems(SplitCommandText(iCommand), 0, iSource);
}

void TRemoteController::ResumeSource(const QStringList& iRest, TObjectID iSource)
{
    bool paused = false;
    try {
        paused = RunItems(iRest, 0, iSource);
    } catch (const std::exception& e) {
        if (Instance() && Instance()->GetSystemLog())
            Instance()->GetSystemLog()->Log(lcError, QString::fromUtf8(e.what()));
    }
    while (!paused) {
        QString next;
        {
            std::lock_guard lock(fPausedMutex);
            auto source = fPaused.find(iSource);
            if (source == fPaused.end())
                return;
            if (source->second.empty()) {
                fPaused.erase(source);
                return;
            }
            next = source->second.front();
            source->second.pop_front();
        }
        // A faulty text must not leave its source paused for good: the texts behind it wait.
        try {
            paused = RunItems(SplitCommandText(next), 0, iSource);
        } catch (const std::exception& e) {
            if (Instance() && Instance()->GetSystemLog())
                Instance()->GetSystemLog()->Log(lcError, QString::fromUtf8(e.what()));
        }
    }
}

bool TRemoteController::RunItems(const QStringList& iItems, int iFirst, TObjectID iSource)
{
    for (int i = iFirst; i < iItems.size(); ++i) {
        const QString item = TrimBlanksAndControls(iItems.at(i));
        if (item.isEmpty())
            continue;

        int pause = SleepMilliseconds(item);
        if (pause >= 0) {
            if (pause == 0)
                continue;
            if (pause > kMaxSleepMs) {
                if (Instance() && Instance()->GetSystemLog())
                    Instance()->GetSystemLog()->Log(
                        lcWarning, QStringLiteral("SLEEP %1 shortened to the longest pause of %2 ms").arg(pause).arg(kMaxSleepMs));
                pause = kMaxSleepMs;
            }
            if (!MustNotBlockCallingThread()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                continue;
            }
            // The rest runs from our own queue once the pause is over; nothing left means
            // nothing to wait for.
            // Even with nothing left the source waits out the pause: its next text comes after it.
            const QStringList rest = iItems.mid(i + 1);
            {
                std::lock_guard lock(fPausedMutex);
                fPaused.try_emplace(iSource);
            }
            PostDataMessageDelayed(GetMessageHandle(), pause, MSG_REMOTE_COMMAND,
                                   TVariantArray{QString(), QVariant(rest), QVariant::fromValue<qint64>(iSource)},
                                   nullptr);
            return true;
        }

        if (item == QLatin1String("BUGREPORT")) {
            WriteBugReport(Instance(), true);
            continue;
        }

        // A text no handler knows vanishes otherwise; it still goes out, the handlers decide.
        if (auto* check = dynamic_cast<ICommandTextCheck*>(Instance()))
            check->CheckCommandText(item, CommandSourceName(this, iSource));
        NotifyObservers(MSG_EXECUTE, TVariantArray{item}, nullptr);
    }
    return false;
}

void TRemoteController::HandleMessage(const TMessageRec& iMessage)
{
    // Deliberately not the inherited handler: the list's change handling runs in
    // HandleMessageEx, and nothing else is for the controller.
    if (iMessage.MessageType != MSG_REMOTE_COMMAND)
        return;
    if (IsContinuation(iMessage, GetObjectID())) {
        ResumeSource(iMessage.Data.at(1).toStringList(), TObjectID(iMessage.Data.at(2).toLongLong()));
        return;
    }
    if (iMessage.Data.isEmpty())
        throw EMessage(QStringLiteral("Remote command without a command text"));
    // Every remote is a source of its own; a message without sender counts as a direct call.
    RunOrQueue(iMessage.Data.at(0).toString(), iMessage.Sender);
}

bool TRemoteController::MustNotBlockCallingThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    for (TMessageQueueType type : {mqtDefault, mqtAudio, mqtLogging})
        if (GetSharedMessageDispatcher(type).ThreadID() == self)
            return true;
    if (TMessageQueue* queue = MessageQueue(); queue != nullptr && queue->InDelivery())
        return true;
    // The main thread paints the user interface and serves the GUI queues.
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && application->thread() == QThread::currentThread();
}
