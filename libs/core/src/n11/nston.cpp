#include "n11/nston.h"

#include <vector>

namespace n11::nston {

void RegisterHolder(std::unique_ptr<AbstractObject> holder) {
    static std::mutex mutex;
    // Never destroyed: holders may be registered until the very end of the process, and nothing needs
    // the list torn down.
    static auto* holders = new std::vector<std::unique_ptr<AbstractObject>>();
    std::lock_guard lock(mutex);
    holders->push_back(std::move(holder));
}

}  // namespace n11::nston
