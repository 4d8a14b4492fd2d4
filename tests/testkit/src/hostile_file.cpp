#include "testkit/hostile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    return "?";
}

void PlantHostile(const std::filesystem::path& path, Hostile kind, std::uintmax_t cap) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::remove(path, ec);
    switch (kind) {
        case Hostile::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Hostile::kLinkToDevZero:
            std::filesystem::create_symlink("/dev/zero", path, ec);
            ASSERT_FALSE(ec) << path << ": " << ec.message();
            break;
        case Hostile::kOverSize: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << path;
            const bool sized = ::ftruncate(fd, static_cast<off_t>(cap + 1)) == 0;
            ::close(fd);
            ASSERT_TRUE(sized) << path;
            break;
        }
    }
}

bool ReturnsInTime(const std::function<void()>& read, const std::filesystem::path& path) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread reader([read, done] {
        read();
        done->set_value();
    });
    const auto ready = [&] {
        return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    const bool in_time = WaitUntil(ready);
    if (!in_time) {
        // A reader blocked opening the FIFO gets a writer, then end of file; again for each later open.
        WaitUntil(ready, [&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
    }
    reader.join();
    return in_time;
}

}  // namespace testkit
