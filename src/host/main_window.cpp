/*
 * Shows the device screen in a Qt main window and turns the PC's mouse, keyboard and menu into
 * device input. DeviceScreen scales the device picture (integer 1x to 3x, or fit) and maps pointer
 * positions back to device pixels, posting touches and moves through the QtHost. MainWindow builds
 * the PC menu from the kPcMenu table plus extra items, and enables each action from the device
 * menu state and the vocabulary view's state held in view_exists_, view_active_ and
 * view_editable_. Commands and keys are posted to the host for the device loop, and accelerators
 * are caught by an application-wide event filter. A right click is only posted at first; the
 * device later calls context_menu, whose choice comes back through a queued command.
 */
#include "host/main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QActionGroup>
#include <QMenuBar>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/texts.h"
#include "vocab/functions.h"
#include "host/commands.h"
#include "host/pc_tools.h"
#include "host/qt_host.h"
#include "screen/geometry.h"

namespace lt {

using namespace cmd;

namespace {

// X11 key codes of the right-hand modifier keys and of the "1" and "2" keys.
constexpr quint32 kRightShiftX11 = 62;
constexpr quint32 kRightCtrlX11 = 105;
constexpr quint32 kOneX11 = 10;
constexpr quint32 kTwoX11 = 11;

// Device texts are Windows-1252; every caption shown in the window passes through here to become
// UTF-8 and then a QString.
QString qs(const std::string& cp1252) { return QString::fromStdString(cp1252_to_utf8(cp1252)); }

// The printable form of a user-key message: characters as they are, a
// function code as its name between guillemets, with its text argument.
std::string printable_message(const Device& dev, const std::string& m) {
    // Builds a one-line caption: control characters other than CR, LF and tab are dropped, and
    // those three become spaces.
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(m.data());
    for (size_t i = 0; i < m.size();) {
        const Element e = read_element(p + i, m.size() - i);
        // A zero or negative element length still advances by one byte, so a malformed byte can
        // never stall the loop.
        i += static_cast<size_t>(e.length > 0 ? e.length : 1);
        // A negative character marks a function code, printed by its name from the device texts,
        // with any text argument in parentheses.
        if (e.ch < 0) {
            out += '\xAB';
            out += dev.texts->function_name(e.function);
            if (e.has_text) out += std::string("(") + e.text + ")";
            out += '\xBB';
        } else if (e.ch >= 32) {
            out += static_cast<char>(e.ch);
        } else if (e.ch == '\r' || e.ch == '\n' || e.ch == '\t') {
            out += ' ';
        }
    }
    return out;
}

}  // namespace

// ---- client area -----------------------------------------------------------------

QRectF device_target_rect(QSizeF area, QSize device, int mode) {
    // An empty device or area returns the device's own size at the origin, which avoids dividing
    // by a zero width or height below.
    if (device.isEmpty() || area.isEmpty()) return QRectF(QPointF(0, 0), QSizeF(device));
    qreal s = mode;
    // Modes 1 to 3 scale by that whole number; any other mode (0, fit) takes the largest scale
    // that fits both sides, possibly fractional. Example: area 1000x600, device 640x480 gives s =
    // min(1.5625, 1.25) = 1.25, a 800x600 picture placed at (100, 0).
    if (mode < 1 || mode > 3) s = std::min(area.width() / device.width(), area.height() / device.height());
    const QSizeF size(device.width() * s, device.height() * s);
    // The picture is centred; when it is larger than the area (an integer mode in a small window),
    // the offsets go negative.
    return QRectF(QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

// The inverse of device_target_rect: client point to device pixel. Example: mode 2 in a 1280x960
// area, point (101, 51) gives (50, 25).
QPoint client_to_device(QPointF p, QSizeF area, QSize device, int mode, bool* inside) {
    const QRectF t = device_target_rect(area, device, mode);
    const qreal s = t.width() / device.width();
    // floor keeps points left of or above the picture negative (plain truncation would turn -0.5
    // into 0), so the inside test is exact.
    const int x = static_cast<int>(std::floor((p.x() - t.left()) / s));
    const int y = static_cast<int>(std::floor((p.y() - t.top()) / s));
    if (inside) *inside = x >= 0 && y >= 0 && x < device.width() && y < device.height();
    // Outside points are clamped to the nearest edge pixel; the inside flag is what tells callers
    // the point missed the picture.
    return QPoint(std::clamp(x, 0, device.width() - 1), std::clamp(y, 0, device.height() - 1));
}

// Starts at 1x; set_scale_mode changes the size later.
DeviceScreen::DeviceScreen(MainWindow& window, int width, int height)
    : QWidget(&window), window_(window), device_(width, height) {
    setFixedSize(width, height);
    // paintEvent covers every pixel (picture or margin colour), so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Strong focus so the device screen receives the keyboard; its key events go straight to the
    // window's key_down and key_up.
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a button reach the device: head pointing follows them.
    setMouseTracking(true);
}

void DeviceScreen::set_scale_mode(int mode) {
    // Out-of-range modes are clamped to 0..3.
    mode_ = std::clamp(mode, 0, 3);
    if (mode_ == 0) {
        // Fit: the window may take any size; the screen keeps its proportions.
        setMinimumSize(device_ / 2);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // An integer mode fixes the widget at exactly the scaled device size, e.g. 640x480 at mode
        // 2 becomes 1280x960.
        setFixedSize(device_ * mode_);
    }
    update();
}

QPoint DeviceScreen::to_device(QPointF p, bool* inside) const {
    return client_to_device(p, QSizeF(size()), device_, mode_, inside);
}

// Repaints only the widget area that shows device rectangle r. At 1x with no margin the rectangles
// coincide, so r is used as it is.
void DeviceScreen::update_device_rect(const QRect& r) {
    if (mode_ == 1 && size() == device_) {
        update(r);
        return;
    }
    const QRectF t = device_target_rect(QSizeF(size()), device_, mode_);
    const qreal s = t.width() / device_.width();
    // The scaled rectangle grows by one pixel on each side so fractional scales leave no
    // unrepainted edge. Example: mode 2, picture at (0,0), r = (10,10,5,5) becomes (20,20,10,10)
    // and then (19,19,12,12).
    update(QRectF(t.left() + r.left() * s, t.top() + r.top() * s, r.width() * s, r.height() * s)
               .toAlignedRect()
               .adjusted(-1, -1, 1, 1));
}

void DeviceScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Device* dev = window_.host().device();
    bool painted = false;
    const QRectF target = device_target_rect(QSizeF(size()), device_, mode_);
    // The margin is only filled when the picture does not cover the whole widget.
    if (target.toAlignedRect() != rect()) p.fillRect(rect(), QColor(0x30, 0x38, 0x48));  // the margin
    if (dev && dev->seams.with_screen) {
        // The device hands its screen image to the callback; painted stays false when there is no
        // device or no such seam.
        dev->seams.with_screen([&](const QImage& img) {
            // Crisp pixels: each device pixel becomes a block, never a blur.
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(target, img);
            painted = true;
        });
    }
    // Without a device picture the target area gets the margin colour, so the opaque widget is
    // never left undrawn.
    if (!painted) p.fillRect(target, QColor(0x30, 0x38, 0x48));
}

void DeviceScreen::mousePressEvent(QMouseEvent* e) {
    // Only the left button touches; the right button acts on release (mouseReleaseEvent).
    if (e->button() != Qt::LeftButton) return;
    bool inside = false;
    const QPoint d = to_device(e->position(), &inside);
    // A press in the margin is remembered so the drag and release that follow send no touch at
    // all.
    pressed_outside_ = !inside;
    if (inside) window_.host().post_touch(d.x(), d.y(), true);
}

void DeviceScreen::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint d = to_device(e->position());
    if (e->button() == Qt::LeftButton) {
        // The release is posted even when the pointer left the picture; to_device clamped it to
        // the nearest edge pixel.
        if (!pressed_outside_) window_.host().post_touch(d.x(), d.y(), false);
        pressed_outside_ = false;
    } else if (e->button() == Qt::RightButton) {
        // A right click takes effect when the button comes up, at the clamped device position.
        window_.right_button_up(d);
    }
}

void DeviceScreen::mouseMoveEvent(QMouseEvent* e) {
    const QPoint d = to_device(e->position());
    // With the left button held a move is a held touch at the new spot; otherwise it is a plain
    // move, also while only another button is held.
    if (e->buttons() & Qt::LeftButton) {
        if (!pressed_outside_) window_.host().post_touch(d.x(), d.y(), true);
    } else {
        window_.host().post_move(d.x(), d.y());
    }
}

void DeviceScreen::keyPressEvent(QKeyEvent* e) { window_.key_down(e); }

void DeviceScreen::keyReleaseEvent(QKeyEvent* e) { window_.key_up(e); }

void DeviceScreen::focusOutEvent(QFocusEvent* e) {
    // Releases that go to another window never reach this one: let go of
    // everything now.
    window_.host().release_held_input();
    // The base class still gets the event for its own focus handling.
    QWidget::focusOutEvent(e);
}

// ---- placement -------------------------------------------------------------------

std::optional<QPoint> usable_window_position(std::optional<QPoint> saved, QSize screen, int client_width) {
    // A saved position is dropped (nullopt) when it lies right of or below the screen, when the
    // client's right edge x + client_width is left of 0, or when y is 40 or less. Example: screen
    // 1920x1080, saved (-700, 100), width 640: -60 < 0, so no position.
    if (!saved) return std::nullopt;
    const int x = saved->x(), y = saved->y();
    if (x > screen.width() || y > screen.height() || x + client_width < 0 || y <= 40) return std::nullopt;
    return saved;
}

// The saved position is the client area's corner as the frame's corner plus
// these (border, and caption with menu).
constexpr int kFrameDx = 3;
constexpr int kFrameDy = 41;

QPoint window_position_to_save(const QRect& frame, const QRect& geometry) {
    // A window is placed again by its inner corner (move() before the window
    // manager adds its frame), so that corner is what is kept; the frame's
    // own corner would creep by the frame's size at every start.
    (void)frame;
    // Saving adds the offsets and window_position_to_restore takes them off again. Example:
    // geometry corner (100, 200) is saved as (103, 241) and restored to (100, 200), so the window
    // lands where it was.
    return geometry.topLeft() + QPoint(kFrameDx, kFrameDy);
}

QPoint window_position_to_restore(QPoint saved) { return saved - QPoint(kFrameDx, kFrameDy); }

// ---- window ------------------------------------------------------------------------

MainWindow::MainWindow(QtHost& host, int client_width) : host_(host) {
    // An ordinary top-level window with caption, system menu, minimise, maximise and close
    // buttons, listed one by one because CustomizeWindowHint is set.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The device screen is SCREEN_HEIGHT tall; client_width varies (the menu labels it 640 or 800
    // in wide mode).
    screen_ = new DeviceScreen(*this, client_width, SCREEN_HEIGHT);
    setCentralWidget(screen_);
    // The window follows its parts: the client area keeps its size whether or
    // not the menu bar is shown.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    screen_->setFocus();
    // Watches key presses in every widget of the application, so accelerators also work while the
    // find dialog has the focus; removed in the destructor.
    qApp->installEventFilter(this);
    setAcceptDrops(true);
}

namespace {

// The first dropped local file that is an open board file or package.
QString dropped_board_file(const QMimeData* m) {
    // Only local files ending in .obf or .obz, in any letter case; other URLs yield no path and
    // never match.
    if (!m || !m->hasUrls()) return {};
    for (const QUrl& u : m->urls()) {
        const QString p = u.toLocalFile();
        if (p.endsWith(".obf", Qt::CaseInsensitive) || p.endsWith(".obz", Qt::CaseInsensitive)) return p;
    }
    return {};
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // The same conditions as in dropEvent: no drop while a device menu or the vocabulary view is
    // open.
    if (!dropped_board_file(e->mimeData()).isEmpty() && !menu_open() && !view_active_) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    const QString p = dropped_board_file(e->mimeData());
    // Checked again on the drop, since the device menu or the view may have opened during the
    // drag.
    if (p.isEmpty() || menu_open() || view_active_) return;
    e->acceptProposedAction();
    // The import's file dialog takes the dropped file as its answer.
    host_.answer_next_file_dialog(p.toStdString());
    host_.post_pc_key(PCK_IMPORT_BOARDS, true);
}

MainWindow::~MainWindow() {
    // Removed first so no key event reaches a window that is being destroyed.
    qApp->removeEventFilter(this);
    // The screen's last events (losing the focus) call back into this
    // window: let them come while it is still whole.
    delete screen_;
    screen_ = nullptr;
}

// Dereferences the host's device without a check, unlike menu_open and available; callers need a
// device attached.
Device& MainWindow::dev() { return *host_.device(); }

QString MainWindow::text(int n) const { return qs(host_.device()->txt(n)); }

bool MainWindow::menu_open() const {
    const Device* d = host_.device();
    // False without a device or when the device leaves the seam unset.
    return d && d->seams.menu_open && d->seams.menu_open();
}

bool MainWindow::switch_blocked() const {
    const Device* d = host_.device();
    return d && d->seams.switch_emulation_blocked && d->seams.switch_emulation_blocked();
}

// ---- PC menu ---------------------------------------------------------------------

bool MainWindow::has_menu() const { return menuWidget() != nullptr; }

// The maps hold plain pointers to actions the old bar owns; they are emptied before the bar goes
// so no stale pointer is kept.
void MainWindow::remove_menu() {
    actions_.clear();
    picture_actions_.clear();
    popups_.clear();
    tools_menu_ = nullptr;
    if (menuWidget()) setMenuWidget(nullptr);  // the window deletes the old bar
}

// Walks the flat kPcMenu table: a Popup opens a submenu (top-level when the stack is empty) and
// pushes it, End pops it, and Items and Separators go into the innermost open menu. Extra items
// are then inserted at set places, the screen-size menu is added, and the user-key captions and
// enabled states are filled in.
void MainWindow::build_menu() {
    remove_menu();
    auto* bar = new QMenuBar(this);
    bar->setNativeMenuBar(false);
    PcTools& tools = host_.tools();
    std::vector<QMenu*> stack;
    for (size_t i = 0; i < kPcMenuSize; ++i) {
        const MenuEntry& m = kPcMenu[i];
        switch (m.kind) {
            case MenuEntry::Popup: {
                QMenu* menu = stack.empty() ? bar->addMenu(text(m.text)) : stack.back()->addMenu(text(m.text));
                popups_[m.text] = menu;
                // The Tools menu is remembered for the items added after the table.
                if (m.text == _MTOOLS768) tools_menu_ = menu;
                stack.push_back(menu);
                break;
            }
            case MenuEntry::End: stack.pop_back(); break;
            case MenuEntry::Separator: stack.back()->addSeparator(); break;
            case MenuEntry::Item: {
                // The first two sibling entries are table items, shown only when those programs
                // are present; the rest are added further down.
                if (m.id == SIBLING_FIRST && !tools.sibling_present(0)) break;
                if (m.id == SIBLING_FIRST + 1 && !tools.sibling_present(1)) break;
                QString t = text(m.text);
                // QMenu shows the part after a tab right-aligned, as the shortcut column.
                if (m.hint) t += '\t' + QString::fromLatin1(m.hint);
                QAction* a = stack.back()->addAction(t);
                const int id = m.id;
                connect(a, &QAction::triggered, this, [this, id] { command(id); });
                actions_[id] = a;
                break;
            }
        }
    }
    // "Restore a Backup..." follows the memory transfer, whose loads make the backups.
    if (tools_menu_ && actions_.count(TRANSFER)) {
        const QList<QAction*> items = tools_menu_->actions();
        const qsizetype at = items.indexOf(actions_[TRANSFER]);
        QAction* a = new QAction(text(_MRSTBK2452), tools_menu_);
        // Inserted before the item after Transfer, or appended (nullptr) when Transfer is last in
        // the menu.
        tools_menu_->insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, a);
        connect(a, &QAction::triggered, this, [this] { command(RESTORE_BACKUP); });
        actions_[RESTORE_BACKUP] = a;
    }
    // The usage log: the device's data logging menu and the usage summary.
    if (tools_menu_) {
        // These two actions are not in actions_, so update_menu_states never changes them; the
        // data log checks for a device menu itself when triggered, while the usage summary always
        // posts its key.
        QAction* a = tools_menu_->addAction(text(_MDATLOG2453));
        connect(a, &QAction::triggered, this, [this] {
            if (!menu_open()) host_.post_pc_key(PC_CMD_DATA_LOG, true);
        });
        QAction* b = tools_menu_->addAction(text(_MUSESUM2454));
        connect(b, &QAction::triggered, this, [this] { host_.post_pc_key(PC_CMD_LOG_SUMMARY, true); });
    }
    // The user's pictures as icons and as visual scenes, after Browse Icons.
    if (auto it = actions_.find(BROWSE_ICONS); it != actions_.end()) {
        QMenu* menu = qobject_cast<QMenu*>(it->second->parent());
        if (menu) {
            const QList<QAction*> items = menu->actions();
            const qsizetype at = items.indexOf(it->second);
            // Both picture items go before the same following item, so they appear in list order:
            // pictures, then scenes.
            QAction* before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
            for (const auto& [code, label] : {std::pair{PC_CMD_IMPORT_PICTURES, _MIMPPIC2450},
                                              {PC_CMD_IMPORT_SCENES, _MIMPSCN2451}}) {
                QAction* a = new QAction(text(label), menu);
                menu->insertAction(before, a);
                const uint32_t c = code;
                connect(a, &QAction::triggered, this, [this, c] {
                    if (!menu_open() && !view_active_) host_.post_pc_key(c, true);
                });
                // Kept apart from actions_ because their enabling (no device menu, no view) is set
                // directly in update_menu_states.
                picture_actions_.push_back(a);
            }
        }
    }
    // "Go to %s" for every other program of the maker.
    for (const Sibling& s : tools.siblings()) {
        // Siblings whose ids are below SIBLING_FIRST + 2 are already table items; nothing is added
        // without a Tools menu.
        if (s.id < SIBLING_FIRST + 2 || !tools_menu_) continue;
        // The device text's placeholder is filled with key_leaf of the sibling's key.
        QAction* a = tools_menu_->addAction(qs(format_text(host_.device()->txt(_CGOTO806), {key_leaf(s.key)})));
        const int id = s.id;
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        actions_[id] = a;
    }
    // Open boards, above Preferences in the File menu.
    if (auto it = popups_.find(_MFILE765); it != popups_.end()) {
        // Without a Preferences item, before is nullptr and both items and the separator are
        // appended at the end of the File menu.
        QAction* before = action(PREFERENCES);
        for (const auto& [id, label] : {std::pair{IMPORT_BOARDS, _MIMPBRD2455}, {EXPORT_BOARDS, _MEXPBRD2456}}) {
            QAction* a = new QAction(text(label), it->second);
            it->second->insertAction(before, a);
            const int cid = id;
            connect(a, &QAction::triggered, this, [this, cid] { command(cid); });
            actions_[cid] = a;
        }
        it->second->insertSeparator(before);
    }
    // The size of the device screen in the window.
    scale_actions_.clear();
    QMenu* view = bar->addMenu(text(_MSCRSZ2457));
    auto* group = new QActionGroup(view);
    // The last entry, mode 0 with no fixed label, is the Fit item, captioned from the device
    // texts.
    const std::pair<int, const char*> sizes[] = {{1, "&1x (640 x 480)"}, {2, "&2x"}, {3, "&3x"}, {0, nullptr}};
    for (auto [mode, label] : sizes) {
        QString t = label ? QString::fromLatin1(label) : text(_MSCRFIT2458);
        if (mode == 1 && host_.wide()) t = QStringLiteral("&1x (800 x 480)");
        QAction* a = view->addAction(t);
        a->setCheckable(true);
        a->setChecked(screen_ && screen_->scale_mode() == mode);
        // The group makes the sizes exclusive, so checking one unchecks the rest.
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, mode] { set_screen_scale(mode); });
        scale_actions_[mode] = a;
    }
    setMenuBar(bar);
    fill_user_key_items();
    update_menu_states();
    adjustSize();
}

