#include "pipeline/Pipeline.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>

namespace platelocate {

namespace {

// A connection to the X server named by DISPLAY, held while the toolkit makes its own: a server
// resets when its last client leaves and refuses connections for a moment, so closing this one
// first could leave the toolkit without a display (it then aborts). The client library is
// loaded only here, so a run without DISPLAY never loads it.
class DisplayProbe
{
public:
    DisplayProbe()
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            return;
        x11_ = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11_ == nullptr)
            return;
        using OpenFn = void* (*)(const char*);
        const auto open = reinterpret_cast<OpenFn>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<CloseFn>(dlsym(x11_, "XCloseDisplay"));
        if (open != nullptr && close_ != nullptr)
            connection_ = open(display);
    }
    ~DisplayProbe()
    {
        if (connection_ != nullptr)
            close_(connection_);
    }
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    bool answers() const { return connection_ != nullptr; }

private:
    using CloseFn = int (*)(void*);
    void* x11_ = nullptr;
    CloseFn close_ = nullptr;
    void* connection_ = nullptr;
};

#if PLATELOCATE_PREVIEWS
// The desktop module lies beside the program in a build, and in lib/platelocate when installed.
void* LoadDesktopModule()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return nullptr;
    const std::filesystem::path dir = program.parent_path();
    for (const std::filesystem::path& candidate :
         {dir / PLATELOCATE_DESKTOP_MODULE,
          dir.parent_path() / "lib" / "platelocate" / PLATELOCATE_DESKTOP_MODULE}) {
        if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
    }
    return nullptr;
}
#else
// A build without previews has no desktop module: no window and no message box.
void* LoadDesktopModule()
{
    return nullptr;
}
#endif

} // namespace

Desktop OpenDesktop()
{
    if (!PLATELOCATE_PREVIEWS)
        return {}; // not even the display is asked
    const DisplayProbe probe;
    if (!probe.answers())
        return {};
    void* module = LoadDesktopModule();
    if (module == nullptr)
        return {};
    using OpenFn = int (*)();
    using ShowFn = void (*)(const char*, const cv::Mat*);
    using MessageFn = void (*)(const char*, const char*);
    const auto open = reinterpret_cast<OpenFn>(dlsym(module, "platelocate_desktop_open"));
    const auto show = reinterpret_cast<ShowFn>(dlsym(module, "platelocate_desktop_show"));
    const auto message = reinterpret_cast<MessageFn>(dlsym(module, "platelocate_desktop_message"));
    if (open == nullptr || show == nullptr || message == nullptr || open() == 0)
        return {};
    Desktop desktop;
    desktop.showImage = [show](const std::string& title, const cv::Mat& image) {
        show(title.c_str(), &image);
    };
    desktop.messageBox = [message](const std::string& caption, const std::string& text) {
        message(caption.c_str(), text.c_str());
    };
    return desktop;
}

void ShowImageWindow(const Desktop& desktop, const std::string& title, const cv::Mat& image,
                     bool flag)
{
    if (flag && desktop.showImage)
        desktop.showImage(title, image);
}

} // namespace platelocate
