/*
 * Clamps integer settings to their range, copies string and byte-array settings within their
 * length limits, and marks the owning global settings dirty on a change. Each settings class
 * builds a pointer list of its members from the X-macro lists, which ResetAll and at() walk.
 */
#include "menus/settings.h"

namespace lt {

void CArraySetting::Set(const unsigned char* bytes, size_t n) {
    size_t max = static_cast<size_t>(MaxLen());
    if (max > static_cast<size_t>(kCapacity)) max = kCapacity;
    size_t i = 0;
    // Copying stops at a null pointer, a zero byte, n or MaxLen (capped at kCapacity so the
    // terminator fits); the rest is zero-filled, e.g. two bytes copied leaves value[2] onward
    // zero.
    for (; bytes && i < max && i < n && bytes[i]; ++i) value[i] = bytes[i];
    std::memset(value + i, 0, sizeof value - i);
}

bool CStringSetting::Set(const char* text) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    if (len > static_cast<size_t>(MaxLen()) || len > static_cast<size_t>(kCapacity)) return false;
    std::memcpy(value, text, len + 1);
    return true;
}

void CGSetting::mark_dirty() {
    if (owner_) owner_->dirty = true;
}

// Clamping comes first, so dirty is marked only when the clamped value differs; mark 0 changes it
// silently.
int CGIntSetting::Set(int v, int mark) {
    if (v < Min()) v = Min();
    else if (v > Max()) v = Max();
    if (mark && v != value) mark_dirty();
    value = v;
    return value;
}

void CGIntSetting::Reset() {
    value = Default();
    mark_dirty();
}

bool CGStringSetting::Set(const char* text, int mark) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    if (len > static_cast<size_t>(MaxLen()) || len > static_cast<size_t>(kCapacity)) return false;
    if (mark && std::strcmp(text, value) != 0) mark_dirty();
    std::memcpy(value, text, len + 1);
    return true;
}

void CGStringSetting::Reset() {
    // Set with mark 0, then dirty is marked even when the value did not change.
    Set(Default(), 0);
    mark_dirty();
}

CSettings::CSettings() {
    build_list();
    ResetAll();
}

CSettings::CSettings(const CSettings& other) {
    // The list must point at this object's own members, so it is built before the values are
    // copied.
    build_list();
    *this = other;
}

CSettings& CSettings::operator=(const CSettings& other) {
    if (this == &other) return *this;
#define LT_COPY_INT(N, MIN, MAX, DEF) N.value = other.N.value;
    LT_USER_INT_SETTINGS(LT_COPY_INT)
#undef LT_COPY_INT
#define LT_COPY_ARR(N, LEN, DEF) std::memcpy(N.value, other.N.value, sizeof N.value);
    LT_USER_ARRAY_SETTINGS(LT_COPY_ARR)
#undef LT_COPY_ARR
    return *this;
}

void CSettings::build_list() {
    int i = 0;
#define LT_LIST(N, ...) list_[i++] = &N;
    LT_USER_INT_SETTINGS(LT_LIST)
    LT_USER_ARRAY_SETTINGS(LT_LIST)
#undef LT_LIST
}

CSetting* CSettings::at(int i) { return list_[i]; }
const CSetting* CSettings::at(int i) const { return list_[i]; }

void CSettings::ResetAll() {
    for (CSetting* s : list_) s->Reset();
}

CGlobalSettings::CGlobalSettings() {
    int i = 0;
#define LT_LIST(N, ...) list_[i++] = &N;
    LT_GLOBAL_INT_SETTINGS(LT_LIST)
    LT_GLOBAL_STRING_SETTINGS(LT_LIST)
#undef LT_LIST
    ResetAll(false);
    // Each Reset above marked dirty, so the flag is cleared for a fresh object.
    dirty = false;
}

void CGlobalSettings::ResetAll(bool only_resettable) {
    for (CGSetting* s : list_)
        if (!only_resettable || s->Resettable()) s->Reset();
}

}  // namespace lt
