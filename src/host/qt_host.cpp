#include "host/qt_host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QThread>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "speech/audio_device.h"

namespace lt {

namespace {
QString qs(const std::string& cp1252) { return QString::fromStdString(cp1252_to_utf8(cp1252)); }

// X11 scan codes of the right-hand modifier keys.
constexpr quint32 kRightShiftX11 = 62;
constexpr quint32 kRightCtrlX11 = 105;
}  // namespace

// ---- window --------------------------------------------------------------------

DeviceWindow::DeviceWindow(QtHost& host, int width, int height) : host_(host) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

void DeviceWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Device* dev = host_.device();
    bool painted = false;
    if (dev && dev->seams.with_screen) {
        dev->seams.with_screen([&](const QImage& img) {
            p.drawImage(0, 0, img);
            painted = true;
        });
    }
    if (!painted) p.fillRect(rect(), QColor(0x30, 0x38, 0x48));
}

void DeviceWindow::post_touch(QMouseEvent* e, bool pressed) {
    Device* dev = host_.device();
    if (!dev) return;
    InputEvent ev;
    ev.kind = InputEvent::Kind::Touch;
    ev.x = static_cast<int>(e->position().x());
    ev.y = static_cast<int>(e->position().y());
    ev.pressed = pressed;
    dev->input.push(ev);
    host_.wake();
}

void DeviceWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) post_touch(e, true);
}

void DeviceWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) post_touch(e, false);
}

void DeviceWindow::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) post_touch(e, true);
}

void DeviceWindow::keyPressEvent(QKeyEvent* e) {
    Device* dev = host_.device();
    if (!dev) return;
    const bool menu_open = dev->seams.menu_open && dev->seams.menu_open();
    switch (e->key()) {
        case Qt::Key_Backspace: host_.post_pc_key(PC_BACKSPACE); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: host_.post_pc_key(PC_ENTER); return;
        case Qt::Key_Escape: host_.post_pc_key(PC_ESC); return;
        case Qt::Key_Left: host_.post_pc_key(PC_LEFT); return;
        case Qt::Key_Up: host_.post_pc_key(PC_UP); return;
        case Qt::Key_Right: host_.post_pc_key(PC_RIGHT); return;
        case Qt::Key_Down: host_.post_pc_key(PC_DOWN); return;
        case Qt::Key_F1: host_.post_pc_key(PC_F1); return;
        case Qt::Key_F2: host_.post_pc_key(PC_F2); return;
        case Qt::Key_F3: host_.post_pc_key(PC_F3); return;
        case Qt::Key_F4: host_.post_pc_key(PC_F4); return;  // the menu bar comes with the PC menus
        case Qt::Key_F6: host_.post_pc_key(PC_F6); return;
        case Qt::Key_F7: host_.post_device_button(KEY_USER2); return;
        case Qt::Key_F8:
            host_.post_pc_key(PC_F8);
            host_.post_device_button(KEY_USER1);
            return;
        case Qt::Key_F9: host_.post_device_button(KEY_TOOLS); return;
        case Qt::Key_F11: host_.post_pc_key(PC_F11); return;
        case Qt::Key_F12:
            if (!menu_open) host_.post_pc_key(PC_CMD_SETUP_KEY);
            return;
        default: break;
    }
    // Switch emulation: Shift, Ctrl, "1" and "2".
    const quint32 sc = e->nativeScanCode();
    if (e->key() == Qt::Key_Shift) {
        dev->SwitchState |= sc == kRightShiftX11 ? 0x04u : 0x02u;
        host_.wake();
        return;
    }
    if (e->key() == Qt::Key_Control) {
        dev->SwitchState |= sc == kRightCtrlX11 ? 0x08u : 0x10u;
        dev->keys->ctrl_held = true;
        host_.wake();
        return;
    }
    if (!e->isAutoRepeat() && (e->key() == Qt::Key_1 || e->key() == Qt::Key_2) &&
        !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        dev->SwitchState |= e->key() == Qt::Key_1 ? 0x10u : 0x08u;
        return;  // consumed without a character
    }
    // Characters: Windows-1252 from the keyboard's Unicode text.
    const QString t = e->text();
    if (t.size() == 1) {
        const unsigned char c = unicode_to_cp1252(t.at(0).unicode());
        if ((c >= 32 && c <= 126) || c >= 128) host_.post_pc_key(c);
    }
}