// Captions the two user-key items as the device's item text (up to any tab), the key's message in
// printable form, then the tail text.
void MainWindow::fill_user_key_items() {
    Device& d = dev();
    for (int which = 1; which <= 2; ++which) {
        QAction* a = action(which == 1 ? USER_KEY_1 : USER_KEY_2);
        if (!a) continue;
        std::string item = d.txt(which == 1 ? _CUSERA794 : _CUSERB795);
        if (const size_t tab = item.find('\t'); tab != std::string::npos) item.resize(tab);
        std::string message;
        // The device's seam supplies the message when set; otherwise the raw bytes of the Udk1 or
        // Udk2 setting are taken.
        if (d.seams.user_key_message) {
            message = d.seams.user_key_message(which);
        } else {
            const CArraySetting& udk = which == 1 ? static_cast<const CArraySetting&>(d.status.Udk1)
                                                  : static_cast<const CArraySetting&>(d.status.Udk2);
            message.assign(reinterpret_cast<const char*>(udk.bytes()), udk.length());
        }
        const std::string tail = d.txt(which == 1 ? _ALTA844 : _ALTB845);
        if (!message.empty()) {
            std::string shown = printable_message(d, message);
            // The message is cut so item, space, message and tail total at most 255 characters.
            // Example: item 20, tail 10 leaves room 224; when item and tail alone reach 255, room
            // is 0, and only the space is still added.
            const size_t room = 255 > item.size() + 1 + tail.size() ? 255 - item.size() - 1 - tail.size() : 0;
            if (shown.size() > room) shown.resize(room);
            item += ' ' + shown;
        }
        a->setText(qs(item + tail));
    }
}

