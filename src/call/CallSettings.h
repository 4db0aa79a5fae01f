// What the host set for one call beyond its texts (the keys of 1.2), as the transport uses it.
#ifndef DATAACCESS_CALL_CALLSETTINGS_H
#define DATAACCESS_CALL_CALLSETTINGS_H

namespace dataaccess {

struct RunningCall;
struct NetworkSettings;

struct CallSettings {
    long timeoutMs = 0;                 // the whole call; 0: the routine's own bound
    long connectTimeoutMs = 0;          // until connected, name lookup included; 0: the transport's
    const char* uploadCaPath = nullptr; // the CA bundle of an upload's TLS; null or empty: none
    RunningCall* running = nullptr;     // the call as CancelCalls sees it; null: not cancellable
    const NetworkSettings* network = nullptr; // the keys of 1.4; null: none given
};

} // namespace dataaccess

#endif
