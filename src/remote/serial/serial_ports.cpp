/*
 * Maps port names such as COM1 to the machine's serial devices and runs each port in use on a
 * thread of its own. The manager builds the mapping at the first request and hands out one adapter
 * per name. An adapter's QSerialPort belongs to its thread: public methods put work into a mailbox
 * and wake the loop, and most wait for the result, while sends do not. The loop waits on the
 * wake-up handle and the device together and passes received bytes to the observers. fMailboxMutex
 * guards the mailbox and the end of the thread, fMutex the settings.
 */
#include "remote/serial/serial_ports.h"

#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/strings.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtSerialPort/QSerialPort>
#include <QtSerialPort/QSerialPortInfo>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPart = u"serial"_s;
// Upper limit of both buffer sizes: values from the configuration are clamped to it, while the
// setters refuse larger ones.
constexpr int kMaxBuffer = 65535;
// A write that the device does not take within this time (held by flow control) is reported.
constexpr int kWriteTimeoutMs = 5000;

QString Canonical(const QString& iPath)
{
    // Resolves links so that two paths to one device compare equal. A path that does not exist has
    // no canonical form and stands for itself.
    const QString canonical = QFileInfo(iPath).canonicalFilePath();
    return canonical.isEmpty() ? iPath : canonical;
}

// The number of a name "COM<n>" (n >= 1), 0 for any other text.
int PortNumber(const QString& iName, bool iWhole)
{
    // With the prefix form "COM3x" gives 3, with the whole form 0. The adapter uses the first for
    // its name, the manager the second for sections and lookups.
    static const QRegularExpression prefix(u"^COM(\\d+)"_s);
    static const QRegularExpression whole(u"^COM(\\d+)$"_s);
    const QRegularExpressionMatch match = (iWhole ? whole : prefix).match(iName);
    if (!match.hasMatch())
        return 0;
    // A number too large for an int fails the conversion and counts as no number, as "COM0" does.
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

QString PortName(int iNumber) { return u"COM%1"_s.arg(iNumber); }

QSerialPort::Parity ParityOf(char iLetter)
{
    switch (iLetter) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'O':
        return QSerialPort::OddParity;
    case 'S':
        return QSerialPort::SpaceParity;
    // Any other letter, 'N' included, means no parity.
    default:
        return QSerialPort::NoParity;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The mapping of names to devices

std::map<int, QString> MapSerialPorts(const std::map<int, QString>& iPinned, const QStringList& iFound)
{
    // Pinned devices keep their numbers and found ones fill the gaps from 1 upwards. With 2 pinned
    // to /dev/ttyUSB0 and ttyS0, ttyUSB0 and ttyUSB1 found, ttyS0 becomes 1, ttyUSB0 is skipped as
    // taken, and ttyUSB1 becomes 3.
    std::map<int, QString> result = iPinned;
    std::set<QString> taken;
    for (const auto& [number, device] : iPinned)
        taken.insert(Canonical(device));
    int next = 1;
    for (const QString& device : iFound) {
        // The insertion tests and records in one step, so a device found twice, or found under
        // another link, gets one number.
        if (!taken.insert(Canonical(device)).second)
            continue;
        while (result.count(next))
            ++next;
        // The limit holds for numbers given out here; a pinned number above it stays in the
        // result.
        if (next > SERIAL_PORT_COUNT)
            break;
        result[next] = device;
    }
    return result;
}

QStringList FindSerialDevices()
{
    // The links udev keeps for each device, by the device they point to; by-id first, as it
    // names the adapter itself and not the socket it sits in.
    std::map<QString, QString> stable;
    for (const QString& folder : {u"/dev/serial/by-path"_s, u"/dev/serial/by-id"_s}) {
        const QDir dir(folder);
        // The entries are links to device nodes, which Qt lists as system files on Unix.
        const QStringList entries = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& entry : entries) {
            const QString link = dir.filePath(entry);
            const QString target = Canonical(link);
            // The by-path folder comes first in the loop, so its link is replaced by a by-id link.
            // Once a by-id link is stored it stays, which makes the first one by name win.
            if (!stable.count(target) || !stable[target].startsWith(u"/dev/serial/by-id/"_s))
                stable[target] = link;
        }
    }
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString location = info.systemLocation();
        const auto link = stable.find(Canonical(location));
        devices << (link != stable.end() ? link->second : location);
    }
    devices.removeDuplicates();
    // Automatic numbers follow this order, so the same set of paths gives the same numbers
    // whatever order the system reports them in.
    devices.sort();
    return devices;
}