void DeviceWindow::keyReleaseEvent(QKeyEvent* e) {
    Device* dev = host_.device();
    if (!dev || e->isAutoRepeat()) return;
    const quint32 sc = e->nativeScanCode();
    uint32_t clear = 0;
    if (e->key() == Qt::Key_Shift) clear = sc == kRightShiftX11 ? 0x04u : 0x02u;
    else if (e->key() == Qt::Key_Control) {
        clear = sc == kRightCtrlX11 ? 0x08u : 0x10u;
        dev->keys->ctrl_held = false;
    } else if (e->key() == Qt::Key_1) clear = 0x10u;
    else if (e->key() == Qt::Key_2) clear = 0x08u;
    if (clear) {
        dev->SwitchState &= ~clear;
        host_.wake();
    }
}

void DeviceWindow::closeEvent(QCloseEvent* e) {
    // The device saves and ends through its orderly shutdown.
    e->ignore();
    host_.post_quit();
}

// ---- host ------------------------------------------------------------------------

QtHost::QtHost() {
    tick_.setInterval(100);
    tick_.start();
}

QtHost::~QtHost() = default;

AudioDevice& QtHost::audio() {
    if (audio_) return *audio_;
    if (!own_audio_) own_audio_ = make_sound_card_audio();
    return *own_audio_;
}

void QtHost::attach(Device* dev) {
    dev_ = dev;
    const int width = dev->globals.WideScreen ? 800 : 640;
    window_ = std::make_unique<DeviceWindow>(*this, width, 480);
    window_->setWindowTitle("Lumentalker");
    window_->show();
}

void QtHost::pump(bool block) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(block ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void QtHost::wake() {
    if (auto* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) d->wakeUp();
}

void QtHost::invalidate(const Rect& r) {
    if (window_) window_->update(QRect(r.left, r.top, r.width(), r.height()));
}

void QtHost::beep_error() { QApplication::beep(); }

void QtHost::beep_click() {}

MsgResult QtHost::message_box(const std::string& title, const std::string& text, MsgButtons buttons) {
    QMessageBox::StandardButtons b;
    switch (buttons) {
        case MsgButtons::Ok: b = QMessageBox::Ok; break;
        case MsgButtons::OkCancel: b = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MsgButtons::YesNo: b = QMessageBox::Yes | QMessageBox::No; break;
        case MsgButtons::YesNoCancel: b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), b, window_.get());
    switch (box.exec()) {
        case QMessageBox::Ok: return MsgResult::Ok;
        case QMessageBox::Yes: return MsgResult::Yes;
        case QMessageBox::No: return MsgResult::No;
        default: return MsgResult::Cancel;
    }
}

std::optional<std::string> QtHost::file_dialog(const FileDialogRequest& r) {
    QString dir = r.directory.empty() ? QString() : qs(r.directory);
    if (!r.file_name.empty()) dir = dir.isEmpty() ? qs(r.file_name) : dir + "/" + qs(r.file_name);
    QString path = r.save ? QFileDialog::getSaveFileName(window_.get(), qs(r.title), dir, qs(r.filter))
                          : QFileDialog::getOpenFileName(window_.get(), qs(r.title), dir, qs(r.filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

void QtHost::set_title(const std::string& title) {
    if (window_) window_->setWindowTitle(qs(title));
}

void QtHost::post_pc_key(uint32_t code) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::PcKey;
    e.code = code;
    dev_->input.push(e);
    wake();
}

void QtHost::post_device_button(int code) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::PostKey;
    e.code = static_cast<uint32_t>(code);
    dev_->input.push(e);
    e.code = static_cast<uint32_t>(code | KEY_RELEASE);
    dev_->input.push(e);
    wake();
}

void QtHost::post_quit() {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Quit;
    dev_->input.push(e);
    wake();
}

}  // namespace lt
