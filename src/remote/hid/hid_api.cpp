/*
 * Keeps an atomic pointer to the function table in use, initially hidapi's, which SetHIDApi swaps
 * without copying.
 */
#include "remote/hid/hid_api.h"

#include <atomic>

namespace {

// Entries are positional and must follow the field order of THIDApi.
const THIDApi kSystemApi {hid_init,  hid_enumerate,       hid_free_enumeration, hid_open,  hid_open_path,
                          hid_close, hid_set_nonblocking, hid_read_timeout,     hid_write, hid_error};

std::atomic<const THIDApi*> gApi {&kSystemApi};

}  // namespace

const THIDApi& HIDApi() { return *gApi.load(); }

const THIDApi& SystemHIDApi() { return kSystemApi; }

void SetHIDApi(const THIDApi* iApi) { gApi.store(iApi ? iApi : &kSystemApi); }
