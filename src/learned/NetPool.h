#pragma once

// The networks of one model for calls that run at once: OpenCV's dnn networks may not run two
// forward passes together, so each call leases its networks, built from the model's bytes when
// none are idle, and they go back to the pool however the call ends. No global state is set.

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

    // The networks one call runs: `main` for inputs of any size and `fixed`, built on first
    // use, for inputs of one size that a call runs between those of `main`. OpenCV's dnn lays
    // a network out again whenever its input size changes, which costs about as much as a
    // small input's forward pass, so the fixed size keeps a network of its own.
    struct Nets
    {
        cv::dnn::Net main;
        cv::dnn::Net fixed; // empty until a call needs it
    };

    // Networks no other call is running, given back when the lease ends.
    class Lease
    {
    public:
        explicit Lease(NetPool& pool) : pool_(pool), nets_(pool.Take()) {}
        ~Lease() { pool_.Keep(std::move(nets_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        cv::dnn::Net& net() { return nets_.main; }
        // Throws cv::Exception as Build() does.
        cv::dnn::Net& fixedSizeNet();

    private:
        NetPool& pool_;
        Nets nets_;
    };

private:
    Nets Take();
    void Keep(Nets nets) noexcept;

    std::mutex mutex_;       // guards `idle_`
    std::vector<Nets> idle_; // networks no call is running
};

} // namespace platelocate
