/**
 * @file DataAccess.h
 * @brief Exported interface of LibDataAccess: requests and uploads to the cloud service's REST
 *        interface over HTTP and HTTPS.
 *
 * The host names an action, fills a CApiParam with texts and calls one blocking function
 * (SyncRequest or SyncUpload). The library takes the URL path and the HTTP shape of the action
 * from its built-in catalogue, runs the transfer on the calling thread and hands the response
 * body back in a buffer that the host releases with ReleaseData.
 *
 * The whole interface is C++: the getters of CApiParam return std::string by value and the
 * request functions take CApiParam by reference, so the host and the library must be built
 * against one and the same C++ standard library and runtime.
 *
 * Texts are narrow (8-bit), zero-terminated byte strings; no character-set conversion is made.
 *
 * Exceptions: exactly these may throw std::bad_alloc, when memory runs out, leaving the
 * parameter set as it was: CApiParam's copy constructor and copy assignment, AddParam and the
 * seven getters that return std::string. No other function of the library throws; memory that
 * runs out during a call is a result (RC_REQUEST_FAILED for requests, 27 for uploads, with an
 * errorText beginning "out of memory").
 */
#ifndef DATAACCESS_DATAACCESS_H
#define DATAACCESS_DATAACCESS_H

#include <DataAccess/DataAccessCallInfo.h>
#include <DataAccess/DataAccessVersion.h>

#include <string>
#include <type_traits>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DATAACCESS_BUILDING) || defined(DATAACCESS_STATIC)
#define DATAACCESS_API /* the DLL's exports are listed in its .def file */
#else
#define DATAACCESS_API __declspec(dllimport)
#endif
#else
#define DATAACCESS_API __attribute__((visibility("default")))
#endif

/**
 * @brief Progress callback of an upload.
 *
 * Called on the uploading thread while the body is sent, with 0, the number of body bytes sent
 * so far (at most 2,147,483,647) and the user data passed to SyncUpload.
 */
typedef void (*UploadCallBack)(int, int, void*);

/**
 * @brief Result of the exported functions.
 *
 * SyncUpload returns libcurl's own result code in the same slot when its transfer fails; the
 * underlying type is int, so every such code is a value of the type.
 */
// clang-format off
enum RESULTCODE : int {
    RC_OK = 0,             ///< The call did its work; a request completed, whatever its HTTP status.
    RC_REQUEST_FAILED = 1, ///< The transfer failed (connection, name, time-out, write error, ...).
    RC_CERT_ERROR = 2,     ///< The transfer failed on a certificate or on the CA bundle file.
    RC_INVALID_ARG = 3     ///< A mandatory argument was missing; nothing was done.
};

/**
 * @brief The actions of the cloud interface, each with its URL path and HTTP shape.
 *
 * Each member's comment gives the path that follows the base address and how the "url"
 * parameter travels. Members named with a number suffix share their path with an earlier one.
 * The type is int underneath, so a number outside the catalogue is a defined value too (such an
 * action is a GET of the base address).
 */
