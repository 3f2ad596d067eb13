// Host-to-device input: producers on any thread push events and wake the
// host's pump; the device drains them on the main thread between pump calls.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace lt {

struct InputEvent {
    enum class Kind : uint8_t {
        Touch,    // x, y in device pixels; pressed
        PcKey,    // code: character, scan code << 8, or host command 0x4600..0x460C
        Command,  // code: PC menu command id (LastPcCommand)
        PostKey,  // code: a device key code posted as by the pointer (bit 15 = release)
        Quit,     // the orderly shutdown (window closed, end of session, signal)
        RightClick,   // x, y: the pointer's right button went up over the device screen
        IconCommand,  // code: an icon context command on the icon browser's icon at x, y
        Move,     // x, y: the pointer moved without a button (head pointing)
        ReleaseAll,  // the window lost the input (a dialog opened, focus moved): nothing stays held
    };
    Kind kind = Kind::Touch;
    int x = 0, y = 0;
    bool pressed = false;
    uint32_t code = 0;
    int key = -1;  // Command: the key under the pointer for a key context command (-1: none)
};

class InputQueue {
public:
    void push(const InputEvent& e) {
        std::lock_guard lock(m_);
        q_.push_back(e);
    }
    bool pop(InputEvent& out) {
        std::lock_guard lock(m_);
        if (q_.empty()) return false;
        out = q_.front();
        q_.pop_front();
        return true;
    }
    // Put an event back at the front (it could not be taken yet).
    void push_front(const InputEvent& e) {
        std::lock_guard lock(m_);
        q_.push_front(e);
    }
    bool empty() const {
        std::lock_guard lock(m_);
        return q_.empty();
    }
    size_t size() const {
        std::lock_guard lock(m_);
        return q_.size();
    }

private:
    mutable std::mutex m_;
    std::deque<InputEvent> q_;
};

}  // namespace lt
