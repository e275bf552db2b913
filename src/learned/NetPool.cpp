#include "learned/NetPool.h"

namespace platelocate {

cv::dnn::Net NetPool::Build() const
{
    cv::dnn::Net net =
        cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

void NetPool::Keep(cv::dnn::Net net) noexcept
{
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(net));
    } catch (...) { // no memory to keep it: the next call builds another
    }
}

cv::dnn::Net NetPool::Take()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            cv::dnn::Net net = std::move(idle_.back());
            idle_.pop_back();
            return net;
        }
    }
    return Build(); // outside the lock: building takes a while
}

} // namespace platelocate