enum SP7_ACCESS_ACTION : int {
    SP7_BASE = 0,                                       ///< base (GET, query)
    SP7_API_USER_LOGIN = 1,                             ///< api/user/login (POST, body)
    SP7_API_USER_LOGOUT = 2,                            ///< api/user/logout (POST, body)
    SP7_API_USER_GET = 3,                               ///< api/user/get (POST, body)
    SP7_API_CAMERA_SETVIDEOLEVEL = 4,                   ///< api/camera/setVideoLevel (POST, body)
    SP7_API_DEVICE_UPGRADE_INFO_GET = 5,                ///< api/device/upgrade/info/get (POST, body)
    SP7_API_DEVICE_GETSTATUS = 6,                       ///< api/device/getStatus (POST, body)
    SP7_API_DEVICE_DELETE = 7,                          ///< api/device/delete (POST, body)
    SP7_API_CLOUD_V2_HASDATETIME_SEARCH = 8,            ///< api/cloud/v2/hasDateTime/search (POST, body)
    SP7_API_CLOUD_DEVICE_CHECKFREEOPEN = 9,             ///< api/cloud/device/checkFreeopen (POST, body)
    SP7_API_CLOUD_CLOUDDEVICE_GET = 10,                  ///< api/cloud/cloudDevice/get (POST, body)
    SP7_API_OTHER_SMSCODE_DEVICEOP = 11,                 ///< api/other/smsCode/deviceOp (POST, body)
    SP7_API_DEVICE_PRESET_SET = 12,                      ///< api/device/preset/set (POST, multipart)
    SP7_API_DEVICE_PRESET_CONFIG = 13,                   ///< api/device/preset/config (POST, body)
    SP7_API_DEVICE_PRESET_UPDATE = 14,                   ///< api/device/preset/update (POST, multipart)
    SP7_API_DEVICE_PRESET_LIST = 15,                     ///< api/device/preset/list (POST, body)
    SP7_API_CONFIG_LIST = 16,                            ///< api/config/list (POST, body)
    SP7_API_GROUP_ADD = 17,                              ///< api/group/add (POST, body)
    SP7_API_GROUP_LIST = 18,                             ///< api/group/list (POST, body)
    SP7_API_GROUP_DEL = 19,                              ///< api/group/del (POST, body)
    SP7_API_GROUP_MOD = 20,                              ///< api/group/mod (POST, body)
    SP7_API_GROUP_MOVE = 21,                             ///< api/group/move (POST, body)
    SP7_API_DEVICE_QUERY_ENCRYPTKEY = 22,                ///< api/device/query/encryptkey (POST, body)
    SP7_API_FRIEND_INVITE_LIST = 23,                     ///< api/friend/invite/list (POST, body)
    SP7_API_FRIEND_ACCEPT = 24,                          ///< api/friend/accept (POST, body)
    SP7_API_FRIEND_REJECT = 25,                          ///< api/friend/reject (POST, body)
    SP7_API_FRIEND_LIST = 26,                            ///< api/friend/list (POST, body)
    SP7_API_FRIEND_LIST_27 = 27,                         ///< api/friend/list (POST, body)
    SP7_API_DEVICE_TRANSDEVICE = 28,                     ///< api/device/transDevice (POST, body)
    SP7_API_CLOUD_HASVIDEODAYS = 29,                     ///< api/cloud/hasVideoDays (POST, body)
    SP7_V3_HTTPDNS = 30,                                 ///< v3/httpdns (GET, query)
    SP7_V3_CONFIGURATIONS_GRAY_INFO = 31,                ///< v3/configurations/gray/info (GET, query)
    SP7_V3_UPGRADERULE = 32,                             ///< v3/upgraderule (GET, query)
    SP7_V3_DEVICES_INFO = 33,                            ///< v3/devices/info (GET, query)
    SP7_V3_DEVICES_STATUSINFO = 34,                      ///< v3/devices/statusInfo (GET, query)
    SP7_V3_VARLO_OPENSDK_YBDEVICES = 35,                 ///< v3/varlo/opensdk/ybDevices (GET, query)
    SP7_V3_DEVICES_FOCUS_SETTING = 36,                   ///< v3/devices/focus/setting (POST, body)
    SP7_V3_P2PBUSINESS_CONFIGURATIONS_P2P = 37,          ///< v3/p2pbusiness/configurations/p2p (GET, query)
    SP7_V3_SP_USER_STATUS = 38,                          ///< v3/sp/user/status (GET, query)
    SP7_V3_CONFIGURATIONS_SYSTEM_INFO = 39,              ///< v3/configurations/system/info (GET, query)
    SP7_V3_ALARMS_ADVANCED = 40,                         ///< v3/alarms/advanced (GET, query)
    SP7_V3_ALARMS = 41,                                  ///< v3/alarms (GET, query)
    SP7_V3_CAMERAS_TICKETINFO = 42,                      ///< v3/cameras/ticketInfo (GET, query)
    SP7_V3_STREAMING_VTM = 43,                           ///< v3/streaming/vtm (GET, query)
    SP7_V3_DEVICES = 44,                                 ///< v3/devices (GET, query)
    SP7_V3_DEVICES_ADD = 45,                             ///< v3/devices/add (POST, body)
    SP7_V3_DEVICES_CONNECTIONINFO = 46,                  ///< v3/devices/connectionInfo (GET, query)
    SP7_V3_DEVICES_STATUSEXTINFO = 47,                   ///< v3/devices/statusExtInfo (GET, query)
    SP7_V3_DEVICES_DEFENCESCHEDULEINFO = 48,             ///< v3/devices/defenceScheduleInfo (GET, query)
    SP7_V3_DEVICES_SWITCHSTATUSINFO = 49,                ///< v3/devices/switchStatusInfo (GET, query)
    SP7_V3_DEVICES_WIFIINFO = 50,                        ///< v3/devices/wifiInfo (GET, query)
    SP7_V3_DEVICES_51 = 51,                              ///< v3/devices/ (PUT, query)
    SP7_V3_CLIENTS_V1_EVALUATION = 52,                   ///< v3/clients/v1/evaluation (POST, body)
    SP7_V3_CLOUDS_VIDEOSINCRPERDAY = 53,                 ///< v3/clouds/videosIncrPerDay (GET, query)
    SP7_V3_CLOUDS_VIDEODETAILS = 54,                     ///< v3/clouds/videoDetails (POST, body)
    SP7_V3_CLOUDS_VIDEOS_QUERY = 55,                     ///< v3/clouds/videos/query (GET, query)
    SP7_V3_CLOUDS_VIDEOS_DELETE = 56,                    ///< v3/clouds/videos/delete (POST, body)
    SP7_V3_WISHLIST = 57,                                ///< v3/wishlist (POST, body)
    SP7_V3_WISHLISTS = 58,                               ///< v3/wishlists (GET, query)
    SP7_V3_SHAREDEVICES_VIEW_PERMISSIONS = 59,           ///< v3/sharedevices/view/permissions (GET, query)
    SP7_V3_DEVICES_SLAVEDEVICEINFOS = 60,                ///< v3/devices/slaveDeviceInfos (GET, query)
    SP7_V3_STREAMING_VTM_BACKUP = 61,                    ///< v3/streaming/vtm/backup (GET, query)
    SP7_API_USER_TOKEN_GET = 62,                         ///< api/user/token/get (POST, body)
    SP7_API_ADS_V2 = 63,                                 ///< api/ads/v2 (POST, body)
    SP7_V3_DEVICES_NAME = 64,                            ///< v3/devices/name (PUT, query)
    SP7_API_CAMERA_UPDATENAME = 65,                      ///< api/camera/updateName (POST, body)
    SP7_V3_DEVICES_ENCRYPTEDINFO = 66,                   ///< v3/devices/encryptedInfo (PUT, query)
    SP7_V3_SYSTEMCODE_ALARM = 67,                        ///< v3/systemCode/alarm (GET, query)
    SP7_V3_VALUEADDED_EXT_TRAFFIC_QUERYCURRDETAIL = 68,  ///< v3/valueadded/ext/traffic/queryCurrDetail (POST, body)
    SP7_V3_VALUEADDED_EXT_TRAFFIC_QUERYCURRTOTAL = 69,   ///< v3/valueadded/ext/traffic/queryCurrTotal (POST, body)
    SP7_V3_UPGRADES_V1_DEVICES = 70,                     ///< v3/upgrades/v1/devices (PUT, query)
    SP7_V3_DEVICES_71 = 71,                              ///< v3/devices (PUT, query)
    SP7_V3_BASICS_V1_STORAGES = 72,                      ///< v3/basics/v1/storages (PUT, query)
    SP7_V3_BASICS_V1_STORAGES_73 = 73,                   ///< v3/basics/v1/storages (GET, query)
    SP7_V3_BASICS_V1_DEVICES = 74,                       ///< v3/basics/v1/devices (PUT, query)
    SP7_V3_DEVICES_75 = 75,                              ///< v3/devices (PUT, query)
    SP7_V3_TERMINALS_STATUS = 76,                        ///< v3/terminals/status (GET, query)
    SP7_V3_REAL_SERVICE_INFO = 77,                       ///< v3/real/service/info (GET, query)
    SP7_V3_MALL_VALUEADDED_CHECKORDER = 78,              ///< v3/mall/valueAdded/checkOrder (GET, query)
    SP7_V3_REAL_TURNING = 79,                            ///< v3/real/turning (GET, query)
    SP7_V3_REAL_TURNING_80 = 80,                         ///< v3/real/turning (POST, body)
    SP7_V3_REAL_TURNING_81 = 81,                         ///< v3/real/turning (POST, body)
    SP7_V3_REAL_TURNING_DELETE = 82,                     ///< v3/real/turning/delete (POST, body)
    SP7_V3_REAL_TURNING_83 = 83,                         ///< v3/real/turning (POST, body)
    SP7_V3_REAL_TURNING_84 = 84,                         ///< v3/real/turning (POST, body)
    SP7_V3_USERDEVICES_V1_DEVICES = 85,                  ///< v3/userdevices/v1/devices (PUT, query)
    SP7_V3_USERS_LOGIN_V2 = 86,                          ///< v3/users/login/v2 (POST, body)
    SP7_V3_APIGATEWAY_LOGIN = 87,                        ///< v3/apigateway/login (PUT, query)
    SP7_V3_CAPTCHA = 88,                                 ///< v3/captcha (GET, query)
    SP7_V3_USERS_CHECKCODE_MT_UNLOGIN = 89,              ///< v3/users/checkcode/mt/unlogin (POST, body)
    SP7_V3_USERS_LOGOUT_V2 = 90,                         ///< v3/users/logout/v2 (DELETE, body)
    SP7_V3_UNIFIEDMSG_SUMMARY = 91,                      ///< v3/unifiedmsg/summary (GET, query)
    SP7_V3_UNIFIEDMSG_LIST_STATE = 92,                   ///< v3/unifiedmsg/list/state (POST, body)
    SP7_V3_TERMINALS_NOLOGIN = 93,                       ///< v3/terminals/nologin (DELETE, query)
    SP7_V3_CLOUDS_DEVICE_ENABLE = 94,                    ///< v3/clouds/device/enable (POST, body)
    SP7_V3_SHUNT_QUERY_PCSWITCH = 95,                    ///< v3/shunt/query/pcswitch (GET, query)
    SP7_V3_SHUNT_PCKEYVALUESWITCH = 96,                  ///< v3/shunt/pckeyvalueswitch (POST, body)
    SP7_V3_VAS_NPS = 97,                                 ///< v3/vas/nps (GET, query)
    SP7_V3_VAS_NPS_WISHLIST = 98,                        ///< v3/vas/nps/wishlist (GET, query)
    SP7_V3_VAS_NPS_RECORD = 99,                          ///< v3/vas/nps/record (POST, body)
    SP7_V3_CLOUDS_CLOUDBIZ_GETADVERTISINGBYSPACEID = 100, ///< v3/clouds/cloudbiz/getAdvertisingBySpaceId (GET, query)
    SP7_V3_DEVICES_REALTIMESTATUS = 101,                  ///< v3/devices/realtimestatus (GET, query)
    SP7_V3_DEVICES_PERMISSION = 102,                      ///< v3/devices/permission (GET, query)
    SP7_V3_USERDEVICES_V2_DEVICES_SEARCH = 103,           ///< v3/userdevices/v2/devices/search (GET, query)
    SP7_V3_DEVICES_OP_PERMISSION = 104,                   ///< v3/devices/op/permission (GET, query)
    SP7_V3_VARLOPRO_GROUP_INFO = 105,                     ///< v3/varloPro/group/info (POST, body)
    SP7_V3_VARLOPRO_EXTEND_AREAS = 106,                   ///< v3/varloPro/extend/areas (GET, query)
    SP7_V3_VARLOPRO_EXTEND_GROUP_TYPES = 107,             ///< v3/varloPro/extend/group/types (GET, query)
    SP7_V3_VARLOPRO_EXTEND_BUSINESS = 108,                ///< v3/varloPro/extend/business (GET, query)
    SP7_V3_VARLOPRO_GROUP_CODE = 109,                     ///< v3/varloPro/group/code (GET, query)
    SP7_V3_VARLOPRO_GROUP_INFO_110 = 110,                 ///< v3/varloPro/group/info (DELETE, query)
    SP7_V3_VARLOPRO_GROUP_INFO_111 = 111,                 ///< v3/varloPro/group/info (GET, query)
    SP7_V3_VARLOPRO_GROUP_INFO_112 = 112,                 ///< v3/varloPro/group/info (DELETE, query)
    SP7_V3_VARLOPRO_GROUP_INFO_113 = 113,                 ///< v3/varloPro/group/info (PUT, body)
    SP7_V3_VARLOPRO_MEMBER_LIST = 114,                    ///< v3/varloPro/member/list (GET, query)
    SP7_V3_VARLOPRO_MEMBER = 115,                         ///< v3/varloPro/member (POST, body)
    SP7_V3_VARLOPRO_MEMBER_116 = 116,                     ///< v3/varloPro/member (PUT, body)
    SP7_V3_VARLOPRO_MEMBER_117 = 117,                     ///< v3/varloPro/member (DELETE, query)
    SP7_V3_VARLOPRO_ADMIN = 118,                          ///< v3/varloPro/admin (POST, body)
    SP7_V3_VARLOPRO_ADMIN_LIST = 119,                     ///< v3/varloPro/admin/list (GET, query)
    SP7_V3_VARLOPRO_ADMIN_120 = 120,                      ///< v3/varloPro/admin (PUT, body)
    SP7_V3_VARLOPRO_ADMIN_121 = 121,                      ///< v3/varloPro/admin (DELETE, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP_ADD = 122,               ///< v3/varloPro/camera/group/add (POST, body)
    SP7_V3_VARLOPRO_CAMERA_GROUP_BINDING = 123,           ///< v3/varloPro/camera/group/binding (POST, body)
    SP7_V3_VARLOPRO_CAMERA_GROUP_DELETE = 124,            ///< v3/varloPro/camera/group/delete (DELETE, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP_LIST = 125,              ///< v3/varloPro/camera/group/list (GET, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP_UNBIND = 126,            ///< v3/varloPro/camera/group/unbind (DELETE, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP = 127,                   ///< v3/varloPro/camera/group (DELETE, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP_128 = 128,               ///< v3/varloPro/camera/group (PUT, body)
    SP7_V3_VARLOPRO_CAMERA_GROUP_129 = 129,               ///< v3/varloPro/camera/group (POST, body)
    SP7_V3_VARLOPRO_GROUP = 130,                          ///< v3/varloPro/group (POST, body)
    SP7_V3_VARLOPRO_GROUP_131 = 131,                      ///< v3/varloPro/group (DELETE, query)
    SP7_V3_VARLOPRO_GROUP_132 = 132,                      ///< v3/varloPro/group (PUT, body)
    SP7_V3_VARLOPRO_GROUP_CAMERA = 133,                   ///< v3/varloPro/group/camera (POST, body)
    SP7_V3_VARLOPRO_GROUP_CAMERA_134 = 134,               ///< v3/varloPro/group/camera (DELETE, query)
    SP7_V3_VARLOPRO_FILE_UPLOAD = 135,                    ///< v3/varloPro/file/upload (POST, body)
    SP7_V3_VARLOPRO_GROUP_136 = 136,                      ///< v3/varloPro/group (PUT, query)
    SP7_V3_VARLOPRO_GROUP_CAMERA_LIST = 137,              ///< v3/varloPro/group/camera/list (GET, query)
    SP7_V3_VARLOPRO_MEMBER_ROLE = 138,                    ///< v3/varloPro/member/role (GET, query)
    SP7_V3_UNIFIEDMSG_LIST = 139,                         ///< v3/unifiedmsg/list (GET, query)
    SP7_V3_VARLOPRO_GROUP_CAMERA_LIST_140 = 140,          ///< v3/varloPro/group/camera/list (GET, query)
    SP7_V3_VARLOPRO_CAMERA_GROUP_INFO = 141,              ///< v3/varloPro/camera/group/info (GET, query)
    SP7_V3_PREVIEW_VIP_SERVICE_TRANSFER = 142,            ///< v3/preview/vip/service/transfer (POST, body)
    SP7_V3_PREVIEW_VIP_SERVICE_INFO = 143,                ///< v3/preview/vip/service/info (GET, query)
    SP7_V3_PREVIEW_VIP_SERVICE_UPGRADE = 144,             ///< v3/preview/vip/service/upgrade (POST, body)
};

