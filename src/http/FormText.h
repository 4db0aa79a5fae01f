// Splitting of a form text ("name=value" pieces joined by "&") into the parts of a form.
#ifndef DATAACCESS_HTTP_FORMTEXT_H
#define DATAACCESS_HTTP_FORMTEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace dataaccess {

struct FormField {
    std::string name;       // as written, never decoded
    std::string value;      // percent-decoded, up to its first zero byte
    bool isFile;            // the piece was named "filePath": the value is a file's path
    bool cutAtZero = false; // the decoded value held a zero byte, where `value` ends
};

// Pieces are taken left to right; empty pieces and pieces with an empty name are skipped.
// A piece without "=" is both name and value. Throws std::bad_alloc when memory runs out.
std::vector<FormField> SplitFormText(std::string_view formText);

} // namespace dataaccess

#endif
