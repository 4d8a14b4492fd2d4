#pragma once
// um::DownloadControl: what the step machine asks of an upgrader's running download (the multi-downloader
// of the download step): pause, resume, stop and the speed limit. An upgrader wraps its downloader with
// MakeDownloadControl, which forwards to any class with these four operations, so the step machine does
// not depend on the downloader's class.
//
// Threads: as the wrapped downloader's operations.

#include <cstdint>
#include <memory>
#include <utility>

namespace um {

class DownloadControl {
public:
    virtual ~DownloadControl() = default;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    virtual void SetDownloadSpeed(std::int64_t bytes_per_second) = 0;
};

template <class Downloader>
class DownloadControlOf final : public DownloadControl {
public:
    explicit DownloadControlOf(std::shared_ptr<Downloader> downloader) : downloader_(std::move(downloader)) {}
    void Pause() override { downloader_->Pause(); }
    void Resume() override { downloader_->Resume(); }
    void Stop() override { downloader_->Stop(); }
    void SetDownloadSpeed(std::int64_t bytes_per_second) override {
        downloader_->SetDownloadSpeed(bytes_per_second);
    }

private:
    std::shared_ptr<Downloader> downloader_;
};

// Null for a null downloader.
template <class Downloader>
std::shared_ptr<DownloadControl> MakeDownloadControl(std::shared_ptr<Downloader> downloader) {
    if (!downloader)
        return nullptr;
    return std::make_shared<DownloadControlOf<Downloader>>(std::move(downloader));
}

}  // namespace um
