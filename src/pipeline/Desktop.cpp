#include "pipeline/Pipeline.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>

namespace platelocate {

namespace {

// Asks the X server named by DISPLAY for a connection. The client library is loaded only
// here, so a run without DISPLAY never loads it.
bool DisplayAnswers()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    const auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
    bool answers = false;
    if (open != nullptr && close != nullptr) {
        if (void* connection = open(display)) {
            answers = true;
            close(connection);
        }
    }
    return answers;
}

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

} // namespace

Desktop OpenDesktop()
{
    if (!DisplayAnswers())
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
