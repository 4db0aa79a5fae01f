// Reading of multipart/form-data bodies as they arrived on the wire.
#ifndef DATAACCESS_TESTSUPPORT_MULTIPART_H
#define DATAACCESS_TESTSUPPORT_MULTIPART_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct MimePart {
    std::vector<std::string> headerLines; // as sent, without the line ends
    std::string name;                     // from Content-Disposition
    std::optional<std::string> fileName;  // from Content-Disposition, when given
    std::optional<std::string> contentType;
    std::string data;
};

// The boundary parameter of a multipart Content-Type value, or nullopt.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// Splits a multipart body into its parts; nullopt when the body is not well formed (missing
// delimiters, missing closing delimiter, text after it other than a line end).
std::optional<std::vector<MimePart>> ParseMultipart(std::string_view boundary,
                                                    std::string_view body);

// The body with every occurrence of the boundary replaced by "BOUNDARY", so that bodies with
// libcurl's random boundary can be compared byte for byte.
std::string NormaliseBoundary(std::string_view body, std::string_view boundary);

} // namespace testsupport

#endif
