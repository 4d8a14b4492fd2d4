#include "upgrade/game_ver_operator.h"

#include <strings.h>

#include "pulib/files.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "timber/timber.h"

namespace um {

CGameVerOperator& CGameVerOperator::GetInstance() {
    static CGameVerOperator instance;
    return instance;
}

// Stands in for CheckMd5 of the file-list difference until it is here; the patch merge then calls that.
bool CGameVerOperator::CheckFileMd5(const std::wstring& path, const std::string& md5, bool log) {
    if (!PULIB::IsFile(path.c_str())) {
        if (log) {
            TLOGE(L"path is not exist.path = %s.", path.c_str());
        }
        return false;
    }
    const std::string real_md5 = PULIB::FileMd5Hex(path);
    if (real_md5.empty()) {
        if (log) {
            TLOGE(L"path = %s.calc md5 failed.", path.c_str());
        }
        return false;
    }
    // Digests travel in either case.
    if (real_md5.size() != md5.size() || strcasecmp(real_md5.c_str(), md5.c_str()) != 0) {
        if (log) {
            TLOGE("path = %s.check md5 failed. real_md5 = %s,old_md5 = %s.", PULIB::WideToUtf8(path).c_str(),
                  real_md5.c_str(), md5.c_str());
        }
        return false;
    }
    return true;
}

}  // namespace um