// clang-format on

/// Internal storage of CApiParam's entries; defined inside the library.
struct ParamMap;

/**
 * @brief The parameter set of one request: texts stored under fixed keys.
 *
 * Keys read by the library: "url" (query text, request body or form text), "header" (extra
 * header lines joined by "&"), "domainip" (DNS servers), "pathparam" (appended to the URL
 * path), "httpproxy" (proxy), "contentType" (one complete content-type header line), "capath"
 * (CA bundle file of requests and form posts). Other keys are kept and never read. The first
 * value stored under a key stays.
 *
 * Since 1.2, every call (requests, form posts, uploads and their plain GET) also reads:
 * - "calltag": any non-empty text naming the call for CancelCalls;
 * - "timeoutMs": the whole call's bound in milliseconds, name lookup to last byte. Without it a
 *   request has 30 s; a form post or upload has no bound beyond the connect and stall bounds;
 * - "connectTimeoutMs": the bound until the connection (TCP and TLS) is made, name lookup
 *   included. Without it, 20 s;
 * - "uploadcapath" (SyncUpload only): the CA bundle file the upload's TLS trusts, as "capath"
 *   does for requests ("capath" itself takes no part in uploads).
 * Both bounds are decimal digits only, 1 to 2147483647. An empty "calltag" or a bound that breaks
 * its syntax ("", "0", "-5", "3s", " 100", more than 2147483647) makes the call RC_INVALID_ARG
 * before any transfer, with GetLastCallInfo's errorText naming the key and why. A call that hits
 * a bound ends as a time-out: RC_REQUEST_FAILED for requests, 28 for uploads (curlCode 28).
 *
 * Not locked: it may be read by several calls at once, but not changed while another thread
 * uses it.
 */
