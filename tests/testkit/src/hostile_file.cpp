/*
 * Plants files that a reader can block or run on forever: a FIFO, a symlink to /dev/zero, or a
 * file one byte over a size cap. ReturnsInTime runs a read on a thread, judges whether it finished
 * in time, and then frees a reader stuck on the FIFO so that the thread can be joined.
 * BlockingFile leaves a FIFO whose pipe is full, so a writer blocks.
 */
#include "testkit/hostile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <thread>

#include "testkit/wait.h"

namespace testkit {

const char* HostileName(Hostile kind) {
    switch (kind) {
        case Hostile::kFifo:
            return "a FIFO";
        case Hostile::kLinkToDevZero:
            return "a link to /dev/zero";
        case Hostile::kOverSize:
            return "a file over the cap";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

void PlantHostile(const std::filesystem::path& path, Hostile kind, std::uintmax_t cap) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Removing first lets a kind be planted over a file left earlier; a missing file sets ec but
    // is ignored here.
    std::filesystem::remove(path, ec);
    switch (kind) {
        case Hostile::kFifo:
            // ASSERT_ in a void function returns from PlantHostile at once on failure.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Hostile::kLinkToDevZero:
            std::filesystem::create_symlink("/dev/zero", path, ec);
            ASSERT_FALSE(ec) << path << ": " << ec.message();
            break;
        case Hostile::kOverSize: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << path;
            // Extends the file to cap + 1 bytes without writing data; for example, a cap of 1024
            // gives a file of 1025 bytes.
            const bool sized = ::ftruncate(fd, static_cast<off_t>(cap + 1)) == 0;
            ::close(fd);
            ASSERT_TRUE(sized) << path;
            break;
        }
    }
}

bool ReturnsInTime(const std::function<void()>& read, const std::filesystem::path& path) {
    // The promise is shared with the thread, and finished becomes ready once read returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread reader([read, done] {
        read();
        done->set_value();
    });
    const auto ready = [&] {
        return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // in_time is settled before the rescue below, so a read released by it still counts as late.
    const bool in_time = WaitUntil(ready);
    if (!in_time) {
        // A reader blocked opening the FIFO gets a writer, then end of file; again for each later open.
        WaitUntil(ready, [&] {
            // Non-blocking: on Linux this open fails with ENXIO instead of waiting while no reader
            // has the FIFO open.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // Blocks until read returns.
    reader.join();
    return in_time;
}

BlockingFile::BlockingFile(const std::filesystem::path& path, bool with_reader) {
    PlantHostile(path, Hostile::kFifo);
    if (!with_reader)
        return;
    // Read and write: the open needs no writer, and this object counts as the reader a writer's open wants.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return;
    }
    // Writes whole blocks without blocking until the pipe's buffer cannot take another 4096 bytes.
    const std::string block(4096, 'x');
    while (::write(fd_, block.data(), block.size()) > 0) {
    }
    // What is left is less than a block: fill it byte by byte.
    while (::write(fd_, block.data(), 1) > 0) {
    }
    // EAGAIN shows the pipe is full rather than failing some other way; a later writer then blocks
    // until someone reads.
    EXPECT_EQ(errno, EAGAIN) << path;
}

BlockingFile::~BlockingFile() {
    // Closing drops the reader and the buffered bytes with it.
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::filesystem::path> DatedLogFiles(const std::filesystem::path& folder,
                                                 const std::string& prefix) {
    std::vector<std::filesystem::path> files;
    const std::time_t now = std::time(nullptr);
    // Today's and tomorrow's names in local time (one day added as 86400 seconds), so a test that
    // runs across midnight finds either one.
    for (const std::time_t at : {now, now + 24 * 60 * 60}) {
        std::tm local{};
        localtime_r(&at, &local);
        char name[32] = {};
        // %y%m%d gives two digits each of year, month and day, after the prefix.
        std::strftime(name, sizeof name, "log-%y%m%d.txt", &local);
        files.push_back(folder / (prefix + name));
    }
    return files;
}

}  // namespace testkit
