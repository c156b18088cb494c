/*
 * Puts a fake function table in place of the real one for as long as a TFakeHID object lives.
 * Tests hold boards as shared pointers and change them through the public methods, while the code
 * under test reaches the same boards through the static functions in kTable, which find the object
 * through Instance(). One mutex covers both sides, and a condition variable wakes a waiting read
 * when a test sends a report or changes the plug state. The object must exist before the HID layer
 * is used, outlive all calls through the table, and be the only one at a time, since Instance()
 * holds a single pointer.
 */
#pragma once
// A stand-in for hidapi: boards that a test plugs in, pulls out, lets send input reports and
// asks what was written to them. It answers through the same table of functions the program's
// HID layer calls, so everything above hidapi runs as it does with real boards (no /dev/uhid
// exists on the test machines to make virtual ones).
#include "remote/hid/hid_api.h"

#include <QtCore/QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hidtest {

struct TFakeBoard {
    std::string Path;
    unsigned short VendorID = 0;
    unsigned short ProductID = 0;
    std::wstring Serial;
    std::wstring Manufacturer;
    std::wstring Product;
    int InterfaceNumber = 0;
    // Sends its current input report on every read (the K8055), rather than one report per
    // change (the IO-Warrior).
    bool Continuous = false;

    // Under the fake's lock.
    bool Plugged = true;
    // Tells handles from before an unplug from later ones. A handle opened at 0 is dead once an
    // unplug makes this 1, and plugging in again leaves it at 1, so the old handle still fails
    // while a new one, opened at 1, works.
    int Generation = 0;
    // Reports not yet read, oldest first; used only when Continuous is false.
    std::deque<QByteArray> Pending;
    // Used only when Continuous is true. It is not consumed by a read and survives an unplug;
    // while empty, reads return 0 bytes.
    QByteArray Current;
    std::vector<QByteArray> Written;
    int Opens = 0;
    int Reads = 0;
};

class TFakeHID {
public:
    TFakeHID()
    {
        // Set before the table is installed, because the table's functions dereference this
        // pointer without a check. The destructor undoes the two steps in reverse order.
        Instance() = this;
        SetHIDApi(&kTable);
    }
    ~TFakeHID()
    {
        SetHIDApi(nullptr);
        Instance() = nullptr;
    }
    TFakeHID(const TFakeHID&) = delete;
    TFakeHID& operator=(const TFakeHID&) = delete;

    // The returned pointer is shared with the list, so it is what the other methods take to name
    // the board. A board starts plugged in unless iBoard says otherwise.
    std::shared_ptr<TFakeBoard> Add(TFakeBoard iBoard)
    {
        std::lock_guard lock(fMutex);
        auto board = std::make_shared<TFakeBoard>(std::move(iBoard));
        fBoards.push_back(board);
        return board;
    }
    void Plug(const std::shared_ptr<TFakeBoard>& iBoard, bool iPlugged)
    {
        std::lock_guard lock(fMutex);
        iBoard->Plugged = iPlugged;
        if (!iPlugged) {
            // Handles opened before stay dead, as a hidraw file of a board that went away does.
            ++iBoard->Generation;
            // Reports queued before the unplug must not turn up on a handle opened after the board
            // returns.
            iBoard->Pending.clear();
        }
        // Lets a read blocked on this board fail at once instead of sitting out its timeout.
        fChanged.notify_all();
    }
    // One input report (a board that reports on change), or the report it sends from now on.
    void Send(const std::shared_ptr<TFakeBoard>& iBoard, const QByteArray& iReport)
    {
        std::lock_guard lock(fMutex);
        if (iBoard->Continuous)
            iBoard->Current = iReport;
        else
            iBoard->Pending.push_back(iReport);
        fChanged.notify_all();
    }
    std::vector<QByteArray> Written(const std::shared_ptr<TFakeBoard>& iBoard)
    {
        std::lock_guard lock(fMutex);
        return iBoard->Written;
    }
    int Opens(const std::shared_ptr<TFakeBoard>& iBoard)
    {
        std::lock_guard lock(fMutex);
        return iBoard->Opens;
    }
    // Opens tried, of any board, also those that found none.
    int OpenAttempts()
    {
        std::lock_guard lock(fMutex);
        return fOpenAttempts;
    }
    int Reads(const std::shared_ptr<TFakeBoard>& iBoard)
    {
        std::lock_guard lock(fMutex);
        return iBoard->Reads;
    }
    // Open handles of every board.
    int OpenHandles()
    {
        std::lock_guard lock(fMutex);
        return fOpenHandles;
    }

private:
    // What a hid_device pointer really points to here. It keeps the board alive and remembers the
    // board's generation at the time of opening.
    struct THandle {
        std::shared_ptr<TFakeBoard> Board;
        int Generation = 0;
    };

    static TFakeHID*& Instance()
    {
        static TFakeHID* instance = nullptr;
        return instance;
    }
    static TFakeHID& Self() { return *Instance(); }

    // Allocates with malloc because FreeEnumeration releases the strings with free; the extra
    // character is the terminator.
    static wchar_t* Copy(const std::wstring& iText)
    {
        auto* copy = static_cast<wchar_t*>(std::malloc((iText.size() + 1) * sizeof(wchar_t)));
        std::wmemcpy(copy, iText.c_str(), iText.size() + 1);
        return copy;
    }

