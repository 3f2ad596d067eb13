// The Qt desktop shell: one window whose client area is the device screen.
// Window events only post input to the device (InputQueue) and wake the pump;
// the device runs on the main thread and pumps Qt events inside its waits.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "core/host.h"

namespace lt {

class Device;
class QtHost;

class DeviceWindow : public QWidget {
    Q_OBJECT
public:
    DeviceWindow(QtHost& host, int width, int height);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void post_touch(QMouseEvent* e, bool pressed);
    QtHost& host_;
};

class QtHost : public QObject, public Host {
    Q_OBJECT
public:
    QtHost();
    ~QtHost() override;

    void attach(Device* dev);
    DeviceWindow* window() { return window_.get(); }
    Device* device() { return dev_; }

    void pump(bool block) override;
    void wake() override;
    void invalidate(const Rect& r) override;
    void beep_error() override;
    void beep_click() override;
    MsgResult message_box(const std::string& title, const std::string& text, MsgButtons buttons) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    // The sound card (opened on first use) unless set_audio gave another device.
    AudioDevice& audio() override;
    void set_audio(AudioDevice* a) { audio_ = a; }
    void set_title(const std::string& title) override;

    // Posting from window events.
    void post_pc_key(uint32_t code);
    void post_device_button(int code);
    void post_quit();

private:
    Device* dev_ = nullptr;
    std::unique_ptr<DeviceWindow> window_;
    QTimer tick_;  // 100 ms: a blocked pump regains control at least this often
    AudioDevice* audio_ = nullptr;
    std::unique_ptr<AudioDevice> own_audio_;
};

}  // namespace lt
