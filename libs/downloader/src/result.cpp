/*
 * Turns a downloader result code into the name of its enumerator as text, for logs and messages. A
 * single switch has one case per code and returns a string literal, so each text is exactly the
 * spelling of the code it names.
 */
#include "downloader/result.h"

namespace DOWNLOADER {

// The returned pointer refers to a string literal with static storage: it stays valid for the
// whole program, needs no freeing and is the same for every call with the same code. Any int is
// accepted, not only the enumerators.
const char* GetResultString(int code) {
    switch (code) {
        // Each name is spelled exactly as its enumerator, SUCCESSED included, so a logged name can
        // be searched for in the code as it stands.
        case SUCCESSED:
            return "SUCCESSED";
        // This gives the same text as the default branch, so the text alone cannot tell this code
        // apart from a value with no case.
        case UNKNOWN_ERROR:
            return "UNKNOWN_ERROR";
        case INVALID_URL:
            return "INVALID_URL";
        case INVALID_INDEX_FORMAT:
            return "INVALID_INDEX_FORMAT";
        case INVALID_TARGET_FILE_PATH:
            return "INVALID_TARGET_FILE_PATH";
        case INVALID_THREAD_NUM:
            return "INVALID_THREAD_NUM";
        case INVALID_HASH_POLICY:
            return "INVALID_HASH_POLICY";
        case INVALID_SLICE_POLICY:
            return "INVALID_SLICE_POLICY";
        case INVALID_NETWORK_CONN_TIMEOUT:
            return "INVALID_NETWORK_CONN_TIMEOUT";
        case INVALID_NETWORK_READ_TIMEOUT:
            return "INVALID_NETWORK_READ_TIMEOUT";
        case INVALID_FETCH_FILE_INFO_RETRY_TIMES:
            return "INVALID_FETCH_FILE_INFO_RETRY_TIMES";
        case ALREADY_DOWNLOADING:
            return "ALREADY_DOWNLOADING";
        case CANCELED:
            return "CANCELED";
        case RENAME_TMP_FILE_FAILED:
            return "RENAME_TMP_FILE_FAILED";
        case OPEN_INDEX_FILE_FAILED:
            return "OPEN_INDEX_FILE_FAILED";
        case TMP_FILE_EXPIRED:
            return "TMP_FILE_EXPIRED";
        case INIT_CURL_FAILED:
            return "INIT_CURL_FAILED";
        case INIT_CURL_MULTI_FAILED:
            return "INIT_CURL_MULTI_FAILED";
        case SET_CURL_OPTION_FAILED:
            return "SET_CURL_OPTION_FAILED";
        case ADD_CURL_HANDLE_FAILED:
            return "ADD_CURL_HANDLE_FAILED";
        case CREATE_TARGET_FILE_FAILED:
            return "CREATE_TARGET_FILE_FAILED";
        case CREATE_TMP_FILE_FAILED:
            return "CREATE_TMP_FILE_FAILED";
        case OPEN_TMP_FILE_FAILED:
            return "OPEN_TMP_FILE_FAILED";
        case URL_DIFFERENT:
            return "URL_DIFFERENT";
        case TMP_FILE_SIZE_ERROR:
            return "TMP_FILE_SIZE_ERROR";
        case TMP_FILE_CANNOT_RW:
            return "TMP_FILE_CANNOT_RW";
        case FLUSH_TMP_FILE_FAILED:
            return "FLUSH_TMP_FILE_FAILED";
        case UPDATE_INDEX_FILE_FAILED:
            return "UPDATE_INDEX_FILE_FAILED";
        case SLICE_DOWNLOAD_FAILED:
            return "SLICE_DOWNLOAD_FAILED";
        case HASH_VERIFY_NOT_PASS:
            return "HASH_VERIFY_NOT_PASS";
        case CALCULATE_HASH_FAILED:
            return "CALCULATE_HASH_FAILED";
        case FETCH_FILE_INFO_FAILED:
            return "FETCH_FILE_INFO_FAILED";
        case UNSURE_DOWNLOAD_COMPLETED:
            return "UNSURE_DOWNLOAD_COMPLETED";
        case REDIRECT_URL_DIFFERENT:
            return "REDIRECT_URL_DIFFERENT";
        case FILE_SIZE_REFUSED:
            return "FILE_SIZE_REFUSED";
        case TIME_LIMIT_EXCEEDED:
            return "TIME_LIMIT_EXCEEDED";
        // Any value with no case above falls back to "UNKNOWN_ERROR" rather than a null pointer,
        // so a caller can print the result without checking it first.
        default:
            return "UNKNOWN_ERROR";
    }
}

}  // namespace DOWNLOADER
