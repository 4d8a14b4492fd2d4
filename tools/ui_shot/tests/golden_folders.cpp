// Where the skin tests' golden images live and where failed comparisons leave their images.
#include "duilib/testing/golden.h"

const char* duitest::GoldenFolder() {
    return DUI_GOLDEN_DIR;
}

const char* duitest::GoldenFailureFolder() {
    return DUI_GOLDEN_FAILURES_DIR;
}
