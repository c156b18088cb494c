/*
 * Keeps one process-wide maker behind a mutex; readers get a copy, so they call it without holding
 * the lock.
 */
#include "scheduler/blocks/block_import.h"

#include <mutex>

namespace {

std::mutex gImportLock;
TMusicBlockImportFactory gImportFactory;

}  // namespace

void SetMusicBlockImportFactory(TMusicBlockImportFactory iFactory)
{
    std::lock_guard lock(gImportLock);
    gImportFactory = std::move(iFactory);
}

TMusicBlockImportFactory MusicBlockImportFactory()
{
    std::lock_guard lock(gImportLock);
    return gImportFactory;
}