TComPortSettings ReadComPortSettings(IConfiguration* iConfig, const QString& iPort)
{
    TComPortSettings s;
    // Without a configuration the defaults of the settings type apply.
    if (!iConfig)
        return s;
    s.BaudRate = iConfig->ReadInteger(kPart, iPort, u"BaudRate"_s, 9600);
    // Sizes outside the range move to its nearer end: 5 becomes 7 and 9 becomes 8.
    s.ByteSize = std::clamp(int(iConfig->ReadInteger(kPart, iPort, u"ByteSize"_s, 8)), 7, 8);
    const QString parity = iConfig->ReadString(kPart, iPort, u"Parity"_s, u"N"_s);
    // Only the first letter counts, and only in upper case: "Even" gives 'E', while "even" ends as
    // 'N' through the check below.
    s.Parity = parity.isEmpty() ? 'N' : char(parity.at(0).toLatin1());
    if (!QByteArrayView("EMOS").contains(s.Parity))
        s.Parity = 'N';
    const QString stopBits = iConfig->ReadString(kPart, iPort, u"StopBits"_s, u"1"_s);
    // One and a half stop bits are treated as two; any other text means one.
    s.TwoStopBits = stopBits == u"2"_s || stopBits == u"1.5"_s;
    s.RxBuffer = std::clamp(int(iConfig->ReadInteger(kPart, iPort, u"RxBuffer"_s, 4096)), 0, kMaxBuffer);
    s.TxBuffer = std::clamp(int(iConfig->ReadInteger(kPart, iPort, u"TxBuffer"_s, 4096)), 0, kMaxBuffer);
    s.UseDTR = iConfig->ReadOnOff(kPart, iPort, u"UseDTR"_s, false);
    s.UseRTS = iConfig->ReadOnOff(kPart, iPort, u"UseRTS"_s, false);
    s.RequireDSR = iConfig->ReadOnOff(kPart, iPort, u"RequireDSR"_s, false);
    s.RequireCTS = iConfig->ReadOnOff(kPart, iPort, u"RequireCTS"_s, false);
    return s;
}

// ---------------------------------------------------------------------------------------------
// TComPortAdapter

void TComPortAdapter::DeclareClass(TClassDecl& c)
{
    c.ID("ComPort").Description("Serial port").Queue(mqtNone);
}

TComPortAdapter::TComPortAdapter(IInstanceData* iInstance, const QString& iPort, const QString& iDevice)
    : TUpdateObject(iInstance), fPort(iPort), fDevice(iDevice)
{
    // Checked before the handle and the thread exist, so a bad name leaves nothing to undo.
    fNumber = PortNumber(iPort, false);
    if (fNumber <= 0)
        throw ESerialPortError(u"Invalid port: %1"_s.arg(iPort));
    fSettings = ReadComPortSettings(iInstance ? iInstance->GetConfig() : nullptr, fPort);
    // The handle is a counter: several wake-ups before the loop looks add up and are taken with
    // one read. Non-blocking mode keeps that read from waiting when the counter is 0.
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0)
        throw ESerialPortError(u"Serial port %1: no wake-up handle for its thread"_s.arg(fPort));
    // A QThread without an event loop: the serial port object wants a Qt thread, and the loop
    // waits on the device and the mailbox itself.
    fThread.reset(QThread::create([this] { PortLoop(); }));
    fThread->setObjectName(u"Serial %1"_s.arg(fPort));
    // Started last, because the loop uses fWake as soon as it runs.
    fThread->start();
}

TComPortAdapter::~TComPortAdapter()
{
    // The loop polls this handle, so its thread must have ended in BeforeDestruction before it is
    // closed.
    if (fWake >= 0)
        ::close(fWake);
}

void TComPortAdapter::BeforeDestruction()
{
    // Ends the thread while the object is still whole, since the loop notifies observers and logs
    // through it. Must not be called on the port thread, which would then wait for its own end.
    if (fThread) {
        {
            std::lock_guard lock(fMailboxMutex);
            fStopping = true;
        }
        Wake();
        {
            std::unique_lock lock(fMailboxMutex);
            fMailboxDone.wait(lock, [this] { return fFinished; });
        }
        fThread->wait();
        fThread.reset();
    }
    TUpdateObject::BeforeDestruction();
}

