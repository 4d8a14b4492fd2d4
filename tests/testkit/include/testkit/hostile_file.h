#pragma once
// What a user or another program can put where a reader expects a regular file: a FIFO that no one
// writes (a blocking open waits for ever), a link to /dev/zero (a read never ends) and a file one byte
// over the reader's cap (sparse: it takes no disk). A table of readers runs each through the same three.
// And a file whose disk blocks its writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

enum class Hostile { kFifo, kLinkToDevZero, kOverSize };

inline constexpr Hostile kAllHostile[] = {Hostile::kFifo, Hostile::kLinkToDevZero, Hostile::kOverSize};

const char* HostileName(Hostile kind);

// Replaces whatever is at path (creating its folder) with the hostile entry; for kOverSize a sparse
// regular file of cap + 1 bytes. Fails the test on error.
void PlantHostile(const std::filesystem::path& path, Hostile kind, std::uintmax_t cap = 0);

// Runs read on a thread of its own and answers whether it returned within the time-out. When it has not,
// a FIFO at path is opened for writing and closed again and again, so a reader blocked in its opens ends
// and the test fails rather than hangs.
bool ReturnsInTime(const std::function<void()>& read, const std::filesystem::path& path);

// A disk that blocks whoever writes the file at path (a FIFO put there, its folder made), until this object
// goes. With a reader, this object holds the FIFO open for reading and never reads, and fills it to the
// brim: a writer's open goes through and its first write blocks. Without one, nobody opens it: a writer's
// open blocks. Fails the test on error.
class BlockingFile {
public:
    BlockingFile(const std::filesystem::path& path, bool with_reader);
    ~BlockingFile();
    BlockingFile(const BlockingFile&) = delete;
    BlockingFile& operator=(const BlockingFile&) = delete;

private:
    int fd_ = -1;
};

// The paths the file log of a program takes in folder for a prefix ("<prefix>log-YYMMDD.txt", the local
// date when the log starts): today's and tomorrow's, so that a start just before midnight is met as well.
std::vector<std::filesystem::path> DatedLogFiles(const std::filesystem::path& folder,
                                                 const std::string& prefix);

}  // namespace testkit
