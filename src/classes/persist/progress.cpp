/*
 * Swaps a null reference for an indicator that answers without display.
 */
#include "classes/persist/progress.h"

void EnsureProgressIndicator(Ref<IProgressIndicator>& ioIndicator)
{
    if (!ioIndicator)
        ioIndicator = Ref<IProgressIndicator>(new TDummyProgressIndicator());
}
