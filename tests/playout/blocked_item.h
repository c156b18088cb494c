#pragma once
// An item whose source is built only once the test lets it: a load that is still running when
// the test wants it to be.
#include "../audio/audio_test_items.h"

#include <atomic>
#include <future>

namespace playouttest {

class TBlockedItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TBlockedItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CartBlockedTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

    std::promise<void> Unblock;
    std::shared_future<void> Unblocked = Unblock.get_future().share();
    std::atomic<bool> Entered {false};

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        Entered = true;
        Unblocked.wait();
        return audiotest::TMemoryFileItem::BuildSource(iPurpose);
    }

protected:
    ~TBlockedItem() override = default;
};

}  // namespace playouttest
