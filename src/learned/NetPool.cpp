/*
 * Lends sets of networks to concurrent calls: a lease takes an idle set or builds one, and its
 * destructor returns it through Keep. The mutex covers the idle list alone.
 */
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
    // `fixed` stays empty here; the first lease that asks for it builds it.
    Nets nets;
    nets.main = std::move(net);
    Keep(std::move(nets));
}

void NetPool::Keep(Nets nets) noexcept
{
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(nets));
    } catch (...) { // no memory to keep them: the next call builds others
    }
}

NetPool::Nets NetPool::Take()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            Nets nets = std::move(idle_.back());
            idle_.pop_back();
            return nets;
        }
    }
    Nets nets;
    nets.main = Build(); // outside the lock: building takes a while
    return nets;
}

cv::dnn::Net& NetPool::Lease::fixedSizeNet()
{
    // No lock is needed, since this lease alone holds `nets_`.
    if (nets_.fixed.empty())
        nets_.fixed = pool_.Build();
    return nets_.fixed;
}

} // namespace platelocate
