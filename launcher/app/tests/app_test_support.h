#pragma once
// Test helpers of the application library: the process-wide version file and product configuration set
// from JSON texts, and a temp program folder (VANTOR_PROGRAM_DIR).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "testkit/temp_dir.h"

namespace app_test {

// Parse fills the members even when it reports a missing required key, which these tests do not give.
inline void SetVersionFile(const std::string& json) {
    ASSERT_TRUE(CLauncherVerMgr::GetInstance().Parse(json)) << json;
}
inline void SetProductConfig(const std::string& json) {
    CLauncherInitMgr::GetInstance().Parse(json);
}

class ProgramDir {
public:
    std::filesystem::path File(const std::string& relative) const { return temp_.path() / relative; }
    void Write(const std::string& relative, const std::string& bytes) const {
        testkit::WriteFile(File(relative), bytes);
    }

private:
    testkit::TempDir temp_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
};

}  // namespace app_test
