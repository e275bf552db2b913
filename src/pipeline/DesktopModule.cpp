// The desktop side of a run: preview windows and the message box. Built as a module that the
// program loads only once it knows a display answers, because the toolkit aborts the process
// when it cannot reach one, and costs start-up time even when no window opens.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

namespace {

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
    cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
    cv::moveWindow(title, 250, 250);
    cv::imshow(title, *image);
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
