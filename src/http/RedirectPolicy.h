// Which redirects a transfer follows, judged on the reply as libcurl itself reads it, before
// libcurl sends anything to the target. Requests follow redirects, form posts and uploads none.
// - followed: a 3xx reply (the status libcurl parsed) whose first non-empty Location value (as
//   libcurl copies it, white space around it skipped) names, resolved against the current URL,
//   an http or https URL; from https only an https one;
// - refused: every other target, and one that cannot be read; the transfer ends there;
// - pinned: when the route pins names, the target's host is resolved through the host's DNS
//   servers and pinned before libcurl connects to it; a name they do not know ends the transfer.
// libcurl is told the same at the start (CURLOPT_REDIR_PROTOCOLS_STR), so it refuses on its own
// what this judgement would refuse.
#ifndef DATAACCESS_HTTP_REDIRECTPOLICY_H
#define DATAACCESS_HTTP_REDIRECTPOLICY_H

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>

namespace dataaccess {

struct Deadline;
struct HeldLines;
struct RoutePins;

enum class Refusal {
    None,
    LeavesHttps, // from https to another scheme
    NotHttp,     // to a scheme other than http and https
    Unreadable,  // a target that does not parse as a URL
    Unresolved,  // a pinned route's servers do not know the target's host
    OutOfMemory,
};

// The redirects of one transfer: what they are judged against, and the judgement.
struct RedirectCheck {
    RoutePins* pins = nullptr;          // where targets are pinned; null: nothing pinned
    const Deadline* deadline = nullptr; // bounds the look-ups of pinned targets
    HeldLines* held = nullptr;          // header lines left out once a target is another host
    Refusal refused = Refusal::None;
    CURLcode pinFailure = CURLE_OK; // for Refusal::Unresolved
    std::string detail;             // for Refusal::Unresolved
};

// Whether libcurl reaches url over https: its scheme, or https for a URL without one when
// defaultHttps (CURLOPT_DEFAULT_PROTOCOL), as libcurl guesses it otherwise.
bool StartsOverHttps(const std::string& url, bool defaultHttps);

// Limits the transfer to http and https (WebScheme.h) and sets what libcurl follows: nothing, or
// redirects to the schemes this policy allows from the URL's own (fromHttps), every request
// keeping its method and body (a POST stays a POST on 301, 302 and 303).
void ApplyRedirectPolicy(CURL* easy, bool follows, bool fromHttps);

// The value libcurl takes from a reply header line when it is a Location line ("Location:",
// any case, no space before the colon), white space skipped before and after as libcurl skips
// it; nullopt for any other line. May throw when memory runs out.
std::optional<std::string> LocationValue(const char* line, std::size_t length);

// Whether libcurl follows a reply of that status with a Location value: every 3xx.
bool IsRedirectStatus(long status) noexcept;

// Judges a head that ended: status as libcurl parsed it, location its recorded value (nullopt
// or empty: none). True when libcurl may go on; false when the transfer must end here, with
// check.refused saying why. Pins the target when the route pins names.
bool JudgeRedirect(RedirectCheck& check, CURL* easy, long status,
                   const std::optional<std::string>& location) noexcept;

// The result and text of a transfer whose redirect was refused; CURLE_OK when none was.
CURLcode RedirectVerdict(const RedirectCheck& check, std::string& detail);

} // namespace dataaccess

#endif