void TComPortAdapter::Wake()
{
    // An eventfd takes writes of eight bytes and adds the value to its counter.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fWake, &one, sizeof(one));
}

void TComPortAdapter::Post(std::function<void()> iWork)
{
    {
        std::lock_guard lock(fMailboxMutex);
        // Queued before the wake-up, so a loop that wakes finds the work. The lock is released
        // first, as the loop needs it to take the mailbox.
        fMailbox.push_back(std::move(iWork));
    }
    Wake();
}

bool TComPortAdapter::RunOnPortThread(const std::function<void()>& iWork)
{
    // On the port thread the work runs directly; posting it and waiting would block the very loop
    // that should run it.
    if (QThread::currentThread() == fThread.get()) {
        iWork();
        return true;
    }
    // The mailbox's lock hands the work over and the result back, so both sides see each
    // other's writes.
    bool done = false;
    // The work may use locals by reference because this call does not return until it has run or
    // the loop has ended, after which nothing is taken from the mailbox.
    Post([&] {
        iWork();
        std::lock_guard lock(fMailboxMutex);
        done = true;
        fMailboxDone.notify_all();
    });
    std::unique_lock lock(fMailboxMutex);
    // A thread that has ended (it cannot wait on its handles any more) runs nothing.
    fMailboxDone.wait(lock, [&] { return done || fFinished; });
    // False means that the thread ended without running the work.
    return done;
}

void TComPortAdapter::PortLoop()
{
    // Created here so that the port object belongs to the thread that uses it.
    fSerial = std::make_unique<QSerialPort>();
    // A device that goes away (unplugged, its driver gone) fails every read from then on: the
    // port is closed with one entry, so that the next opening can find it again.
    QObject::connect(fSerial.get(), &QSerialPort::errorOccurred, fSerial.get(), [this](QSerialPort::SerialPortError iError) {
        // The signal comes from inside calls such as reads, writes and waits, so the port may be
        // closed when they return; the code after them asks isOpen again. The test here keeps a
        // second error from logging the loss twice.
        if (iError == QSerialPort::ResourceError && fSerial->isOpen())
            LoseDevice();
    });
    while (true) {
        // Built anew each round because work may open or close the port. A closed port gives the
        // descriptor -1, which poll ignores, so the loop then waits for the mailbox alone.
        pollfd fds[2] = {{fWake, POLLIN, 0}, {fSerial->isOpen() ? int(fSerial->handle()) : -1, POLLIN, 0}};
        // An interrupting signal is no failure: no events are set and the next round waits again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            Log(lcError, u"Serial port %1: waiting on the device failed (%2); the port is closed"_s.arg(
                             fPort, QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to 0; otherwise poll would return at once in every
            // round.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(fWake, &count, sizeof(count));
            std::deque<std::function<void()>> work;
            bool stopping = false;
            {
                std::lock_guard lock(fMailboxMutex);
                // The work is taken out under the lock but run without it, because work from
                // RunOnPortThread locks the same mutex to report its end. fStopping is read in the
                // same step, so whatever was queued before the stop still runs.
                work.swap(fMailbox);
                stopping = fStopping;
            }
            for (const std::function<void()>& item : work)
                item();
            if (stopping)
                break;
            // The work may have waited on the device, and Qt reads what arrives meanwhile into
            // its buffer: the device's handle shows nothing of it any more.
            AnnounceReceived();
        }
        if (fds[1].revents && fSerial->isOpen()) {
            // Qt reads what the device has into its buffer now (no event loop runs here).
            fSerial->waitForReadyRead(0);
            // A hang-up closes the port only when no bytes were left to deliver. Remaining data
            // goes out first, and a later round finds the hang-up again.
            if (!AnnounceReceived() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && fSerial->isOpen())
                LoseDevice();
        }
    }
    if (fSerial->isOpen())
        fSerial->close();
    // Destroyed on the thread that created it.
    fSerial.reset();
    // The end as the owner sees it through our lock (QThread's own wait is Qt's affair).
    std::lock_guard lock(fMailboxMutex);
    // Releases BeforeDestruction as well as any caller of RunOnPortThread whose work will not run.
    fFinished = true;
    fMailboxDone.notify_all();
}