class DATAACCESS_API CApiParam {
public:
    /// An empty parameter set with no callback and no user data. Allocates nothing; never throws.
    CApiParam();
    ~CApiParam();
    /// Copies the entries, the callback and the user data. May throw std::bad_alloc.
    CApiParam(const CApiParam& other);
    /// Replaces the entries, the callback and the user data with copies of @p other's. May throw
    /// std::bad_alloc, leaving this set as it was.
    CApiParam& operator=(const CApiParam& other);

    /**
     * @brief Stores a copy of @p value under @p key, unless the key is already present.
     *
     * Null key or value: nothing happens. Both texts are only read. May throw std::bad_alloc,
     * leaving the set as it was.
     */
    void AddParam(char* key, char* value);
    /// Same as AddParam(char*, char*), for constant texts.
    void AddParam(const char* key, const char* value);
    /**
     * @brief Same as AddParam(const char*, const char*), for every other mix of texts: string
     *        literals, constant and writable pointers, arrays, nullptr.
     */
    template <typename Key, typename Value,
              typename = typename std::enable_if<
                  std::is_convertible<const Key&, const char*>::value &&
                  std::is_convertible<const Value&, const char*>::value>::type>
    void AddParam(const Key& key, const Value& value) {
        AddParam(static_cast<const char*>(key), static_cast<const char*>(value));
    }