// Null for commands this bar has no item for.
QAction* MainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Whether a command exists at all, given the device's hooks and tools; command_enabled adds the
// state tests. Vocabulary-view commands need view_hooks.command, siblings must be listed by the
// tools, and any other id counts as available.
bool MainWindow::available(int id) const {
    const Device* d = host_.device();
    if (!d) return false;
    const Seams& s = d->seams;
    switch (id) {
        case SAVE: case SAVE_OPEN: case PLAY_WAV:
        case UNDO: case CUT: case COPY: case PASTE: case CLEAR: case SELECT_ALL: case FIND: case FIND_NEXT:
        case VOCABULARY_VIEW: case CORE_KEYS: case CORE_STARTS: case CORE_ENDS: case CORE_CONTAINS:
        case DYN_STARTS: case DYN_ENDS: case DYN_CONTAINS: case SPECIFIC_ACTIVITY: case SPECIFIC_PAGE:
        case LOOKUP: case WRITE_WITH_ICONS: case PRINT: case EXPORT_PDF: case PRINT_BOOK:
            return static_cast<bool>(view_hooks.command);
        case BROWSE_ICONS: return static_cast<bool>(s.open_icon_browser);
        case TRANSFER: return d->functions && d->functions->hooks.transfer_menu;
        case SETUP_KEY: case KEY_SETUP: return d->functions && d->functions->hooks.setup_key;
        case EMAIL_MTI: case EMAIL_BMP: case EMAIL_RTF: return host_.tools().mail_available();
        case ICON_TO_CLIPBOARD: case ICON_SAVE_BMP: return static_cast<bool>(s.icon_browser_icon_at);
        default: break;
    }
    if (is_key_context(id)) return static_cast<bool>(s.key_context_command);
    if (is_sibling(id)) {
        for (const Sibling& sib : host_.tools().siblings())
            if (sib.id == id) return true;
        return false;
    }
    return true;
}

