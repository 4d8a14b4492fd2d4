#pragma once
// Test helpers of the data stores: a temp program folder (VANTOR_PROGRAM_DIR) with its resource/data
// folder, fixtures written plain or scrambled, and fresh store objects beside the process-wide ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pulib/encrypted_file.h"
#include "testkit/temp_dir.h"

namespace store_test {

// Writes one file in the scrambled data-file format.
class ScrambledWriter : public PULIB::IEncryptedFile {
public:
    explicit ScrambledWriter(std::filesystem::path path) : path_(std::move(path)) {}
    std::wstring GetFilePath() override { return path_.wstring(); }

private:
    std::filesystem::path path_;
};

class ProgramDir {
public:
    std::filesystem::path DataFile(const std::string& name) const {
        return temp_.path() / "resource/data" / name;
    }

    void WritePlain(const std::string& name, const std::string& text) const {
        testkit::WriteFile(DataFile(name), text);
    }
    void WriteScrambled(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(DataFile(name).parent_path());
        ScrambledWriter writer(DataFile(name));
        ASSERT_TRUE(writer.Save(text, true)) << name;
    }

private:
    testkit::TempDir temp_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
};

// A store object of its own, so that each test starts from the constructor's defaults.
template <class Store>
struct Fresh : Store {};

}  // namespace store_test