    // The getters return copies, and may throw std::bad_alloc.
    std::string GetUrlParam() const;         ///< Value of "url", empty when absent.
    std::string GetHeaderParam() const;      ///< Value of "header", empty when absent.
    std::string GetDomainIP() const;         ///< Value of "domainip", empty when absent.
    std::string GetUrlPathParam() const;     ///< Value of "pathparam", empty when absent.
    std::string GetHttpProxyParam() const;   ///< Value of "httpproxy", empty when absent.
    std::string GetContentTypeParam() const; ///< Value of "contentType", empty when absent.
    std::string GetCAPathParam() const;      ///< Value of "capath", empty when absent.

    /// Stores a callback. The library never calls it: SyncUpload takes its own.
    void SetUploadCallBack(UploadCallBack callBack);
    /// Stores a user pointer. The library never reads it: SyncUpload takes its own.
    void SetUserData(void* userData);

private:
    friend struct ParamReader; // the library's reader of the keys that have no getter
    ParamMap* params_;
    UploadCallBack uploadCallBack_;
    void* userData_;
};

/**
 * @brief Tells the URL path and the method name of an action, without sending anything.
 *
 * @param action    the action to describe
 * @param path      address of a char*: receives a buffer with the path (not written when the
 *                  action is outside 0..144)
 * @param pathLen   receives the path's length (0 for an action outside 0..144)
 * @param method    address of a char*: receives a buffer with "get", "post" or "postbody"
 * @param methodLen receives the method name's length
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when any pointer is null.
 *
 * Release every buffer received with ReleaseData.
 */
