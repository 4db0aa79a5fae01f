// The user's Internet settings: what WinHTTP reads of them for the current user, else the
// values of the Internet Settings key themselves (ProxyEnable, ProxyServer, ProxyOverride,
// AutoConfigURL); an auto-config script or automatic detection answered by WinHTTP's resolver
// for the URL; a manual proxy with its bypass list.
#include "platform/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <vector>

namespace dataaccess {

namespace {

constexpr wchar_t kSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct GlobalDeleter {
    void operator()(wchar_t* text) const noexcept { GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalDeleter>;

struct KeyDeleter {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyDeleter>;

std::string Narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::wstring Widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    return wide;
}

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Settings {
    bool autoDetect = false;
    std::string autoConfigUrl;
    std::string proxy;  // "host:port" or "http=host:port;https=host:port"
    std::string bypass; // ";"-separated patterns, "<local>" among them
};

std::string RegistryText(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
        return {};
    }
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return Narrow(text.data());
}

// The settings of the current user: WinHTTP's reading of them, completed from the key's values
// where it names no script and no manual proxy (Wine's WinHTTP reads only the binary
// DefaultConnectionSettings, and says "detect automatically" without them).
Settings UserSettings() {
    Settings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        const GlobalText autoUrl(config.lpszAutoConfigUrl);
        const GlobalText proxy(config.lpszProxy);
        const GlobalText bypass(config.lpszProxyBypass);
        settings.autoDetect = config.fAutoDetect != FALSE;
        settings.autoConfigUrl = Narrow(autoUrl.get());
        settings.proxy = Narrow(proxy.get());
        settings.bypass = Narrow(bypass.get());
    }
    if (!settings.autoConfigUrl.empty() || !settings.proxy.empty()) {
        return settings;
    }
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return settings;
    }
    const Key key(opened);
    settings.autoConfigUrl = RegistryText(key.get(), L"AutoConfigURL");
    DWORD enabled = 0;
    DWORD bytes = sizeof enabled;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), L"ProxyEnable", nullptr, &type,
                         reinterpret_cast<BYTE*>(&enabled), &bytes) == ERROR_SUCCESS &&
        type == REG_DWORD && enabled != 0) {
        settings.proxy = RegistryText(key.get(), L"ProxyServer");
        settings.bypass = RegistryText(key.get(), L"ProxyOverride");
    }
    return settings;
}

// Whether text matches the pattern, "*" standing for any run of characters, in any case.
bool Matches(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// The entries of a list separated by ";", "," or white space.
std::vector<std::string> Entries(const std::string& list) {
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : list + ';') {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!entry.empty()) {
                entries.push_back(entry);
            }
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    return entries;
}

// The URL's "host:port" as written, without user and password; empty when it names no port.
std::string HostAndPort(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) {
        return {};
    }
    std::string authority = url.substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    const std::size_t colon = authority.rfind(':');
    const bool hasPort = colon != std::string::npos && colon + 1 < authority.size() &&
                         authority.find(']', colon) == std::string::npos;
    return hasPort ? authority : std::string();
}

// The bypass list: "<local>" for names without a dot, otherwise patterns of the host, of
// "scheme://host" or of either with the port.
bool Bypassed(const std::string& bypass, const std::string& url, const std::string& scheme,
              const std::string& host) {
    const std::string withPort = HostAndPort(url);
    for (const std::string& pattern : Entries(bypass)) {
        if (pattern == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (Matches(pattern, host) || Matches(pattern, scheme + "://" + host) ||
            (!withPort.empty() &&
             (Matches(pattern, withPort) || Matches(pattern, scheme + "://" + withPort))) ||
            Matches(pattern, url)) {
            return true;
        }
    }
    return false;
}

// The proxy of a WinHTTP or Internet Settings list for the scheme: its "scheme=" entry, else
// one that names no scheme; empty when there is neither.
std::string ProxyForScheme(const std::string& list, const std::string& scheme) {
    std::string bare;
    for (const std::string& entry : Entries(list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (bare.empty()) {
                bare = entry;
            }
        } else if (entry.compare(0, equals, scheme) == 0) {
            return entry.substr(equals + 1);
        }
    }
    return bare;
}

std::string AsProxyUrl(std::string proxy) {
    if (!proxy.empty() && proxy.find("://") == std::string::npos) {
        proxy.insert(0, "http://");
    }
    return proxy;
}

// What WinHTTP's resolver answers for the URL from the script or by detection; nullopt when it
// gives no answer (no script found, a script that fails).
std::optional<std::string> AutoProxy(const Settings& settings, const std::string& url,
                                     const std::string& scheme) {
    // One session for the process, never closed (not even at unload, where calling into
    // another DLL is unsafe): WinHTTP keeps the script it found and fetched with it, so that
    // detection and the download are not repeated for every call.
    static void* const session = WinHttpOpen(L"LibDataAccess", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        return std::nullopt;
    }
    const std::wstring scriptUrl = Widen(settings.autoConfigUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!scriptUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wideUrl = Widen(url);
    if (!WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info)) {
        return std::nullopt;
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy) {
        return std::string(); // the script says DIRECT
    }
    return AsProxyUrl(ProxyForScheme(Narrow(proxy.get()), scheme));
}

} // namespace

std::optional<std::string> SystemProxyFor(const std::string& url, const std::string& scheme,
                                          const std::string& host) {
    const Settings settings = UserSettings();
    if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
        if (std::optional<std::string> answered = AutoProxy(settings, url, scheme)) {
            return answered;
        }
    }
    if (settings.proxy.empty() || Bypassed(settings.bypass, url, scheme, host)) {
        return std::string(); // direct
    }
    return AsProxyUrl(ProxyForScheme(settings.proxy, scheme));
}

} // namespace dataaccess