// Enables a command from two states: a device menu open and the vocabulary view active. Example:
// Cut needs no open menu, an active view and an editable one; Save needs only the first two.
bool MainWindow::command_enabled(int id) const {
    if (!available(id)) return false;
    const bool menu = menu_open();
    const bool view = view_active_;
    switch (id) {
        case TRANSFER: case BROWSE_ICONS: case TOOLBOX: case TOOLBOX_TOOLS: case PREFERENCES:
            return !menu;
        case IMPORT_BOARDS: case EXPORT_BOARDS: return !menu && !view;
        case USER_KEY_1: case USER_KEY_2: case SETUP_KEY: return !menu && !view;
        // Find works in a read-only report too: it shows where the text is.
        case SAVE: case SAVE_OPEN: case FIND: case FIND_NEXT: case PRINT: case EXPORT_PDF: return !menu && view;
        case PRINT_BOOK: return !menu;
        case UNDO: case CUT: case COPY: case PASTE: case CLEAR: case SELECT_ALL:
            return !menu && view && view_editable_;
        case PLAY_WAV: return !menu && view && view_hooks.has_recordings && view_hooks.has_recordings();
        case VOCABULARY_VIEW: return !menu && view_exists_;
        case CORE_KEYS: case CORE_STARTS: case CORE_ENDS: case CORE_CONTAINS: case DYN_STARTS: case DYN_ENDS:
        case DYN_CONTAINS: case SPECIFIC_ACTIVITY: case SPECIFIC_PAGE: case LOOKUP: case WRITE_WITH_ICONS:
            return !menu;
        default: break;
    }
    if (is_key_context(id)) return !menu;
    return true;
}

