// The service's reply: a JSON document telling what a request carried.
#ifndef DATAACCESS_SERVICE_DESCRIBE_H
#define DATAACCESS_SERVICE_DESCRIBE_H

#include "testsupport/TestServer.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace service {

// Lowercase hex SHA-256 of the bytes. Throws std::runtime_error when OpenSSL fails.
std::string Sha256Hex(std::string_view bytes);

// Method, target, path, query, version, TLS, catalogue match, header lines in order, body
// length and SHA-256 and, for a multipart/form-data body, each part; keys in that order.
nlohmann::ordered_json DescribeRequest(const testsupport::RecordedRequest& request);

// The path of a request target: an absolute target (a client taking the service for a proxy)
// loses its scheme and authority, every target its query. Empty when there is none.
std::string_view TargetPath(std::string_view target);

} // namespace service

#endif
