/*
 * Checks how GuidMigrate settles an install GUID. A stored application value wins at once. With no
 * machine GUID, a maker-wide v2 GUID is created and copied to the application key. Otherwise a
 * device query is sent, and its answer, delivered on another thread, picks between the machine
 * GUID and the v2 value. Start wires a GuidMigrate to an Outcome and a FakeDeviceService, sets the
 * callbacks, query and app id, and then calls GetGUID. The tests then inspect the Outcome, the
 * registry values through ReadUserValue, and the captured logs. The fixture points the registry
 * directory and machine id file at a fresh temporary directory through environment variables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pulib/registry.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "tqn/guid.h"
#include "tqn/guid_migrate.h"

namespace {

using tqn::GuidMigrate;

// Maker-wide key holding the v2 GUID that the maker's applications share; kAppKey is the
// per-application key under it for the app id "app-1".
const wchar_t kMakerKey[] = L"SOFTWARE\\Microsoft\\zaphor";
const wchar_t kAppKey[] = L"SOFTWARE\\Microsoft\\zaphor\\app-1";

// Returns the InstallGuid string under key as UTF-8, or the marker "<missing>" when the read
// fails, so tests can tell an absent value from an empty one.
std::string ReadUserValue(const std::wstring& key) {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    std::wstring text;
    PULIB::DWORD type = 0;
    if (registry.ReadString(key, L"InstallGuid", text, type) != PULIB::kErrorSuccess)
        return "<missing>";
    return PULIB::WideToUtf8(text);
}

// ASSERT_EQ in a void helper only returns from this helper on failure; the calling test keeps
// running with the failure recorded.
void WriteUserValue(const std::wstring& key, const std::string& value) {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    ASSERT_EQ(registry.WriteValue(key, L"InstallGuid", PULIB::Utf8ToWide(value), PULIB::kRegSz),
              PULIB::kErrorSuccess);
}

// Accepts "v2" followed by 36 lowercase hex digits and dashes, 38 characters in all; dashes at 10,
// 15, 20 and 25 are a plain GUID's 8, 13, 18 and 23 shifted by the two-character prefix.
bool IsV2Guid(const std::string& guid) {
    return guid.size() == 38 && guid.rfind("v2", 0) == 0 && guid[10] == '-' && guid[15] == '-' &&
           guid[20] == '-' && guid[25] == '-' &&
           guid.find_first_not_of("0123456789abcdef-", 2) == std::string::npos;
}

// The SDK service's device query: keeps each result callback until the test answers it.
class FakeDeviceService {
public:
    // The returned query only stores its result callback under the lock, so GetGUID returns with
    // the answer pending and the test decides when and how it arrives.
    GuidMigrate::DeviceQuery Query() {
        return [this](GuidMigrate::DeviceResult result) {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(result));
        };
    }
    // Counts every query made: those still pending plus those already answered, so answering one
    // does not lower the count.
    size_t queries() {
        std::lock_guard lock(mutex_);
        return pending_.size() + answered_;
    }
    // Answers the oldest query on a thread of its own, as the SDK client's worker does, and waits for it.
    std::thread::id AnswerOnOtherThread(bool ok, bool bound) {
        GuidMigrate::DeviceResult result;
        {
            std::lock_guard lock(mutex_);
            // With nothing pending it returns a default-constructed id, which is not the id of any
            // running thread.
            if (pending_.empty())
                return {};
            result = std::move(pending_.front());
            pending_.erase(pending_.begin());
            ++answered_;
        }
        std::thread::id id;
        // id and result are captured by reference; joining before the return keeps them alive
        // while the thread uses them and makes id visible to the caller.
        std::thread answer([&] {
            id = std::this_thread::get_id();
            result(ok, bound);
        });
        answer.join();
        return id;
    }

private:
    std::mutex mutex_;
    std::vector<GuidMigrate::DeviceResult> pending_;
    size_t answered_ = 0;
};

// What one start of the application learns: the GUIDs reported, done's calls and their threads.
struct Outcome {
    // Guards the other fields because the GUID and done callbacks may run on the answering thread
    // while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> guids;
    std::vector<std::thread::id> guid_threads;
    int done_calls = 0;
    std::thread::id done_thread;
};

class InstallGuidTest : public ::testing::Test {
protected:
    void GiveMachineId() {
        testkit::WriteFile(dir_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
    }

    // Uses the fixture's service_ unless another service is given and skips the device query when
    // with_query is false; the done callback fails the test if settled is false. outcome must
    // outlive the returned object, since both callbacks hold a reference to it.
    std::shared_ptr<GuidMigrate> Start(Outcome& outcome, const std::string& app_id = "app-1",
                                       FakeDeviceService* service = nullptr, bool with_query = true) {
        if (service == nullptr)
            service = &service_;
        // Held by shared_ptr because the unowned case below shows GetGUID failing with
        // bad_weak_ptr on an object no shared_ptr owns.
        auto migrate = std::make_shared<GuidMigrate>();
        migrate->SetGuidCallback([&outcome](const std::string& guid) {
            std::lock_guard lock(outcome.mutex);
            outcome.guids.push_back(guid);
            outcome.guid_threads.push_back(std::this_thread::get_id());
        });
        if (with_query)
            migrate->SetDeviceQuery(service->Query());
        migrate->SetAppId(app_id);
        migrate->GetGUID([&outcome](bool settled) {
            EXPECT_TRUE(settled);
            std::lock_guard lock(outcome.mutex);
            ++outcome.done_calls;
            outcome.done_thread = std::this_thread::get_id();
        });
        return migrate;
    }

    // Members initialise in declaration order, so dir_ exists before the two ScopedEnv members
    // take its subpaths.
    testkit::TempDir dir_;
    testkit::ScopedEnv registry_dir_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    testkit::ScopedEnv machine_id_{"VANTOR_MACHINE_ID_FILE", dir_.Sub("machine-id")};
    FakeDeviceService service_;
    timber::ScopedMemoryTree logs_;
};

// With no machine-id file the result is empty; a valid file gives a stable 36-character lowercase
// GUID that does not contain the raw id, and an unparseable file gives empty again.
TEST_F(InstallGuidTest, MachineGuidComesFromTheMachineIdFile) {
    EXPECT_EQ(tqn::MachineGuid(), "");
    GiveMachineId();
    const std::string guid = tqn::MachineGuid();
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(tqn::MachineGuid(), guid);
    EXPECT_EQ(guid.find("0123456789abcdef"), std::string::npos);  // the machine id itself does not leave
    testkit::WriteFile(dir_.path() / "machine-id", "not a machine id\n");
    EXPECT_EQ(tqn::MachineGuid(), "");
}

// A stored application value is reported synchronously on the calling thread, with done called
// once and no query sent, even when a machine GUID exists.
TEST_F(InstallGuidTest, StoredApplicationValueIsUsedWithoutMachineGuidOrQuery) {
    GiveMachineId();
    WriteUserValue(kAppKey, "v2stored");
    Outcome outcome;
    auto migrate = Start(outcome);
    EXPECT_EQ(outcome.guids, std::vector<std::string>{"v2stored"});
    EXPECT_EQ(outcome.done_calls, 1);
    EXPECT_EQ(outcome.done_thread, std::this_thread::get_id());
    EXPECT_EQ(service_.queries(), 0u);
    EXPECT_TRUE(logs_->contains("guid v2 exists, use v2"));
    EXPECT_EQ(migrate->guid(), "v2stored");
    EXPECT_TRUE(migrate->guid_set());
}

TEST_F(InstallGuidTest, WithoutMachineGuidTheMakerWideV2IsCreatedOnceAndKept) {
    Outcome first;
    Start(first);
    ASSERT_EQ(first.guids.size(), 1u);
    const std::string v2 = first.guids[0];
    EXPECT_TRUE(IsV2Guid(v2)) << v2;
    EXPECT_EQ(ReadUserValue(kMakerKey), v2);
    EXPECT_EQ(ReadUserValue(kAppKey), v2);
    EXPECT_EQ(first.done_calls, 1);
    EXPECT_TRUE(logs_->contains("guid v1 not exists, use v2 update app_v2"));

    // Another application of the maker reuses it; a later start finds its own value at once.
    Outcome other;
    Start(other, "app-2");
    EXPECT_EQ(other.guids, std::vector<std::string>{v2});
    EXPECT_EQ(ReadUserValue(L"SOFTWARE\\Microsoft\\zaphor\\app-2"), v2);
    Outcome again;
    logs_->clear();
    Start(again);
    EXPECT_EQ(again.guids, std::vector<std::string>{v2});
    EXPECT_TRUE(logs_->contains("guid v2 exists, use v2"));
    EXPECT_EQ(service_.queries(), 0u);
}

// A successful bound answer picks the machine GUID and stores it; a successful unbound one keeps
// the existing v2 and stores it; a failed query uses the machine GUID for this start only,
// whatever bound says, and stores nothing.
TEST_F(InstallGuidTest, DeviceAnswerArrivingOnAnotherThreadSettlesTheGuid) {
    struct Case {
        const char* name;
        bool ok;
        bool bound;
        bool expect_machine_guid;
        bool expect_stored;
        const char* log;
    };
    const Case cases[] = {
        {"bound", true, true, true, true, "guid v1 to app_v2 = "},
        {"not bound", true, false, false, true, "guid v2 enabled = "},
        {"query failed", false, false, true, false, "guid v1 continue = "},
        {"query failed, bound ignored", false, true, true, false, "guid v1 continue = "},
    };
    GiveMachineId();
    const std::string machine_guid = tqn::MachineGuid();
    ASSERT_FALSE(machine_guid.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own registry directory, overriding the fixture's, so a value stored
        // by one case cannot settle the next case without a query.
        testkit::TempDir registry;
        testkit::ScopedEnv registry_dir("VANTOR_REGISTRY_DIR", registry.path().string());
        WriteUserValue(kMakerKey, "v2existing");
        logs_->clear();

        FakeDeviceService service;
        Outcome outcome;
        auto migrate = Start(outcome, "app-1", &service);
        EXPECT_TRUE(outcome.guids.empty());  // GetGUID returned before the answer
        EXPECT_EQ(outcome.done_calls, 0);
        EXPECT_EQ(service.queries(), 1u);
        const std::thread::id answering = service.AnswerOnOtherThread(c.ok, c.bound);

        const std::string expected = c.expect_machine_guid ? machine_guid : "v2existing";
        EXPECT_EQ(outcome.guids, std::vector<std::string>{expected});
        ASSERT_EQ(outcome.guid_threads.size(), 1u);
        // The GUID and done callbacks run on the thread that delivered the answer; they are not
        // moved back to the thread that called GetGUID.
        EXPECT_EQ(outcome.guid_threads[0], answering);
        EXPECT_EQ(outcome.done_calls, 1);
        EXPECT_EQ(outcome.done_thread, answering);
        EXPECT_TRUE(logs_->contains(c.log + expected));
        EXPECT_EQ(ReadUserValue(kAppKey), c.expect_stored ? expected : "<missing>");
        // No case ever writes the maker-wide value; only the application key changes.
        EXPECT_EQ(ReadUserValue(kMakerKey), "v2existing");

        // Nothing stored: the next start asks the service again.
        FakeDeviceService next_service;
        Outcome next;
        auto second = Start(next, "app-1", &next_service);
        // A stored application value settles the next start without a query; the failed-query
        // cases left nothing, so the service is asked again.
        EXPECT_EQ(next_service.queries(), c.expect_stored ? 0u : 1u);
        next_service.AnswerOnOtherThread(true, true);
    }
}

// A successful unbound answer with no maker value creates a fresh v2 GUID and stores it under both
// the maker and the application key.
TEST_F(InstallGuidTest, NotBoundWithoutV2CreatesIt) {
    GiveMachineId();
    Outcome outcome;
    auto migrate = Start(outcome);
    service_.AnswerOnOtherThread(true, false);
    ASSERT_EQ(outcome.guids.size(), 1u);
    EXPECT_TRUE(IsV2Guid(outcome.guids[0]));
    EXPECT_EQ(ReadUserValue(kMakerKey), outcome.guids[0]);
    EXPECT_EQ(ReadUserValue(kAppKey), outcome.guids[0]);
}

TEST_F(InstallGuidTest, AnswerAfterReleaseIsDroppedAndNothingIsStored) {
    GiveMachineId();
    Outcome outcome;
    auto migrate = Start(outcome);
    // The answer arrives after the last shared_ptr is gone; the test expects no GUID, no done call
    // and no stored value.
    migrate.reset();
    service_.AnswerOnOtherThread(true, true);
    EXPECT_TRUE(outcome.guids.empty());
    EXPECT_EQ(outcome.done_calls, 0);
    EXPECT_EQ(ReadUserValue(kAppKey), "<missing>");
}

// Without a device query GetGUID reports nothing and guid_set stays false; an object no shared_ptr
// owns fails inside GetGUID with bad_weak_ptr on standard error, before any query is sent.
TEST_F(InstallGuidTest, WithoutDeviceQueryOrSharedOwnerNoGuidIsSettled) {
    GiveMachineId();
    Outcome no_query;
    auto migrate = Start(no_query, "app-1", nullptr, false);
    EXPECT_TRUE(no_query.guids.empty());
    EXPECT_EQ(no_query.done_calls, 0);
    EXPECT_FALSE(migrate->guid_set());

    GuidMigrate unowned;
    unowned.SetDeviceQuery(service_.Query());
    unowned.SetAppId("app-1");
    bool done_called = false;
    testing::internal::CaptureStderr();
    unowned.GetGUID([&](bool) { done_called = true; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception: bad_weak_ptr"), std::string::npos) << err;
    EXPECT_FALSE(done_called);
    EXPECT_EQ(service_.queries(), 0u);
}

TEST_F(InstallGuidTest, EmptyApplicationIdNeverOverwritesTheMakerWideValue) {
    // With no application key of its own, the machine GUID bound to an account must not land in the
    // maker-wide value that every application of the maker reads as its v2 GUID.
    GiveMachineId();
    Outcome outcome;
    auto migrate = Start(outcome, "");
    service_.AnswerOnOtherThread(true, true);
    EXPECT_EQ(outcome.guids, std::vector<std::string>{tqn::MachineGuid()});
    EXPECT_EQ(ReadUserValue(kMakerKey), "<missing>");

    WriteUserValue(kMakerKey, "v2maker");
    Outcome again;
    auto second = Start(again, "");
    EXPECT_EQ(service_.queries(), 2u);  // the maker-wide value is not taken as the application's
    service_.AnswerOnOtherThread(true, true);
    EXPECT_EQ(again.guids, std::vector<std::string>{tqn::MachineGuid()});
    EXPECT_EQ(ReadUserValue(kMakerKey), "v2maker");
    // With an empty app id, Read gives an empty string and Write returns the value it was given,
    // yet the maker-wide value stays as it was.
    EXPECT_EQ(tqn::InstallGuidRegistry::Read(""), "");
    EXPECT_EQ(tqn::InstallGuidRegistry::Write("", "x"), "x");
    EXPECT_EQ(ReadUserValue(kMakerKey), "v2maker");
}

TEST_F(InstallGuidTest, ValuesTooLongOrOfAnotherTypeCountAsMissing) {
    // Not there yet, as on every new install: the log says so, the standard error stream hears nothing.
    timber::ScopedMemoryTree logs;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tqn::InstallGuidRegistry::Exists("app-1"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(logs->contains("Get machine GUID error:: "));

    // 260 characters counts as missing and this time the error also reaches standard error; 259
    // still reads back, so 259 is the longest value accepted.
    WriteUserValue(kAppKey, std::string(260, 'a'));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tqn::InstallGuidRegistry::Exists("app-1"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Get machine GUID error:: "), std::string::npos);
    WriteUserValue(kAppKey, std::string(259, 'a'));
    EXPECT_EQ(tqn::InstallGuidRegistry::Read("app-1"), std::string(259, 'a'));

    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    // A DWORD under the same value name reads as an empty string.
    ASSERT_EQ(registry.WriteDword(kAppKey, L"InstallGuid", 7), PULIB::kErrorSuccess);
    EXPECT_EQ(tqn::InstallGuidRegistry::Read("app-1"), "");

    // Without a machine GUID the start then settles on a v2 GUID and stores it over the bad value.
    Outcome outcome;
    Start(outcome);
    ASSERT_EQ(outcome.guids.size(), 1u);
    EXPECT_TRUE(IsV2Guid(outcome.guids[0]));
    EXPECT_EQ(ReadUserValue(kAppKey), outcome.guids[0]);
}

// Over 64 generations, each text is 36 characters with dashes at 8, 13, 18 and 23 and uppercase
// hex except the lowercase third group, which starts with the version digit '4'.
TEST(GuidText, PlainGuidTextHasTheSystemGuidForm) {
    std::vector<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string text = "unchanged";
        ASSERT_TRUE(tqn::NewGuidText(text));
        ASSERT_EQ(text.size(), 36u) << text;
        for (size_t pos : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[pos], '-') << text;
        for (size_t pos = 0; pos < text.size(); ++pos) {
            if (text[pos] == '-')
                continue;
            const bool third_group = pos >= 14 && pos < 18;
            const char* digits = third_group ? "0123456789abcdef" : "0123456789ABCDEF";
            EXPECT_NE(std::strchr(digits, text[pos]), nullptr) << text << " at " << pos;
        }
        EXPECT_EQ(text[14], '4') << text;  // a random GUID
        seen.push_back(text);
    }
    // After sorting, unique returns end only when no two neighbours are equal, meaning all 64
    // texts differ.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
