/*
 * Checks that GetResultString maps every known result code to its own name and that any code
 * outside the table, negative ones included, maps to "UNKNOWN_ERROR".
 */
#include "downloader/result.h"

#include <gtest/gtest.h>

#include <string>

namespace DOWNLOADER {
namespace {

TEST(ResultTest, EveryCodeHasItsName) {
    // Each case pairs a code with the exact name expected for it; the known codes run without a
    // gap from 10001 to 10033, besides 0.
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "SUCCESSED"},
        {10001, "UNKNOWN_ERROR"},
        {10002, "INVALID_URL"},
        {10003, "INVALID_INDEX_FORMAT"},
        {10004, "INVALID_TARGET_FILE_PATH"},
        {10005, "INVALID_THREAD_NUM"},
        {10006, "INVALID_HASH_POLICY"},
        {10007, "INVALID_SLICE_POLICY"},
        {10008, "INVALID_NETWORK_CONN_TIMEOUT"},
        {10009, "INVALID_NETWORK_READ_TIMEOUT"},
        {10010, "INVALID_FETCH_FILE_INFO_RETRY_TIMES"},
        {10011, "ALREADY_DOWNLOADING"},
        {10012, "CANCELED"},
        {10013, "RENAME_TMP_FILE_FAILED"},
        {10014, "OPEN_INDEX_FILE_FAILED"},
        {10015, "TMP_FILE_EXPIRED"},
        {10016, "INIT_CURL_FAILED"},
        {10017, "INIT_CURL_MULTI_FAILED"},
        {10018, "SET_CURL_OPTION_FAILED"},
        {10019, "ADD_CURL_HANDLE_FAILED"},
        {10020, "CREATE_TARGET_FILE_FAILED"},
        {10021, "CREATE_TMP_FILE_FAILED"},
        {10022, "OPEN_TMP_FILE_FAILED"},
        {10023, "URL_DIFFERENT"},
        {10024, "TMP_FILE_SIZE_ERROR"},
        {10025, "TMP_FILE_CANNOT_RW"},
        {10026, "FLUSH_TMP_FILE_FAILED"},
        {10027, "UPDATE_INDEX_FILE_FAILED"},
        {10028, "SLICE_DOWNLOAD_FAILED"},
        {10029, "HASH_VERIFY_NOT_PASS"},
        {10030, "CALCULATE_HASH_FAILED"},
        {10031, "FETCH_FILE_INFO_FAILED"},
        {10032, "UNSURE_DOWNLOAD_COMPLETED"},
        {10033, "REDIRECT_URL_DIFFERENT"},
        // Codes outside the table, the single stream's unresolved host among them.
        {10035, "UNKNOWN_ERROR"},
        {10034, "UNKNOWN_ERROR"},
        {42, "UNKNOWN_ERROR"},
        {-1, "UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        // The result is wrapped in std::string so the text is compared rather than the pointer,
        // and the failing code is named in the message.
        EXPECT_EQ(std::string(GetResultString(c.code)), c.name) << c.code;
    }
}

}  // namespace
}  // namespace DOWNLOADER