void MainWindow::update_menu_states() {
    // Every action in actions_ is re-enabled from command_enabled; picture items and the popups
    // follow below.
    for (auto& [id, a] : actions_) a->setEnabled(command_enabled(id));
    const bool menu = menu_open();
    for (QAction* a : picture_actions_) a->setEnabled(!menu && !view_active_);
    if (auto it = popups_.find(_MEDIT766); it != popups_.end())
        it->second->menuAction()->setEnabled(!menu && view_active_ && view_hooks.command);
    if (auto it = popups_.find(_MVOCAB770); it != popups_.end())
        it->second->menuAction()->setEnabled(!menu && view_hooks.command);
    if (QAction* a = action(VOCABULARY_VIEW))
        a->setText(text(view_exists_ && !view_active_ ? _CGOVOCF810 : _CRETEMF809));
}

// Each call adds another label to the status bar, taking the spare width; none is removed here.
void MainWindow::show_status(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #3a2a00; padding: 3px 6px; }"));
    label->setObjectName(QStringLiteral("statusNotice"));
    statusBar()->addWidget(label, 1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->show();
}

void MainWindow::flash_frame() {
    // Created once as a child of the screen; the mouse-transparent attribute lets clicks through
    // to the device screen.
    if (!flash_) {
        // A frame drawn over the screen's edge; it takes no clicks.
        flash_ = new QWidget(screen_);
        flash_->setAttribute(Qt::WA_TransparentForMouseEvents);
        flash_->setStyleSheet(QStringLiteral("border: 6px solid #d01010; background: transparent;"));
        flash_->setAttribute(Qt::WA_StyledBackground);
    }
    flash_->setGeometry(screen_->rect());
    flash_->show();
    flash_->raise();
    // Hidden after 180 ms; the timer is tied to the frame widget, so it is dropped if that widget
    // is destroyed first.
    QTimer::singleShot(180, flash_, [f = flash_] { f->hide(); });
}

// Sets the screen scale and resizes and repositions the window to match, then stores the mode as a
// preference.
void MainWindow::set_screen_scale(int mode) {
    mode = std::clamp(mode, 0, 3);
    // An integer scale fixes the window's size, so a maximised window is restored to normal first.
    if (isMaximized() && mode != 0) showNormal();
    // Caption and borders; before the window manager has told them, room
    // for an ordinary caption.
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(8, 40));
    const QSize extra = size() - screen_->size();                       // menu bar, status line
    screen_->set_scale_mode(mode);
    layout()->setSizeConstraint(mode == 0 ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
    if (mode == 0) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // A window that fits its screen: as large as the desktop allows, whole
        // device pixels where they fit, the aspect ratio kept.
        if (QScreen* sc = QWidget::screen()) {
            // Example: available 1920x1040, frame 8x40, extra 0x24 gives 1896x960 less margins;
            // for a 640x480 device the fit scale is min(2.96, 2) = 2, a 1280x960 picture, and the
            // window is resized to 1280x984.
            const QSize avail = sc->availableGeometry().size() - frame - extra - QSize(16, 16);
            const QRectF t = device_target_rect(QSizeF(avail), screen_->device_size(), 0);
            resize(t.size().toSize() + extra);
        }
    } else {
        layout()->activate();
        adjustSize();
    }
    // The grown window stays on its screen (a fitted one in the middle of it).
    if (QScreen* sc = QWidget::screen()) {
        const QRect avail = sc->availableGeometry();
        const QSize whole = screen_->size() + extra + frame;
        QPoint at = pos();
        if (mode == 0) at = avail.center() - QPoint(whole.width() / 2, whole.height() / 2);
        // Clamped so the whole window, frame included, lies inside the available area; when it is
        // larger than the area, the left or top edge wins.
        at.setX(std::max(avail.left(), std::min(at.x(), avail.right() + 1 - whole.width())));
        at.setY(std::max(avail.top(), std::min(at.y(), avail.bottom() + 1 - whole.height())));
        if (at != pos()) move(at);
    }
    if (auto it = scale_actions_.find(mode); it != scale_actions_.end()) it->second->setChecked(true);
    host_.tools().prefs().screen_scale_set(mode);
}

