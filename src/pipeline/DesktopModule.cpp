// The desktop side of a run: preview windows and the message box. Built as a module that the
// program loads only once it knows a display answers, because the toolkit aborts the process
// when it cannot reach one, and costs start-up time even when no window opens.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

namespace {

// Where a preview opens when the screen has room for it there.
constexpr int PREVIEW_X = 250;
constexpr int PREVIEW_Y = 250;
// Room kept on the screen beside a preview for the frame and title bar a window manager adds.
constexpr int FRAME_ROOM = 64;

struct Placement
{
    int x = PREVIEW_X;
    int y = PREVIEW_Y;
    int width = 0;
    int height = 0;
};

// The picture at its own size where the screen's free area holds it, else scaled down to fit,
// its ratio kept; at the usual place, moved up and left as far as its size needs.
Placement PlacePreview(int width, int height)
{
    Placement placement;
    placement.width = width;
    placement.height = height;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || width <= 0 || height <= 0)
        return placement;
    const QRect area = screen->availableGeometry();
    const double scale = std::min({1.0, static_cast<double>(area.width() - FRAME_ROOM) / width,
                                   static_cast<double>(area.height() - FRAME_ROOM) / height});
    if (scale <= 0)
        return placement;
    placement.width = std::max(1, static_cast<int>(std::lround(width * scale)));
    placement.height = std::max(1, static_cast<int>(std::lround(height * scale)));
    placement.x = area.x() + std::clamp(area.width() - FRAME_ROOM - placement.width, 0, PREVIEW_X);
    placement.y =
        area.y() + std::clamp(area.height() - FRAME_ROOM - placement.height, 0, PREVIEW_Y);
    return placement;
}

int argumentCount = 1;
char programName[] = "platelocate";
char* arguments[] = {programName, nullptr};

// The toolkit's own notices (a missing runtime directory, font fallbacks) are not the
// program's messages: standard error carries only those. Fatal ones still end the process.
void DropToolkitNotices(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

extern "C" {

// Creates the application before any window, so that closing the last preview does not quit
// it and a message box shown afterwards still appears and waits.
__attribute__((visibility("default"))) int platelocate_desktop_open()
{
    qInstallMessageHandler(DropToolkitNotices);
    if (QApplication::instance() == nullptr) {
        // reachable through qApp for the rest of the process; the windows use it
        new QApplication(argumentCount, arguments);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    return 1;
}

__attribute__((visibility("default"))) void platelocate_desktop_show(const char* title,
                                                                     const cv::Mat* image)
{
    // Without the toolbar and the status bar (the toolbar alone made every window 1501 pixels
    // wide): the window is the picture, whole, and keeps its ratio when it is resized.
    cv::namedWindow(title, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
    cv::imshow(title, *image);
    const Placement placement = PlacePreview(image->cols, image->rows);
    cv::resizeWindow(title, placement.width, placement.height);
    cv::moveWindow(title, placement.x, placement.y);
    cv::waitKey(0);
    cv::destroyWindow(title);
}

__attribute__((visibility("default"))) void platelocate_desktop_message(const char* caption,
                                                                        const char* text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption),
                    QString::fromLocal8Bit(text), QMessageBox::Ok, nullptr);
    box.exec();
}
}
