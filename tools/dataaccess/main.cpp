// dataaccess: an example host of LibDataAccess on the command line.
#include "Catalogue.h"
#include "Commands.h"
#include "Params.h"

#include <DataAccess/DataAccess.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

namespace tool {

// Returns the status it stands for, so that a caller reports and leaves in one statement. The
// prefix and the newline are added here; messages come without them.
int ToolError(const std::string& message) {
    std::fprintf(stderr, "dataaccess: %s\n", message.c_str());
    return kToolError;
}

} // namespace tool

namespace {

constexpr const char* kDescription =
    "dataaccess calls LibDataAccess the way a video-surveillance client does: it lists the\n"
    "library's action catalogue, tells the URL path and method of an action, performs the\n"
    "request of an action with parameters given as key=value pairs, or uploads a file with\n"
    "live progress. Response bodies are written unchanged to standard output or to a file;\n"
    "the library's result goes to standard error and becomes the exit status, together with\n"
    "the reply's HTTP status and, for a failed transfer, libcurl's code and text.\n";

constexpr const char* kFooter = R"(Examples:
  dataaccess actions --markdown > actions.md
  dataaccess info 1
  dataaccess request 1 --base http://127.0.0.1:8080/ -p 'url={"user":"demo"}' -o reply.json
  dataaccess upload 135 --base http://127.0.0.1:8080/ --file snapshot.jpg --image

Exit status: 0 on success; for request the library's RESULTCODE (1 RC_REQUEST_FAILED,
2 RC_CERT_ERROR, 3 RC_INVALID_ARG); for upload libcurl's result code; 22 with --fail for a
reply of status 400 or more; 125 when the command line or a local file is not usable. Ctrl-C
cancels the request or upload, reports it, then ends the tool by SIGINT.)";

// Digits only, within the catalogue: the message names the valid range.
CLI::Validator ActionNumber() {
    // CLI11 takes the returned text as the error and an empty one as acceptance.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int value = -1;
            const char* end = text.data() + text.size();
            // from_chars skips no blanks, takes no '+' and stops at the first character that is
            // not a digit. So " 1" fails at once, "1x" leaves last short of end, and a number too
            // large for int sets error.
            const auto [last, error] = std::from_chars(text.data(), end, value);
            // from_chars would read "-0" as 0, so a leading minus is refused by itself. The test
            // for empty text has to come first, since front() needs a character.
            const bool digits = !text.empty() && text.front() != '-';
            // With a last action of 144, "144" passes; "145" parses whole but is above the limit
            // and gets the message with the range.
            if (!digits || error != std::errc() || last != end || value > tool::kLastAction) {
                return "'" + text + "' is not an action number: use 0.." +
                       std::to_string(tool::kLastAction) + " (see 'dataaccess actions')";
            }
            return {};
        },
        "0.." + std::to_string(tool::kLastAction));
}

// SecondsProblem returns the text of the objection, or an empty string, which is just what CLI11
// expects of a check.
CLI::Validator Seconds() {
    return CLI::Validator([](std::string& text) { return tool::SecondsProblem(text); }, "");
}

CLI::Validator KeyValue() {
    return CLI::Validator([](std::string& text) { return tool::KeyValueProblem(text); }, "");
}

// The name has no dash, which makes it a positional argument. CLI11 keeps a reference to the int
// and writes it while parsing, so the variable must live until then.
void AddAction(CLI::App& command, int& action) {
    command.add_option("action", action, "Action number (see 'dataaccess actions')")
        ->required()
        ->check(ActionNumber());
}

