// The device process that bench_start times (it ends at its first frame,
// with _exit, so no shutdown is timed):
//   bench_start_child loaded          ends as soon as main runs (the cost of
//                                     starting a process with the device's
//                                     libraries)
//   bench_start_child device HOME     the device's start: the program
//                                     directory prepared and seeded as the
//                                     program does it, the device built, its
//                                     user area loaded and its first screen
//                                     drawn, then shown in a window the same way
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/dir_lock.h"
#include "app/home.h"
#include "core/device.h"
#include "core/main_loop.h"
#include "host/headless_host.h"
#include "screen/screen.h"

namespace {

class FirstFrame : public QRasterWindow {
public:
    explicit FirstFrame(QImage img) : img_(std::move(img)) { resize(img_.size()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, img_);
        p.end();
        std::cout.flush();
        ::_exit(0);
    }

private:
    QImage img_;
};

// The device's own headless host; at the first wait the first screen stands.
class StartHost : public lt::HeadlessHost {
public:
    using HeadlessHost::HeadlessHost;
    lt::Device* dev = nullptr;
    void pump(bool) override {
        FirstFrame* w = new FirstFrame(dev->screen->snapshot());
        w->show();
        QGuiApplication::exec();
        ::_exit(3);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "loaded") == 0) ::_exit(0);  // the floor: exec and the libraries linked
    QGuiApplication app(argc, argv);
    if (std::strcmp(argv[1], "device") != 0 || argc < 3) return 2;
    lt::DirLock lock;
    bool locked = false;
    const auto home = lt::prepare_home(argv[2], lock, std::chrono::milliseconds(2000), locked);
    if (home.empty() || !locked) return 1;
    std::istringstream script;
    std::ostringstream out;
    StartHost host(script, out);
    lt::Device dev(host, home);
    host.dev = &dev;
    host.attach(&dev);
    dev.loop->device_main_loop();
    return 3;
}
