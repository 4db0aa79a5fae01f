#include "platform/SystemRoots.h"

#include "runtime/Tunables.h"

#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>

#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace dataaccess {

namespace {

constexpr const char* kServerAuthentication = "1.3.6.1.5.5.7.3.1";

struct StoreCloser {
    void operator()(void* store) const noexcept { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct ContextFreer {
    void operator()(const CERT_CONTEXT* context) const noexcept {
        CertFreeCertificateContext(context);
    }
};
struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const noexcept {
        CertFreeCertificateChain(chain);
    }
};

Store OpenRootStore() noexcept {
    return Store(CertOpenSystemStoreW(0, L"ROOT"));
}

// Whether the certificate may vouch for servers: usages limited neither by its extension nor
// by the store's properties, or limited to a set holding server authentication.
bool VouchesForServers(const CERT_CONTEXT* certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) || size == 0) {
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.get());
    if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0) {
        // None named: good for every use when nothing was found, for none otherwise.
        return static_cast<HRESULT>(GetLastError()) == CRYPT_E_NOT_FOUND;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], kServerAuthentication) == 0) {
            return true;
        }
    }
    return false;
}

// The ROOT store kept open to hear of its changes, and the event the store sets then; never
// closed (nothing of it may run while the DLL is unloaded, under the loader lock).
struct ChangeWatch {
    Store store;
    HANDLE event = nullptr;
    bool armed = false;
};

ChangeWatch& Watch() noexcept {
    static ChangeWatch* watch = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        watch = new ChangeWatch;
        watch->store = OpenRootStore();
        watch->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        watch->armed =
            watch->store && watch->event != nullptr &&
            CertControlStore(watch->store.get(), 0, CERT_STORE_CTRL_NOTIFY_CHANGE, &watch->event);
    });
    return *watch;
}

} // namespace

bool HasSystemRootList() noexcept {
    return true;
}

bool ReadSystemRootList(std::vector<std::string>& certificates) {
    Watch(); // armed before the first read, so that no change after it goes unheard
    const Store store = OpenRootStore();
    if (!store) {
        return false;
    }
    certificates.clear();
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store.get(), certificate)) != nullptr) {
        if (certificate->dwCertEncodingType == X509_ASN_ENCODING &&
            VouchesForServers(certificate)) {
            certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                      certificate->cbCertEncoded);
        }
    }
    return true;
}

bool SystemRootListChanged() noexcept {
    ChangeWatch& watch = Watch();
    if (!watch.armed || WaitForSingleObject(watch.event, 0) != WAIT_OBJECT_0) {
        return false;
    }
    // Brings the kept store up to date and arms the event again.
    CertControlStore(watch.store.get(), 0, CERT_STORE_CTRL_RESYNC, &watch.event);
    return true;
}

void BuildChainThroughSystem(const std::vector<std::string>& chain) noexcept {
    if (chain.empty()) {
        return;
    }
    const auto encoded = [](const std::string& der) {
        return reinterpret_cast<const BYTE*>(der.data());
    };
    const std::unique_ptr<const CERT_CONTEXT, ContextFreer> server(CertCreateCertificateContext(
        X509_ASN_ENCODING, encoded(chain.front()), static_cast<DWORD>(chain.front().size())));
    // The others the server sent, for the engine to build through.
    const Store sent(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!server || !sent) {
        return;
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING, encoded(chain[i]),
                                         static_cast<DWORD>(chain[i].size()),
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    LPSTR usage[] = {const_cast<LPSTR>(kServerAuthentication)};
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    parameters.dwUrlRetrievalTimeout = kChainRetrievalMs;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (CertGetCertificateChain(nullptr, server.get(), nullptr, sent.get(), &parameters, 0, nullptr,
                                &built)) {
        const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> owned(built);
    }
}

} // namespace dataaccess