DATAACCESS_API RESULTCODE GetErrorInfo(SP7_ACCESS_ACTION action, void* path, int* pathLen,
                                       void* method, int* methodLen);

/**
 * @brief Releases a buffer handed out by the library. Null is accepted.
 * @return RC_OK.
 */
DATAACCESS_API RESULTCODE ReleaseData(void* data);

/**
 * @brief Performs the request of one action and returns the response body. Blocks.
 *
 * The URL is @p baseUrl, the action's path and the "pathparam" value, joined with nothing in
 * between. HTTP status codes are not examined: a completed transfer gives RC_OK with its body
 * (GetLastCallInfo tells the status). Calls after the first ride the connections that earlier
 * calls left open, when the server keeps them.
 *
 * @param action      the action to perform
 * @param param       the request's values; only read, and not kept after the call
 * @param response    address of a char*: receives the body buffer, zero-terminated
 * @param baseUrl     scheme, host, port and path prefix, written so that the path follows it
 * @param responseLen receives the body's length
 * @return RC_OK, RC_REQUEST_FAILED, RC_CERT_ERROR, or RC_INVALID_ARG (nothing written) when
 *         @p response, @p baseUrl or @p responseLen is null, or when the "header" or
 *         "contentType" text holds a CR or LF. After any result but RC_INVALID_ARG the host
 *         holds a buffer (possibly of length 0) to release with ReleaseData. A body that would
 *         pass 2,147,483,647 bytes ends the transfer with RC_REQUEST_FAILED and hands over the
 *         bytes that fitted.
 */
