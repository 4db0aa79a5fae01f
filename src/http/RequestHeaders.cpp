#include "http/RequestHeaders.h"

#include "http/HeaderLines.h"
#include "http/Transfer.h"

namespace dataaccess {

namespace {

const std::string kFixedContentLength = "Content-Length:0";
const std::string kFormContentType = "Content-Type: application/x-www-form-urlencoded";
// Without a value, libcurl leaves out its own "Expect: 100-continue".
const std::string kNoExpect = "Expect:";

// Lines of the header text and the content-type line when there is one.
HeaderList ListWithContentType(HeaderList list, const std::string& contentType) {
    if (!contentType.empty()) {
        list = AppendLine(std::move(list), contentType);
    }
    return list;
}

// PUT and DELETE: only with a header text, its lines followed by the fixed lines.
HeaderList ListWithFixedLines(HeaderList list, const std::string& headerText,
                              bool withContentLength) {
    if (headerText.empty()) {
        return list;
    }
    if (withContentLength) {
        list = AppendLine(std::move(list), kFixedContentLength);
    }
    return AppendLine(std::move(list), kFormContentType);
}

} // namespace

HeaderList RequestHeaders(Transfer& transfer) {
    const Call& call = transfer.call;
    HeaderList list;
    if (transfer.shape.hostLines) {
        list = AppendHeaderLines(nullptr, *call.header);
        if (call.headerLines != nullptr) {
            list = AppendLineText(std::move(list), *call.headerLines, &transfer.heldLines);
        }
    }
    switch (transfer.shape.lines) {
    case ExtraLines::ContentType:
        return ListWithContentType(std::move(list), *call.contentType);
    case ExtraLines::PutDeleteFixed:
        return ListWithFixedLines(std::move(list), *call.header, true);
    case ExtraLines::DeleteBodyFixed:
        return ListWithFixedLines(std::move(list), *call.header, false);
    case ExtraLines::Upload:
        return AppendLine(ListWithContentType(std::move(list), *call.contentType), kNoExpect);
    case ExtraLines::None:
        break;
    }
    return list;
}

} // namespace dataaccess
