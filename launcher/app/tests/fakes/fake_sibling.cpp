// A library that a fake SDK ships beside itself and finds through $ORIGIN (fake_crash_sight.cpp built
// with FAKE_WITH_SIBLING needs it).

extern "C" __attribute__((visibility("default"))) const char* FakeSiblingWord() {
    return "sibling";
}
