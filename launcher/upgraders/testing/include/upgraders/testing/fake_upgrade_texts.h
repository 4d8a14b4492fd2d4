#pragma once
// um::FakeUpgradeTexts: the upgraders' user texts for tests (never linked into a program): keys and
// arguments written as plain text, as PlainUpgradeTexts documents, so a test can read which key, hint
// code and result code a box or a progress line was built from. Install it with um::SetUpgradeTexts and
// remove it (null) at the end of the test.

#include "upgraders/upgrade_texts.h"

namespace um {

class FakeUpgradeTexts : public PlainUpgradeTexts {};

}  // namespace um
