// What the method classes of the catalogue send, one row each: the request's method, where the
// "url" text travels and the header lines besides the host's; and the two shapes of uploads. The
// method and where the text travels are read from the catalogue's own rows; the routines take
// everything else from here.
#ifndef DATAACCESS_HTTP_METHODSHAPES_H
#define DATAACCESS_HTTP_METHODSHAPES_H

#include "call/ActionCatalogue.h"

namespace dataaccess {

enum class Method {
    Get,    // nothing set: libcurl sends GET
    Post,   // CURLOPT_POST
    Put,    // CURLOPT_CUSTOMREQUEST "PUT"
    Delete, // CURLOPT_CUSTOMREQUEST "DELETE"
    Form,   // nothing set: the multipart form makes the request a POST
};

// Where the "url" text goes.
enum class TextPlace {
    Query,    // after "?" in the URL, when not empty
    Body,     // CURLOPT_POSTFIELDS: sent up to its first zero byte
    Form,     // split into the parts of a multipart form
    Appended, // the plain GET of uploads: right after the URL, nothing in between
    None,     // the file upload: not sent
};

// The lines a request sends after those of "header" and "headerlines".
enum class ExtraLines {
    None,
    ContentType,     // the "contentType" line, when given
    PutDeleteFixed,  // with a header text: Content-Length:0 and the form content type
    DeleteBodyFixed, // with a header text: the form content type
    Upload,          // the "contentType" line when given, then "Expect:" (no 100-continue)
};

struct MethodShape {
    Method method;
    TextPlace text;
    ExtraLines lines;
    bool hostLines = true;        // the lines of "header" and "headerlines" are sent
    bool followsRedirects = true; // as RedirectPolicy.h says
    // Form posts and uploads may run long: no whole-transfer time-out, but a stall bound.
    bool streams = false;
    bool defaultHttps = false; // a URL without scheme goes to HTTPS
    bool upload = false;       // StopUploads ends it; the upload's route and trust
};

namespace shapes {

constexpr bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool EndsWith(const char* text, const char* end) {
    const char* t = text;
    const char* e = end;
    while (*t != '\0') {
        ++t;
    }
    while (*e != '\0') {
        ++e;
    }
    while (e != end && t != text && *(t - 1) == *(e - 1)) {
        --t;
        --e;
    }
    return e == end;
}

// The method and the text's place as the catalogue names them.
constexpr TextPlace PlaceOf(METHOD_CLASS methodClass) {
    const char* shape = NamesOf(methodClass).shape;
    return EndsWith(shape, "query")  ? TextPlace::Query
           : EndsWith(shape, "body") ? TextPlace::Body
                                     : TextPlace::Form;
}

constexpr Method MethodOf(METHOD_CLASS methodClass) {
    const char* method = NamesOf(methodClass).httpMethod;
    return PlaceOf(methodClass) == TextPlace::Form ? Method::Form
           : Same(method, "GET")                   ? Method::Get
           : Same(method, "PUT")                   ? Method::Put
           : Same(method, "DELETE")                ? Method::Delete
                                                   : Method::Post;
}

constexpr MethodShape Row(METHOD_CLASS methodClass, ExtraLines lines) {
    const bool form = PlaceOf(methodClass) == TextPlace::Form;
    // A form post sends its form and none of the host's lines, streams its parts and follows no
    // redirect; every other request is bounded as a whole and follows them.
    return {MethodOf(methodClass),
            PlaceOf(methodClass),
            lines,
            /*hostLines=*/!form,
            /*followsRedirects=*/!form,
            /*streams=*/form,
            /*defaultHttps=*/false,
            /*upload=*/false};
}

} // namespace shapes

// Indexed by METHOD_CLASS.
constexpr MethodShape kMethodShapes[] = {
    shapes::Row(METHOD_GET, ExtraLines::None),
    shapes::Row(METHOD_POST, ExtraLines::ContentType),
    shapes::Row(METHOD_POST_FORM, ExtraLines::None),
    shapes::Row(METHOD_PUT, ExtraLines::PutDeleteFixed),
    shapes::Row(METHOD_DELETE, ExtraLines::PutDeleteFixed),
    shapes::Row(METHOD_PUT_BODY, ExtraLines::ContentType),
    shapes::Row(METHOD_DELETE_BODY, ExtraLines::DeleteBodyFixed),
};
static_assert(sizeof(kMethodShapes) / sizeof(kMethodShapes[0]) ==
                  sizeof(kMethodClasses) / sizeof(kMethodClasses[0]),
              "one shape per method class");

namespace shapes {

// Every row stands at its class's value: its method and text place are those of that class.
constexpr bool RowsInClassOrder() {
    for (int c = 0; c < static_cast<int>(sizeof(kMethodShapes) / sizeof(kMethodShapes[0])); ++c) {
        const auto methodClass = static_cast<METHOD_CLASS>(c);
        if (kMethodShapes[c].method != MethodOf(methodClass) ||
            kMethodShapes[c].text != PlaceOf(methodClass)) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInClassOrder(), "the shapes are listed in the order of the method classes");

} // namespace shapes

// The shape of a method class; a value without a class of its own is a POST.
constexpr const MethodShape& ShapeOf(int methodClass) {
    return methodClass >= 0 &&
                   methodClass < static_cast<int>(sizeof(kMethodShapes) / sizeof(kMethodShapes[0]))
               ? kMethodShapes[methodClass]
               : kMethodShapes[METHOD_POST];
}

// An upload: a multipart POST of the file, which goes to HTTPS without a scheme and follows no
// redirect.
constexpr MethodShape kUploadFileShape{Method::Post,
                                       TextPlace::None,
                                       ExtraLines::Upload,
                                       /*hostLines=*/true,
                                       /*followsRedirects=*/false,
                                       /*streams=*/true,
                                       /*defaultHttps=*/true,
                                       /*upload=*/true};
// The plain GET of an upload (class METHOD_GET): the URL and the text, none of the host's lines.
constexpr MethodShape kUploadGetShape{Method::Get,
                                      TextPlace::Appended,
                                      ExtraLines::None,
                                      /*hostLines=*/false,
                                      /*followsRedirects=*/true,
                                      /*streams=*/false,
                                      /*defaultHttps=*/false,
                                      /*upload=*/true};

} // namespace dataaccess

#endif
