// Precompiled once for every test program (vantor_tests): GoogleTest with the library headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library.h"
