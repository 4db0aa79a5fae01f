// A host that never includes the library's header: it declares the interface itself, as a host
// built from its own copy of the declarations would, and links the shared library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#define DATAACCESS_API
typedef void (*UploadCallBack)(int, int, void*);
enum RESULTCODE { RC_OK = 0, RC_REQUEST_FAILED = 1, RC_CERT_ERROR = 2, RC_INVALID_ARG = 3 };
enum SP7_ACCESS_ACTION { ACTION_BASE = 0, ACTION_LOGIN = 1, ACTION_UPLOAD = 135 };
class ParamMap;
class DATAACCESS_API CApiParam {
public:
    CApiParam();
    ~CApiParam();
    CApiParam(const CApiParam& other);
    CApiParam& operator=(const CApiParam& other);
    void AddParam(char* key, char* value);
    std::string GetUrlParam() const;
    std::string GetHeaderParam() const;
    std::string GetDomainIP() const;
    std::string GetUrlPathParam() const;
    std::string GetHttpProxyParam() const;
    std::string GetContentTypeParam() const;
    std::string GetCAPathParam() const;
    void SetUploadCallBack(UploadCallBack callBack);
    void SetUserData(void* userData);

private:
    ParamMap* params_;
    UploadCallBack uploadCallBack_;
    void* userData_;
};
DATAACCESS_API RESULTCODE GetErrorInfo(SP7_ACCESS_ACTION action, void* path, int* pathLen,
                                       void* method, int* methodLen);
DATAACCESS_API RESULTCODE ReleaseData(void* data);
DATAACCESS_API RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param,
                                      void* response, const char* baseUrl, int* responseLen);
DATAACCESS_API RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param,
                                     void* response, const char* baseUrl, int* responseLen,
                                     const char* filePath, UploadCallBack progress, void* userData,
                                     int imageFlag);
DATAACCESS_API RESULTCODE StopUploads();

namespace {

TEST(OwnDeclarations, LinksAndRuns) {
    char key[] = "url";
    char value[] = "a=1";
    CApiParam param;
    param.AddParam(key, value);
    CApiParam copy(param);
    CApiParam assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetUrlParam(), "a=1");

    char* path = nullptr;
    char* method = nullptr;
    int pathLen = 0;
    int methodLen = 0;
    ASSERT_EQ(GetErrorInfo(ACTION_LOGIN, &path, &pathLen, &method, &methodLen), RC_OK);
    EXPECT_EQ(std::string(path, pathLen), "api/user/login");
    EXPECT_EQ(std::string(method, methodLen), "post");
    ReleaseData(path);
    ReleaseData(method);

    char* body = nullptr;
    int length = -1;
    EXPECT_EQ(SyncRequest(ACTION_BASE, param, &body, "http://127.0.0.1:1/", &length),
              RC_REQUEST_FAILED);
    EXPECT_EQ(length, 0);
    ReleaseData(body);
    body = nullptr;
    EXPECT_EQ(static_cast<int>(SyncUpload(ACTION_UPLOAD, param, &body, "http://127.0.0.1:1/",
                                          &length, "", nullptr, nullptr, 0)),
              7);
    ReleaseData(body);
    EXPECT_EQ(StopUploads(), RC_OK);
}

} // namespace
