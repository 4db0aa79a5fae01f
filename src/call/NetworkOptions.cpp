#include "call/NetworkOptions.h"

#include "call/ParamKeys.h"
#include "call/ParamMap.h"
#include "http/HeaderLineText.h"
#include "tls/PinnedKeys.h"

namespace dataaccess {

std::string ReadNetworkOptions(const CallTexts& texts, NetworkSettings& settings) {
    settings.uploadProxy = texts.Find(CallKey::UploadHttpProxy);
    settings.uploadDnsServers = texts.Find(CallKey::UploadDomainIp);
    if (const std::string* lines = texts.Find(CallKey::HeaderLines)) {
        std::string refusal = LineTextRefusal(*lines);
        if (!refusal.empty()) {
            return refusal;
        }
        settings.headerLines = lines;
    }
    if (const std::string* pins = texts.Find(CallKey::PinnedPubKey)) {
        std::string refusal = PinnedKeyRefusal(*pins);
        if (!refusal.empty()) {
            return refusal;
        }
        settings.pinnedPubKey = pins;
    }
    if (const std::string* compressed = texts.Find(CallKey::Compressed)) {
        if (*compressed != "1") {
            return std::string(kCompressedKey) + " must be 1";
        }
        settings.compressed = true;
    }
    return {};
}

} // namespace dataaccess