DATAACCESS_API RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param,
                                      void* response, const char* baseUrl, int* responseLen);

/**
 * @brief Uploads a local file as a multipart form, reporting progress. Blocks.
 *
 * The file is sent as the one part "file", streamed from disk. An action of method class 0
 * instead performs a plain GET of the URL followed directly by the "url" value.
 *
 * @param action      the action; the catalogue's upload action is SP7_V3_VARLOPRO_FILE_UPLOAD
 * @param param       the request's values ("header", "contentType", "pathparam", "url")
 * @param response    address of a char*: receives the body buffer, zero-terminated
 * @param baseUrl     as for SyncRequest; a URL without scheme goes to HTTPS
 * @param responseLen receives the body's length
 * @param filePath    the file to upload; empty sends a small fixed test part
 * @param progress    called with (0, bytes sent, userData) while the body is sent; may be null
 * @param userData    handed back to @p progress unchanged
 * @param imageFlag   non-zero: sent as "image/jpeg"; 0: "application/octet-stream"
 * @return 0 on success; RC_INVALID_ARG (3), with no buffer, when @p response, @p baseUrl,
 *         @p responseLen or @p filePath is null, when the "header" or "contentType" text holds
 *         a CR or LF, or when libcurl finds the URL malformed; otherwise libcurl's result code
 *         of the transfer, unmapped (for example 7: no connection, 26: the file could not be
 *         read, 27: out of memory, 28: time-out or stall, 42: stopped by StopUploads, 60: the
 *         server's certificate was refused). After any result but RC_INVALID_ARG the host holds
 *         a buffer to release.
 */
DATAACCESS_API RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param,
                                     void* response, const char* baseUrl, int* responseLen,
                                     const char* filePath, UploadCallBack progress, void* userData,
                                     int imageFlag);

/**
 * @brief Stops every upload that is running now.
 *
 * Each one ends with libcurl's result 42 (aborted by callback) at its next progress report,
 * within about a second, in whatever phase it is (connecting, in the TLS handshake, sending);
 * uploads started after this call run normally. May be called from any thread; it only
 * advances a lock-free atomic counter, so a signal handler may call it too.
 * @return RC_OK, also when no upload runs.
 */
