#include "call/ActionCatalogue.h"

#include <DataAccess/DataAccess.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using dataaccess::ActionMethodClass;
using dataaccess::ActionPath;

TEST(Catalogue, KnownRows) {
    struct Row {
        int action;
        const char* path;
        dataaccess::METHOD_CLASS methodClass;
    };
    const Row rows[] = {
        {0, "base", dataaccess::METHOD_GET},
        {1, "api/user/login", dataaccess::METHOD_POST},
        {12, "api/device/preset/set", dataaccess::METHOD_POST_FORM},
        {14, "api/device/preset/update", dataaccess::METHOD_POST_FORM},
        {51, "v3/devices/", dataaccess::METHOD_PUT},
        {90, "v3/users/logout/v2", dataaccess::METHOD_DELETE_BODY},
        {93, "v3/terminals/nologin", dataaccess::METHOD_DELETE},
        {113, "v3/varloPro/group/info", dataaccess::METHOD_PUT_BODY},
        {135, "v3/varloPro/file/upload", dataaccess::METHOD_POST},
        {144, "v3/preview/vip/service/upgrade", dataaccess::METHOD_POST},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ActionPath(r.action), r.path) << r.action;
        EXPECT_EQ(ActionMethodClass(r.action), r.methodClass) << r.action;
    }
}

TEST(Catalogue, OutOfRangeIsEmptyAndGet) {
    for (int action : {-1, 145, 1000, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(ActionPath(action), "") << action;
        EXPECT_EQ(ActionMethodClass(action), dataaccess::METHOD_GET) << action;
    }
}

TEST(Catalogue, ClassCountsAndPaths) {
    std::array<int, 7> counts{};
    for (int action = 0; action < dataaccess::kActionCount; ++action) {
        const std::string path = ActionPath(action);
        EXPECT_FALSE(path.empty()) << action;
        EXPECT_NE(path.front(), '/') << action;
        EXPECT_EQ(path.find("://"), std::string::npos) << action;
        ++counts.at(ActionMethodClass(action));
    }
    EXPECT_EQ(counts, (std::array<int, 7>{56, 60, 2, 11, 10, 5, 1}));
}

struct Info {
    RESULTCODE rc;
    char* path;
    int pathLen;
    char* method;
    int methodLen;
};

Info Describe(int action) {
    Info info{RC_REQUEST_FAILED, nullptr, -1, nullptr, -1};
    info.rc = GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &info.path, &info.pathLen,
                           &info.method, &info.methodLen);
    return info;
}

TEST(ErrorInfo, PathAndMethodNameInReturnedBuffers) {
    struct Row {
        int action;
        const char* path;
        const char* method;
    };
    const Row rows[] = {
        {1, "api/user/login", "post"},
        {12, "api/device/preset/set", "postbody"},
        {0, "base", "get"},
        {51, "v3/devices/", "get"},
        {90, "v3/users/logout/v2", "get"},
        {110, "v3/varloPro/group/info", "get"},
    };
    for (const Row& r : rows) {
        const Info info = Describe(r.action);
        ASSERT_EQ(info.rc, RC_OK);
        ASSERT_EQ(info.pathLen, static_cast<int>(std::strlen(r.path))) << r.action;
        EXPECT_EQ(std::memcmp(info.path, r.path, info.pathLen + 1), 0) << r.action;
        ASSERT_EQ(info.methodLen, static_cast<int>(std::strlen(r.method))) << r.action;
        EXPECT_EQ(std::memcmp(info.method, r.method, info.methodLen + 1), 0) << r.action;
        EXPECT_EQ(ReleaseData(info.path), RC_OK);
        EXPECT_EQ(ReleaseData(info.method), RC_OK);
    }
}

TEST(ErrorInfo, OutOfRangeLeavesThePathPointer) {
    for (int action : {145, -1, 1000000}) {
        char sentinel = 0;
        char* path = &sentinel;
        int pathLen = -1;
        char* method = nullptr;
        int methodLen = -1;
        EXPECT_EQ(GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &path, &pathLen, &method,
                               &methodLen),
                  RC_OK);
        EXPECT_EQ(pathLen, 0);
        EXPECT_EQ(path, &sentinel);
        EXPECT_EQ(methodLen, 3);
        EXPECT_STREQ(method, "get");
        ReleaseData(method);
    }
}

TEST(ErrorInfo, NullPointersWriteNothing) {
    char* path = nullptr;
    char* method = nullptr;
    int pathLen = -7;
    int methodLen = -7;
    const auto a = SP7_API_USER_LOGIN;
    EXPECT_EQ(GetErrorInfo(a, nullptr, &pathLen, &method, &methodLen), RC_INVALID_ARG);
    EXPECT_EQ(GetErrorInfo(a, &path, nullptr, &method, &methodLen), RC_INVALID_ARG);
    EXPECT_EQ(GetErrorInfo(a, &path, &pathLen, nullptr, &methodLen), RC_INVALID_ARG);
    EXPECT_EQ(GetErrorInfo(a, &path, &pathLen, &method, nullptr), RC_INVALID_ARG);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(method, nullptr);
    EXPECT_EQ(pathLen, -7);
    EXPECT_EQ(methodLen, -7);
    EXPECT_EQ(ReleaseData(nullptr), RC_OK);
}

} // namespace