void MainWindow::toggle_menu_bar() {
    // Removes the bar when there is one, else builds it.
    const bool had = has_menu();
    if (had) remove_menu();
    else build_menu();
    adjustSize();
    if (had) {
        Device& d = dev();
        // After removing the bar a message box is shown with the device's menu-bar text.
        host_.message_box(d.txt(_PRODNM849), d.txt(_MENUBAR848), MsgButtons::Ok);
    }
    update_menu_states();
}

// ---- vocabulary view ---------------------------------------------------------------

void MainWindow::set_view_state(bool exists, bool active, bool editable) {
    // Keeps the rules that active implies existing and editable implies active, then refreshes the
    // menu.
    view_exists_ = exists;
    view_active_ = exists && active;
    view_editable_ = view_active_ && editable;
    update_menu_states();
}

void MainWindow::close_view_if_active() {
    if (!view_active_) return;
    if (view_hooks.close) view_hooks.close();
    // The view stays existing, only no longer active; the keyboard goes back to the device screen.
    set_view_state(view_exists_, false, false);
    screen_->setFocus();
}

// Accelerators are looked up in the view's table while the view is active, and in the device's
// table otherwise.
uint8_t MainWindow::accelerator_table() const { return view_active_ ? ACCEL_VIEW : ACCEL_DEVICE; }

// ---- commands ------------------------------------------------------------------------

void MainWindow::command(int id) {
    // Read once, before any of the branches below post input.
    const bool menu = menu_open();
    switch (id) {
        case EXIT: host_.post_quit(); return;
        case TOOLBOX:
        case TOOLBOX_TOOLS:
            close_view_if_active();
            host_.post_device_button(KEY_TOOLS);
            return;
        case USER_KEY_1:
        case USER_KEY_2:
            // User keys are device buttons, pressed only while the view is not active.
            if (!view_active_) host_.post_device_button(id == USER_KEY_1 ? KEY_USER1 : KEY_USER2);
            return;
        case SETUP_KEY:
            if (!view_active_ && !menu) host_.post_pc_key(PCK_SETUP_KEY, true);
            return;
        case HIDE_MENU_BAR: toggle_menu_bar(); return;
        // These only leave a PC key for the device loop, which sees it at its next wake.
        case TRANSFER:
            if (!menu) host_.post_pc_key(PCK_TRANSFER, false);
            return;
        case RESTORE_BACKUP:
            if (!menu) host_.post_pc_key(PCK_RESTORE_BACKUP, false);
            return;
        case BROWSE_ICONS:
            if (!menu) host_.post_pc_key(PCK_BROWSE_ICONS, false);
            return;
        case IMPORT_BOARDS:
        case EXPORT_BOARDS:
            if (!menu && !view_active_) host_.post_pc_key(id == IMPORT_BOARDS ? PCK_IMPORT_BOARDS : PCK_EXPORT_BOARDS, true);
            return;
        case LOOKUP:
            if (!menu) host_.post_pc_key(PCK_LOOKUP, false);
            return;
        case WRITE_WITH_ICONS:
            if (!menu) host_.post_pc_key(PCK_WRITE_WITH_ICONS, false);
            return;
        // Runs here in the window, not in the device loop.
        case ABOUT: host_.tools().about_dialog(); return;
        case ICON_TO_CLIPBOARD:
        case ICON_SAVE_BMP:
            // Acts on the spot saved by the icon context menu in icon_point_.
            host_.post_icon_command(id, icon_point_.x(), icon_point_.y());
            return;
        default: break;
    }
    if (is_key_context(id)) {
        // The device loop acts on the key that was under the pointer.
        if (!menu) {
            // The command and its key are posted before the PC key that makes the device loop act
            // on them.
            host_.post_command(id, context_key_);
            host_.post_pc_key(PCK_KEY_CONTEXT, false);
        }
        return;
    }
    // What acts on the device runs in the device loop, the rest here.
    if (host_.tools().runs_on_device(id)) host_.post_device_command(id);
    else host_.tools().pc_command(id, false);
}