// The options request and upload share.
void AddTransferOptions(CLI::App& command, tool::RequestOptions& options) {
    // For upload, options is the RequestOptions part of its UploadOptions, so an option added here
    // reaches both subcommands.
    AddAction(command, options.action);
    command
        .add_option("--base", options.baseUrl,
                    "Base address the action's path is appended to, e.g. http://host:port/")
        ->type_name("URL")
        ->required();
    // An option bound to a list would otherwise take all the plain words after it. With
    // allow_extra_args(false) each -p takes one, so in "request -p url=a 1" the 1 is still the
    // action number.
    command
        .add_option("-p,--param", options.params,
                    "Request parameter, repeatable; split at the first '='")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->check(KeyValue());
    command
        .add_option("-o,--output", options.outputPath,
                    "Write the response body to FILE instead of standard output; a failed "
                    "call leaves FILE as it was")
        ->type_name("FILE");
    command.add_flag("--fail", options.fail,
                     "Treat a reply of status 400 or more as a failure: no body, exit status 22");
    command.add_flag("-v,--verbose", options.verbose,
                     "Show the library's trace on standard error (credentials masked)");
    command
        .add_option("--max-time", options.maxTime,
                    "Bound of the whole call, name lookup to last byte (fractions allowed)")
        ->type_name("SECONDS")
        ->check(Seconds());
    command
        .add_option("--connect-timeout", options.connectTimeout,
                    "Bound until the connection and its TLS handshake are made")
        ->type_name("SECONDS")
        ->check(Seconds());
    command
        .add_option("-D,--dump-header", options.dumpHeaderPath,
                    "Write the final response's status line and header lines to FILE ('-': "
                    "standard error)")
        ->type_name("FILE");
}

// The keys the library reads, one a line with its meaning and the option that sets it, then the
// example.
std::string TransferFooter(const char* example) {
    std::string footer = "Keys the library reads (-p KEY=VALUE):\n";
    for (const tool::LibraryKey& known : tool::kLibraryKeys) {
        std::string line = "  " + std::string(known.key);
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        line += known.meaning;
        if (*known.option != '\0') {
            line += std::string(" (") + known.option + ")";
        }
        footer += line + "\n";
    }
    return footer + "\nExample:\n  " + example;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app(kDescription, "dataaccess");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.set_version_flag("--version", GetVersionText(), "Print the library's version and exit");
    app.get_formatter()->column_width(28);

    bool markdown = false;
    CLI::App* actions = app.add_subcommand("actions", "List every action: number, enumerator, "
                                                      "method class, HTTP shape, path");
    actions->add_flag("--markdown", markdown, "Print a Markdown table");
    actions->footer("Example:\n  dataaccess actions --markdown > actions.md");

    int infoAction = 0;
    CLI::App* info = app.add_subcommand("info", "Show the path and method name the library "
                                                "reports for an action");
    AddAction(*info, infoAction);
    info->footer("Example:\n  dataaccess info 1");

    tool::RequestOptions requestOptions;
    CLI::App* request =
        app.add_subcommand("request", "Perform an action's request and write the response body; "
                                      "Ctrl-C cancels it");
    AddTransferOptions(*request, requestOptions);
    request->footer(TransferFooter(
        "dataaccess request 1 --base http://127.0.0.1:8080/ -p 'url={\"user\":\"demo\"}'"));

    tool::UploadOptions uploadOptions;
    CLI::App* upload = app.add_subcommand("upload", "Upload a file as a multipart form, with "
                                                    "progress; Ctrl-C cancels it");
    AddTransferOptions(*upload, uploadOptions);
    upload->add_option("--file", uploadOptions.filePath, "The file to upload")
        ->type_name("FILE")
        ->required();
    upload->add_flag("--image", uploadOptions.image,
                     "Send the file as image/jpeg instead of application/octet-stream");
    upload->add_flag("--no-check", uploadOptions.noCheck,
                     "Leave a missing or unreadable file to the library (its result shows)");
    upload->footer(TransferFooter(
        "dataaccess upload 135 --base http://127.0.0.1:8080/ --file snapshot.jpg --image"));

    // CLI11 would only say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-') {
        try {
            app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            return tool::ToolError(std::string("unknown subcommand '") + argv[1] +
                                   "': use actions, info, request or upload (see --help)");
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : tool::kToolError;
    }

    if (*actions) {
        return tool::RunActions(markdown);
    }
    if (*info) {
        return tool::RunInfo(infoAction);
    }
    if (*request) {
        return tool::RunRequest(requestOptions);
    }
    return tool::RunUpload(uploadOptions);
}
