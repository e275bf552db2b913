#include "imageio/ImageIo.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

namespace platelocate {

namespace {

cv::Mat Load(const std::string& name, int flag)
{
    // only a picture whose size is known, and small enough, reaches a decoder
    if (const std::optional<ImageSize> size = DeclaredImageSize(name); !size || TooLarge(*size))
        return {};
    try {
        return cv::imread(name, flag);
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace

cv::Mat LoadAsStored(const std::string& name)
{
    // as stored: no EXIF rotation, channels and depth as the file holds them
    return Load(name, cv::IMREAD_UNCHANGED);
}

cv::Mat LoadAsGray(const std::string& name)
{
    return Load(name, cv::IMREAD_GRAYSCALE);
}

bool SaveImage(const std::string& name, const cv::Mat& image)
{
    // cv::imwrite reports success when the bytes never reach the file (a full disk, a file size
    // limit), so the picture is encoded as imwrite would encode it, by the extension after the
    // last ".", and written here with every step checked.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(name.substr(dot), image, bytes))
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            written = false;
    }
    return close(file) == 0 && written;
}

bool EncodeImage(const cv::Mat& image, const std::string& extension,
                 std::vector<std::uint8_t>& bytes)
{
    std::vector<int> parameters;
    if (extension == ".pam") {
        // without its tuple type, a map of 4 channels or 16 bits does not read back
        const int channels = image.channels();
        parameters = {cv::IMWRITE_PAM_TUPLETYPE, channels == 1   ? cv::IMWRITE_PAM_FORMAT_GRAYSCALE
                                                 : channels == 4 ? cv::IMWRITE_PAM_FORMAT_RGB_ALPHA
                                                                 : cv::IMWRITE_PAM_FORMAT_RGB};
    }
    try {
        return cv::imencode(extension, image, bytes, parameters);
    } catch (const cv::Exception&) {
        return false;
    }
}

cv::Mat DecodeImage(const std::vector<std::uint8_t>& bytes, int flag)
{
    if (const std::optional<ImageSize> size = DeclaredImageSize(bytes.data(), bytes.size());
        !size || TooLarge(*size))
        return {};
    try {
        return cv::imdecode(bytes, flag);
    } catch (const cv::Exception&) {
        return {};
    }
}

ImageStore DiskFiles()
{
    return {LoadAsStored, LoadAsGray, SaveImage};
}

namespace {

// Runs a decode with the process's standard error sent to /dev/null: the codec libraries print
// warnings of their own ("Premature end of JPEG file", "libpng error: ...") that are not the
// program's messages. Only for a single-threaded program: the descriptor is the whole process's.
cv::Mat Quietly(const std::function<cv::Mat()>& decode)
{
    std::cerr.flush();
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool redirected = saved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0;
    cv::Mat image = decode();
    if (redirected) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
    }
    if (saved >= 0)
        close(saved);
    if (null >= 0)
        close(null);
    return image;
}

} // namespace

ImageStore QuietDiskFiles()
{
    ImageStore files = DiskFiles();
    files.loadAsStored = [](const std::string& name) {
        return Quietly([&name] { return LoadAsStored(name); });
    };
    files.loadAsGray = [](const std::string& name) {
        return Quietly([&name] { return LoadAsGray(name); });
    };
    return files;
}

} // namespace platelocate