// Queued so the context menu's exec has returned and unwound before the command runs; the key it
// was opened on is set just before.
void MainWindow::post_command_later(int id, int context_key) {
    // The chosen command is posted to the window, as a menu choice is.
    QMetaObject::invokeMethod(
        this,
        [this, id, context_key] {
            context_key_ = context_key;
            command(id);
        },
        Qt::QueuedConnection);
}

// ---- accelerators ------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // forwarding_ stops the Delete copy sent by accelerator from being filtered again.
    if (event->type() != QEvent::KeyPress || forwarding_) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    QWidget* top = w->window();
    // Only keys bound for this window or the find dialog; other windows keep their keys.
    if (top != this && (!find_dialog_ || top != find_dialog_)) return false;
    return accelerator(static_cast<QKeyEvent*>(event), watched);
}

// Returns true, consuming the key, whenever the table has a command for it, even a disabled one;
// false lets the key go on as usual.
bool MainWindow::accelerator(QKeyEvent* e, QObject* receiver) {
    const int id = accelerator_command(accelerator_table(), e->key(), e->modifiers());
    if (!id) return false;
    if (command_enabled(id)) command(id);
    // Delete still works in the find dialog's edit field.
    if (e->key() == Qt::Key_Delete && find_dialog_ && find_dialog_->isVisible() && receiver != this) {
        QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                       e->nativeModifiers(), e->text(), e->isAutoRepeat(), static_cast<quint16>(e->count()));
        forwarding_ = true;
        QCoreApplication::sendEvent(receiver, &copy);
        forwarding_ = false;
    }
    return true;
}

// ---- keyboard ------------------------------------------------------------------------------

void MainWindow::key_down(QKeyEvent* e) {
    Device* d = host_.device();
    if (!d) return;
    const bool view = view_active_;
    const bool menu = menu_open();
    switch (e->key()) {
        case Qt::Key_Backspace: host_.post_pc_key(PC_BACKSPACE, false); break;
        case Qt::Key_Return:
        case Qt::Key_Enter: host_.post_pc_key(PC_ENTER, false); break;
        case Qt::Key_Escape: host_.post_pc_key(PC_ESC, false); break;
        case Qt::Key_Left: host_.post_pc_key(PC_LEFT, false); break;
        case Qt::Key_Up: host_.post_pc_key(PC_UP, false); break;
        case Qt::Key_Right: host_.post_pc_key(PC_RIGHT, false); break;
        case Qt::Key_Down: host_.post_pc_key(PC_DOWN, false); break;
        case Qt::Key_F1: host_.post_pc_key(PC_F1, false); break;
        case Qt::Key_F2: host_.post_pc_key(PC_F2, false); break;
        case Qt::Key_F3:
            // F3, F4 and F7 do nothing while the view is active; F8 still sends its PC key there,
            // but not user key 1.
            if (!view) host_.post_pc_key(PC_F3, true);
            break;
        case Qt::Key_F4:
            if (!view) {
                host_.post_pc_key(PC_F4, false);
                toggle_menu_bar();
            }
            break;
        case Qt::Key_F6: host_.post_pc_key(PC_F6, false); break;
        case Qt::Key_F7:
            if (!view) host_.post_device_button(KEY_USER2);
            break;
        case Qt::Key_F8:
            // F8 is both a PC key and user key 1 outside the view.
            host_.post_pc_key(PC_F8, false);
            if (!view) host_.post_device_button(KEY_USER1);
            break;
        case Qt::Key_F9:
            // F9 always reaches the Tools button, closing the view first.
            close_view_if_active();
            host_.post_device_button(KEY_TOOLS);
            break;
        case Qt::Key_F11: host_.post_pc_key(PC_F11, false); break;
        case Qt::Key_F12:
            if (!view && !menu) host_.post_pc_key(PCK_SETUP_KEY, false);
            break;
        default: break;
    }

    const quint32 sc = e->nativeScanCode();
    const bool blocked = switch_blocked();
    // The 1 and 2 keys are matched by scan code as well, so they count whatever the layout types
    // on them.
    const bool one = e->key() == Qt::Key_1 || sc == kOneX11;
    const bool two = e->key() == Qt::Key_2 || sc == kTwoX11;
    if (!view && !blocked) {
        if (e->key() == Qt::Key_Shift) {
            // The right-hand Shift and Ctrl set different switch bits from the left-hand ones.
            d->SwitchState |= sc == kRightShiftX11 ? SW_INPUT4 : SW_INPUT3;
            host_.wake();
        } else if (e->key() == Qt::Key_Control) {
            d->SwitchState |= sc == kRightCtrlX11 ? SW_2 : SW_1;
            d->keys->ctrl_held = true;
            host_.wake();
        } else if (one || two) {
            d->SwitchState |= one ? SW_1 : SW_2;  // a switch, not a key: no signal
        } else {
            // Any other key only wakes the device loop.
            host_.wake();
        }
    }

    // Characters: Windows-1252 from the keyboard's Unicode text. Ctrl with a
    // key gives a control code, never the key's character (Ctrl with Alt is
    // AltGr, which types).
    const Qt::KeyboardModifiers mods = e->modifiers();
    // Ctrl with a key types nothing; Ctrl with Alt falls through as AltGr.
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) return;
    const QString t = e->text();
    if (t.size() != 1) return;
    const unsigned char c = unicode_to_cp1252(t.at(0).unicode());
    // Only printable ASCII 32 to 126 and bytes from 128 up are typed; 127 and control codes are
    // dropped.
    if (!((c >= 32 && c <= 126) || c >= 128)) return;
    // The switch bit for this key was set above, so whenever emulation is on, a 1 or 2 never
    // reaches the device as a character.
    if ((c == '1' || c == '2') && !view && !blocked && d->SwitchState.load() != 0) return;
    host_.post_pc_key(c, true);
}

