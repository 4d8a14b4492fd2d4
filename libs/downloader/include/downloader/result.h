#pragma once
// Result codes of the downloader and their names.
//
// Every operation of the downloader that can fail answers one of these codes; 0 is success. The codes are
// stable: callers store them, show them to the user and compare them with constants. Codes marked internal
// decide between resuming and planning afresh inside a run and never reach a result callback.

#include <cstdint>

namespace DOWNLOADER {

enum Result : int32_t {
    SUCCESSED = 0,
    UNKNOWN_ERROR = 10001,
    INVALID_URL = 10002,
    INVALID_INDEX_FORMAT = 10003,  // internal
    INVALID_TARGET_FILE_PATH = 10004,
    INVALID_THREAD_NUM = 10005,
    INVALID_HASH_POLICY = 10006,  // never produced
    INVALID_SLICE_POLICY = 10007,
    INVALID_NETWORK_CONN_TIMEOUT = 10008,         // never produced
    INVALID_NETWORK_READ_TIMEOUT = 10009,         // never produced
    INVALID_FETCH_FILE_INFO_RETRY_TIMES = 10010,  // never produced
    ALREADY_DOWNLOADING = 10011,
    CANCELED = 10012,
    RENAME_TMP_FILE_FAILED = 10013,
    OPEN_INDEX_FILE_FAILED = 10014,  // internal
    TMP_FILE_EXPIRED = 10015,        // internal
    INIT_CURL_FAILED = 10016,        // internal
    INIT_CURL_MULTI_FAILED = 10017,
    SET_CURL_OPTION_FAILED = 10018,  // internal
    ADD_CURL_HANDLE_FAILED = 10019,  // internal
    CREATE_TARGET_FILE_FAILED = 10020,
    CREATE_TMP_FILE_FAILED = 10021,  // never produced
    OPEN_TMP_FILE_FAILED = 10022,    // internal
    URL_DIFFERENT = 10023,           // never produced
    TMP_FILE_SIZE_ERROR = 10024,     // internal
    TMP_FILE_CANNOT_RW = 10025,      // internal
    FLUSH_TMP_FILE_FAILED = 10026,
    UPDATE_INDEX_FILE_FAILED = 10027,  // never produced
    SLICE_DOWNLOAD_FAILED = 10028,
    HASH_VERIFY_NOT_PASS = 10029,
    CALCULATE_HASH_FAILED = 10030,
    FETCH_FILE_INFO_FAILED = 10031,
    UNSURE_DOWNLOAD_COMPLETED = 10032,  // never produced; completion treats it as success
    REDIRECT_URL_DIFFERENT = 10033,     // internal
    // The file is larger than the expected size, or (SIZE_EXACT) announced with another size. What
    // arrived of it is deleted.
    FILE_SIZE_REFUSED = 10036,
    // The run took longer than its time limit; what arrived stays for the next run.
    TIME_LIMIT_EXCEEDED = 10037,
};

// What a single-stream run answers when the host name could not be resolved, with or without the
// DNS-over-HTTPS endpoints. Outside the table: its name is "UNKNOWN_ERROR".
inline constexpr Result HOST_UNRESOLVED = static_cast<Result>(10035);

// The name of a code ("SUCCESSED", "UNKNOWN_ERROR", ...). Any code outside the table above gives
// "UNKNOWN_ERROR". The returned text is static; safe from any thread.
const char* GetResultString(int code);

}  // namespace DOWNLOADER