bool TComPortAdapter::AnnounceReceived()
{
    if (!fSerial->isOpen() || fSerial->bytesAvailable() <= 0)
        return false;
    // Takes whatever has arrived as one block, so observers must not expect a message to hold a
    // whole line or telegram. They are called on the port thread.
    const QByteArray data = fSerial->readAll();
    if (data.isEmpty())
        return false;
    NotifyObservers(MSG_COMPORT_DATA, TVariantArray{fPort, data}, nullptr);
    return true;
}

void TComPortAdapter::LoseDevice()
{
    // Logged before closing, because close() also resets the error text.
    Log(lcError, u"Serial port %1 (%2) was lost: %3"_s.arg(fPort, fDevice, fSerial->errorString()));
    fSerial->close();
}

void TComPortAdapter::Log(TLogCategory iCategory, const QString& iText)
{
    // Without an instance or a system log the entry is dropped.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

TComPortSettings TComPortAdapter::GetSettings()
{
    // Returns a copy, so callers use the settings without holding the lock.
    std::lock_guard lock(fMutex);
    return fSettings;
}

void TComPortAdapter::ApplySettings()
{
    // Runs on the port thread, as it touches fSerial. It takes fMutex through GetSettings, so
    // callers must have released it.
    const TComPortSettings s = GetSettings();
    fSerial->setBaudRate(s.BaudRate);
    fSerial->setDataBits(s.ByteSize == 7 ? QSerialPort::Data7 : QSerialPort::Data8);
    fSerial->setParity(ParityOf(s.Parity));
    fSerial->setStopBits(s.TwoStopBits ? QSerialPort::TwoStop : QSerialPort::OneStop);
    // Qt offers RTS and CTS only together, so either flag turns on both.
    fSerial->setFlowControl(s.UseRTS || s.RequireCTS ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    // A size of 0 means no limit to Qt.
    fSerial->setReadBufferSize(s.RxBuffer);
}

void TComPortAdapter::SetParameters(int iBaudRate, int iByteSize, double iStopBits, char iParity)
{
    {
        std::lock_guard lock(fMutex);
        fSettings.BaudRate = iBaudRate;
        fSettings.ByteSize = std::clamp(iByteSize, 7, 8);
        fSettings.Parity = QByteArrayView("EMOS").contains(iParity) ? iParity : 'N';
        // Any other number leaves the stop bits as they were, while an unknown parity above falls
        // back to none.
        if (iStopBits == 1)
            fSettings.TwoStopBits = false;
        else if (iStopBits == 1.5 || iStopBits == 2)
            fSettings.TwoStopBits = true;
        // From now on Open keeps these settings instead of reading the configuration again.
        fSettingsSetByUser = true;
    }
    // Called after the lock is released: ApplySettings needs fMutex on the port thread while this
    // thread waits for it. A closed port gets the values when it is opened.
    RunOnPortThread([this] {
        if (fSerial->isOpen())
            ApplySettings();
    });
}

void TComPortAdapter::SetRxBuffer(int iSize)
{
    // Checked before anything changes, so a refused size such as 65536 leaves the old one in
    // force.
    if (iSize < 0 || iSize > kMaxBuffer)
        throw ERangeError(u"Receive buffer size %1 out of range (0..65535)"_s.arg(iSize));
    {
        std::lock_guard lock(fMutex);
        fSettings.RxBuffer = iSize;
        fSettingsSetByUser = true;
    }
    RunOnPortThread([this] {
        if (fSerial->isOpen())
            fSerial->setReadBufferSize(GetSettings().RxBuffer);
    });
}

void TComPortAdapter::SetTxBuffer(int iSize)
{
    if (iSize < 0 || iSize > kMaxBuffer)
        throw ERangeError(u"Transmit buffer size %1 out of range (0..65535)"_s.arg(iSize));
    // Kept for the page: Qt's serial port buffers what it writes without a limit of its own.
    std::lock_guard lock(fMutex);
    fSettings.TxBuffer = iSize;
    fSettingsSetByUser = true;
}

void TComPortAdapter::Open()
{
    // The manager creates an adapter even for a listed name without a device; the lack is reported
    // here.
    if (fDevice.isEmpty())
        throw ESerialPortError(
            u"Serial port %1 stands for no device of this machine (a \"Device\" key in its section of serial.ini pins one)"_s.arg(
                fPort));
    // The work only fills these locals; the exceptions are thrown below, on the caller's thread
    // and not inside the port loop.
    QString error;
    bool opened = false;
    const bool ran = RunOnPortThread([&] {
        // Opening an open port is no error and leaves its settings alone.
        if (fSerial->isOpen())
            return;
        {
            // The page's settings as they are now, unless a user of the port chose its own.
            std::lock_guard lock(fMutex);
            if (!fSettingsSetByUser)
                fSettings = ReadComPortSettings(Instance() ? Instance()->GetConfig() : nullptr, fPort);
        }
        fSerial->setPortName(fDevice);
        ApplySettings();
        if (!fSerial->open(QIODevice::ReadWrite)) {
            error = fSerial->errorString();
            return;
        }
        // Settings made before opening are applied by open(); the read buffer too.
        ApplySettings();
        opened = true;
    });
    if (!ran)
        throw ESerialPortError(u"Cannot open serial port %1 (%2): its thread has ended"_s.arg(fPort, fDevice));
    if (!error.isEmpty())
        throw ESerialPortError(u"Cannot open serial port %1 (%2): %3"_s.arg(fPort, fDevice, error));
    // Warned about only when this call did the opening, not when the port was open already.
    if (opened) {
        const TComPortSettings s = GetSettings();
        if (s.UseDTR || s.RequireDSR)
            Log(lcWarning, u"Serial port %1: flow control with DTR and DSR is not available here; the port runs without it"_s.arg(fPort));
    }
}

void TComPortAdapter::Close()
{
    // Waits in the mailbox behind earlier sends, which are therefore tried before the port closes.
    // Called on the port thread, it closes at once.
    RunOnPortThread([this] {
        if (fSerial->isOpen())
            fSerial->close();
    });
}

bool TComPortAdapter::IsOpen()
{
    // Stays false if the thread has ended and the question is not run.
    bool open = false;
    RunOnPortThread([&] { open = fSerial->isOpen(); });
    return open;
}

void TComPortAdapter::SendStr(const QByteArray& iData)
{
    // Returns without waiting for the device, so failures reach the log and not the caller. The
    // bytes are captured by value because the caller may be gone by the time they are written.
    if (iData.isEmpty())
        return;
    // Behind every earlier send in the mailbox, so sends keep their order.
    Post([this, iData] {
        if (!fSerial->isOpen()) {
            Log(lcError, u"Serial port %1 is not open: %2 bytes not sent"_s.arg(fPort).arg(iData.size()));
            return;
        }
        if (fSerial->write(iData) != iData.size()) {
            Log(lcError, u"Serial port %1: %2"_s.arg(fPort, fSerial->errorString()));
            return;
        }
        // Without an event loop Qt hands the device one block per wait: wait until all of it is
        // gone, or until the device takes nothing for a while (held by flow control). What
        // arrives meanwhile goes out at once, not when the next byte comes.
        qint64 left = fSerial->bytesToWrite();
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (fSerial->isOpen() && left > 0) {
            const bool wrote = fSerial->waitForBytesWritten(kWriteTimeoutMs);
            const bool received = AnnounceReceived();
            if (!fSerial->isOpen())
                break;
            // The time limit is for a standstill, not for the whole send. If 1000 bytes were left
            // and now 488 are, left becomes 488 and the five seconds start again.
            if (const qint64 now = fSerial->bytesToWrite(); now < left) {
                left = now;
                sinceProgress.restart();
                continue;
            }
            // Gives up at once when a wait brought neither sending nor receiving. While data keeps
            // coming in, the clock decides, so steady input cannot keep a blocked send waiting for
            // ever.
            if ((!wrote && !received) || sinceProgress.elapsed() >= kWriteTimeoutMs) {
                Log(lcError, u"Serial port %1: %2 bytes not sent within %3 seconds: %4"_s.arg(fPort)
                                 .arg(left)
                                 .arg(kWriteTimeoutMs / 1000)
                                 .arg(fSerial->errorString()));
                break;
            }
        }
        AnnounceReceived();
    });
}

void TComPortAdapter::SetDTR(bool iValue)
{
    // On a closed port the value is dropped and not kept for the next opening.
    RunOnPortThread([&] {
        if (fSerial->isOpen())
            fSerial->setDataTerminalReady(iValue);
    });
}

// ---------------------------------------------------------------------------------------------
// TSerialPortManager

TSerialPortManager::TSerialPortManager(IInstanceData* iInstance) : fInstance(iInstance) {}

void TSerialPortManager::Load()
{
    // Asking the system for its serial devices takes some 20 ms: an instance that never uses a
    // port (most runs, every test) does not pay for it.
    if (fLoaded)
        return;
    // The callers hold fMutex, so one thread does the loading. It happens once, and a device
    // plugged in later does not change the list.
    fLoaded = true;
    IInstanceData* iInstance = fInstance;
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    auto log = [&](const QString& iText) {
        if (iInstance && iInstance->GetSystemLog())
            iInstance->GetSystemLog()->Log(lcWarning, iText);
    };
    std::map<int, QString> pinned;
    if (config && config->ConfigExists(kPart)) {
        if (Ref<IStrings> sections = config->GetSections(kPart)) {
            for (int i = 0; i < sections->GetCount(); ++i) {
                const QString section = sections->GetItem(i);
                const QString device = config->ReadString(kPart, section, u"Device"_s, {}).trimmed();
                // A section without a device pins nothing and is not reported.
                if (device.isEmpty())
                    continue;
                // Two sections may give the same number, as "COM3" and "COM03" do; the one read
                // later wins.
                if (const int number = PortNumber(section, true); number > 0)
                    pinned[number] = device;
                else
                    log(u"Serial ports: section %1 of serial.ini names no port (COM1, COM2...): its device %2 is ignored"_s.arg(
                        section, device));
            }
        }
    }
    // A missing pinned device is reported but stays in the mapping, so its number does not go to
    // another device.
    for (const auto& [number, device] : pinned)
        if (!QFileInfo::exists(device))
            log(u"Serial port %1: device %2 not found"_s.arg(PortName(number), device));
    fDevices = MapSerialPorts(pinned, FindSerialDevices());

    const bool showAll = config && config->ReadOnOff(kPart, u"Options"_s, u"ShowAllPorts"_s, false);
    // A set of numbers puts COM2 before COM10, which sorting by name would not. A port is listed
    // if its device exists, or with ShowAllPorts if its number is within the limit.
    std::set<int> listed;
    for (const auto& [number, device] : fDevices)
        if (QFileInfo::exists(device))
            listed.insert(number);
    if (showAll)
        for (int number = 1; number <= SERIAL_PORT_COUNT; ++number)
            listed.insert(number);
    for (int number : listed)
        fPortList << PortName(number);
}

TSerialPortManager::~TSerialPortManager()
{
    // Callers may still hold references that keep an adapter alive, so dropping ours would not be
    // enough to close the device.
    for (auto& [name, port] : fPorts)
        port->Close();
    fPorts.clear();
}

Ref<IStrings> TSerialPortManager::GetPortList()
{
    std::lock_guard lock(fMutex);
    Load();
    // A new list for each call, so a caller that changes it does not touch the manager's own.
    Ref<IStrings> list(new TStringsAdapter());
    for (const QString& name : fPortList)
        list->Add(name);
    return list;
}

QString TSerialPortManager::GetDevicePath(const QString& iName)
{
    std::lock_guard lock(fMutex);
    Load();
    // An unlisted name and a listed one without a device both give an empty text.
    if (!fPortList.contains(iName))
        return {};
    const auto found = fDevices.find(PortNumber(iName, true));
    return found != fDevices.end() ? found->second : QString();
}

Ref<IComPort> TSerialPortManager::GetPort(const QString& iName)
{
    std::lock_guard lock(fMutex);
    Load();
    if (!fPortList.contains(iName))
        throw ESerialPortError(u"Invalid serial port: %1"_s.arg(iName));
    // Puts an empty entry into the map for a new name and fills it below. The lock makes
    // simultaneous callers share one adapter.
    Ref<TComPortAdapter>& port = fPorts[iName];
    if (!port) {
        const auto found = fDevices.find(PortNumber(iName, true));
        try {
            port = Create<TComPortAdapter>(fInstance, iName, found != fDevices.end() ? found->second : QString());
        } catch (...) {
            // The empty entry has to go when the constructor throws, as the destructor calls Close
            // on each entry. The next request then tries again.
            fPorts.erase(iName);
            throw;
        }
    }
    return Ref<IComPort>(port.get());
}

Ref<ISerialPortManager> MakeSerialPortManager(TInstanceData* iInstance)
{
    return Ref<ISerialPortManager>(new TSerialPortManager(iInstance));
}