DATAACCESS_API RESULTCODE StopUploads();

/**
 * @brief Ends the calls running now whose "calltag" equals @p tag byte for byte; a null @p tag
 *        ends every call running now, tagged or not.
 *
 * Each call ends within milliseconds in whatever phase it is (name lookup, connecting, TLS
 * handshake, waiting for the reply, sending or receiving a body): a request or form post with
 * RC_REQUEST_FAILED, an upload with 42; GetLastCallInfo then tells curlCode 42 and an errorText
 * saying it was cancelled. The connection of a cancelled call is closed, never reused. Calls
 * that start after CancelCalls returns run normally, also with the same tag. StopUploads keeps
 * its own meaning.
 *
 * May be called from any thread, also from inside an upload's progress callback or the trace
 * callback. Not safe in a signal handler (it takes a lock); use StopUploads there.
 * @return RC_OK, also when no call runs; RC_INVALID_ARG for an empty @p tag.
 */
DATAACCESS_API RESULTCODE CancelCalls(const char* tag);

/**
 * @brief Hands out the head of the final response of the calling thread's last SyncRequest or
 *        SyncUpload.
 *
 * The status line and the header lines as received, each ended by CRLF, without the blank line
 * that ends the head and without the body; after redirects only the last response's head; at
 * most 256 KiB (whole lines). The buffer is zero-terminated and released with ReleaseData. It is
 * empty before any call on the thread, after RC_INVALID_ARG, and when no response arrived.
 * Threads never see each other's heads.
 *
 * @param headers address of a char*: receives the buffer
 * @param length  receives the head's length in bytes
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when either argument is null;
 *         RC_REQUEST_FAILED, writing nothing, when memory for the buffer runs out.
 */
DATAACCESS_API RESULTCODE GetLastResponseHeaders(void* headers, int* length);

/**
 * @brief Tells what the last SyncRequest or SyncUpload of the calling thread did.
 *
 * Threads never see each other's records. Before any call on the thread, and after a call
 * refused before any transfer (RC_INVALID_ARG), @c curlCode is -1 and every other field 0 or
 * empty, but for a refused call's @c errorText, which names the argument (e.g. "response is
 * null", "the header text holds a line break").
 *
 * @param info set info->size to sizeof(DataAccessCallInfo) first; receives the details
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when @p info is null or info->size is smaller
 *         than this structure.
 */
DATAACCESS_API RESULTCODE GetLastCallInfo(DataAccessCallInfo* info);

/**
 * @brief Receives trace lines: one call per line, without its line end.
 *
 * Lines begin with "* " (libcurl's information), "> " (a request header line sent) or "< " (a
 * response header line received); bodies are never traced. The values of Authorization,
 * Proxy-Authorization, Cookie and Set-Cookie headers read "***" in every form libcurl writes
 * them (any case, blanks before the colon, folded lines, HTTP/2's "h2h3 [name: value]" lines),
 * and so does the password of a URL ("http://user:***@host"), proxies from the environment
 * included.
 */
typedef void (*TraceCallBack)(const char* line, int length, void* userData);

/**
 * @brief Sets the one trace callback of the process, for the transfers of every thread.
 *
 * The callback runs on the thread of the transfer it traces. It may be set, replaced or turned
 * off while transfers run, also from inside the callback. Once this returns, the callback it
 * replaced is neither called again nor running on another thread (unless that thread is itself
 * inside this function, changing the callback from within it), so its user data may be freed.
 *
 * @param callBack the callback, or null to turn tracing off
 * @param userData handed to @p callBack unchanged
 * @return RC_OK.
 */
DATAACCESS_API RESULTCODE SetTraceCallBack(TraceCallBack callBack, void* userData);

/**
 * @brief The library's version and what it runs on, e.g.
 *        "LibDataAccess 1.2.0 libcurl/7.88.1 OpenSSL/3.0.17".
 * @return a static, zero-terminated text; never release it.
 */
DATAACCESS_API const char* GetVersionText();

#endif // DATAACCESS_DATAACCESS_H
