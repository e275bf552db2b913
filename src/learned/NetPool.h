#pragma once

// The networks of one model for calls that run at once: OpenCV's dnn networks may not run two
// forward passes together, so each call leases one, built from the model's bytes when none is
// idle, and it goes back to the pool however the call ends. No global state is set.

#include <cstdint>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <vector>

namespace platelocate {

class NetPool
{
public:
    std::vector<std::uint8_t> bytes; // the model file, to build more networks from

    // A network built from `bytes` for OpenCV's own backend on the CPU; throws cv::Exception
    // for bytes that are no model OpenCV's dnn reads.
    cv::dnn::Net Build() const;
    // Keeps a network for a later call (one built to check the model, say).
    void Keep(cv::dnn::Net net) noexcept;

    // A network no other call is running, given back when the lease ends.
    class Lease
    {
    public:
        explicit Lease(NetPool& pool) : pool_(pool), net_(pool.Take()) {}
        ~Lease() { pool_.Keep(std::move(net_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        cv::dnn::Net& net() { return net_; }

    private:
        NetPool& pool_;
        cv::dnn::Net net_;
    };

private:
    cv::dnn::Net Take();

    std::mutex mutex_;               // guards `idle_`
    std::vector<cv::dnn::Net> idle_; // networks no call is running
};

} // namespace platelocate
