/*
 * Hands tasks to a pool until Stop, which the destructor also calls; a post after Stop gets a
 * future whose promise is already gone.
 */
#include "updater/update_worker.h"

#include <utility>

UpdateWorker::UpdateWorker() = default;

UpdateWorker::~UpdateWorker() {
    Stop();
}

std::future<void> UpdateWorker::Post(Task task) {
    if (stop_requested_) {
        return std::promise<void>().get_future();  // dropped at once: a broken promise
    }
    return pool_.enqueue(std::move(task));
}

void UpdateWorker::Stop() {
    // The exchange lets only the first call stop the pool.
    if (stop_requested_.exchange(true)) {
        return;
    }
    pool_.stop(true);
    running_ = false;
}
