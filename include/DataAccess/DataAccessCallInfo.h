/**
 * @file DataAccessCallInfo.h
 * @brief What the last call on a thread did: shared by the C++ and the C interface.
 *
 * Plain C, so that it reads the same from DataAccess.h and from DataAccessC.h.
 */
#ifndef DATAACCESS_DATAACCESSCALLINFO_H
#define DATAACCESS_DATAACCESSCALLINFO_H

/**
 * @brief Details of the last SyncRequest or SyncUpload made on the calling thread.
 *
 * The host sets @c size to sizeof(DataAccessCallInfo) before asking. Times are libcurl's phase
 * times in microseconds, each counted from the start of the transfer.
 */
typedef struct DataAccessCallInfo {
    int size;                   ///< set by the host to sizeof(DataAccessCallInfo) before asking
    int curlCode;               ///< libcurl's result of the transfer; -1: no transfer was attempted
    int httpStatus;             ///< status code of the final response; 0 when none arrived
    int redirects;              ///< redirects followed
    int connectionReused;       ///< 1 when the transfer rode a connection kept from an earlier call
    long long bytesSent;        ///< request bytes sent, headers included
    long long bytesReceived;    ///< response bytes received, headers included
    long long nameLookupMicros; ///< until the name was resolved
    long long connectMicros;    ///< until the TCP connection was made
    long long tlsMicros;        ///< until the TLS handshake was done (0 without TLS)
    long long firstByteMicros;  ///< until the first response byte arrived
    long long totalMicros;      ///< the whole transfer
    char errorText[256]; ///< libcurl's error text for curlCode, zero-terminated; empty on success;
                         ///< for a call refused with RC_INVALID_ARG, the argument refused
} DataAccessCallInfo;

#endif /* DATAACCESS_DATAACCESSCALLINFO_H */