void MainWindow::key_up(QKeyEvent* e) {
    Device* d = host_.device();
    // Auto-repeat releases are not real releases; the switch stays held.
    if (!d || e->isAutoRepeat()) return;
    const quint32 sc = e->nativeScanCode();
    uint32_t clear = 0;
    if (e->key() == Qt::Key_Shift) {
        clear = sc == kRightShiftX11 ? SW_INPUT4 : SW_INPUT3;
    } else if (e->key() == Qt::Key_Control) {
        clear = sc == kRightCtrlX11 ? SW_2 : SW_1;
        d->keys->ctrl_held = false;
    } else if (e->key() == Qt::Key_1 || sc == kOneX11) {
        clear = SW_1;
    } else if (e->key() == Qt::Key_2 || sc == kTwoX11) {
        clear = SW_2;
    }
    // A released key never stays held, whatever mode the device went into meanwhile.
    if (clear) d->SwitchState &= ~clear;
}

// ---- context menus ------------------------------------------------------------------

QString MainWindow::key_description(int key) const {
    const Device* d = host_.device();
    // Keys 112 to 119 are described as the active-key text plus 1 to 8, e.g. key 115 gives 4.
    // Other keys are described by row and column from 1: key 37 gives row 3, column 6.
    if (key >= 112 && key <= 119) return text(_ACTKEY950).trimmed() + ' ' + QString::number(key - 111);
    return qs(format_text(d->txt(_RCPOS952), {std::to_string(key / 16 + 1), std::to_string(key % 16 + 1)}));
}

void MainWindow::right_button_up(QPoint pos) {
    Device* d = host_.device();
    // Ignored while minimised, with context menus turned off, or while the device is not waiting
    // for a key.
    if (!d || minimised_ || !context_menus_enabled) return;
    if (!d->keys->waiting_for_key()) return;  // the device is busy
    // What lies under the pointer is for the device to say (context_menu).
    host_.post_right_click(pos.x(), pos.y());
}

// A key of 0 or more gets the key menu, with a disabled header and five key commands; a negative
// key gets the icon menu, whose position is kept for the icon commands.
void MainWindow::context_menu(int key, QPoint pos) {
    QMenu menu(this);
    if (key >= 0) {
        // The desktop's menu font: every item stays readable and whole.
        menu.setFont(QApplication::font("QMenu"));
        QAction* header = menu.addAction(key_description(key));
        header->setEnabled(false);
        menu.addSeparator();
        const std::pair<int, int> items[] = {{KEY_SETUP, _CXSETUP823}, {KEY_CUT, _CXCUT824}, {KEY_COPY, _CXCOPY825},
                                             {KEY_PASTE, _CXPASTE826}, {KEY_UNDO_PASTE, _CXUNDO827}};
        for (auto [id, t] : items) {
            QAction* a = menu.addAction(text(t));
            a->setData(id);
            a->setEnabled(command_enabled(id));
        }
        // When set, popup_runner runs the menu instead of exec at the cursor.
        QAction* chosen = popup_runner ? popup_runner(menu, pos) : menu.exec(QCursor::pos());
        // The disabled header carries no data, so choosing it does nothing.
        if (chosen && chosen->data().isValid()) post_command_later(chosen->data().toInt(), key);
        return;
    }
    // Kept for command, which passes it with ICON_TO_CLIPBOARD or ICON_SAVE_BMP.
    icon_point_ = pos;
    const std::pair<int, int> items[] = {{ICON_TO_CLIPBOARD, _CICLIP842}, {ICON_SAVE_BMP, _CICBMP843}};
    for (auto [id, t] : items) {
        QAction* a = menu.addAction(text(t));
        a->setData(id);
        a->setEnabled(command_enabled(id));
    }
    QAction* chosen = popup_runner ? popup_runner(menu, pos) : menu.exec(QCursor::pos());
    if (chosen && chosen->data().isValid()) post_command_later(chosen->data().toInt(), -1);
}

// ---- window messages ----------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* e) {
    // The device saves and ends through its orderly shutdown.
    e->ignore();
    // The window stays open; the quit goes to the device loop, which saves and shuts down.
    host_.post_quit();
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) {
        // right_button_up ignores clicks while this is set.
        minimised_ = isMinimized();
        // Maximising shows the device screen as large as it fits.
        if (isMaximized() && screen_ && screen_->scale_mode() != 0) {
            // Maximising switches to fit without resizing, which the maximised window already
            // does; the menu check and the stored preference follow.
            screen_->set_scale_mode(0);
            layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            if (auto it = scale_actions_.find(0); it != scale_actions_.end()) it->second->setChecked(true);
            host_.tools().prefs().screen_scale_set(0);
        }
    }
    // Losing activation releases held input, as losing focus does on the screen, since releases
    // then go to other windows.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) host_.release_held_input();
    QMainWindow::changeEvent(e);
}

}  // namespace lt