    static int Init() { return 0; }
    static hid_device_info* Enumerate(unsigned short iVendorID, unsigned short iProductID)
    {
        TFakeHID& self = Self();
        std::lock_guard lock(self.fMutex);
        hid_device_info* first = nullptr;
        // Points at the link to fill next, first the head and then each entry's next field, so the
        // list keeps the order in which boards were added.
        hid_device_info** next = &first;
        for (const auto& board : self.fBoards) {
            // A vendor or product ID of 0 matches any board, as in hidapi.
            if (!board->Plugged || (iVendorID && board->VendorID != iVendorID)
                || (iProductID && board->ProductID != iProductID))
                continue;
            // Zeroed memory leaves next null, which ends the list if no further board matches.
            auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
            info->path = strdup(board->Path.c_str());
            info->vendor_id = board->VendorID;
            info->product_id = board->ProductID;
            info->serial_number = Copy(board->Serial);
            info->release_number = 0x0102;
            info->manufacturer_string = Copy(board->Manufacturer);
            info->product_string = Copy(board->Product);
            info->usage_page = 0xFF00;
            info->usage = 1;
            info->interface_number = board->InterfaceNumber;
            *next = info;
            next = &info->next;
        }
        return first;
    }
    static void FreeEnumeration(hid_device_info* iDevices)
    {
        while (iDevices) {
            // Read before the entry is freed, as it is gone afterwards.
            hid_device_info* next = iDevices->next;
            std::free(iDevices->path);
            std::free(iDevices->serial_number);
            std::free(iDevices->manufacturer_string);
            std::free(iDevices->product_string);
            std::free(iDevices);
            iDevices = next;
        }
    }
    // The caller must hold fMutex, which is not recursive and so cannot be taken again here.
    static hid_device* OpenBoard(TFakeHID& iSelf, const std::shared_ptr<TFakeBoard>& iBoard)
    {
        ++iBoard->Opens;
        ++iSelf.fOpenHandles;
        return reinterpret_cast<hid_device*>(new THandle {iBoard, iBoard->Generation});
    }
    static hid_device* Open(unsigned short iVendorID, unsigned short iProductID, const wchar_t* iSerial)
    {
        TFakeHID& self = Self();
        std::lock_guard lock(self.fMutex);
        ++self.fOpenAttempts;
        // The first match in order of adding wins. A null serial accepts any board with these IDs,
        // but unlike in Enumerate an ID of 0 is no wildcard.
        for (const auto& board : self.fBoards)
            if (board->Plugged && board->VendorID == iVendorID && board->ProductID == iProductID
                && (!iSerial || board->Serial == iSerial))
                return OpenBoard(self, board);
        return nullptr;
    }
    static hid_device* OpenPath(const char* iPath)
    {
        TFakeHID& self = Self();
        std::lock_guard lock(self.fMutex);
        ++self.fOpenAttempts;
        for (const auto& board : self.fBoards)
            if (board->Plugged && board->Path == iPath)
                return OpenBoard(self, board);
        return nullptr;
    }
    static void Close(hid_device* iDevice)
    {
        if (!iDevice)
            return;
        TFakeHID& self = Self();
        std::lock_guard lock(self.fMutex);
        --self.fOpenHandles;
        delete reinterpret_cast<THandle*>(iDevice);
    }
    static int SetNonBlocking(hid_device*, int) { return 0; }
    static int ReadTimeout(hid_device* iDevice, unsigned char* iData, size_t iLength, int iMilliseconds)
    {
        TFakeHID& self = Self();
        auto* handle = reinterpret_cast<THandle*>(iDevice);
        TFakeBoard& board = *handle->Board;
        // A unique_lock, since the wait below has to release the mutex for Plug and Send to get
        // in.
        std::unique_lock lock(self.fMutex);
        auto lost = [&] { return !board.Plugged || board.Generation != handle->Generation; };
        // Counted before any check, so reads that fail or time out are included.
        ++board.Reads;
        if (board.Continuous) {
            if (lost())
                return -1;
            // A report longer than the buffer is cut: 8 bytes read into a buffer of 5 give 5.
            const auto size = std::min<size_t>(iLength, size_t(board.Current.size()));
            std::memcpy(iData, board.Current.constData(), size);
            return int(size);
        }
        // Waits only while the board is present and has nothing queued. A negative timeout counts
        // as 0 and returns without blocking.
        self.fChanged.wait_for(lock, std::chrono::milliseconds(std::max(iMilliseconds, 0)),
                               [&] { return lost() || !board.Pending.empty(); });
        // Tested before the queue, so a stale handle cannot take reports meant for one opened
        // after the board came back.
        if (lost())
            return -1;
        // The timeout passed without a report, which is 0 and not an error.
        if (board.Pending.empty())
            return 0;
        const QByteArray report = board.Pending.front();
        // The whole report leaves the queue even if the buffer takes only part of it.
        board.Pending.pop_front();
        const auto size = std::min<size_t>(iLength, size_t(report.size()));
        std::memcpy(iData, report.constData(), size);
        return int(size);
    }
    static int Write(hid_device* iDevice, const unsigned char* iData, size_t iLength)
    {
        TFakeHID& self = Self();
        auto* handle = reinterpret_cast<THandle*>(iDevice);
        std::lock_guard lock(self.fMutex);
        if (!handle->Board->Plugged || handle->Board->Generation != handle->Generation)
            return -1;
        // Keeps the bytes exactly as passed, first byte included, one entry per call.
        handle->Board->Written.emplace_back(reinterpret_cast<const char*>(iData), qsizetype(iLength));
        return int(iLength);
    }
    static const wchar_t* Error(hid_device* iDevice) { return iDevice ? L"Device disconnected" : L"No such device"; }

    // Filled by position, so the order must follow the members of THIDApi.
    static constexpr THIDApi kTable {Init,  Enumerate,      FreeEnumeration, Open,  OpenPath,
                                     Close, SetNonBlocking, ReadTimeout,     Write, Error};

    // Guards the members below and the changing state of every board.
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<std::shared_ptr<TFakeBoard>> fBoards;
    int fOpenHandles = 0;
    int fOpenAttempts = 0;
};

}  // namespace hidtest
